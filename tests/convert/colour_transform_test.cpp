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

using test::SaveProfile;

struct CurveFree {
  void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using ScopedCurve = std::unique_ptr<cmsToneCurve, CurveFree>;

void Describe(cmsHPROFILE profile, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", text);
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
}

const cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
const cmsCIExyYTRIPLE kSrgbPrimaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};

// sRGB as the common v2 profiles of cameras and systems have it: curves as
// tables of 1024 entries, colorants rounded to four places.
Bytes TabulatedSrgbV2() {
  std::vector<cmsUInt16Number> table(1024);
  for (size_t i = 0; i < table.size(); ++i) {
    const double v = i / 1023.0;
    const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    table[i] = static_cast<cmsUInt16Number>(std::lround(linear * 65535));
  }
  ScopedCurve curve(cmsBuildTabulatedToneCurve16(nullptr, 1024, table.data()));
  cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
  cmsHPROFILE profile = cmsCreateRGBProfile(&kD65, &kSrgbPrimaries, curves);
  cmsSetProfileVersion(profile, 2.1);
  const cmsCIEXYZ colorants[3] = {
      {0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}};
  cmsWriteTag(profile, cmsSigRedColorantTag, &colorants[0]);
  cmsWriteTag(profile, cmsSigGreenColorantTag, &colorants[1]);
  cmsWriteTag(profile, cmsSigBlueColorantTag, &colorants[2]);
  Describe(profile, "sRGB IEC61966-2.1");
  return SaveProfile(profile);
}

// sRGB's name and primaries on a plain 2.2 curve: darker shadows than sRGB.
Bytes GammaSrgbNamesake() {
  ScopedCurve curve(cmsBuildGamma(nullptr, 2.2));
  cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
  cmsHPROFILE profile = cmsCreateRGBProfile(&kD65, &kSrgbPrimaries, curves);
  Describe(profile, "sRGB IEC61966-2.1");
  return SaveProfile(profile);
}

Bytes SrgbGrey() {
  const cmsFloat64Number parameters[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  ScopedCurve curve(cmsBuildParametricToneCurve(nullptr, 4, parameters));
  return SaveProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve.get()));
}

Bytes RgbDeviceLink() {
  ScopedCurve curve(cmsBuildGamma(nullptr, 1.8));
  cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
  return SaveProfile(cmsCreateLinearizationDeviceLink(cmsSigRgbData, curves));
}

TEST(ColourTransformTest, TransformsOnlyWhatSrgbDoesNotDescribe) {
  const Bytes adobe = test::AdobeRgbProfile();
  Bytes garbage(600);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 7);
  struct Row {
    const char* label;
    Bytes profile;
    ColourLayout layout;
    bool active;
  } rows[] = {
      {"no profile", {}, ColourLayout::kRgb, false},
      {"Little CMS's sRGB, v4", test::SrgbProfile(), ColourLayout::kRgb, false},
      {"a v2 sRGB with tables and rounded colorants", TabulatedSrgbV2(), ColourLayout::kRgb, false},
      {"named sRGB, on a 2.2 curve", GammaSrgbNamesake(), ColourLayout::kRgb, true},
      {"Adobe RGB", adobe, ColourLayout::kRgb, true},
      {"grey on sRGB's curve", SrgbGrey(), ColourLayout::kGrey, false},
      {"grey on a 1.8 curve", test::GreyProfile(1.8), ColourLayout::kGrey, true},
      {"grey profile, RGB rows", test::GreyProfile(1.8), ColourLayout::kRgb, false},
      {"RGB profile, grey rows", adobe, ColourLayout::kGrey, false},
      {"RGB profile, CMYK rows", adobe, ColourLayout::kInvertedCmyk, false},
      {"a device link", RgbDeviceLink(), ColourLayout::kRgb, false},
      {"cut short", Bytes(adobe.begin(), adobe.begin() + adobe.size() / 2), ColourLayout::kRgb,
       false},
      {"not a profile", garbage, ColourLayout::kRgb, false},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(row.profile.size() > 128 || std::string(row.label) == "no profile") << row.label;
    ColourTransform transform;
    EXPECT_EQ(row.active, transform.Create(row.profile, row.layout)) << row.label;
    EXPECT_EQ(row.active, transform.Active()) << row.label;
  }
}

