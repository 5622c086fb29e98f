#include "app/dropped_items.h"

#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <utility>

#include "base/scoped_win.h"
#include "convert/io/paths.h"

namespace dropshrink {

namespace {

FORMATETC DescriptorFormat() {
  FORMATETC format = {};
  format.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"FileGroupDescriptorW"));
  format.dwAspect = DVASPECT_CONTENT;
  format.lindex = -1;
  format.tymed = TYMED_HGLOBAL;
  return format;
}

FORMATETC ContentsFormat(size_t index) {
  FORMATETC format = {};
  format.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"FileContents"));
  format.dwAspect = DVASPECT_CONTENT;
  format.lindex = static_cast<LONG>(index);
  format.tymed = TYMED_HGLOBAL | TYMED_ISTREAM;
  return format;
}

std::vector<DescribedItem> ReadDescriptor(IDataObject* data) {
  std::vector<DescribedItem> items;
  ScopedStgMedium medium;
  if (!medium.Fill(data, DescriptorFormat()) || medium.Get().tymed != TYMED_HGLOBAL) return items;
  ScopedGlobalLock block(medium.Get().hGlobal);
  if (block.Size() < sizeof(UINT)) return items;
  UINT count = 0;
  std::memcpy(&count, static_cast<const uint8_t*>(block.Get()), sizeof count);
  // Only the entries that lie inside the block are read.
  const size_t room = (block.Size() - offsetof(FILEGROUPDESCRIPTORW, fgd)) / sizeof(FILEDESCRIPTORW);
  const size_t entries = std::min<size_t>(count, room);
  for (size_t i = 0; i < entries; ++i) {
    FILEDESCRIPTORW entry;
    std::memcpy(&entry, static_cast<const uint8_t*>(block.Get()) + offsetof(FILEGROUPDESCRIPTORW, fgd) + i * sizeof entry,
                sizeof entry);
    DescribedItem item;
    const wchar_t* end = std::find(entry.cFileName, entry.cFileName + MAX_PATH, L'\0');
    item.name.assign(static_cast<const wchar_t*>(entry.cFileName), end);
    item.folder = (entry.dwFlags & FD_ATTRIBUTES) &&
                  (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    item.sizeKnown = (entry.dwFlags & FD_FILESIZE) != 0;
    item.size = (uint64_t{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow;
    items.push_back(item);
  }
  return items;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

size_t Separators(const std::wstring& name) {
  return static_cast<size_t>(std::count_if(name.begin(), name.end(), IsSeparator));
}

// The name without separators at its ends: "folder\\" is "folder".
std::wstring Trimmed(std::wstring name) {
  while (!name.empty() && IsSeparator(name.back())) name.pop_back();
  size_t start = 0;
  while (start < name.size() && IsSeparator(name[start])) ++start;
  return name.substr(start);
}

// Writes `size` bytes into the temporary file; false on a short write.
bool WriteAll(HANDLE file, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1 << 20));
    DWORD written = 0;
    if (!WriteFile(file, bytes, chunk, &written, nullptr) || written != chunk) return false;
    bytes += chunk;
    size -= chunk;
  }
  return true;
}

bool CopyStream(IStream* stream, HANDLE file) {
  std::vector<uint8_t> chunk(1 << 16);
  uint64_t total = 0;
  for (;;) {
    ULONG got = 0;
    const HRESULT read = stream->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &got);
    if (FAILED(read)) return false;
    if (got == 0) return true;
    total += got;
    // An item whose size was not told is held to the same limit.
    if (total > kMostItemBytes || !WriteAll(file, chunk.data(), got)) return false;
    if (read != S_OK) return true;
  }
}

