// What the strip shows of a drop beyond its built-in pictures: how far the
// batch has come while it runs, and what it did once it has ended. The
// result stays for a few seconds; a click on it opens the output folder
// with the first output selected, or the list of the files that failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/drop_result.h"

namespace dropshrink {

// How long a result stays on the strip; tests shorten it.
extern uint32_t resultShownMs;

// Opens the shell on the folder that holds `path`, with it selected; a test
// puts another in its place.
using FolderOpener = void (*)(const std::string& path);
extern FolderOpener resultFolderOpener;
void OpenInShell(const std::string& path);

// The busy picture with `ended` of `total` conversions done.
void ShowProgress(size_t ended, size_t total);

// The batch of a drop into `outputFolder` has ended: its result on the
// strip for resultShownMs, then the idle picture again.
void ShowResult(const DropSummary& summary, const std::string& outputFolder);

// A new drop takes the strip: a result still shown goes at once, and the
// idle picture comes back.
void ForgetResult();

bool ResultShown();
// The last result shown, or being shown.
const DropSummary& LastResult();

// The zones over the result: its first lines, and its line of failures.
void OnResultZoneReleased();
void OnFailuresZoneReleased();

}  // namespace dropshrink