// A profile of curves and colorants that also has a D2B0 tag: Little CMS
// takes the tag's pipeline over the curves and colorants, and so do the
// rows (the D2B0 here is sRGB with red and blue swapped; the curves and
// colorants are Adobe RGB's).
TEST(ColourTransformTest, AFloatPipelineGoesBeforeCurvesAndColorants) {
  const Bytes adobe = test::AdobeRgbProfile();
  cmsHPROFILE profile =
      cmsOpenProfileFromMem(adobe.data(), static_cast<cmsUInt32Number>(adobe.size()));
  ASSERT_NE(nullptr, profile);
  // sRGB's colorants adapted to D50, as columns, red's and blue's swapped.
  const cmsFloat64Number swapped[9] = {0.1431, 0.3851, 0.4361,  //
                                       0.0606, 0.7169, 0.2225,  //
                                       0.7141, 0.0971, 0.0139};
  const cmsFloat64Number noOffset[3] = {0, 0, 0};
  // sRGB's curve as the two formula segments a D2B0 tag can hold: a line
  // below 0.04045, a power above.
  cmsCurveSegment segments[2] = {};
  segments[0].x0 = -1e22f;
  segments[0].x1 = 0.04045f;
  segments[0].Type = 6;  // Y = (aX + b)^g + c
  segments[0].Params[0] = 1;
  segments[0].Params[1] = 1 / 12.92;
  segments[1].x0 = 0.04045f;
  segments[1].x1 = 1e22f;
  segments[1].Type = 6;
  segments[1].Params[0] = 2.4;
  segments[1].Params[1] = 1 / 1.055;
  segments[1].Params[2] = 0.055 / 1.055;
  ScopedCurve srgbCurve(cmsBuildSegmentedToneCurve(nullptr, 2, segments));
  cmsToneCurve* curves[3] = {srgbCurve.get(), srgbCurve.get(), srgbCurve.get()};
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
  ASSERT_NE(nullptr, pipeline);
  ASSERT_TRUE(
      cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves)));
  ASSERT_TRUE(cmsPipelineInsertStage(pipeline, cmsAT_END,
                                     cmsStageAllocMatrix(nullptr, 3, 3, swapped, noOffset)));
  ASSERT_TRUE(cmsWriteTag(profile, cmsSigDToB0Tag, pipeline));
  cmsPipelineFree(pipeline);
  const Bytes withPipeline = SaveProfile(profile);
  ASSERT_FALSE(withPipeline.empty());

  ColourTransform ours;
  ASSERT_TRUE(ours.Create(withPipeline, ColourLayout::kRgb));
  cmsHPROFILE source =
      cmsOpenProfileFromMem(withPipeline.data(), static_cast<cmsUInt32Number>(withPipeline.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM theirs =
      cmsCreateTransform(source, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  ASSERT_NE(nullptr, theirs);
  Bytes colours;
  for (int i = 0; i < 3 * 500; ++i) colours.push_back(static_cast<uint8_t>(i * 89 + i / 3 * 7));
  Bytes mine(colours.size()), little(colours.size());
  ours.Apply(colours.data(), mine.data(), colours.size() / 3);
  cmsDoTransform(theirs, colours.data(), little.data(),
                 static_cast<cmsUInt32Number>(colours.size() / 3));
  cmsDeleteTransform(theirs);
  cmsCloseProfile(source);
  cmsCloseProfile(srgb);
  int worst = 0;
  for (size_t i = 0; i < colours.size(); ++i)
    worst = std::max(worst, std::abs(mine[i] - little[i]));
  EXPECT_LE(worst, 1);
  // Red and blue did swap: pure red comes out blue.
  const uint8_t red[3] = {255, 0, 0};
  uint8_t out[3];
  ours.Apply(red, out, 1);
  EXPECT_LT(out[0], 20);
  EXPECT_GT(out[2], 235);
}


class ColourConversionTest : public test::EngineTest {};

// Four-component JPEGs made by libjpeg: Adobe's inverted CMYK and YCCK, and
// CMYK without Adobe's segment, stored as ink amounts. Without a profile
// the plain formula applies: a white pixel stays white, black ink gives
// black, full cyan gives (0, 255, 255).
TEST_F(ColourConversionTest, CmykAndYcckWithoutProfile) {
  // 16 x 8 blocks of one ink mix each: white, cyan, magenta, yellow, black,
  // half cyan, half black, all inks.
  const uint8_t inks[8][4] = {{0, 0, 0, 0},       {255, 0, 0, 0},    {0, 255, 0, 0},
                              {0, 0, 255, 0},     {0, 0, 0, 255},    {128, 0, 0, 0},
                              {0, 0, 0, 128},     {255, 255, 255, 255}};
  const uint8_t rgb[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0},
                             {0, 0, 0},       {127, 255, 255}, {127, 127, 127}, {0, 0, 0}};
  struct Row {
    const char* label;
    bool adobe;
    bool ycck;
  } rows[] = {
      {"Adobe CMYK", true, false},
      {"Adobe YCCK", true, true},
      {"CMYK without Adobe's segment", false, false},
  };
  for (const Row& row : rows) {
    test::RawImage image;
    image.width = 128;
    image.height = 8;
    image.components = 4;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 128; ++x)
        for (int c = 0; c < 4; ++c) {
          const uint8_t ink = inks[x / 16][c];
          image.samples.push_back(row.adobe ? static_cast<uint8_t>(255 - ink) : ink);
        }
    test::JpegOptions options;
    options.quality = 100;
    options.adobeMarker = row.adobe;
    options.ycck = row.ycck;
    const std::string path = File("inks.jpg");
    ASSERT_TRUE(test::WriteJpeg(path, image, options)) << row.label;
    DecodedImage decoded;
    ASSERT_EQ(kConverted, DecodeImageFile(path, decoded)) << row.label;
    ASSERT_EQ(24u, decoded.BitsPerPixel()) << row.label;
    for (int block = 0; block < 8; ++block) {
      // The middle of each block, away from the DCT's ringing at its edges.
      const uint8_t* pixel = decoded.Row(4) + (block * 16 + 8) * 3;
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(rgb[block][c], pixel[c], 2) << row.label << ", block " << block;
    }
  }
}

