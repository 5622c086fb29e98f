#include <gtest/gtest.h>

#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert/colour/colour_transform.h"
#include "convert/convert.h"
#include "convert/image/decoded_image.h"
#include "convert/encode/output_rows.h"
#include "convert/test_support.h"

namespace dropshrink {
namespace {

using test::Bytes;
using test::PixelBytes;

class OutputRowsTest : public test::EngineTest {};

// The writer's rows of one picture in each layout that carries it, with
// and without a profile: every layout gives the same sRGB rows, and an
// image that needs nothing gives its own rows.
TEST_F(OutputRowsTest, EveryLayoutGivesTheSameRows) {
  const int width = 40, height = 3;
  const Bytes adobe = test::AdobeRgbProfile();
  const test::RawImage pattern = test::MakePattern(width, height, 3);
  DecodedImage rgb, argb, palette, grey;
  ASSERT_TRUE(rgb.Allocate(width, height, 24, 0));
  ASSERT_TRUE(argb.Allocate(width, height, 32, 0));
  ASSERT_TRUE(palette.Allocate(width, height, 8, width * height > 256 ? 256 : width * height));
  ASSERT_TRUE(grey.Allocate(width, height, 8, 0));
  std::memcpy(rgb.Pixels(), pattern.samples.data(), pattern.samples.size());
  for (int i = 0; i < width * height; ++i) {
    const uint8_t* p = &pattern.samples[3 * i];
    argb.Pixels()[4 * i] = static_cast<uint8_t>(i);
    std::memcpy(argb.Pixels() + 4 * i + 1, p, 3);
    // Each palette entry serves pixels of one colour only.
    const int index = i % 100;
    palette.Pixels()[i] = static_cast<uint8_t>(index);
    palette.Palette()[index] = PaletteEntry{p[0], p[1], p[2]};
    grey.Pixels()[i] = p[1];
  }
  // The palette picture's colours, as a 24-bit picture.
  DecodedImage paletteColours;
  ASSERT_TRUE(palette.ConvertTo(paletteColours, 24));

  auto rows = [&](DecodedImage& image, const Bytes& profile, bool colour, bool transforms) {
    image.SetIccProfile(profile);
    OutputRows encoder;
    ConvertDetail failure;
    EXPECT_TRUE(encoder.Prepare(image, image.Orientation(), colour, &failure));
    EXPECT_EQ(transforms, encoder.Transforms());
    Bytes all;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = encoder.Row(y);
      // An image of the output's depth that needs no transform is fed as
      // it is.
      if (!transforms && (colour ? image.BitsPerPixel() == 24 : &image == &grey)) {
        EXPECT_EQ(image.Row(y), row);
      }
      all.insert(all.end(), row, row + width * (colour ? 3 : 1));
    }
    return all;
  };
  const Bytes plain = rows(rgb, {}, true, false);
  EXPECT_EQ(PixelBytes(rgb), plain);
  const Bytes converted = rows(rgb, adobe, true, true);
  EXPECT_NE(plain, converted);
  EXPECT_EQ(converted, rows(argb, adobe, true, true)) << "alpha first";
  EXPECT_EQ(rows(paletteColours, adobe, true, true), rows(palette, adobe, true, true)) << "palette";
  // Grey output is the grey level of the converted colours.
  const Bytes greyOut = rows(rgb, adobe, false, true);
  for (int i = 0; i < width * height; ++i)
    ASSERT_EQ(GreyLevel(converted[3 * i], converted[3 * i + 1], converted[3 * i + 2]), greyOut[i])
        << i;
  // A grey picture stays neutral in a colour file.
  const Bytes greyProfile = test::GreyProfile(1.8);
  const Bytes greyColour = rows(grey, greyProfile, true, true);
  const Bytes greyGrey = rows(grey, greyProfile, false, true);
  EXPECT_NE(PixelBytes(grey), greyGrey);
  for (int i = 0; i < width * height; ++i) {
    ASSERT_EQ(greyGrey[i], greyColour[3 * i]) << i;
    ASSERT_EQ(greyGrey[i], greyColour[3 * i + 1]) << i;
    ASSERT_EQ(greyGrey[i], greyColour[3 * i + 2]) << i;
  }
  // A profile for other colours than the picture's is not used.
  EXPECT_EQ(rows(grey, {}, true, false), rows(grey, adobe, true, false));
  EXPECT_EQ(plain, rows(rgb, greyProfile, true, false));
}

}  // namespace
}  // namespace dropshrink
