// The items of a HEIF file as its boxes state them, read before libheif
// decodes anything: what the primary image is derived from (grids, overlays,
// identities) and the canvas each grid or overlay declares. libheif 1.15 as
// Debian 12 first shipped it, which the Win32 build carries, follows a grid
// that names itself for ever and builds whatever canvas a grid or overlay
// states; the reader checks both here first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dropshrink {

struct HeifItem {
  uint32_t type = 0;  // its four characters, first in the top byte: 'hvc1', 'grid'
  // The items of its first 'dimg' reference, in order, as libheif takes them.
  std::vector<uint32_t> inputs;
  // The canvas a grid or overlay states; 0 x 0 for other items, or when its
  // description is not in the file.
  uint32_t canvasWidth = 0;
  uint32_t canvasHeight = 0;
};

struct HeifItems {
  uint32_t primary = 0;
  std::map<uint32_t, HeifItem> items;
};

// Reads the items from the meta box libheif reads (the last one at the top
// level); false when its pitm, iinf, iref or iloc box cannot be read.
bool ReadHeifItems(const uint8_t* data, size_t size, HeifItems* out);

struct HeifDerivation {
  // Empty when the primary image is built soundly; otherwise what is wrong,
  // in words.
  std::string damage;
  // The largest canvas of a grid or overlay the primary image is built
  // through; 0 x 0 when there is none.
  uint32_t canvasWidth = 0;
  uint32_t canvasHeight = 0;
};

// Walks the items the primary image is derived from, as libheif will.
HeifDerivation WalkDerivation(const HeifItems& items);

}  // namespace dropshrink