// A JPEG's profile split over APP2 segments is read whole and converts;
// an sRGB one leaves today's bytes.
TEST_F(ColourConversionTest, JpegProfileOverSeveralSegments) {
  const test::RawImage pattern = test::MakePattern(64, 16, 3);
  Bytes large = test::AdobeRgbProfile();
  {
    // Adobe RGB with a private tag of 100 kB: more than one APP2 segment.
    cmsHPROFILE profile =
        cmsOpenProfileFromMem(large.data(), static_cast<cmsUInt32Number>(large.size()));
    ASSERT_NE(nullptr, profile);
    Bytes filler(100000, 0x5A);
    cmsWriteRawTag(profile, static_cast<cmsTagSignature>(0x7A7A7A7A), filler.data(),
                   static_cast<cmsUInt32Number>(filler.size()));
    large = SaveProfile(profile);
    ASSERT_GT(large.size(), 100000u);
  }
  test::JpegOptions lossless;
  lossless.quality = 100;
  const std::string plainJpeg = File("plain.jpg");
  ASSERT_TRUE(test::WriteJpeg(plainJpeg, pattern, lossless));
  lossless.iccProfile = large;
  const std::string taggedJpeg = File("tagged.jpg");
  ASSERT_TRUE(test::WriteJpeg(taggedJpeg, pattern, lossless));
  DecodedImage decoded;
  ASSERT_EQ(kConverted, DecodeImageFile(taggedJpeg, decoded));
  EXPECT_EQ(large, decoded.IccProfile());
  decoded.Release();

  const std::string plainOut = File("plain-out.jpg"), taggedOut = File("tagged-out.jpg");
  ASSERT_EQ(kConverted, ConvertToJpeg(plainJpeg.c_str(), plainOut.c_str(), false, 75, true, 0));
  ASSERT_EQ(kConverted, ConvertToJpeg(taggedJpeg.c_str(), taggedOut.c_str(), false, 75, true, 0));
  EXPECT_NE(test::ReadFileBytes(plainOut), test::ReadFileBytes(taggedOut));
  // The same through an sRGB profile: today's bytes.
  lossless.iccProfile = test::SrgbProfile();
  ASSERT_TRUE(test::WriteJpeg(taggedJpeg, pattern, lossless));
  ASSERT_EQ(kConverted, ConvertToJpeg(taggedJpeg.c_str(), taggedOut.c_str(), false, 75, true, 0));
  EXPECT_EQ(test::ReadFileBytes(plainOut), test::ReadFileBytes(taggedOut));
}

