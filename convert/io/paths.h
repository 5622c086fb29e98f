// Paths as byte strings, in the ANSI code page on Win32 and UTF-8 on POSIX:
// where a name begins, whether an entry exists or is a folder, the system's
// temporary folder and free names in it. Every rule that looks for a
// separator walks whole characters (base/text_walk.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dropshrink {

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// True when the last character of `path` is the path separator.
bool EndsWithSeparator(const std::string& path);

// Where the name of `path` begins: after its last separator (on Win32 also
// "/" and a drive's colon), 0 when it has none.
size_t NameStart(const std::string& path);

// True when `path` names an entry: folders count. On Win32 a directory search
// decides, so a wildcard pattern that matches something counts too (Windows
// names cannot hold wildcards); POSIX paths are taken literally.
bool FileExists(const std::string& path);

// True when `path`, with one trailing separator removed, names a folder.
bool IsDirectory(const std::string& path);

// True when the file did not exist or was deleted.
bool DeleteIfExists(const std::string& path);

// The system's temporary folder: GetTempPathA on Win32, $TMPDIR or /tmp
// elsewhere. Empty when it cannot be had.
std::string SystemTempFolder();

// folder + prefix + n + ".tmp" for the lowest n >= *next whose name is free;
// `folder` empty means the system's temporary folder. On success *next is the
// number used. Empty when the folder is missing or every name is taken.
std::string MakeTempFileName(const std::string& folder, const std::string& prefix,
                             uint32_t* next = nullptr);

}  // namespace dropshrink
