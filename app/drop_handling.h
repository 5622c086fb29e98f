// What a drop on the main window does: ask for an output folder, show the
// busy picture, convert, show the idle picture again.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "batch/batch.h"
#include "app/dropped_items.h"

namespace dropshrink {

// The folder the folder dialog selects when it opens.
extern std::string pickerInitialFolder;

// Told about each conversion of a drop besides what the strip counts; a
// test sets one.
extern BatchObserver* dropBatchObserver;

// Handler of the drop object's FilesDropped event; runs the whole drop.
void OnFilesDropped(const std::string& dropText);

// The same for a drop of files offered by their contents alone: each item
// is converted as a file of its name would be, from the temporary file
// that holds it.
void OnItemsDropped(std::shared_ptr<HeldItems> items);

// True from the start of a drop's folder dialog to the end of its batch,
// which runs on a thread of its own after OnFilesDropped has returned.
bool DropInProgress();

// The main window is about to go. An open folder dialog is cancelled, so the
// drop ends without converting and the program can end. During a batch the
// window is hidden and kept (false): no further conversion starts, and the
// window goes once those under way have finished.
bool OnMainWindowClosing();

// The shell's folder dialog without an owner; the chosen folder's path, or
// an empty text after Cancel or for a folder with no file-system path.
std::string PickFolder(const std::string& initialFolder,
                       const std::string& title =
                           "\xC7\xEB\xD1\xA1\xD4\xF1\xD2\xBB\xB8\xF6"
                           "\xCE\xC4\xBC\xFE\xBC\xD0",  // 请选择一个文件夹
                       bool includeFiles = false, bool editBox = true, bool newStyle = true);

// What a drop asks for its output folder with: PickFolder, unless a test
// puts another in its place.
using FolderPicker = std::string (*)(const std::string& initialFolder, const std::string& title,
                                     bool includeFiles, bool editBox, bool newStyle);
extern FolderPicker dropFolderPicker;

// The browse callback: selects pickerInitialFolder when the dialog opens.
int CALLBACK PickFolderCallback(HWND window, UINT message, LPARAM lParam, LPARAM data);

}  // namespace dropshrink
