/*
 * Unpacks a munged file in stages, each relying on the one before: length, header, claimed sizes,
 * then inflating or copying the payload. The outputs are meant for use only after a true result.
 */
#include "MungedFile.h"

#include <zlib.h>

#include <cstring>

#include "resources/RsAssetFile.h"
#include "resources/Rs_Descriptor.h"

bool UnpackMungedFile(const std::string& file, const Rs_Descriptor* type,
                      std::vector<uint8_t>* plain, uint32_t* headerSize, std::string* error) {
  // The comma expression sets the message and then returns false.
  if (file.size() < RsMungedHeader::kSize) return *error = "shorter than a munged header", false;
  uint8_t head[RsMungedHeader::kSize];
  memcpy(head, file.data(), sizeof head);
  if (!RsAssetFile::CheckHeader(head, type, RsMungedHeader::kPlatformWin))
    return *error = std::string("not a munged ") + type->GetName() + " of this build", false;
  const RsMungedHeader h = RsMungedHeader::Parse(head);
  const size_t stored = file.size() - RsMungedHeader::kSize;
  // Widened before the addition, so the sum cannot wrap at 32 bits.
  const uint64_t size = uint64_t(h.headerSize) + h.mainSize;
  // Dumps read whole files: a header that claims more than any asset is refused.
  if (h.storedSize != stored || size > (uint64_t(1) << 28))
    return *error = "sizes do not match the file", false;
  plain->assign(size, 0);
  const auto* payload = reinterpret_cast<const Bytef*>(file.data() + RsMungedHeader::kSize);
  if (h.compression == 2) {
    // uncompress takes the capacity here and writes back the real length; a shorter payload still
    // gives Z_OK, hence the comparison.
    uLongf inflated = uLongf(size);
    if (uncompress(plain->data(), &inflated, payload, uLong(stored)) != Z_OK || inflated != size)
      return *error = "the payload does not inflate", false;
  } else if (h.compression == 1 && stored == size) {
    memcpy(plain->data(), payload, size);
  } else {
    return *error = "unknown compression", false;
  }
  *headerSize = h.headerSize;
  return true;
}
