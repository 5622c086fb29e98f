#include "skin/shared_on_copy.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace dropshrink::skin {
namespace {

// Handles are small numbers; every one freed is written down.
struct RecordingTraits {
  using Handle = int;
  static std::vector<int> freed;
  static Handle Empty() { return 0; }
  static void Free(Handle handle) { freed.push_back(handle); }
};
std::vector<int> RecordingTraits::freed;

using Recorded = SharedOnCopy<RecordingTraits>;
using Freed = std::vector<int>;

class SharedOnCopyTest : public ::testing::Test {
 protected:
  void SetUp() override { RecordingTraits::freed.clear(); }
};

TEST_F(SharedOnCopyTest, CopySharesAndOnlyTheMakerFrees) {
  {
    Recorded made;
    made.Reset(7);
    {
      Recorded copy(made);
      EXPECT_EQ(7, copy.Get());
    }
    EXPECT_EQ(Freed(), RecordingTraits::freed) << "the copy freed what it shares";
    EXPECT_EQ(7, made.Get());
  }
  EXPECT_EQ(Freed{7}, RecordingTraits::freed) << "the maker frees when it goes";
}

TEST_F(SharedOnCopyTest, ResetFreesOnlyWhatItOwnsAndOwnsTheReplacement) {
  {
    Recorded made;
    made.Reset(1);
    made.Reset(2);
    EXPECT_EQ(Freed{1}, RecordingTraits::freed) << "a new handle frees the old one";
    {
      Recorded copy(made);
      copy.Reset(3);
      EXPECT_EQ(Freed{1}, RecordingTraits::freed) << "a copy given another handle frees none";
    }
    EXPECT_EQ((Freed{1, 3}), RecordingTraits::freed) << "the copy owns what it was given";
  }
  EXPECT_EQ((Freed{1, 3, 2}), RecordingTraits::freed);
}

TEST_F(SharedOnCopyTest, MoveHandsTheOwnershipOver) {
  Recorded made;
  made.Reset(5);
  {
    Recorded moved(std::move(made));
    EXPECT_EQ(0, made.Get());
    EXPECT_EQ(5, moved.Get());
  }
  EXPECT_EQ(Freed{5}, RecordingTraits::freed);
  made.Reset();
  EXPECT_EQ(Freed{5}, RecordingTraits::freed) << "freed twice";
}

}  // namespace
}  // namespace dropshrink::skin
