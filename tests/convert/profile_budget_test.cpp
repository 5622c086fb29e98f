#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert/colour/colour_transform.h"
#include "convert/colour/profile_budget.h"
#include "convert/test_support.h"

namespace dropshrink {
namespace {

using test::Bytes;
using test::IccBytes;

// A curve set element of `channels` curves, every entry of its position
// table pointing at one segmented curve of `segments` formula segments.
Bytes CurveSetElement(int channels, int segments) {
  IccBytes curve;
  curve.Signature("curf").U32(0).U16(segments).U16(0);
  // Breakpoints past 1: every colour is found in the first segment, after
  // a walk past all the others.
  for (int i = 1; i < segments; ++i) curve.Float(2.0f + i);
  for (int i = 0; i < segments; ++i)
    curve.Signature("parf").U32(0).U16(0).U16(0).Float(2.2f).Float(1).Float(0).Float(0);
  IccBytes element;
  element.Signature("cvst").U32(0).U16(channels).U16(channels);
  const uint32_t at = static_cast<uint32_t>(12 + 8 * static_cast<size_t>(channels));
  for (int i = 0; i < channels; ++i) element.U32(at).U32(static_cast<uint32_t>(curve.Size()));
  return element.Append(curve.Get()).Get();
}

// A multiProcessElements tag of RGB to XYZ holding `elements` in order.
Bytes MultiProcessTag(const std::vector<Bytes>& elements) {
  IccBytes tag;
  tag.Signature("mpet").U32(0).U16(3).U16(3).U32(static_cast<uint32_t>(elements.size()));
  uint32_t at = static_cast<uint32_t>(16 + 8 * elements.size());
  for (const Bytes& e : elements) {
    tag.U32(at).U32(static_cast<uint32_t>(e.size()));
    at += static_cast<uint32_t>(e.size());
  }
  for (const Bytes& e : elements) tag.Append(e);
  return tag.Get();
}

// A lut16Type tag of 3 inputs and `outputs` outputs, its grid of `points`
// per dimension, with two-entry curves, holding `tableBytes` of table.
Bytes Lut16Tag(int outputs, int points, size_t tableBytes) {
  IccBytes tag;
  tag.Signature("mft2").U32(0).U8(3).U8(outputs).U8(points).U8(0);
  for (int i = 0; i < 9; ++i) tag.U32(i % 4 == 0 ? 0x10000 : 0);
  tag.U16(2).U16(2);
  for (int c = 0; c < 3; ++c) tag.U16(0).U16(0xFFFF);
  for (size_t i = 0; i < tableBytes; ++i) tag.U8(static_cast<uint32_t>(i * 37));
  for (int c = 0; c < outputs; ++c) tag.U16(0).U16(0xFFFF);
  return tag.Get();
}

// Profiles built to cost Little CMS what no real profile does, beside the
// same structures at a real profile's size: the first are declined before
// Little CMS reads a tag, the second make a transform, so what declines
// the first is their cost.
TEST(ProfileBudgetTest, DeclinesWhatNoRealProfileCosts) {
  const Bytes identity = test::MatrixElement(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0});
  struct Row {
    const char* label;
    Bytes profile;
    ColourLayout layout;
    bool withinBudget;
  } rows[] = {
      {"RGB, a chain of 8 matrices", test::MatrixChainProfile(8, false), ColourLayout::kRgb, true},
      {"RGB, a chain of 20,000 matrices", test::MatrixChainProfile(20000, false),
       ColourLayout::kRgb, false},
      {"RGB, a chain of 50,000 matrices", test::MatrixChainProfile(50000, false),
       ColourLayout::kRgb, false},
      {"CMYK, a chain of 8 matrices", test::MatrixChainProfile(8, true), ColourLayout::kCmyk, true},
      {"CMYK, a chain of 1,000 matrices", test::MatrixChainProfile(1000, true),
       ColourLayout::kInvertedCmyk, false},
      {"3 curves of 3 segments",
       test::IccProfile("mntr", "RGB ",
                        {{"D2B0", MultiProcessTag({identity, CurveSetElement(3, 3)})}}),
       ColourLayout::kRgb, true},
      // Little CMS tabulates each curve, 4096 times a walk past every
      // segment, before it finds that a pipeline of 3 channels has no use
      // for the other 4,997.
      {"5,000 curves listed, all one curve",
       test::IccProfile("mntr", "RGB ",
                        {{"D2B0", MultiProcessTag({identity, CurveSetElement(5000, 1)})}}),
       ColourLayout::kRgb, false},
      {"3 curves of 20,000 segments",
       test::IccProfile("mntr", "RGB ",
                        {{"D2B0", MultiProcessTag({identity, CurveSetElement(3, 20000)})}}),
       ColourLayout::kRgb, false},
      {"a lut16 table of 9^3 nodes",
       test::IccProfile("mntr", "RGB ", {{"A2B0", Lut16Tag(3, 9, 9 * 9 * 9 * 3 * 2)}}),
       ColourLayout::kRgb, true},
      // Little CMS would allocate the 497 MB it declares, then find the
      // data missing.
      {"a lut16 table declaring 255^3 nodes of 15 outputs, 2 kB of them there",
       test::IccProfile("mntr", "RGB ", {{"A2B0", Lut16Tag(15, 255, 2048)}}), ColourLayout::kRgb,
       false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.withinBudget, ProfileWithinBudget(row.profile.data(), row.profile.size()))
        << row.label;
    ColourTransform transform;
    EXPECT_EQ(row.withinBudget, transform.Create(row.profile, row.layout)) << row.label;
  }
}

}  // namespace
}  // namespace dropshrink

