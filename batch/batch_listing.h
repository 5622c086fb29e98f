// The one place where the batch asks the system for a folder's content.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace dropshrink {

// Names of the entries directly inside `folder` (which ends in a separator)
// that are not folders themselves, hidden and read-only files included, in
// the order the system delivers them. Nothing for a path that is no folder.
std::vector<std::string> ListFolderFiles(const std::string& folder);

// Paths as this system tells files apart: two paths to one entry of one
// folder are one path, however they were written ("out/a", "./out/a").
// Names compare ignoring case on Windows (in UTF-16, as the file system
// does, whatever the ANSI code page) and byte for byte elsewhere.
class PathSet {
 public:
  // False when the set already holds the path; adds it otherwise.
  bool Insert(const std::string& path);
  // A number the caller keeps with a path, whether or not the set holds
  // it: one number for every spelling of the path. 0 until set.
  int& Number(const std::string& path);

 private:
#ifdef _WIN32
  struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
  };
  using Key = std::wstring;
  using KeyLess = NoCaseLess;
#else
  using Key = std::string;
  using KeyLess = std::less<std::string>;
  // Each folder's real path, found once.
  std::map<std::string, std::string> folders_;
#endif
  Key KeyOf(const std::string& path);
  std::set<Key, KeyLess> keys_;
  std::map<Key, int, KeyLess> numbers_;
};

}  // namespace dropshrink
