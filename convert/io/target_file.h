// The last step of a conversion: the new content of a target, written
// beside it and moved over it only when complete, so a failed write leaves
// an existing target as it was. Whatever ends the process, the new file
// does not outlive it: on Linux it is made with O_TMPFILE and has no name
// until Commit (target_file_posix.cpp); on Win32 it is opened to be deleted
// when its handle goes and Commit gives it the target's name as a hard link,
// so it keeps no name of its own (target_file_win32.cpp); elsewhere it has a
// short name that the signal clean-up removes. Nothing but the file this
// object holds open is ever deleted.
#pragma once

#include <cstdio>
#include <string>

#include "base/scoped.h"

namespace dropshrink {

// The names temporary target files have while they have one (a file
// system without O_TMPFILE, and Win32): short, so a target whose name is
// near the system's limit still gets one.
constexpr const char* kTargetTempPrefix = "~ds";

// The n-th name a target's new file may take beside it: the target's
// folder + kTargetTempPrefix + n + ".tmp". Names are tried from 0 on, up to
// kTargetTempAttempts of them, while an exclusive create finds one taken.
std::string TemporaryTargetName(const std::string& targetPath, int n);
constexpr int kTargetTempAttempts = 1000;

class TargetFile {
 public:
  TargetFile() = default;
  ~TargetFile() { Abandon(); }
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Opens the new file for binary writing. An existing target that is
  // read-only is refused, as a plain "wb" open would be, and left
  // untouched. `unnamed` false takes the way of a file system without
  // unnamed files or hard links: a named file where O_TMPFILE would serve;
  // on Win32 a copy into a named file that is renamed over the target. On
  // failure *error is errno and *readOnly tells a read-only target.
  bool Create(const std::string& targetPath, int* error, bool* readOnly, bool unnamed = true);
  FILE* Stream() const { return file_.Get(); }
  // Flushes and closes the file and moves it over the target. False with
  // *error set when any step fails; the new file is then gone.
  bool Commit(int* error);
  // Removes the new file unless it was committed. Harmless at any time.
  void Abandon();

 private:
  // Each platform's own: whether the target is read-only, the new file
  // made, the flushed file published, a named new file removed.
  static bool IsReadOnly(const std::string& path);
  bool OpenNew(const std::string& targetPath, bool unnamed, int* error);
  bool Publish(FILE* file, int* error);
  void RemoveNamed();

  ScopedFile file_;
  std::string targetPath_;
  // POSIX: the name to remove the file by when closing it does not, and
  // its slot in the signal clean-up.
  std::string tempPath_;
  int removalSlot_ = -1;
  // Win32: Commit may give the file the target's name as a hard link.
  bool linkable_ = true;
};

}  // namespace dropshrink
