#include "offered_files_support.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstring>

namespace dropshrink {
namespace test {

namespace {

CLIPFORMAT DescriptorFormat() {
  return static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"FileGroupDescriptorW"));
}

CLIPFORMAT ContentsFormat() {
  return static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"FileContents"));
}

HGLOBAL GlobalCopy(const void* bytes, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
  if (block && size) {
    std::memcpy(GlobalLock(block), bytes, size);
    GlobalUnlock(block);
  }
  return block;
}

}  // namespace

OfferedFiles::OfferedFiles(std::vector<OfferedItem> offered, std::vector<std::wstring> list)
    : items(std::move(offered)), fileList(std::move(list)), contentsRead(items.size(), 0) {}

HRESULT STDMETHODCALLTYPE OfferedFiles::QueryInterface(REFIID iid, void** object) {
  if (!object) {
    return E_POINTER;
  }
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
    *object = static_cast<IDataObject*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE OfferedFiles::AddRef() { return static_cast<ULONG>(++references); }

ULONG STDMETHODCALLTYPE OfferedFiles::Release() {
  const LONG left = --references;
  if (left == 0) {
    delete this;
  }
  return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE OfferedFiles::QueryGetData(FORMATETC* wanted) {
  if (!wanted) {
    return E_INVALIDARG;
  }
  if (wanted->dwAspect != DVASPECT_CONTENT) {
    return DV_E_DVASPECT;
  }
  if ((wanted->cfFormat == DescriptorFormat() && !items.empty()) ||
      (wanted->cfFormat == CF_HDROP && !fileList.empty())) {
    return (wanted->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_TYMED;
  }
  if (wanted->cfFormat == ContentsFormat()) {
    if (wanted->lindex < 0 || static_cast<size_t>(wanted->lindex) >= items.size()) {
      return DV_E_LINDEX;
    }
    const OfferedItem& item = items[static_cast<size_t>(wanted->lindex)];
    return (wanted->tymed & (item.asStream ? TYMED_ISTREAM : TYMED_HGLOBAL)) ? S_OK : DV_E_TYMED;
  }
  return DV_E_FORMATETC;
}

HRESULT STDMETHODCALLTYPE OfferedFiles::GetData(FORMATETC* wanted, STGMEDIUM* medium) {
  const HRESULT answer = QueryGetData(wanted);
  if (answer != S_OK) {
    return answer;
  }
  medium->pUnkForRelease = nullptr;
  medium->tymed = TYMED_HGLOBAL;
  if (wanted->cfFormat == DescriptorFormat()) {
    medium->hGlobal = Descriptor();
  } else if (wanted->cfFormat == CF_HDROP) {
    medium->hGlobal = FileList();
  } else {
    const size_t index = static_cast<size_t>(wanted->lindex);
    ++contentsRead[index];
    const OfferedItem& item = items[index];
    if (item.asStream) {
      medium->tymed = TYMED_ISTREAM;
      medium->pstm = SHCreateMemStream(item.bytes.data(), static_cast<UINT>(item.bytes.size()));
      return medium->pstm ? S_OK : E_OUTOFMEMORY;
    }
    medium->hGlobal = GlobalCopy(item.bytes.data(), item.bytes.size());
  }
  return medium->hGlobal ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE OfferedFiles::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
  if (out) {
    out->ptd = nullptr;
  }
  return DATA_S_SAMEFORMATETC;
}

HRESULT STDMETHODCALLTYPE OfferedFiles::EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) {
  if (direction != DATADIR_GET) {
    return E_NOTIMPL;
  }
  std::vector<FORMATETC> offered;
  if (!fileList.empty()) {
    offered.push_back({CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL});
  }
  if (!items.empty()) {
    offered.push_back({DescriptorFormat(), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL});
    offered.push_back(
        {ContentsFormat(), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL | TYMED_ISTREAM});
  }
  return SHCreateStdEnumFmtEtc(static_cast<UINT>(offered.size()), offered.data(), formats);
}

int OfferedFiles::ContentsRead(size_t index) const {
  return index < contentsRead.size() ? contentsRead[index] : 0;
}

HGLOBAL OfferedFiles::Descriptor() const {
  std::vector<unsigned char> bytes(offsetof(FILEGROUPDESCRIPTORW, fgd) +
                                   items.size() * sizeof(FILEDESCRIPTORW));
  const UINT count = static_cast<UINT>(items.size());
  std::memcpy(bytes.data(), &count, sizeof count);
  for (size_t i = 0; i < items.size(); ++i) {
    const OfferedItem& item = items[i];
    FILEDESCRIPTORW entry = {};
    entry.dwFlags = FD_ATTRIBUTES | FD_UNICODE | (item.sizeKnown ? FD_FILESIZE : 0);
    entry.dwFileAttributes = item.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    const uint64_t size = item.claimedSize ? item.claimedSize : item.bytes.size();
    entry.nFileSizeLow = static_cast<DWORD>(size);
    entry.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    const size_t length = std::min<size_t>(item.name.size(), MAX_PATH - 1);
    std::memcpy(entry.cFileName, item.name.c_str(), length * sizeof(wchar_t));
    std::memcpy(bytes.data() + offsetof(FILEGROUPDESCRIPTORW, fgd) + i * sizeof entry, &entry,
                sizeof entry);
  }
  return GlobalCopy(bytes.data(), bytes.size());
}

HGLOBAL OfferedFiles::FileList() const {
  std::vector<unsigned char> bytes(sizeof(DROPFILES));
  DROPFILES header = {};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(bytes.data(), &header, sizeof header);
  for (const std::wstring& name : fileList) {
    const unsigned char* text = reinterpret_cast<const unsigned char*>(name.c_str());
    bytes.insert(bytes.end(), text, text + (name.size() + 1) * sizeof(wchar_t));
  }
  bytes.insert(bytes.end(), sizeof(wchar_t), 0);
  return GlobalCopy(bytes.data(), bytes.size());
}

HRESULT STDMETHODCALLTYPE DropWhereReleased::QueryInterface(REFIID iid, void** object) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropSource)) {
    *object = static_cast<IDropSource*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE DropWhereReleased::QueryContinueDrag(BOOL escape, DWORD keys) {
  if (escape) {
    return DRAGDROP_S_CANCEL;
  }
  return (keys & MK_LBUTTON) ? S_OK : DRAGDROP_S_DROP;
}

}  // namespace test
}  // namespace dropshrink
