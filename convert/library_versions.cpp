#include "convert/library_versions.h"

#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <zlib.h>

#include "convert/readers/heif_reader.h"

namespace dropshrink {

namespace {

std::string Dotted(int major, int minor, int patch) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// libwebp packs its version as 0xMMmmpp.
std::string WebpVersion(int packed) {
  return Dotted((packed >> 16) & 0xFF, (packed >> 8) & 0xFF, packed & 0xFF);
}

// Little CMS encodes 2.14 as 2140 and 2.16.1 as 2161.
std::string LcmsVersion(int encoded) {
  std::string version = std::to_string(encoded / 1000) + "." + std::to_string(encoded % 1000 / 10);
  if (encoded % 10 != 0) version += "." + std::to_string(encoded % 10);
  return version;
}

// "LIBTIFF, Version 4.7.0\nCopyright ...": the word after "Version".
std::string TiffVersion() {
  const std::string text = TIFFGetVersion();
  const std::string word = "Version ";
  const size_t at = text.find(word);
  if (at == std::string::npos) return text.substr(0, text.find('\n'));
  const size_t start = at + word.size();
  return text.substr(start, text.find_first_of(" \n", start) - start);
}

// libheif names the HEVC decoder built into it with that decoder's own
// version ("libde265 HEVC decoder, version 1.0.15"), which is how libde265,
// reached only through libheif, tells its version.
LibraryVersion HevcDecoder() {
  InitLibheif();
  const heif_decoder_descriptor* decoder = nullptr;
  if (heif_get_decoder_descriptors(heif_compression_HEVC, &decoder, 1) != 1 || !decoder)
    return {"HEVC decoder", "none"};
  const std::string name = heif_decoder_descriptor_get_name(decoder);
  const std::string tag = ", version ";
  const size_t at = name.find(tag);
  if (at == std::string::npos) return {"HEVC decoder", name};
  return {name.substr(0, name.find(' ')), name.substr(at + tag.size())};
}

}  // namespace

std::vector<LibraryVersion> LibraryVersions() {
  // libjpeg-turbo has no call that tells its version; the one its headers
  // name is the one the program was built against.
  const int turbo = LIBJPEG_TURBO_VERSION_NUMBER;
  return {
      {"libjpeg-turbo", Dotted(turbo / 1000000, turbo / 1000 % 1000, turbo % 1000)},
      {"libpng", png_get_libpng_ver(nullptr)},
      {"zlib", zlibVersion()},
      {"libtiff", TiffVersion()},
      {"Little CMS", LcmsVersion(cmsGetEncodedCMMversion())},
      {"libwebp", WebpVersion(WebPGetDecoderVersion())},
      {"libheif", heif_get_version()},
      HevcDecoder(),
      // The encoder, libjxl's jpegli, and the Highway library under it, as
      // the build found them: neither tells its version at run time.
      {"highway", DROPSHRINK_HIGHWAY_VERSION},
      {"libjxl", DROPSHRINK_JPEGLI_VERSION},
  };
}

}  // namespace dropshrink
