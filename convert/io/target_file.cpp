#include "convert/io/target_file.h"

#include <cerrno>

#include "convert/io/paths.h"

namespace dropshrink {

std::string TemporaryTargetName(const std::string& targetPath, int n) {
  return targetPath.substr(0, NameStart(targetPath)) + kTargetTempPrefix + std::to_string(n) +
         ".tmp";
}

bool TargetFile::Create(const std::string& targetPath, int* error, bool* readOnly, bool unnamed) {
  Abandon();
  *readOnly = false;
  // A read-only file is never replaced, on any system: Windows refuses to
  // rename over one, and Linux and Wine would replace it without a word.
  if (IsReadOnly(targetPath)) {
    *readOnly = true;
    *error = EACCES;
    return false;
  }
  if (!OpenNew(targetPath, unnamed, error)) return false;
  targetPath_ = targetPath;
  return true;
}

bool TargetFile::Commit(int* error) {
  FILE* file = file_.Get();
  if (!file) {
    *error = EBADF;
    return false;
  }
  errno = 0;
  if (std::fflush(file) != 0 || std::ferror(file)) {
    *error = errno ? errno : EIO;
    Abandon();
    return false;
  }
  return Publish(file, error);
}

void TargetFile::Abandon() {
  // An unnamed file, or on Win32 one opened to be deleted on close, goes
  // with its handle.
  file_.Close();
  RemoveNamed();
  removalSlot_ = -1;
  tempPath_.clear();
  targetPath_.clear();
}

}  // namespace dropshrink
