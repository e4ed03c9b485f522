#!/bin/sh
# Runs every case a golden names ("== VERB ARGS" lines) and compares the whole
# text with the golden: weapon_golden.sh COMBATDEMO DATA GOLDEN.
set -e
demo="$1"; data="$2"; golden="$3"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
grep '^== ' "$golden" | while IFS= read -r line; do
  echo "$line"
  # shellcheck disable=SC2086
  set -- ${line#== }
  verb="$1"; shift
  "$demo" "$verb" --data "$data" "$@" 2>/dev/null
done > "$out"
diff -u "$golden" "$out"
