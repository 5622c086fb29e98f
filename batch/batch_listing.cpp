#include "batch/batch_listing.h"

#ifdef _WIN32
#include <windows.h>

#include "base/scoped_win.h"
#else
#include <dirent.h>
#include <sys/stat.h>

#include "base/scoped.h"
#endif

namespace dropshrink {

#ifdef _WIN32

std::vector<std::string> ListFolderFiles(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  ScopedFind search(FindFirstFileA((folder + "*.*").c_str(), &found));
  if (!search) return names;
  do {
    // "." and ".." are folders too.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileA(search.Get(), &found));
  return names;
}

#else

namespace {

struct DirTraits {
  using Handle = DIR*;
  static Handle Empty() { return nullptr; }
  static void Free(Handle dir) { closedir(dir); }
};
using ScopedDir = Scoped<DirTraits>;

// A link to a folder counts as a folder, as it does in a Windows listing.
bool IsFolderEntry(const std::string& folder, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK) return false;
  struct stat st;
  return stat((folder + entry.d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> ListFolderFiles(const std::string& folder) {
  std::vector<std::string> names;
  ScopedDir dir(opendir(folder.c_str()));
  if (!dir.Get()) return names;
  while (const dirent* entry = readdir(dir.Get())) {
    if (!IsFolderEntry(folder, *entry)) names.push_back(entry->d_name);
  }
  return names;
}

#endif

#ifdef _WIN32

bool PathSet::NoCaseLess::operator()(const std::wstring& a, const std::wstring& b) const {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

PathSet::Key PathSet::KeyOf(const std::string& path) {
  std::wstring wide(path.size(), L'\0');
  const int length = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()),
                                         &wide[0], static_cast<int>(wide.size()));
  wide.resize(length > 0 ? length : 0);
  // The full path, with "." and ".." resolved and "/" made "\\", as the
  // system itself would use it.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed > 0) {
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
    if (written > 0 && written < needed) {
      full.resize(written);
      wide = full;
    }
  }
  return wide;
}

#else

PathSet::Key PathSet::KeyOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto known = folders_.find(folder);
  if (known == folders_.end()) {
    // The folder stands for itself by its device and inode, which no path
    // holds (a path has no NUL): realpath would fail for a folder whose full
    // path is longer than PATH_MAX, such as a deep working folder.
    struct stat st;
    const std::string identity =
        stat(folder.c_str(), &st) == 0
            ? std::string(1, '\0') + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)
            : folder;
    known = folders_.emplace(folder, identity).first;
  }
  return known->second + "/" + name;
}

#endif

bool PathSet::Insert(const std::string& path) { return keys_.insert(KeyOf(path)).second; }

int& PathSet::Number(const std::string& path) { return numbers_[KeyOf(path)]; }

}  // namespace dropshrink
