// Files a drop offers only by their contents: photos dragged from a phone,
// from inside a zip folder, or out of a browser or a chat program come as a
// file descriptor (CFSTR_FILEDESCRIPTORW) with the bytes of each item
// (CFSTR_FILECONTENTS), often without a file list.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/scoped_win.h"
#include "batch/batch.h"

namespace dropshrink {

// The most bytes one item may hold: the engine reads no source whose size
// does not fit in 32 bits.
constexpr uint64_t kMostItemBytes = UINT32_MAX;

// True when the data offers a file descriptor in global memory.
bool OffersFileContents(IDataObject* data);

// One entry of a file descriptor, as the drop sees it.
struct DescribedItem {
  std::wstring name;  // relative to the drop: "a.jpg", or "folder\\a.jpg"
  bool folder = false;
  bool sizeKnown = false;
  uint64_t size = 0;
};

// The entries of a drop that are converted, by their place in the
// descriptor: a drop of one folder has the files directly inside it, as a
// dropped folder is scanned one level deep; any other drop has its files
// and passes over its folders and whatever they hold, as a drop of several
// items does. An item that claims more than kMostItemBytes is left out.
std::vector<size_t> ItemsToConvert(const std::vector<DescribedItem>& items);

// The name of an item as a file of this system would have it, in the ANSI
// code page: its last part, with each character the code page lacks or a
// file name may not hold replaced by "_".
std::string ItemFileName(const std::wstring& name);

// The items of one drop, each held in a temporary file of its own while the
// drop's batch reads it. The files are opened to be deleted when closed:
// they go when this object goes, and with the process however it ends.
class HeldItems {
 public:
  HeldItems() = default;
  ~HeldItems();
  HeldItems(const HeldItems&) = delete;
  HeldItems& operator=(const HeldItems&) = delete;

  // Reads every item of `data` to convert into a temporary file: null when
  // it offers none that can be read. Runs inside the drop notification,
  // while the data object is valid.
  static std::unique_ptr<HeldItems> Take(IDataObject* data);

  // The batch's sources: each item's temporary file, converted under the
  // item's own name.
  const std::vector<BatchSource>& Sources() const { return sources_; }

 private:
  bool Hold(IDataObject* data, size_t index, const DescribedItem& item);

  std::vector<ScopedFileHandle> files_;
  std::vector<BatchSource> sources_;
};

}  // namespace dropshrink