// A PNG of `image`'s RGB rows, with an iCCP chunk of `profile` when it is
// not empty, written chunk by chunk.
Bytes PngWithProfile(const test::RawImage& image, const Bytes& profile) {
  auto deflated = [](const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(Z_OK, compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9));
    out.resize(size);
    return out;
  };
  test::IccBytes png;  // PNG is big-endian too
  png.U32(0x89504E47).U32(0x0D0A1A0A);
  auto chunk = [&png](const char* type, const Bytes& data) {
    png.U32(static_cast<uint32_t>(data.size()));
    const size_t start = png.Size();
    png.Signature(type).Append(data);
    png.U32(static_cast<uint32_t>(
        crc32(0, png.Get().data() + start, static_cast<uInt>(png.Size() - start))));
  };
  // 8-bit RGB, not interlaced.
  const test::IccBytes header =
      test::IccBytes().U32(image.width).U32(image.height).U8(8).U8(2).U8(0).U8(0).U8(0);
  chunk("IHDR", header.Get());
  if (!profile.empty()) {
    // The profile's name, its terminator, deflate.
    chunk("iCCP",
          test::IccBytes().U8('i').U8('c').U8('c').U8(0).U8(0).Append(deflated(profile)).Get());
  }
  Bytes rows;
  for (int y = 0; y < image.height; ++y) {
    rows.push_back(0);  // no filter
    const auto row = image.samples.begin() + static_cast<ptrdiff_t>(y) * image.width * 3;
    rows.insert(rows.end(), row, row + image.width * 3);
  }
  chunk("IDAT", deflated(rows));
  chunk("IEND", {});
  return png.Get();
}

// Profiles that would keep Little CMS busy for seconds to minutes (the
// D2B0 chains of matrices of ProfileBudgetTest), in a PNG of a few hundred
// bytes and in a CMYK JPEG, are ignored as other unusable profiles are:
// the conversion succeeds with the bytes it gives without the profile,
// the CMYK one through the plain formula.
TEST_F(ColourConversionTest, ProfilesOverTheBudgetAreIgnored) {
  const test::RawImage rgb = test::MakePattern(8, 8, 3);
  const test::RawImage inks = test::MakePattern(16, 16, 4);
  struct Row {
    const char* label;
    int stages;
    bool cmyk;
    size_t mostBytes;  // what the file takes at most
  } rows[] = {
      {"PNG, 20,000 matrices", 20000, false, 1000},
      {"PNG, 50,000 matrices", 50000, false, 2000},
      {"CMYK JPEG, 1,000 matrices", 1000, true, 10000},
  };
  for (const Row& row : rows) {
    const Bytes profile = test::MatrixChainProfile(row.stages, row.cmyk);
    const std::string plain = File("plain"), tagged = File("tagged");
    if (row.cmyk) {
      test::JpegOptions options;
      ASSERT_TRUE(test::WriteJpeg(plain, inks, options)) << row.label;
      options.iccProfile = profile;
      ASSERT_TRUE(test::WriteJpeg(tagged, inks, options)) << row.label;
    } else {
      ASSERT_TRUE(test::WriteFileBytes(plain, PngWithProfile(rgb, {}))) << row.label;
      ASSERT_TRUE(test::WriteFileBytes(tagged, PngWithProfile(rgb, profile))) << row.label;
      DecodedImage decoded;
      ASSERT_EQ(kConverted, DecodeImageFile(tagged, decoded)) << row.label;
      EXPECT_EQ(profile, decoded.IccProfile()) << row.label;
    }
    EXPECT_LE(test::ReadFileBytes(tagged).size(), row.mostBytes) << row.label;
    const std::string plainOut = File("plain.jpg"), taggedOut = File("tagged.jpg");
    ASSERT_EQ(kConverted, ConvertToJpeg(plain.c_str(), plainOut.c_str(), false, 75, true, 0))
        << row.label;
    ASSERT_EQ(kConverted, ConvertToJpeg(tagged.c_str(), taggedOut.c_str(), false, 75, true, 0))
        << row.label;
    EXPECT_EQ(test::ReadFileBytes(plainOut), test::ReadFileBytes(taggedOut)) << row.label;
  }
}

}  // namespace
}  // namespace dropshrink

