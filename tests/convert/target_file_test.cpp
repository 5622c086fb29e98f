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
#endif

}  // namespace
}  // namespace dropshrink
