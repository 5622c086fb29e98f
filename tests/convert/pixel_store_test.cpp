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

TEST(PixelStoreTest, TakesTheNextFreeNumber) {
  ScopedTempDir temp;
  ASSERT_TRUE(test::WriteFileBytes(temp.Path() + kPathSeparator + "KVTCLASS0.tmp", {1}));
  PixelStore store;
  ASSERT_TRUE(store.Create(16));
  EXPECT_EQ(temp.Path() + kPathSeparator + "KVTCLASS1.tmp", store.Path());
  PixelStore second;
  ASSERT_TRUE(second.Create(16));
#ifdef _WIN32
  // A held file keeps its name: the next store takes the next number.
  EXPECT_EQ(temp.Path() + kPathSeparator + "KVTCLASS2.tmp", second.Path());
#else
  // The first store's name went with its unlink and is free again.
  EXPECT_EQ(temp.Path() + kPathSeparator + "KVTCLASS1.tmp", second.Path());
#endif
  EXPECT_EQ(3u, temp.PixelFiles().size());
  store.Release();
  second.Release();
  // Only the file that was there before is left.
  EXPECT_EQ(std::vector<std::string>{"KVTCLASS0.tmp"}, temp.PixelFiles());
}

TEST(PixelStoreTest, FailsWithoutATemporaryFolder) {
  ScopedTempDir temp;
  std::string missing = temp.Path() + kPathSeparator + "missing";
#ifdef _WIN32
  SetEnvironmentVariableA("TMP", missing.c_str());
  SetEnvironmentVariableA("TEMP", missing.c_str());
#else
  setenv("TMPDIR", missing.c_str(), 1);
#endif
  PixelStore store;
  EXPECT_FALSE(store.Create(16));
  EXPECT_EQ(nullptr, store.Data());
  EXPECT_EQ(0u, store.Size());
  EXPECT_FALSE(store.Create(0));
}

}  // namespace
}  // namespace dropshrink
