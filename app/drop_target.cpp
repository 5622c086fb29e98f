#include "app/drop_target.h"

#include <shellapi.h>

#include <algorithm>
#include <utility>

#include "base/scoped_win.h"

namespace dropshrink {

namespace {

FORMATETC FileListFormat() {
  FORMATETC format = {};
  format.cfFormat = CF_HDROP;
  format.ptd = nullptr;
  format.dwAspect = DVASPECT_CONTENT;
  format.lindex = -1;
  format.tymed = TYMED_HGLOBAL;
  return format;
}

}  // namespace

DWORD DropEffectFor(DWORD keys, DWORD allowedEffects) {
  bool control = (keys & MK_CONTROL) != 0;
  bool shift = (keys & MK_SHIFT) != 0;
  if (control && shift) {
    return DROPEFFECT_NONE;
  }
  if (control) {
    return (allowedEffects & DROPEFFECT_COPY) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  }
  if (shift) {
    return (allowedEffects & DROPEFFECT_MOVE) ? DROPEFFECT_MOVE : DROPEFFECT_NONE;
  }
  for (DWORD effect : {DROPEFFECT_COPY, DROPEFFECT_MOVE, DROPEFFECT_LINK}) {
    if (allowedEffects & effect) {
      return effect;
    }
  }
  return DROPEFFECT_NONE;
}

DWORD TakenEffect(DWORD effect, DWORD allowedEffects) {
  if (effect != DROPEFFECT_MOVE) {
    return effect;
  }
  for (DWORD instead : {DROPEFFECT_COPY, DROPEFFECT_LINK}) {
    if (allowedEffects & instead) {
      return instead;
    }
  }
  return DROPEFFECT_NONE;
}

bool OffersFileList(IDataObject* data) {
  if (!data) {
    return false;
  }
  FORMATETC format = FileListFormat();
  return data->QueryGetData(&format) == S_OK;
}

std::string JoinDropText(const std::vector<std::string>& paths) {
  if (paths.size() == 1) {
    return paths[0];
  }
  std::string text;
  for (const std::string& path : paths) {
    text += path;
    text += "\r\n";
  }
  return text;
}

std::vector<std::string> QueryDroppedFiles(HDROP drop) {
  std::vector<std::string> names;
  UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT index = 0; index < count; ++index) {
    UINT length = DragQueryFileA(drop, index, nullptr, 0);
    std::string name(length + 1, '\0');
    UINT copied = DragQueryFileA(drop, index, &name[0], length + 1);
    name.resize(copied);
    names.push_back(name);
  }
  return names;
}

DropTarget::DropTarget(Deliver deliver, Busy busy)
    : deliver(std::move(deliver)), busy(std::move(busy)) {}

HRESULT STDMETHODCALLTYPE DropTarget::QueryInterface(REFIID iid, void** object) {
  if (!object) {
    return E_POINTER;
  }
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropTarget)) {
    *object = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE DropTarget::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&references));
}

ULONG STDMETHODCALLTYPE DropTarget::Release() {
  LONG left = InterlockedDecrement(&references);
  if (left == 0) {
    delete this;
  }
  return static_cast<ULONG>(left);
}

DWORD DropTarget::EffectNow(DWORD keys, DWORD allowedEffects) const {
  if (!acceptable || (busy && busy())) {
    return DROPEFFECT_NONE;
  }
  return DropEffectFor(keys, allowedEffects);
}

HRESULT STDMETHODCALLTYPE DropTarget::DragEnter(IDataObject* data, DWORD keys, POINTL,
                                                DWORD* effect) {
  if (!effect) {
    return E_INVALIDARG;
  }
  acceptable = OffersFileList(data) || OffersFileContents(data);
  *effect = EffectNow(keys, *effect);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE DropTarget::DragOver(DWORD keys, POINTL, DWORD* effect) {
  if (!effect) {
    return E_INVALIDARG;
  }
  *effect = EffectNow(keys, *effect);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE DropTarget::DragLeave() {
  acceptable = false;
  return S_OK;
}

bool DropTarget::Collect(IDataObject* data, DroppedFiles* drop) const {
  if (OffersFileList(data)) {
    ScopedStgMedium medium;
    HGLOBAL global = medium.Fill(data, FileListFormat()) ? medium.Global() : nullptr;
    if (!global) {
      return false;
    }
    std::vector<std::string> names = QueryDroppedFiles(static_cast<HDROP>(global));
    // An empty name, or an empty list, would become an empty path, which the
    // batch takes for the root folder of the current drive.
    names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
    if (names.empty()) {
      return false;
    }
    drop->dropText = JoinDropText(names);
    return true;
  }
  drop->items = HeldItems::Take(data);
  return drop->items != nullptr;
}

HRESULT STDMETHODCALLTYPE DropTarget::Drop(IDataObject* data, DWORD keys, POINTL, DWORD* effect) {
  const DWORD allowed = effect ? *effect : DROPEFFECT_NONE;
  const DWORD chosen = TakenEffect(EffectNow(keys, allowed), allowed);
  acceptable = false;
  bool taken = false;
  if (chosen != DROPEFFECT_NONE && data && deliver) {
    // Nothing is thrown back into OLE: a drop that cannot be read for want
    // of memory is a drop refused.
    try {
      DroppedFiles drop;
      taken = Collect(data, &drop) && deliver(std::move(drop));
    } catch (const std::exception&) {
      taken = false;
    }
  }
  if (effect) {
    *effect = taken ? chosen : DROPEFFECT_NONE;
  }
  return S_OK;
}

}  // namespace dropshrink
