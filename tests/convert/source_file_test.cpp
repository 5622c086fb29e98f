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


TEST(SourceFileTest, FileLengthRewindsToTheStart) {
  test::TempFolder folder;
  ASSERT_TRUE(test::WriteFileBytes(folder.File("f"), std::vector<uint8_t>(1234, 7)));
  ScopedFile file(OpenForReading(folder.File("f")));
  ASSERT_TRUE(file);
  std::fseek(file.Get(), 100, SEEK_SET);
  EXPECT_EQ(1234u, FileLength(file.Get()));
  EXPECT_EQ(0, std::ftell(file.Get()));
  EXPECT_EQ(0u, FileLength(nullptr));
}

}  // namespace
}  // namespace dropshrink
