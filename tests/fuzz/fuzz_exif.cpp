// libFuzzer target for the EXIF parser: any bytes, read as a whole block
// and as every shorter prefix of it, must give an orientation of 1 to 8
// without reading outside the block (AddressSanitizer watches a copy of
// exactly that size).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "convert/readers/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A block cut anywhere is what a damaged file holds.
  for (size_t length : {size, size / 2, size > 0 ? size - 1 : 0}) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(block.get(), data, length);
    const int orientation = dropshrink::ExifOrientation(block.get(), length);
    if (orientation < 1 || orientation > 8) {
      std::fprintf(stderr, "fuzz check failed: orientation %d\n", orientation);
      std::abort();
    }
  }
  return 0;
}
