// The main window's drop object: takes file lists, whose paths it joins into
// one text, and files offered by their contents alone, which it holds in
// temporary files, and hands them on. The drop notification returns to the
// drag source once the names (or the contents) are read: the work of a drop
// runs later, on the window thread.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <shellapi.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dropped_items.h"

namespace dropshrink {

// The effect reported for the modifier keys (MK_CONTROL, MK_SHIFT) and the
// effects the drag source allows.
DWORD DropEffectFor(DWORD keys, DWORD allowedEffects);

// True when the data offers a file list (CF_HDROP in global memory).
bool OffersFileList(IDataObject* data);

// The effect a drop that was taken reports to its source: never a move,
// since the program converts copies and the source would delete what it
// moved. A move asked for is answered as a copy or a link where the source
// allows one; none otherwise, and then the drop is not taken.
DWORD TakenEffect(DWORD effect, DWORD allowedEffects);

// What a drop hands on: the paths of a file list as one text, or the items
// it offered by their contents.
struct DroppedFiles {
  std::string dropText;
  std::shared_ptr<HeldItems> items;
};

// One path alone, or every path followed by CR LF.
std::string JoinDropText(const std::vector<std::string>& paths);

// The names of a file list, in the order it holds them, in the ANSI code
// page.
std::vector<std::string> QueryDroppedFiles(HDROP drop);

class DropTarget final : public IDropTarget {
 public:
  // Takes what a drop offers. It runs inside the drop notification, while
  // the drag source waits, so it only queues the work; false when the drop
  // cannot be taken after all.
  using Deliver = std::function<bool(DroppedFiles drop)>;
  // True while an earlier drop is still being handled: drags then get no
  // effect and drops are refused.
  using Busy = std::function<bool()>;

  DropTarget(Deliver deliver, Busy busy);
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL point,
                                      DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  // Answers S_OK with the effect when the drop was taken, and with effect
  // none when it was refused: busy, or nothing usable in it. A file list
  // wins over contents when the data offers both.
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL point,
                                 DWORD* effect) override;

 private:
  ~DropTarget() = default;
  DWORD EffectNow(DWORD keys, DWORD allowedEffects) const;
  // What the data offers that can be taken; false for nothing.
  bool Collect(IDataObject* data, DroppedFiles* drop) const;

  LONG references = 1;
  Deliver deliver;
  Busy busy;
  // Decided when the drag enters the window.
  bool acceptable = false;
};

}  // namespace dropshrink