#ifndef _WIN32
namespace dropshrink {
namespace {

// Every real profile we have: colord's, which the colour tests use, and
// the test profiles of Little CMS and libjpeg-turbo, taken from their
// source packages. Little CMS's dearest (its v4 test profile, lutAtoB
// tags) and largest (TestCLT.icc, a 17^4 CMYK table) still make a
// transform.
TEST(ProfileBudgetTest, RealProfilesAreWithinIt) {
  const char* cache = std::getenv("DROPSHRINK_CACHE");
  const std::string sources =
      std::string(cache && *cache ? cache : "/var/cache/dropshrink") + "/src";
  test::TempFolder folder;
  const std::string lcms = folder.File("lcms"), turbo = folder.File("turbo");
  auto extract = [&](const std::string& package, const std::string& files, const std::string& to) {
    return std::system(("mkdir -p " + to + " && tar -xzf \"$(ls " + sources + "/" + package +
                        "_*.orig.tar.gz | sort -V | tail -n1)\" -C " + to +
                        " --strip-components=2 --wildcards '" + files + "' 2>/dev/null")
                           .c_str()) == 0;
  };
  const bool haveSources = extract("lcms2", "*/testbed/*.icc", lcms) &&
                           extract("libjpeg-turbo", "*/testimages/*.icc", turbo);
  // Profiles that Little CMS itself cannot read; the budget cannot measure
  // them either.
  const std::vector<std::string> unreadable = {
      "bad.icc",       // not a profile
      "toosmall.icc",  // its tag directory runs past its end
      "bad_mpe.icc",   // a multiProcessElements tag of no channels
      // Named colours whose lutBtoA tag lists three M curves and holds one.
      "Crayons.icc", "x11-colors.icc"};
  int measured = 0;
  for (const std::string& where : {std::string("/usr/share/color/icc/colord"), lcms, turbo}) {
    for (const std::string& name : test::ListFolder(where)) {
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".icc") != 0) continue;
      const std::string path = where + "/" + name;
      const Bytes profile = test::ReadFileBytes(path);
      bool readable = true;
      for (const std::string& bad : unreadable) readable = readable && name != bad;
      EXPECT_EQ(readable, ProfileWithinBudget(profile.data(), profile.size())) << path;
      if (name == "test4.icc" || name == "TestCLT.icc") {
        ColourTransform transform;
        EXPECT_TRUE(transform.Create(
            profile, name == "test4.icc" ? ColourLayout::kRgb : ColourLayout::kCmyk))
            << path;
      }
      ++measured;
    }
  }
  EXPECT_GE(measured, 25) << "colord's profiles (colord-data) are missing";
  if (!haveSources)
    GTEST_SKIP() << "Little CMS's and libjpeg-turbo's test profiles: their source packages are "
                    "not in "
                 << sources << " (scripts/build-win32-deps.sh fetches them)";
}

}  // namespace
}  // namespace dropshrink
#endif