#ifndef _WIN32
namespace dropshrink {
namespace {

using test::kImageMagick;
const char kColord[] = "/usr/share/color/icc/colord/";

bool HaveOracles() {
  for (const char* tool : {"djpeg", "cjpeg", "tificc", "tifftopnm", "pngtopnm", "cwebp", "dwebp",
                           "heif-enc", "heif-convert", "exiftool", kImageMagick})
    if (!test::HaveCommand(tool)) return false;
  return test::PathExists(std::string(kColord) + "AdobeRGB1998.icc");
}

std::string Quote(const std::string& path) { return "'" + path + "'"; }

// colord's profiles, whatever their names say, as the test above reads
// them.
TEST(ColourTransformOracleTest, ColordProfiles) {
  if (!HaveOracles()) GTEST_SKIP() << "colord-data not installed";
  struct Row {
    const char* file;
    bool active;
  } rows[] = {{"sRGB.icc", false},        {"AdobeRGB1998.icc", true}, {"ProPhotoRGB.icc", true},
              {"Rec709.icc", true},       {"WideGamutRGB.icc", true}};
  for (const Row& row : rows) {
    ColourTransform transform;
    EXPECT_EQ(row.active,
              transform.Create(test::ReadFileBytes(std::string(kColord) + row.file),
                               ColourLayout::kRgb))
        << row.file;
  }
}

// Profiles in every container, and a phone-like photo (orientation 6 and
// Adobe RGB), against Little CMS's own tificc with its default intent on
// the pixels each format's own decoder gives (turned by ImageMagick for the
// photo): the rows the writer encodes are within one level of tificc's.
// Matrix profiles are applied by tables of our own, which round at other
// places than Little CMS's 8-bit path.
TEST(ColourOracleTest, ProfilesAsTificcConvertsThem) {
  if (!HaveOracles())
    GTEST_SKIP() << "an oracle is missing (liblcms2-utils, netpbm, webp, libheif-examples, "
                    "exiftool, ImageMagick, colord-data)";
  test::ScopedTempDir temp;
  test::TempFolder folder;
  auto file = [&](const std::string& name) { return Quote(folder.File(name)); };
  const std::string adobe = std::string(kColord) + "AdobeRGB1998.icc";
  const std::string prophoto = std::string(kColord) + "ProPhotoRGB.icc";
  const std::string rec709 = std::string(kColord) + "Rec709.icc";
  const std::string magick = kImageMagick;
  test::RunTool(magick + " -size 150x97 -seed 11 plasma:fractal -depth 8 " + file("pixels.ppm"));
  struct Row {
    const char* label;
    std::string make;    // writes source.*
    std::string decode;  // the format's own decoder, to PNM on stdout
    std::string profile;
    const char* turn;  // ImageMagick's name of the source's orientation
    const char* ext;
  } rows[] = {
      {"JPEG APP2", "cjpeg -quality 90 -icc " + Quote(adobe) + " " + file("pixels.ppm") + " > " +
                        file("source.jpg"),
       "djpeg -rgb " + file("source.jpg"), adobe, nullptr, "jpg"},
      {"PNG iCCP", magick + " " + file("pixels.ppm") + " -profile " + Quote(prophoto) + " " +
                       file("source.png"),
       "pngtopnm " + file("source.png"), prophoto, nullptr, "png"},
      {"TIFF tag 34675", magick + " " + file("pixels.ppm") + " -profile " + Quote(rec709) +
                             " -compress lzw " + file("source.tif"),
       "tifftopnm " + file("source.tif"), rec709, nullptr, "tif"},
      {"WebP ICCP", magick + " " + file("pixels.ppm") + " -profile " + Quote(adobe) + " " +
                        file("p.png") + " && cwebp -quiet -lossless -metadata icc " + file("p.png") +
                        " -o " + file("source.webp"),
       "dwebp -quiet -ppm -o - " + file("source.webp"), adobe, nullptr, "webp"},
      {"HEIC colr", magick + " " + file("pixels.ppm") + " -profile " + Quote(adobe) + " " +
                        file("p.png") + " && heif-enc -q 90 " + file("p.png") + " -o " +
                        file("source.heic") + " >/dev/null",
       "heif-convert " + file("source.heic") + " " + file("h.png") + " >/dev/null && pngtopnm " +
           file("h.png"),
       adobe, nullptr, "heic"},
      {"phone photo: orientation 6, Adobe RGB",
       "cjpeg -quality 90 -icc " + Quote(adobe) + " " + file("pixels.ppm") + " > " +
           file("source.jpg") + " && exiftool -q -q -overwrite_original -Orientation#=6 " +
           file("source.jpg"),
       "djpeg -rgb " + file("source.jpg"), adobe, "RightTop", "jpg"},
  };
  for (const Row& row : rows) {
    test::RunTool(row.make);
    const std::string source = folder.File(std::string("source.") + row.ext);
    // Ours: the rows the writer hands libjpeg.
    DecodedImage decoded;
    ASSERT_EQ(kConverted, DecodeImageFile(source, decoded)) << row.label;
    OutputRows rows;
    ASSERT_TRUE(rows.Prepare(decoded, decoded.Orientation(), true, nullptr)) << row.label;
    ASSERT_TRUE(rows.Transforms()) << row.label;
    Bytes pixels;
    for (int y = 0; y < rows.Height(); ++y) {
      const uint8_t* r = rows.Row(y);
      pixels.insert(pixels.end(), r, r + rows.Width() * 3);
    }
    // Theirs. The profile goes in the TIFF: ImageMagick's TIFFs carry
    // sRGB's chromaticities, which tificc would take before its -i.
    const std::string turn =
        row.turn ? " | " + magick + " ppm:- -orient " + row.turn + " -auto-orient ppm:-" : "";
    test::RunTool(row.decode + " > " + file("ref.ppm") + " && " + magick + " " + file("ref.ppm") +
                  " -profile " + Quote(row.profile) + " -compress none " + file("ref.tif") +
                  " && tificc " + file("ref.tif") + " " + file("srgb.tif") +
                  " 2>/dev/null && tifftopnm " + file("srgb.tif") + " 2>/dev/null" + turn + " > " +
                  file("theirs.ppm"));
    const test::PnmImage theirs = test::ReadPnm(folder.File("theirs.ppm"));
    ASSERT_EQ(rows.Width(), theirs.width) << row.label;
    ASSERT_EQ(rows.Height(), theirs.height) << row.label;
    ASSERT_EQ(pixels.size(), theirs.samples.size()) << row.label;
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
      worst = std::max(worst, std::abs(pixels[i] - theirs.samples[i]));
    EXPECT_LE(worst, 1) << row.label;
    // And the conversion encodes exactly those rows: with libjpeg-turbo, as cjpeg would.
    const std::string ours = folder.File("ours.jpg"), encoded = folder.File("encoded.jpg");
    ASSERT_EQ(kConverted, ConvertToJpeg(source.c_str(), ours.c_str(), LibjpegTurboOptions()))
        << row.label;
    FILE* ppm = std::fopen(folder.File("ours.ppm").c_str(), "wb");
    ASSERT_NE(nullptr, ppm);
    std::fprintf(ppm, "P6\n%d %d\n255\n", rows.Width(), rows.Height());
    std::fwrite(pixels.data(), 1, pixels.size(), ppm);
    std::fclose(ppm);
    test::RunTool("cjpeg -quality 75 -optimize " + file("ours.ppm") + " > " + Quote(encoded));
    EXPECT_EQ(test::ReadFileBytes(encoded), test::ReadFileBytes(ours)) << row.label;
  }
  EXPECT_TRUE(temp.PixelFiles().empty());
}

// A grey picture with a grey profile: tificc turns it into sRGB colour,
// whose three samples our grey level matches within one.
TEST(ColourOracleTest, GreyProfileAsTificcConvertsIt) {
  if (!HaveOracles()) GTEST_SKIP() << "an oracle is missing";
  test::ScopedTempDir temp;
  test::TempFolder folder;
  auto file = [&](const std::string& name) { return Quote(folder.File(name)); };
  ASSERT_TRUE(test::WriteFileBytes(folder.File("grey.icc"), test::GreyProfile(1.8)));
  test::RunTool(std::string(kImageMagick) + " -size 64x64 gradient:black-white -depth 8 " +
                file("grey.pgm") + " && " + kImageMagick + " " + file("grey.pgm") + " -compress none " +
                file("grey.tif") + " && tificc -i" + file("grey.icc") + " " + file("grey.tif") +
                " " + file("srgb.tif") + " 2>/dev/null && tifftopnm " + file("srgb.tif") +
                " > " + file("srgb.ppm") + " 2>/dev/null && " + kImageMagick + " " + file("grey.pgm") +
                " -profile " + file("grey.icc") + " " + file("grey.png"));
  DecodedImage image;
  ASSERT_EQ(kConverted, DecodeImageFile(folder.File("grey.png"), image));
  ASSERT_EQ(8u, image.BitsPerPixel());
  OutputRows rows;
  ASSERT_TRUE(rows.Prepare(image, image.Orientation(), true, nullptr));
  ASSERT_TRUE(rows.Transforms());
  const test::PnmImage theirs = test::ReadPnm(folder.File("srgb.ppm"));
  ASSERT_EQ(64, theirs.width);
  ASSERT_EQ(3, theirs.channels);
  int worst = 0;
  for (int y = 0; y < 64; ++y) {
    const uint8_t* row = rows.Row(y);
    for (int i = 0; i < 64 * 3; ++i)
      worst = std::max(worst, std::abs(row[i] - theirs.samples[y * 64 * 3 + i]));
  }
  EXPECT_LE(worst, 1);
}

// CMYK and YCCK JPEGs against ImageMagick, which reads every CMYK JPEG as
// Adobe's inverted kind: without a profile within 1 (ImageMagick rounds its
// 16-bit intermediate once more than the plain formula here does), and
// through an embedded profile against tificc on the CMYK TIFF ImageMagick
// makes of the same file.
TEST(ColourOracleTest, CmykAsImageMagickAndTificcConvertThem) {
  if (!HaveOracles()) GTEST_SKIP() << "an oracle is missing";
  test::ScopedTempDir temp;
  test::TempFolder folder;
  auto file = [&](const std::string& name) { return Quote(folder.File(name)); };
  const std::string magick = kImageMagick;
  // The CMYK test profile of libjpeg-turbo's source package, fetched for
  // the corpus comparison.
  const char* cache = std::getenv("DROPSHRINK_CACHE");
  const std::string sources = std::string(cache && *cache ? cache : "/var/cache/dropshrink") + "/src";
  const bool haveProfile =
      std::system(("tar -xzf \"$(ls " + sources +
                   "/libjpeg-turbo_*.orig.tar.gz | sort -V | tail -n1)\" --wildcards -O "
                   "'*/testimages/test1.icc' > " +
                   file("cmyk.icc") + " 2>/dev/null")
                      .c_str()) == 0 &&
      test::ReadFileBytes(folder.File("cmyk.icc")).size() > 1000;
  test::RunTool(magick + " -size 120x80 -seed 5 plasma:fractal -depth 8 " + file("rgb.ppm"));
  const test::RawImage inks = test::MakePattern(120, 80, 4);
  const std::string source = folder.File("c.jpg");
  auto libjpeg = [&](bool adobe, bool withProfile) {
    test::JpegOptions options;
    options.adobeMarker = adobe;
    if (withProfile) options.iccProfile = test::ReadFileBytes(folder.File("cmyk.icc"));
    return test::WriteJpeg(source, inks, options);
  };
  const std::string magickToSrgb =
      magick + " " + file("c.jpg") + " -colorspace sRGB -depth 8 " + file("ref.ppm");
  const std::string tificcToSrgb = magick + " " + file("c.jpg") + " -compress none " +
                                   file("c.tif") + " && tificc " + file("c.tif") + " " +
                                   file("s.tif") + " 2>/dev/null && tifftopnm " + file("s.tif") +
                                   " 2>/dev/null > " + file("ref.ppm");
  struct Row {
    const char* label;
    std::string make;  // writes c.jpg, when libjpeg does not
    int libjpegAdobe;  // -1: not libjpeg; 0 or 1: libjpeg, with or without APP14
    bool profile;
    std::string reference;  // writes ref.ppm
  } rows[] = {
      {"YCCK as ImageMagick writes it",
       magick + " " + file("rgb.ppm") + " -colorspace cmyk -quality 95 " + file("c.jpg"), -1,
       false, magickToSrgb},
      {"Adobe CMYK", "", 1, false, magickToSrgb},
      // ImageMagick would take these ink amounts for inverted ones: it is
      // given them raw, as ink.
      {"CMYK without Adobe's segment", "", 0, false,
       "djpeg -rgb " + file("c.jpg") + " 2>/dev/null; " + magick + " -size 120x80 -depth 8 cmyk:" +
           file("raw") + " -colorspace sRGB -depth 8 " + file("ref.ppm")},
      {"YCCK with a profile",
       magick + " " + file("rgb.ppm") + " -colorspace cmyk -quality 95 " + file("y.jpg") + " && " +
           magick + " " + file("y.jpg") + " -profile " + file("cmyk.icc") + " " + file("c.jpg"),
       -1, true, tificcToSrgb},
      {"Adobe CMYK with a profile", "", 1, true, tificcToSrgb},
  };
  for (const Row& row : rows) {
    if (row.profile && !haveProfile) {
      ADD_FAILURE() << row.label << ": libjpeg-turbo's source package is not in " << sources
                    << " (the corpus comparison fetches it)";
      continue;
    }
    if (row.libjpegAdobe < 0) {
      test::RunTool(row.make);
    } else {
      ASSERT_TRUE(libjpeg(row.libjpegAdobe == 1, row.profile)) << row.label;
      // The ink amounts as libjpeg decodes them, for the raw reference.
      const test::RawImage decoded = test::ReadJpeg(source);
      ASSERT_TRUE(test::WriteFileBytes(folder.File("raw"), decoded.samples)) << row.label;
    }
    test::RunTool(row.reference);
    DecodedImage ours;
    ASSERT_EQ(kConverted, DecodeImageFile(folder.File("c.jpg"), ours)) << row.label;
    const test::PnmImage theirs = test::ReadPnm(folder.File("ref.ppm"));
    ASSERT_EQ(ours.Width(), theirs.width) << row.label;
    ASSERT_EQ(3, theirs.channels) << row.label;
    const Bytes pixels = PixelBytes(ours);
    int worst = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
      worst = std::max(worst, std::abs(pixels[i] - theirs.samples[i]));
    EXPECT_LE(worst, 1) << row.label;
  }
}

}  // namespace
}  // namespace dropshrink
#endif
