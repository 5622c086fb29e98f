#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <lcms2.h>
#include <libde265/de265-version.h>
#include <libheif/heif_version.h>
#include <png.h>
#include <tiffvers.h>
#include <zlib.h>

#include "convert/library_versions.h"

namespace dropshrink {
namespace {

std::string Dotted(int major, int minor, int patch) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// The versions the libraries tell at run time, read each in its own form
// (a string, a packed number, a banner, a decoder's name), against the
// versions their headers name: the program is built against the same
// libraries it runs with, so the two agree unless a reading is wrong.
TEST(LibraryVersionsTest, EachLibraryTellsTheVersionItsHeadersName) {
  struct Row {
    const char* name;
    std::string expected;
  };
  const Row rows[] = {
      {"libjpeg-turbo", Dotted(LIBJPEG_TURBO_VERSION_NUMBER / 1000000,
                               LIBJPEG_TURBO_VERSION_NUMBER / 1000 % 1000,
                               LIBJPEG_TURBO_VERSION_NUMBER % 1000)},
      {"libpng", PNG_LIBPNG_VER_STRING},
      {"zlib", ZLIB_VERSION},
      {"libtiff", Dotted(TIFFLIB_MAJOR_VERSION, TIFFLIB_MINOR_VERSION, TIFFLIB_MICRO_VERSION)},
      // Little CMS's header gives 2140 for 2.14.
      {"Little CMS", std::to_string(LCMS_VERSION / 1000) + "." +
                         std::to_string(LCMS_VERSION % 1000 / 10) +
                         (LCMS_VERSION % 10 ? "." + std::to_string(LCMS_VERSION % 10) : "")},
      // libwebp's headers name no version; its own form is checked below.
      {"libwebp", ""},
      {"libheif", LIBHEIF_VERSION},
      {"libde265", LIBDE265_VERSION},
      // Named by the sources the build took (no header of theirs says);
      // their form is checked below.
      {"highway", ""},
      {"libjxl", ""},
  };
  const std::vector<LibraryVersion> versions = LibraryVersions();
  ASSERT_EQ(versions.size(), sizeof rows / sizeof rows[0]);
  for (size_t i = 0; i < versions.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(versions[i].name, rows[i].name) << "row " << i;
    if (!rows[i].expected.empty()) {
      EXPECT_EQ(versions[i].version, rows[i].expected);
    }
    int major = -1, minor = -1;
    EXPECT_EQ(std::sscanf(versions[i].version.c_str(), "%d.%d", &major, &minor), 2)
        << versions[i].version;
    EXPECT_GE(major, 0);
  }
}

}  // namespace
}  // namespace dropshrink
