#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifdef __linux__
#include <zlib.h>
#endif

#include "convert/convert.h"
#include "convert/image/decoded_image.h"
#include "convert/io/paths.h"
#include "convert/io/source_file.h"
#include "convert/jpeg_codec.h"
#include "allocation_failure.h"
#include "convert/test_support.h"

namespace dropshrink {
namespace {

using test::MakePattern;
using test::ScopedTempDir;
using test::TempFolder;
using test::WriteJpeg;
using ConvertToJpegTest = test::EngineTest;

TEST(JpegReaderTest, ReaderLifeCycle) {
  ScopedTempDir temp;
  TempFolder folder;
  const std::string path = folder.File("a.jpg");
  ASSERT_TRUE(WriteJpeg(path, MakePattern(9, 7, 1)));
  DecodedImage image;
  JpegCodec reader;
  EXPECT_EQ(0, reader.Read());  // nothing opened
  ASSERT_EQ(1, reader.Open(path, image));
  EXPECT_EQ(nullptr, image.Pixels());  // Open does not allocate
  ASSERT_EQ(1, reader.Read());
  EXPECT_EQ(9, image.Width());
  EXPECT_EQ(8u, image.BitsPerPixel());
  EXPECT_EQ(0, reader.Read());  // Read closed the codec
  reader.Close();
  reader.Close();
  EXPECT_EQ(0, reader.Open(folder.File("missing.jpg"), image));
  // The file is closed after Read: it can be deleted at once.
  EXPECT_TRUE(DeleteIfExists(path));
}

}  // namespace
}  // namespace dropshrink
