#!/bin/sh
# rsload --cache DIR --reload over 9 MB of loose files: the second round reads the
# entries of the finished first cache file on the hard-disk thread, byte for byte
# what the first round read from the files. Usage: rsload_cache_reload.sh RSLOAD WORKDIR
set -eu
rsload="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work/files"
i=0
names=""
while [ $i -lt 36 ]; do
  head -c 250000 /dev/urandom > "$work/files/f$i.bin"
  names="$names Bytes:f$i.bin"
  i=$((i + 1))
done
# shellcheck disable=SC2086
"$rsload" --read-root "$work/files" --cache "$work/cache" --reload $names > "$work/out.txt"
first=$(grep -v '^again ' "$work/out.txt" | sed 's/ read by.*//' | sort)
second=$(grep '^again ' "$work/out.txt" | sed 's/^again //; s/ read by.*//' | sort)
[ "$first" = "$second" ] || { echo "rounds differ"; exit 1; }
fromCache=$(grep -c '^again .*read by IO (HD)' "$work/out.txt")
inIndex=$(( ($(stat -c %s "$work/cache/t/Cache_00000.ti") - 20) / 40 ))
[ "$fromCache" -eq "$inIndex" ] || { echo "$fromCache from the cache, $inIndex cached"; exit 1; }
[ "$fromCache" -gt 30 ] || { echo "only $fromCache from the cache"; exit 1; }
grep -q '^Bytes:.*read by IO (DVD)' "$work/out.txt"
echo "rsload cache reload: $fromCache entries read back from the cache"
