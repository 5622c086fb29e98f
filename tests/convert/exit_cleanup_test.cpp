#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "convert/exit_cleanup.h"
#include "convert/file_utils.h"
#include "convert/pixel_store.h"
#include "convert/test_support.h"

namespace dropshrink {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::TempFolder;
using test::WriteFileBytes;

// The new file of a target is seen by nobody until it is complete, and is
// gone when it is not committed, named or not.
TEST(TargetFileTest, CommitReplacesAbandonLeavesNothing) {
  struct Row {
    const char* label;
    bool unnamed;
    bool existing;
    bool commit;
  } rows[] = {
      {"unnamed, new target", true, false, true},  {"unnamed, over a target", true, true, true},
      {"unnamed, abandoned", true, true, false},   {"named, new target", false, false, true},
      {"named, over a target", false, true, true}, {"named, abandoned", false, true, false},
  };
  for (const Row& row : rows) {
    TempFolder folder;
    const std::string target = folder.File("t.jpg");
    if (row.existing) {
      ASSERT_TRUE(WriteFileBytes(target, {'o', 'l', 'd'})) << row.label;
    }
    TargetFile file;
    int error = 0;
    bool readOnly = true;
    ASSERT_TRUE(file.Create(target, &error, &readOnly, row.unnamed)) << row.label << " " << error;
    EXPECT_FALSE(readOnly) << row.label;
    ASSERT_EQ(3u, std::fwrite("new", 1, 3, file.Stream())) << row.label;
    if (row.commit) {
      EXPECT_TRUE(file.Commit(&error)) << row.label << " " << error;
    } else {
      file.Abandon();
    }
    const Bytes expected = row.commit ? Bytes{'n', 'e', 'w'} : Bytes{'o', 'l', 'd'};
    EXPECT_EQ(expected, ReadFileBytes(target)) << row.label;
    EXPECT_EQ(std::vector<std::string>{"t.jpg"}, test::ListFolder(folder.Path())) << row.label;
  }
}

TEST(TargetFileTest, ReadOnlyTargetIsRefusedAndUntouched) {
  TempFolder folder;
  const std::string target = folder.File("t.jpg");
  ASSERT_TRUE(WriteFileBytes(target, {'o'}));
#ifdef _WIN32
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
#else
  ASSERT_EQ(0, chmod(target.c_str(), 0444));
#endif
  for (bool unnamed : {true, false}) {
    TargetFile file;
    int error = 0;
    bool readOnly = false;
    EXPECT_FALSE(file.Create(target, &error, &readOnly, unnamed));
    EXPECT_TRUE(readOnly);
    EXPECT_EQ(Bytes{'o'}, ReadFileBytes(target));
    EXPECT_EQ(std::vector<std::string>{"t.jpg"}, test::ListFolder(folder.Path()));
  }
#ifdef _WIN32
  SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
}

#ifdef _WIN32

// Files of the user's that bear the names temporary targets take, in the
// folder a target is written to: none of them is read, replaced or removed,
// whichever way the target is published, and the target is written.
TEST(TargetFileTest, FilesNamedAsTemporaryTargetsAreLeftAlone) {
  const Bytes jfif = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01};
  for (bool linkable : {true, false}) {
    const std::string label = linkable ? "hard link" : "copy";
    TempFolder folder;
    const std::string elsewhere = folder.File("elsewhere");
    ASSERT_TRUE(CreateDirectoryA(elsewhere.c_str(), nullptr)) << label;
    const std::string precious = elsewhere + "\\precious.jpg";
    const std::string out = folder.File("out");
    ASSERT_TRUE(CreateDirectoryA(out.c_str(), nullptr)) << label;
    ASSERT_TRUE(WriteFileBytes(precious, jfif)) << label;
    ASSERT_TRUE(WriteFileBytes(out + "\\~ds0.tmp", {})) << label;
    ASSERT_TRUE(WriteFileBytes(out + "\\~ds1.tmp", jfif)) << label;
    ASSERT_TRUE(WriteFileBytes(out + "\\~ds2.tmp", {})) << label;
    ASSERT_TRUE(SetFileAttributesA((out + "\\~ds2.tmp").c_str(),
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
        << label;
    ASSERT_TRUE(CreateHardLinkA((out + "\\~ds3.tmp").c_str(), precious.c_str(), nullptr)) << label;
    // Windows makes a symbolic link for an administrator or in developer
    // mode. Wine says it made one and makes nothing:
    // tests/cli/user_files_test.sh makes them from the host's side.
    const std::string symlink = out + "\\~ds4.tmp";
    const bool symlinked = CreateSymbolicLinkA(symlink.c_str(), precious.c_str(), 0) &&
                           GetFileAttributesA(symlink.c_str()) != INVALID_FILE_ATTRIBUTES;
    HANDLE held = CreateFileA((out + "\\~ds0.tmp").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held) << label;

    TargetFile file;
    int error = 0;
    bool readOnly = false;
    ASSERT_TRUE(file.Create(out + "\\t.jpg", &error, &readOnly, linkable)) << label << " " << error;
    ASSERT_EQ(3u, std::fwrite("new", 1, 3, file.Stream())) << label;
    ASSERT_TRUE(file.Commit(&error)) << label << " " << error;
    CloseHandle(held);

    std::vector<std::string> left = test::ListFolder(out);
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {"t.jpg", "~ds0.tmp", "~ds1.tmp", "~ds2.tmp", "~ds3.tmp"};
    if (symlinked) expected.push_back("~ds4.tmp");
    EXPECT_EQ(expected, left) << label;
    EXPECT_EQ((Bytes{'n', 'e', 'w'}), ReadFileBytes(out + "\\t.jpg")) << label;
    EXPECT_EQ(jfif, ReadFileBytes(precious)) << label;
    EXPECT_EQ(jfif, ReadFileBytes(out + "\\~ds1.tmp")) << label;
    EXPECT_EQ(Bytes{}, ReadFileBytes(out + "\\~ds2.tmp")) << label;
  }
}

#else

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `child` in a forked process and returns its wait status.
template <class Child>
int InChild(Child child) {
  const pid_t pid = fork();
  if (pid == 0) {
    child();
    _exit(99);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// A signal that ignores or handles the program's own way is left alone: the
// rows name what the environment did to a signal the test needs.
bool Ignored(int signal) {
  struct sigaction current;
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The handler removes what is registered, leaves what is not, and the
// process still ends by the signal, as it would have without the handler.
TEST(ExitCleanupTest, EndingSignalRemovesRegisteredFilesOnly) {
  struct Row {
    const char* label;
    int signal;
  } rows[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"SIGPIPE", SIGPIPE}};
  for (const Row& row : rows) {
    if (Ignored(row.signal)) {
      std::printf("skipped %s: ignored where the tests run, so the engine leaves it\n", row.label);
      continue;
    }
    TempFolder folder;
    const std::string removed = folder.File("removed");
    const std::string forgotten = folder.File("forgotten");
    const std::string unregistered = folder.File("unregistered");
    for (const std::string& path : {removed, forgotten, unregistered})
      ASSERT_TRUE(WriteFileBytes(path, {'x'}));
    const int status = InChild([&] {
      RemoveOnSignal(removed);
      KeepOnSignal(RemoveOnSignal(forgotten));
      raise(row.signal);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal)
        << row.label << ": status " << status;
    EXPECT_EQ((std::vector<std::string>{"forgotten", "unregistered"}),
              Sorted(test::ListFolder(folder.Path())))
        << row.label;
  }
}

// Threads make and drop named temporary files without pause while a
// termination comes: whichever moment it finds each of them in, none is
// left behind, and the files made complete keep their names.
TEST(ExitCleanupTest, TerminationAmidThreadsLeavesNoTemporaryFile) {
  if (Ignored(SIGTERM)) GTEST_SKIP() << "SIGTERM is ignored where the tests run";
  TempFolder folder;
  const int status = InChild([&] {
    std::atomic<long> rounds{0};
    for (int t = 0; t < 4; ++t) {
      std::thread([&, t] {
        for (long n = 0;; ++n) {
          TargetFile file;
          int error = 0;
          bool readOnly = false;
          const std::string target = folder.File("t" + std::to_string(t) + ".jpg");
          if (!file.Create(target, &error, &readOnly, false)) continue;
          std::fwrite("data", 1, 4, file.Stream());
          if (n % 2)
            file.Commit(&error);
          else
            file.Abandon();
          ++rounds;
        }
      }).detach();
    }
    while (rounds < 2000) std::this_thread::yield();
    kill(getpid(), SIGTERM);
    for (;;) pause();
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  for (const std::string& name : test::ListFolder(folder.Path()))
    EXPECT_EQ('t', name[0]) << "left: " << name;
}

// Not even SIGKILL leaves a pixel file or a target's new file: neither has a
// name while the work runs.
TEST(ExitCleanupTest, KillLeavesNoFile) {
  TempFolder out;
  test::ScopedTempDir temp;
  int pipeEnds[2];
  ASSERT_EQ(0, pipe(pipeEnds));
  const pid_t pid = fork();
  if (pid == 0) {
    PixelStore store;
    TargetFile file;
    int error = 0;
    bool readOnly = false;
    const bool ready = store.Create(1 << 20) && file.Create(out.File("t.jpg"), &error, &readOnly);
    if (ready) std::fwrite("data", 1, 4, file.Stream());
    const char answer = ready ? 'y' : 'n';
    if (write(pipeEnds[1], &answer, 1) != 1) _exit(1);
    for (;;) pause();
  }
  char answer = 0;
  ASSERT_EQ(1, read(pipeEnds[0], &answer, 1));
  EXPECT_EQ('y', answer);
  EXPECT_TRUE(test::ListFolder(temp.Path()).empty()) << "the pixel file has a name";
  EXPECT_TRUE(test::ListFolder(out.Path()).empty()) << "the target's new file has a name";
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  EXPECT_TRUE(test::ListFolder(temp.Path()).empty());
  EXPECT_TRUE(test::ListFolder(out.Path()).empty());
}

#endif

}  // namespace
}  // namespace dropshrink
