// A data object that offers files as a phone, a zip folder or a browser does:
// a file descriptor (CFSTR_FILEDESCRIPTORW) and each item's bytes
// (CFSTR_FILECONTENTS by index, in global memory or as a stream), and a file
// list (CF_HDROP) beside them when asked. Used in-process by the tests and by
// the drag source program of tests/desktop.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace dropshrink {
namespace test {

struct OfferedItem {
  std::wstring name;
  std::vector<unsigned char> bytes;
  bool folder = false;
  // Whether the descriptor tells the size, and the size it tells (the real
  // one when 0).
  bool sizeKnown = true;
  uint64_t claimedSize = 0;
  // The bytes as an IStream rather than in global memory.
  bool asStream = false;
};

class OfferedFiles final : public IDataObject {
 public:
  // Made with a reference count of 1. `fileList`, when not empty, is
  // offered as CF_HDROP too (UTF-16 names).
  OfferedFiles(std::vector<OfferedItem> items, std::vector<std::wstring> fileList = {});

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override;
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override;
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override;
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }

  // How many times each item's contents were asked for.
  int ContentsRead(size_t index) const;

 private:
  ~OfferedFiles() = default;
  HGLOBAL Descriptor() const;
  HGLOBAL FileList() const;

  std::atomic<LONG> references{1};
  std::vector<OfferedItem> items;
  std::vector<std::wstring> fileList;
  std::vector<int> contentsRead;
};

// A drag source that lets the drop happen wherever the mouse lets go.
class DropWhereReleased final : public IDropSource {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override;
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

}  // namespace test
}  // namespace dropshrink
