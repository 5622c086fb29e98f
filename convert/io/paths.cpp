#include "convert/io/paths.h"

#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include "base/scoped_win.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/text_walk.h"

namespace dropshrink {

namespace {

// Widest loop the temporary-name search makes: 2,047,483,648 candidates.
constexpr uint32_t kLastTempNumber = 2047483647u;

}  // namespace

bool EndsWithSeparator(const std::string& path) {
  const size_t last = SystemCharWalk().LastCharStart(path);
  return last != std::string::npos && last + 1 == path.size() && path[last] == kPathSeparator;
}

size_t NameStart(const std::string& path) {
  size_t start = 0;
  const CharWalk& walk = SystemCharWalk();
  for (size_t i = 0; i < path.size(); i += walk.CharLength(path, i)) {
    const char c = path[i];
#ifdef _WIN32
    if (c == '\\' || c == '/' || (c == ':' && i == 1)) start = i + 1;
#else
    if (c == '/') start = i + 1;
#endif
  }
  return start;
}

bool FileExists(const std::string& path) {
#ifdef _WIN32
  WIN32_FIND_DATAA found;
  return static_cast<bool>(ScopedFind(FindFirstFileA(path.c_str(), &found)));
#else
  if (path.empty()) return false;
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
#endif
}

bool IsDirectory(const std::string& path) {
  std::string trimmed = path;
  if (EndsWithSeparator(trimmed)) trimmed.pop_back();
  if (trimmed.empty()) trimmed = path;  // the root folder itself
#ifdef _WIN32
  WIN32_FIND_DATAA found;
  if (!ScopedFind(FindFirstFileA(trimmed.c_str(), &found))) {
    // A drive root ("C:") is no directory entry of its own.
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
  struct stat st;
  return stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

bool DeleteIfExists(const std::string& path) {
#ifdef _WIN32
  if (!FileExists(path)) return true;
  return DeleteFileA(path.c_str()) != 0;
#else
  return unlink(path.c_str()) == 0 || errno == ENOENT;
#endif
}

std::string SystemTempFolder() {
#ifdef _WIN32
  DWORD length = GetTempPathA(0, nullptr);
  if (length == 0) return std::string();
  std::string folder(length, '\0');
  DWORD written = GetTempPathA(length, &folder[0]);
  if (written == 0 || written >= length) return std::string();
  folder.resize(written);
  return folder;
#else
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? std::string(tmp) : std::string("/tmp");
#endif
}

std::string MakeTempFileName(const std::string& folder, const std::string& prefix, uint32_t* next) {
  std::string base = folder.empty() ? SystemTempFolder() : folder;
  if (base.empty() || !IsDirectory(base)) return std::string();
  if (!EndsWithSeparator(base)) base += kPathSeparator;
  for (uint32_t n = next ? *next : 0; n <= kLastTempNumber; ++n) {
    std::string candidate = base + prefix + std::to_string(n) + ".tmp";
    if (!FileExists(candidate)) {
      if (next) *next = n;
      return candidate;
    }
  }
  return std::string();
}

}  // namespace dropshrink
