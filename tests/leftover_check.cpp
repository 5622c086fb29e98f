// Linked into every test program: the whole program runs with a private
// temporary folder, and after each test nothing of the engine's may be left,
// neither a pixel file (KVTCLASSn.tmp) nor a target's temporary file (today
// "~dsN.tmp", formerly "<target>.partN"), in that folder or below it. On
// Linux, where both kinds live unnamed, a test that leaves one open shows in
// the process's open files instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsEngineTempName(const std::string& name) {
  if (name.compare(0, 8, "KVTCLASS") == 0) return true;
  if (name.compare(0, 3, "~ds") == 0 && EndsWith(name, ".tmp")) return true;
  const size_t part = name.rfind(".part");
  return part != std::string::npos && part + 5 < name.size() &&
         name.find_first_not_of("0123456789", part + 5) == std::string::npos;
}

struct Entry {
  std::string name;
  bool folder;
};

std::vector<Entry> List(const std::string& folder) {
  std::vector<Entry> entries;
#ifdef _WIN32
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..")
      entries.push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileA(search, &found));
  FindClose(search);
#else
  DIR* dir = opendir(folder.c_str());
  if (!dir) return entries;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    const bool isFolder = lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    entries.push_back({name, isFolder});
  }
  closedir(dir);
#endif
  return entries;
}

void FindLeftovers(const std::string& folder, std::vector<std::string>* found) {
  for (const Entry& entry : List(folder)) {
    const std::string path = folder + kSeparator + entry.name;
    if (entry.folder)
      FindLeftovers(path, found);
    else if (IsEngineTempName(entry.name))
      found->push_back(path);
  }
}

#ifdef __linux__
// Unnamed files the process still holds: an unlinked pixel file keeps its
// old name, an O_TMPFILE file is "#<inode>" in its folder.
void FindOpenLeftovers(std::vector<std::string>* found) {
  for (const Entry& entry : List("/proc/self/fd")) {
    char target[4096];
    const ssize_t length =
        readlink(("/proc/self/fd/" + entry.name).c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    const std::string link(target, static_cast<size_t>(length));
    if (!EndsWith(link, " (deleted)")) continue;
    const std::string name = link.substr(link.rfind('/') + 1);
    if (name.compare(0, 8, "KVTCLASS") == 0 || name[0] == '#') found->push_back(link);
  }
}
#endif

void RemoveTree(const std::string& folder) {
  for (const Entry& entry : List(folder)) {
    const std::string path = folder + kSeparator + entry.name;
#ifdef _WIN32
    if (entry.folder) {
      RemoveTree(path);
    } else {
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(path.c_str());
    }
#else
    if (entry.folder)
      RemoveTree(path);
    else
      unlink(path.c_str());
#endif
  }
#ifdef _WIN32
  RemoveDirectoryA(folder.c_str());
#else
  rmdir(folder.c_str());
#endif
}

void SetTempVariables(const std::string& folder) {
#ifdef _WIN32
  for (const char* name : {"TMP", "TEMP"}) {
    SetEnvironmentVariableA(name, folder.c_str());
    _putenv_s(name, folder.c_str());
  }
#else
  setenv("TMPDIR", folder.c_str(), 1);
#endif
}

std::string MakePrivateFolder() {
#ifdef _WIN32
  char base[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, base);
  for (unsigned i = GetTickCount() ^ GetCurrentProcessId();; ++i) {
    const std::string candidate = std::string(base, n) + "dsprogram" + std::to_string(i);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) return candidate;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
  }
#else
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dsprogram.XXXXXX";
  return mkdtemp(&pattern[0]) ? pattern : std::string();
#endif
}

class LeftoverCheck : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = MakePrivateFolder();
    ASSERT_FALSE(root_.empty()) << "no private temporary folder";
    SetTempVariables(root_);
  }

  void TearDown() override {
    Scan("the end of the program");
    if (!root_.empty()) RemoveTree(root_);
    for (const std::string& finding : findings_) ADD_FAILURE() << finding;
  }

  void AfterTest(const ::testing::TestInfo& test) {
    Scan(std::string(test.test_suite_name()) + "." + test.name());
  }

 private:
  void Scan(const std::string& after) {
    std::vector<std::string> found;
    if (!root_.empty()) FindLeftovers(root_, &found);
#ifdef __linux__
    FindOpenLeftovers(&found);
#endif
    for (const std::string& path : found) {
      const std::string finding = "left after " + after + ": " + path;
      std::fprintf(stderr, "%s\n", finding.c_str());
      findings_.push_back(finding);
    }
    // Reported once: a file left by one test is not blamed on the next.
    if (!root_.empty()) {
      for (const std::string& path : found) {
#ifdef _WIN32
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
#else
        unlink(path.c_str());
#endif
      }
    }
  }

  std::string root_;
  std::vector<std::string> findings_;
};

// Registered before main runs: gtest_main's InitGoogleTest keeps both.
LeftoverCheck* const check = [] {
  LeftoverCheck* instance = new LeftoverCheck;
  ::testing::AddGlobalTestEnvironment(instance);
  return instance;
}();

// The environment list owns the check; the listener list owns this.
class AfterEachTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& test) override { check->AfterTest(test); }
};

const bool listening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new AfterEachTest);
  return true;
}();

}  // namespace
