#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "convert/image/decoded_image.h"
#include "base/scoped.h"
#include "convert/io/paths.h"
#include "convert/io/source_file.h"
#include "convert/test_support.h"

namespace dropshrink {
namespace {

using test::ScopedTempDir;

TEST(PathsTest, ExistenceAndFolders) {
  test::TempFolder folder;
  const std::string file = folder.File("a.txt");
  ASSERT_TRUE(test::WriteFileBytes(file, {'x'}));
  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(FileExists(folder.Path()));
#ifdef _WIN32
  // A directory search decides; Windows names hold no wildcard.
  EXPECT_TRUE(FileExists(folder.File("*.txt")));
#else
  EXPECT_FALSE(FileExists(folder.File("*.txt")));
#endif
  EXPECT_FALSE(FileExists(folder.File("*.png")));
  EXPECT_FALSE(FileExists(folder.File("b.txt")));
  EXPECT_FALSE(FileExists(""));
  EXPECT_TRUE(IsDirectory(folder.Path()));
  EXPECT_TRUE(IsDirectory(folder.Path() + kPathSeparator));
  EXPECT_FALSE(IsDirectory(file));
  EXPECT_FALSE(IsDirectory(folder.File("b")));
  EXPECT_TRUE(DeleteIfExists(folder.File("b.txt")));
  EXPECT_TRUE(DeleteIfExists(file));
  EXPECT_FALSE(FileExists(file));
}

// Names with pattern characters are names like any other: a pattern
// never stands for another file, and a file with "[" in its name can be
// found and deleted.
TEST(PathsTest, PatternCharactersAreTakenLiterally) {
  struct Row {
    const char* label;
    const char* file;   // created
    const char* query;  // asked about
    bool exists;
  } rows[] = {
      {"bracket", "x[1].jpg", "x[1].jpg", true},
      {"bracket class matching another name", "x1.jpg", "x[1].jpg", false},
#ifndef _WIN32
      // Windows names cannot hold these.
      {"star", "a*b", "a*b", true},
      {"question mark", "q?.txt", "q?.txt", true},
      {"star matching another name", "abc", "a*", false},
      {"question mark matching another name", "ab", "a?", false},
#endif
  };
  for (const Row& row : rows) {
    test::TempFolder folder;
    ASSERT_TRUE(test::WriteFileBytes(folder.File(row.file), {'x'})) << row.label;
    EXPECT_EQ(row.exists, FileExists(folder.File(row.query))) << row.label;
    EXPECT_TRUE(DeleteIfExists(folder.File(row.query))) << row.label;
    EXPECT_EQ(!row.exists, test::PathExists(folder.File(row.file))) << row.label;
  }
}

#ifdef _WIN32
// "乗" is 0x81 0x5C in code page 936: its trail byte is the backslash code
// and must not be taken for a separator.
TEST(PathsTest, TrailByteThatLooksLikeABackslash) {
  if (GetACP() != 936) GTEST_SKIP() << "needs ANSI code page 936, have " << GetACP();
  ScopedTempDir base;  // puts TMP and TEMP back afterwards
  const std::string folder = base.Path() + "\\\x81\x5C";
  ASSERT_TRUE(test::MakeFolder(folder));
  EXPECT_FALSE(EndsWithSeparator(folder));
  EXPECT_TRUE(EndsWithSeparator(folder + "\\"));
  SetEnvironmentVariableA("TMP", folder.c_str());
  SetEnvironmentVariableA("TEMP", folder.c_str());
  std::string name = MakeTempFileName("", "KVTCLASS");
  EXPECT_EQ(folder + "\\KVTCLASS0.tmp", name);
  EXPECT_EQ(folder + "\\KVTCLASS0.tmp", MakeTempFileName(folder, "KVTCLASS"));
}
#endif

}  // namespace
}  // namespace dropshrink