// A new temporary file in the system's temporary folder, deleted when its
// handle goes; the engine opens it by name meanwhile.
HANDLE CreateHeldFile(std::string* path) {
  const std::string folder = SystemTempFolder();
  if (folder.empty()) return INVALID_HANDLE_VALUE;
  for (uint32_t n = 0; n < 1000; ++n) {
    const std::string candidate = folder + "~dsitem" + std::to_string(n) + ".tmp";
    HANDLE file = CreateFileA(candidate.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      *path = candidate;
      return file;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS &&
        !(error == ERROR_ACCESS_DENIED && FileExists(candidate)))
      break;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool OffersFileContents(IDataObject* data) {
  if (!data) return false;
  FORMATETC format = DescriptorFormat();
  return data->QueryGetData(&format) == S_OK;
}

std::vector<size_t> ItemsToConvert(const std::vector<DescribedItem>& items) {
  std::vector<size_t> chosen;
  // The entries at the top of the drop.
  std::vector<size_t> top;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!Trimmed(items[i].name).empty() && Separators(Trimmed(items[i].name)) == 0) top.push_back(i);
  }
  const bool oneFolder = top.size() == 1 && items[top[0]].folder;
  const std::wstring folder = oneFolder ? Trimmed(items[top[0]].name) + L"\\" : std::wstring();
  for (size_t i = 0; i < items.size(); ++i) {
    const DescribedItem& item = items[i];
    std::wstring name = Trimmed(item.name);
    std::replace(name.begin(), name.end(), L'/', L'\\');
    if (item.folder || name.empty() || (item.sizeKnown && item.size > kMostItemBytes)) continue;
    const bool inside = oneFolder
                            ? name.size() > folder.size() &&
                                  CompareStringOrdinal(name.c_str(), static_cast<int>(folder.size()),
                                                       folder.c_str(), static_cast<int>(folder.size()),
                                                       TRUE) == CSTR_EQUAL &&
                                  Separators(name) == 1
                            : Separators(name) == 0;
    if (inside) chosen.push_back(i);
  }
  return chosen;
}

std::string ItemFileName(const std::wstring& name) {
  std::wstring last = Trimmed(name);
  const size_t separator = last.find_last_of(L"\\/");
  if (separator != std::wstring::npos) last = last.substr(separator + 1);
  // The UTF-8 code page takes no flags and has every character.
  const bool utf8 = GetACP() == CP_UTF8;
  std::string out;
  for (size_t i = 0; i < last.size();) {
    const wchar_t c = last[i];
    // A surrogate pair is one character.
    const int units = c >= 0xD800 && c <= 0xDBFF && i + 1 < last.size() && last[i + 1] >= 0xDC00 &&
                              last[i + 1] <= 0xDFFF
                          ? 2
                          : 1;
    char bytes[8];
    BOOL lacking = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, &last[i], units,
                                           bytes, sizeof bytes, nullptr, utf8 ? nullptr : &lacking);
    i += static_cast<size_t>(units);
    const bool forbidden = c < 0x20 || std::wcschr(L"<>:\"|?*", c) != nullptr ||
                           (units == 1 && c >= 0xD800 && c <= 0xDFFF);
    if (length <= 0 || lacking || forbidden) {
      out += '_';
    } else {
      out.append(bytes, static_cast<size_t>(length));
    }
  }
  // Nothing left, or only dots: a name of no use to the system.
  if (out.find_first_not_of('.') == std::string::npos) out = "item" + out;
  return out;
}

HeldItems::~HeldItems() = default;

std::unique_ptr<HeldItems> HeldItems::Take(IDataObject* data) {
  if (!data) return nullptr;
  const std::vector<DescribedItem> items = ReadDescriptor(data);
  std::unique_ptr<HeldItems> held(new HeldItems);
  for (size_t index : ItemsToConvert(items)) held->Hold(data, index, items[index]);
  if (held->sources_.empty()) return nullptr;
  return held;
}

bool HeldItems::Hold(IDataObject* data, size_t index, const DescribedItem& item) {
  ScopedStgMedium medium;
  if (!medium.Fill(data, ContentsFormat(index))) return false;
  std::string path;
  ScopedFileHandle file(CreateHeldFile(&path));
  if (!file) return false;
  bool copied = false;
  const STGMEDIUM& content = medium.Get();
  if (content.tymed == TYMED_HGLOBAL) {
    ScopedGlobalLock block(content.hGlobal);
    const uint8_t* bytes = static_cast<const uint8_t*>(block.Get());
    // The block may be larger than the item: the descriptor's size counts.
    const size_t size = item.sizeKnown
                            ? static_cast<size_t>(std::min<uint64_t>(item.size, block.Size()))
                            : block.Size();
    copied = bytes && size <= kMostItemBytes && WriteAll(file.Get(), bytes, size);
  } else if (content.tymed == TYMED_ISTREAM && content.pstm) {
    copied = CopyStream(content.pstm, file.Get());
  }
  // An item that could not be read whole goes with its handle.
  if (!copied) return false;
  files_.push_back(std::move(file));
  BatchSource source;
  source.path = path;
  source.name = ItemFileName(item.name);
  // Files found inside a dropped folder are taken as a scan takes them.
  source.fromFolderScan = Separators(Trimmed(item.name)) > 0;
  sources_.push_back(source);
  return true;
}

}  // namespace dropshrink
