#include "convert/io/target_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "convert/io/paths.h"
#include "convert/io/signal_cleanup.h"

namespace dropshrink {

namespace {

// The kernels and file systems that cannot make an unnamed file say so with
// one of these.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

bool TargetFile::IsReadOnly(const std::string& path) {
  // No write permission for its owner is the read-only mark Wine and
  // "chmod a-w" give, and it holds for root too, as on Windows.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (!(st.st_mode & S_IWUSR) || access(path.c_str(), W_OK) != 0);
}

bool TargetFile::OpenNew(const std::string& targetPath, bool unnamed, int* error) {
  PrepareSignalCleanup();
  int fd = -1;
#ifdef O_TMPFILE
  if (unnamed) {
    const size_t nameStart = NameStart(targetPath);
    const std::string folder = nameStart == 0 ? "." : targetPath.substr(0, nameStart);
    fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // Commit gives the file its name through /proc; without it the file
    // could never be linked.
    if (fd >= 0 && access(ProcFdPath(fd).c_str(), F_OK) != 0) {
      close(fd);
      fd = -1;
      errno = EOPNOTSUPP;
    }
    if (fd < 0 && !NoUnnamedFiles(errno)) {
      *error = errno;
      return false;
    }
  }
#else
  (void)unnamed;
#endif
  for (int n = 0; fd < 0 && n < kTargetTempAttempts; ++n) {
    const std::string candidate = TemporaryTargetName(targetPath, n);
    SignalShield shield;
    fd = open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      tempPath_ = candidate;
      removalSlot_ = RemoveOnSignal(candidate);
    } else if (errno != EEXIST) {
      *error = errno;
      return false;
    }
  }
  if (fd < 0) {
    *error = EEXIST;
    return false;
  }
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    *error = errno;
    close(fd);
    Abandon();
    return false;
  }
  file_.Reset(file);
  return true;
}

bool TargetFile::Publish(FILE* file, int* error) {
  if (tempPath_.empty()) {
    // The unnamed file gets the target's name at once when the target does
    // not exist; otherwise a short name first, renamed over the target.
    const std::string self = ProcFdPath(fileno(file));
    SignalShield shield;
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, targetPath_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      file_.Close();
      return true;
    }
    bool published = false;
    *error = errno;
    for (int n = 0; *error == EEXIST && n < kTargetTempAttempts; ++n) {
      const std::string candidate = TemporaryTargetName(targetPath_, n);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        *error = errno;
        continue;
      }
      published = std::rename(candidate.c_str(), targetPath_.c_str()) == 0;
      *error = errno;
      if (!published) unlink(candidate.c_str());
      break;
    }
    file_.Close();
    return published;
  }
  if (!file_.Close()) {
    *error = errno;
    Abandon();
    return false;
  }
  SignalShield shield;
  const bool renamed = std::rename(tempPath_.c_str(), targetPath_.c_str()) == 0;
  *error = errno;
  if (!renamed) unlink(tempPath_.c_str());
  KeepOnSignal(removalSlot_);
  removalSlot_ = -1;
  tempPath_.clear();
  return renamed;
}

void TargetFile::RemoveNamed() {
  if (tempPath_.empty()) return;
  SignalShield shield;
  unlink(tempPath_.c_str());
  KeepOnSignal(removalSlot_);
}

}  // namespace dropshrink
