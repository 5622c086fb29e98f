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

#include "convert/io/signal_cleanup.h"
#include "convert/io/target_file.h"
#include "convert/image/pixel_store.h"
#include "convert/test_support.h"

namespace dropshrink {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::TempFolder;
using test::WriteFileBytes;

#ifndef _WIN32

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
TEST(SignalCleanupTest, EndingSignalRemovesRegisteredFilesOnly) {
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
TEST(SignalCleanupTest, TerminationAmidThreadsLeavesNoTemporaryFile) {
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
TEST(SignalCleanupTest, KillLeavesNoFile) {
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
