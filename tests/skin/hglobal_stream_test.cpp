#include "skin/hglobal_stream.h"

#include <cstring>

#include <gtest/gtest.h>

namespace dropshrink::skin {

TEST(HGlobalStream, StreamReadsTheBytesItWasMadeFrom) {
  const unsigned char bytes[] = {1, 2, 3, 4, 5};
  HGlobalStream object;
  IStream* stream = object.CreateStream(bytes, sizeof(bytes), true);
  ASSERT_NE(nullptr, stream);
  EXPECT_EQ(stream, object.GetStream());
  EXPECT_EQ(5u, object.GetSize());
  EXPECT_EQ(ByteArray(bytes, bytes + 5), object.GetBytes());
  unsigned char read[5] = {};
  ULONG n = 0;
  stream->Read(read, sizeof(read), &n);
  EXPECT_EQ(5u, n);
  EXPECT_EQ(0, std::memcmp(bytes, read, 5));
}

TEST(HGlobalStream, GrowingStreamGivesBackWhatWasWritten) {
  HGlobalStream object;
  IStream* stream = object.CreateStream(nullptr, 0, false);
  ASSERT_NE(nullptr, stream);
  const char text[] = "written later";
  ULONG n = 0;
  stream->Write(text, sizeof(text), &n);
  ByteArray bytes = object.GetBytes();
  ASSERT_GE(bytes.size(), sizeof(text));
  EXPECT_EQ(0, std::memcmp(text, bytes.data(), sizeof(text)));
}

TEST(HGlobalStream, CopySharesWithoutOwning) {
  const unsigned char bytes[] = {9, 8, 7};
  HGlobalStream object;
  object.CreateStream(bytes, sizeof(bytes), true);
  {
    HGlobalStream copy(object);
    EXPECT_EQ(object.GetStream(), copy.GetStream());
  }
  // The copy went without freeing: the owner's block still reads back.
  EXPECT_EQ(ByteArray(bytes, bytes + 3), object.GetBytes());
  object.FreeBlock();
  EXPECT_EQ(nullptr, object.GetStream());
  EXPECT_EQ(0u, object.GetSize());
}

}  // namespace dropshrink::skin
