#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/image/decoded_image.h"
#include "convert/readers/heif_reader.h"
#include "convert/test_support.h"

namespace dropshrink {
namespace {

using test::Bytes;
using test::PixelBytes;

// 8 x 6, written by heif-enc -q 80 (x265, 4:2:0, padded and cropped back by
// a clap box), and the pixels heif-convert decodes from it.
const Bytes kHeic8x6 = {
    0x00, 0x00, 0x00, 0x1c, 0x66, 0x74, 0x79, 0x70, 0x68, 0x65, 0x69, 0x63, 0x00, 0x00, 0x00, 0x00,
    0x6d, 0x69, 0x66, 0x31, 0x68, 0x65, 0x69, 0x63, 0x6d, 0x69, 0x61, 0x66, 0x00, 0x00, 0x01, 0xad,
    0x6d, 0x65, 0x74, 0x61, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x68, 0x64, 0x6c, 0x72,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0x69, 0x63, 0x74, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0e, 0x70, 0x69, 0x74,
    0x6d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x10, 0x69, 0x64, 0x61, 0x74, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x06, 0x00, 0x00, 0x00, 0x38, 0x69, 0x6c, 0x6f, 0x63, 0x01,
    0x00, 0x00, 0x00, 0x44, 0x40, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    0xd1, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xcb, 0x00, 0x02, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
    0x00, 0x00, 0x38, 0x69, 0x69, 0x6e, 0x66, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x15, 0x69, 0x6e, 0x66, 0x65, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x68, 0x76, 0x63,
    0x31, 0x00, 0x00, 0x00, 0x00, 0x15, 0x69, 0x6e, 0x66, 0x65, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02,
    0x00, 0x00, 0x67, 0x72, 0x69, 0x64, 0x00, 0x00, 0x00, 0x00, 0xd8, 0x69, 0x70, 0x72, 0x70, 0x00,
    0x00, 0x00, 0xb6, 0x69, 0x70, 0x63, 0x6f, 0x00, 0x00, 0x00, 0x76, 0x68, 0x76, 0x63, 0x43, 0x01,
    0x03, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1e, 0xf0, 0x00, 0xfc, 0xfd,
    0xf8, 0xf8, 0x00, 0x00, 0x0f, 0x03, 0x20, 0x00, 0x01, 0x00, 0x18, 0x40, 0x01, 0x0c, 0x01, 0xff,
    0xff, 0x03, 0x70, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1e,
    0xba, 0x02, 0x40, 0x21, 0x00, 0x01, 0x00, 0x2a, 0x42, 0x01, 0x01, 0x03, 0x70, 0x00, 0x00, 0x03,
    0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1e, 0xa0, 0x20, 0x81, 0x05, 0x96, 0xea,
    0xae, 0x9a, 0xe6, 0xe0, 0x40, 0x40, 0xc0, 0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x03,
    0x00, 0x84, 0x22, 0x00, 0x01, 0x00, 0x06, 0x44, 0x01, 0xc1, 0x73, 0xc1, 0x89, 0x00, 0x00, 0x00,
    0x14, 0x69, 0x73, 0x70, 0x65, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,
    0x40, 0x00, 0x00, 0x00, 0x14, 0x69, 0x73, 0x70, 0x65, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x08, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x10, 0x70, 0x69, 0x78, 0x69, 0x00, 0x00, 0x00,
    0x00, 0x03, 0x08, 0x08, 0x08, 0x00, 0x00, 0x00, 0x1a, 0x69, 0x70, 0x6d, 0x61, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x02, 0x81, 0x02, 0x00, 0x02, 0x02, 0x03, 0x84, 0x00,
    0x00, 0x00, 0x1a, 0x69, 0x72, 0x65, 0x66, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0e, 0x64,
    0x69, 0x6d, 0x67, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0xd3, 0x6d, 0x64, 0x61,
    0x74, 0x00, 0x00, 0x00, 0xc7, 0x28, 0x01, 0xaf, 0x04, 0xf2, 0x1e, 0xea, 0x23, 0xd0, 0x32, 0x99,
    0xd9, 0x9b, 0x67, 0x90, 0x70, 0x49, 0x1f, 0x4b, 0x26, 0x79, 0x63, 0x9d, 0xb8, 0x00, 0xc4, 0xf6,
    0x90, 0x5c, 0xd9, 0x3e, 0x24, 0x31, 0xb9, 0x4f, 0xcb, 0x81, 0xcc, 0xe3, 0x39, 0xe9, 0xec, 0xd4,
    0x07, 0xb7, 0x00, 0xbe, 0x6c, 0xf8, 0x3a, 0x6e, 0x88, 0xe2, 0xfa, 0x01, 0xdf, 0xde, 0xf2, 0x0b,
    0xd8, 0xdc, 0x40, 0xde, 0x08, 0x88, 0x1c, 0x5f, 0x95, 0x1f, 0xd3, 0xd5, 0xc6, 0xde, 0x7e, 0xb0,
    0xa6, 0x3c, 0x1e, 0xd9, 0x5c, 0xf9, 0x9e, 0x22, 0xf9, 0xef, 0xdd, 0x84, 0x9f, 0x99, 0x76, 0xae,
    0x22, 0xaa, 0x05, 0xf6, 0x16, 0x64, 0xf9, 0xa1, 0x1f, 0xbb, 0x3c, 0x7b, 0xa5, 0xb2, 0x8a, 0x07,
    0x35, 0x1d, 0x0f, 0xb2, 0xf0, 0x20, 0xbb, 0x85, 0x26, 0xf0, 0x0c, 0x69, 0xe6, 0x12, 0x87, 0xeb,
    0x2a, 0x6b, 0xff, 0xde, 0x1d, 0xe2, 0x2b, 0x32, 0x47, 0x84, 0x53, 0xa7, 0xf4, 0x50, 0xd0, 0xcc,
    0x4b, 0xa8, 0x10, 0xd0, 0xab, 0xb5, 0x22, 0x01, 0x3a, 0xa3, 0xdd, 0xf4, 0x94, 0xc0, 0x78, 0x91,
    0xa4, 0x0f, 0xfb, 0x0a, 0x16, 0x38, 0x2f, 0x7b, 0x60, 0x56, 0x1b, 0x63, 0xeb, 0x24, 0x9f, 0xdf,
    0x9f, 0x30, 0x86, 0x0e, 0x75, 0xf6, 0x88, 0x02, 0x29, 0xa6, 0xd0, 0x00, 0x9d, 0x81, 0xca, 0xf3,
    0xb5, 0x78, 0x84, 0x20, 0xe9, 0x15, 0x62, 0xc4, 0x41, 0x75, 0xde, 0x40,
};
const Bytes kHeic8x6Pixels = {
    0x61, 0x4b, 0x4d, 0x6f, 0x59, 0x5b, 0x6d, 0x99, 0x78, 0x5a, 0x86, 0x65, 0x7f, 0x8b, 0x7d, 0x6d,
    0x79, 0x6b, 0x69, 0x6b, 0x78, 0x58, 0x5a, 0x67, 0x47, 0x31, 0x33, 0x42, 0x2c, 0x2e, 0x2c, 0x58,
    0x37, 0x45, 0x71, 0x50, 0x62, 0x6e, 0x60, 0x68, 0x74, 0x66, 0x72, 0x74, 0x81, 0x66, 0x68, 0x75,
    0x14, 0x51, 0x16, 0x00, 0x37, 0x00, 0x00, 0x1e, 0x1d, 0x06, 0x30, 0x2f, 0x18, 0x3c, 0x3c, 0x4e,
    0x72, 0x72, 0x7f, 0x65, 0x2a, 0x6b, 0x51, 0x16, 0x28, 0x65, 0x2a, 0x0d, 0x4a, 0x0f, 0x1b, 0x45,
    0x44, 0x04, 0x2e, 0x2d, 0x21, 0x45, 0x45, 0x3a, 0x5e, 0x5e, 0x91, 0x77, 0x3c, 0x7e, 0x64, 0x29,
    0x3f, 0x7d, 0x66, 0x24, 0x62, 0x4b, 0x0a, 0x0f, 0x08, 0x06, 0x0b, 0x04, 0x2f, 0x45, 0x21, 0x38,
    0x4e, 0x2a, 0x69, 0x2b, 0x12, 0x7b, 0x3d, 0x24, 0x4b, 0x89, 0x72, 0x3f, 0x7d, 0x66, 0x26, 0x2b,
    0x24, 0x00, 0x02, 0x00, 0x13, 0x29, 0x05, 0x21, 0x37, 0x13, 0x58, 0x1a, 0x01, 0x69, 0x2b, 0x12,
};

// A HEIF file made by code from one coded tile: a box's size and type,
// then its payload; the items' data in an idat box (derivations) or in the
// mdat box (coded pictures).
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

void PutBe(Bytes& bytes, uint64_t value, int count) {
  for (int shift = 8 * (count - 1); shift >= 0; shift -= 8)
    bytes.push_back(static_cast<uint8_t>(value >> shift));
}

Bytes Box(const char* type, const Bytes& payload) {
  Bytes box;
  PutBe(box, payload.size() + 8, 4);
  box.insert(box.end(), type, type + 4);
  box.insert(box.end(), payload.begin(), payload.end());
  return box;
}

// A full box of version 0 and no flags, or flags as given.
Bytes FullBox(const char* type, const Bytes& payload, uint32_t flags = 0) {
  Bytes body;
  PutBe(body, flags, 4);
  body.insert(body.end(), payload.begin(), payload.end());
  return Box(type, body);
}

// The hvcC box and the coded bytes of a file with one coded picture,
// found by their four characters: heif-enc's files and kHeic8x6 have each
// once, and the mdat box holds the picture alone.
struct Tile {
  Bytes hvcC;
  Bytes data;
  uint32_t width = 0, height = 0;  // as coded
};

Tile TileOf(const Bytes& heif, uint32_t width, uint32_t height) {
  Tile tile;
  tile.width = width;
  tile.height = height;
  auto find = [&](const char* type) {
    auto at = std::search(heif.begin(), heif.end(), type, type + 4);
    return at == heif.end() ? heif.end() : at - 4;
  };
  auto hvcC = find("hvcC"), mdat = find("mdat");
  if (hvcC == heif.end() || mdat == heif.end()) return tile;
  const size_t hvcCSize =
      size_t{hvcC[0]} << 24 | size_t{hvcC[1]} << 16 | size_t{hvcC[2]} << 8 | hvcC[3];
  tile.hvcC.assign(hvcC, hvcC + hvcCSize);
  tile.data.assign(mdat + 8, heif.end());
  return tile;
}

struct HeifItemSpec {
  uint16_t id;
  const char* type;              // "hvc1" for a coded tile, else a derivation
  std::vector<uint16_t> inputs;  // its 'dimg' reference
  uint32_t width, height;        // its ispe
  Bytes data;                    // a derivation's description
  const Tile* tile = nullptr;    // a coded item's
};

// The items, the first of them primary.
Bytes HeifFile(const std::vector<HeifItemSpec>& items) {
  Bytes infe, iref, ipma, idat, mdat;
  PutBe(ipma, items.size(), 4);
  // Each property once, numbered from 1 in the order first used.
  std::vector<Bytes> properties;
  auto property = [&](const Bytes& box) {
    auto at = std::find(properties.begin(), properties.end(), box);
    if (at == properties.end()) at = properties.insert(at, box);
    return static_cast<uint8_t>(at - properties.begin() + 1);
  };
  for (const HeifItemSpec& item : items) {
    Bytes entry;
    PutBe(entry, 0x02000000u | (item.tile ? 1 : 0), 4);  // version 2; tiles hidden
    PutBe(entry, item.id, 2);
    PutBe(entry, 0, 2);
    entry.insert(entry.end(), item.type, item.type + 4);
    entry.push_back(0);
    infe = Join({infe, Box("infe", entry)});
    if (!item.inputs.empty()) {
      Bytes reference;
      PutBe(reference, item.id, 2);
      PutBe(reference, item.inputs.size(), 2);
      for (uint16_t input : item.inputs) PutBe(reference, input, 2);
      iref = Join({iref, Box("dimg", reference)});
    }
    Bytes ispe;
    PutBe(ispe, item.width, 4);
    PutBe(ispe, item.height, 4);
    PutBe(ipma, item.id, 2);
    if (item.tile) {
      const uint8_t hvcC = property(item.tile->hvcC);  // essential
      ipma = Join({ipma, {2, static_cast<uint8_t>(0x80 | hvcC), property(FullBox("ispe", ispe))}});
      mdat = Join({mdat, item.tile->data});
    } else {
      ipma = Join({ipma, {1, property(FullBox("ispe", ispe))}});
      idat = Join({idat, item.data});
    }
  }
  Bytes ipco;
  for (const Bytes& box : properties) ipco = Join({ipco, box});
  Bytes iinf;
  PutBe(iinf, items.size(), 2);
  iinf = Join({iinf, infe});
  Bytes pitm;
  PutBe(pitm, items.front().id, 2);
  const Bytes ftyp =
      Box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
  auto meta = [&](uint32_t mdatStart) {
    Bytes iloc = {1, 0, 0, 0, 0x44, 0x00};  // version 1; 4-byte offsets and lengths
    PutBe(iloc, items.size(), 2);
    uint32_t inMdat = 0, inIdat = 0;
    for (const HeifItemSpec& item : items) {
      const uint32_t size =
          static_cast<uint32_t>(item.tile ? item.tile->data.size() : item.data.size());
      PutBe(iloc, item.id, 2);
      PutBe(iloc, item.tile ? 0 : 1, 2);  // construction method: file offset or idat
      PutBe(iloc, 0, 2);                  // data reference
      PutBe(iloc, 1, 2);                  // one extent
      PutBe(iloc, item.tile ? mdatStart + inMdat : inIdat, 4);
      PutBe(iloc, size, 4);
      (item.tile ? inMdat : inIdat) += size;
    }
    const Bytes hdlr = Join({Bytes(4, 0), {'p', 'i', 'c', 't'}, Bytes(13, 0)});
    return FullBox("meta", Join({FullBox("hdlr", hdlr), FullBox("pitm", pitm), Box("iloc", iloc),
                                 FullBox("iinf", iinf), FullBox("iref", iref),
                                 Box("iprp", Join({Box("ipco", ipco), FullBox("ipma", ipma)})),
                                 Box("idat", idat)}));
  };
  const uint32_t mdatStart = static_cast<uint32_t>(ftyp.size() + meta(0).size() + 8);
  return Join({ftyp, meta(mdatStart), Box("mdat", mdat)});
}

// A grid's description: rows and columns of tiles, then the canvas in
// 32-bit fields.
Bytes GridOf(int rows, int columns, uint32_t width, uint32_t height) {
  Bytes grid = {0, 1, static_cast<uint8_t>(rows - 1), static_cast<uint8_t>(columns - 1)};
  PutBe(grid, width, 4);
  PutBe(grid, height, 4);
  return grid;
}

// A grid of rows x columns tiles, each its own coded item (ids from 1, the
// tiles taken in turn), named in `order` when given (1000 is the grid).
Bytes TiledFile(const std::vector<Tile>& tiles, int rows, int columns,
                std::vector<uint16_t> order = {}) {
  const uint32_t width = tiles[0].width * columns, height = tiles[0].height * rows;
  if (order.empty())
    for (int i = 1; i <= rows * columns; ++i) order.push_back(static_cast<uint16_t>(i));
  std::vector<HeifItemSpec> items = {
      {1000, "grid", order, width, height, GridOf(rows, columns, width, height)}};
  for (int i = 1; i <= rows * columns; ++i)
    items.push_back({static_cast<uint16_t>(i),
                     "hvc1",
                     {},
                     tiles[0].width,
                     tiles[0].height,
                     {},
                     &tiles[(i - 1) % tiles.size()]});
  return HeifFile(items);
}

class HeifReaderTest : public test::EngineTest {
 protected:
  bool Decode(const std::string& path, DecodedImage& image) {
    return test::DecodeWith<HeifReader>(path, image);
  }
};

// Also shows, under Wine, that the statically linked libheif and libde265
// decode.
TEST_F(HeifReaderTest, EmbeddedFile) {
  DecodedImage image;
  ASSERT_TRUE(Decode(Write(kHeic8x6), image));
  EXPECT_EQ(image.Width(), 8);
  EXPECT_EQ(image.Height(), 6);
  EXPECT_EQ(image.BitsPerPixel(), 24u);
  EXPECT_EQ(PixelBytes(image), kHeic8x6Pixels);
  EXPECT_EQ(image.Orientation(), 1);
  EXPECT_TRUE(image.IccProfile().empty());
  image.Release();
  EXPECT_EQ(DecodeImageFile(Write(kHeic8x6), image), kConverted);
  EXPECT_EQ(PixelBytes(image), kHeic8x6Pixels);
}

// A file that is not HEIF says nothing; a HEIF file that cannot be
// converted says why, in libheif's words where libheif found the fault.
// What libheif is to decode is checked before it decodes anything: a
// picture built from itself, a tile named twice, a canvas the file cannot
// pay for.
TEST_F(HeifReaderTest, OtherAndDamagedFiles) {
  Bytes otherBrand = kHeic8x6;
  std::copy_n("isom", 4, otherBrand.begin() + 8);  // a plain MP4 file's brand
  Bytes noFtyp = kHeic8x6;
  noFtyp[4] = 'x';
  const Bytes brandOnly(kHeic8x6.begin(), kHeic8x6.begin() + 12);
  const Bytes cutInData(kHeic8x6.begin(), kHeic8x6.end() - 200);
  const Bytes cutInMeta(kHeic8x6.begin(), kHeic8x6.begin() + 150);
  const std::vector<Tile> tile = {TileOf(kHeic8x6, 64, 64)};
  auto canvas = [&](const char* type, uint32_t ispe, const Bytes& description) {
    return HeifFile(
        {{1000, type, {1}, ispe, ispe, description}, {1, "hvc1", {}, 64, 64, {}, &tile[0]}});
  };
  Bytes overlay = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0};  // version, 32-bit fields, fill
  PutBe(overlay, 8192, 4);
  PutBe(overlay, 8192, 4);
  PutBe(overlay, 0, 8);  // the tile at 0, 0
  const Bytes loop = HeifFile({{1000, "grid", {1, 2, 3, 1001}, 128, 128, GridOf(2, 2, 128, 128)},
                               {1001, "grid", {1, 2, 3, 1000}, 128, 128, GridOf(2, 2, 128, 128)},
                               {1, "hvc1", {}, 64, 64, {}, &tile[0]},
                               {2, "hvc1", {}, 64, 64, {}, &tile[0]},
                               {3, "hvc1", {}, 64, 64, {}, &tile[0]}});
  const Bytes repeated = HeifFile(
      {{1000, "grid", std::vector<uint16_t>(256, 1), 1024, 1024, GridOf(16, 16, 1024, 1024)},
       {1, "hvc1", {}, 64, 64, {}, &tile[0]}});
  // libheif checks every item's extent against the file: a file cut short
  // is declined by Open.
  struct Row {
    const char* label;
    Bytes file;
    ConvertReason reason;
    std::string what;       // empty: any, or none for the reasons that have none
    int64_t width, height;  // of a picture too large or implausible
  } rows[] = {
      {"another brand, no HEIF items", otherBrand, ConvertReason::kNotAnImage, "", 0, 0},
      {"no ftyp box", noFtyp, ConvertReason::kNotAnImage, "", 0, 0},
      {"ftyp alone", brandOnly, ConvertReason::kUndecodable, "No 'ftyp' box", 0, 0},
      {"cut in the metadata", cutInMeta, ConvertReason::kUndecodable, "", 0, 0},
      {"cut in the coded picture", cutInData, ConvertReason::kUndecodable, "", 0, 0},
      {"empty", {}, ConvertReason::kNotAnImage, "", 0, 0},
      {"grid repeating one tile 256 times", repeated, ConvertReason::kUndecodable,
       "its grid names one tile more than once", 0, 0},
      {"grid naming itself as a tile", TiledFile(tile, 2, 2, {1, 2, 3, 1000}),
       ConvertReason::kUndecodable, "its picture is built from itself", 0, 0},
      {"two grids naming each other", loop, ConvertReason::kUndecodable,
       "its pictures are built from one another in a loop", 0, 0},
      {"1 x 1 grid on an 8192 x 8192 canvas", canvas("grid", 8192, GridOf(1, 1, 8192, 8192)),
       ConvertReason::kImplausibleSize, "", 8192, 8192},
      {"grid of 64 x 64 whose canvas says 8192 x 8192",
       canvas("grid", 64, GridOf(1, 1, 8192, 8192)), ConvertReason::kImplausibleSize, "", 8192,
       8192},
      {"overlay of one tile on an 8192 x 8192 canvas", canvas("iovl", 8192, overlay),
       ConvertReason::kImplausibleSize, "", 8192, 8192},
  };
  for (const Row& row : rows) {
    const std::string path = Write(row.file);
    test::ExpectNotDecoded<HeifReader>(path, 0, row.label);
    DecodedImage image;
    ConvertDetail detail;
    EXPECT_EQ(DecodeImageFile(path, image, &detail), kNotDecodable) << row.label;
    EXPECT_EQ(detail.reason, row.reason) << row.label;
    if (row.reason == ConvertReason::kUndecodable) {
      EXPECT_FALSE(detail.what.empty()) << row.label;
    }
    if (!row.what.empty()) {
      EXPECT_EQ(detail.what, row.what) << row.label;
    }
    EXPECT_EQ(detail.width, row.width) << row.label;
    EXPECT_EQ(detail.height, row.height) << row.label;
    if (row.reason == ConvertReason::kImplausibleSize) {
      EXPECT_EQ(detail.bytes, static_cast<int64_t>(row.file.size())) << row.label;
    }
  }
}

// A grid of distinct tiles, each its own item, is what an encoder writes
// for a large picture: it converts, each tile in its place.
TEST_F(HeifReaderTest, GridOfDistinctTiles) {
  const std::vector<Tile> tile = {TileOf(kHeic8x6, 64, 64)};
  DecodedImage one, grid;
  ASSERT_TRUE(Decode(Write(TiledFile(tile, 1, 1), "one.heic"), one));
  ASSERT_TRUE(Decode(Write(TiledFile(tile, 2, 3), "grid.heic"), grid));
  ASSERT_EQ(one.Width(), 64);
  ASSERT_EQ(grid.Width(), 192);
  ASSERT_EQ(grid.Height(), 128);
  for (int y = 0; y < 128; ++y)
    for (int column = 0; column < 3; ++column)
      ASSERT_EQ(0, std::memcmp(grid.Row(y) + column * 64 * 3, one.Row(y % 64), 64 * 3))
          << "row " << y << ", column " << column;
}

// The engine sets libheif up once for the process and never undoes it: a
// balanced heif_init and heif_deinit elsewhere in the process, as libheif's
// documentation asks of each user, leaves its decoders registered.
TEST_F(HeifReaderTest, LibheifStaysSetUpForTheProcess) {
  DecodedImage image;
  ASSERT_TRUE(Decode(Write(kHeic8x6), image));
  image.Release();
  heif_init(nullptr);
  heif_deinit();
  const bool decoded = Decode(Write(kHeic8x6), image);
  EXPECT_TRUE(decoded);
  // Otherwise the pair has unregistered the decoders: they are put back
  // for the tests that follow.
  if (!decoded) heif_init(nullptr);
}

}  // namespace
}  // namespace dropshrink

#ifndef _WIN32
#include <libheif/heif.h>

#include <memory>

namespace dropshrink {
namespace {

using test::RunTool;

// heif-convert (libheif's own decoding front) writes a PNG; netpbm turns it
// into samples, dropping any alpha without blending as the engine does.
test::PnmImage HeifConvert(const std::string& heic, const test::TempFolder& folder) {
  const std::string png = folder.File("reference.png"), ppm = folder.File("reference.ppm");
  RunTool("heif-convert '" + heic + "' '" + png + "' >/dev/null 2>&1");
  RunTool("pngtopnm '" + png + "' > '" + ppm + "' 2>/dev/null");
  return test::ReadPnm(ppm);
}

// Every sample must equal the reference's; samples of `bits` bits (stored
// in 16, as heif-convert widens them) are first rounded to 8.
void ExpectMatches(const DecodedImage& image, const test::PnmImage& reference, int bits,
                   const std::string& label) {
  ASSERT_EQ(image.BitsPerPixel(), 24u) << label;
  ASSERT_EQ(reference.channels, 3) << label;
  ASSERT_EQ(image.Width(), reference.width) << label;
  ASSERT_EQ(image.Height(), reference.height) << label;
  const uint32_t maximum = (1u << bits) - 1;
  const Bytes have = PixelBytes(image);
  int mismatches = 0;
  for (size_t i = 0; i < have.size(); ++i) {
    uint32_t want = reference.samples[i];
    if (reference.maxValue == 65535) want = ((want >> (16 - bits)) * 255 + maximum / 2) / maximum;
    if (have[i] != want && ++mismatches <= 5)
      ADD_FAILURE() << label << ": sample " << i << " is " << int{have[i]} << ", reference "
                    << want;
  }
  EXPECT_EQ(mismatches, 0) << label;
}

// heif-enc writes each file from a picture ImageMagick draws; heif-convert
// decodes it.
TEST_F(HeifReaderTest, AgreesWithHeifConvert) {
  if (!test::HaveCommand("heif-enc") || !test::HaveCommand("heif-convert") ||
      !test::HaveCommand("pngtopnm") || !test::HaveCommand("convert"))
    GTEST_SKIP() << "heif-enc/heif-convert (libheif-examples), netpbm or ImageMagick missing";
  struct Row {
    const char* label;
    const char* picture;  // ImageMagick's options after the plasma
    const char* options;  // heif-enc's
    int bits;
  } rows[] = {
      {"8-bit, odd size", "-depth 8 PNG24:", "-q 85", 8},
      {"10-bit", "-depth 16 PNG48:", "-b 10 -q 85", 10},
      {"12-bit", "-depth 16 PNG48:", "-b 12 -q 85", 12},
      {"alpha dropped", "-alpha set -channel A -fx 'i/w' +channel -depth 8 PNG32:", "-q 85", 8},
      {"4:4:4", "-depth 8 PNG24:", "-q 90 -p chroma=444", 8},
  };
  for (const Row& row : rows) {
    const std::string png = File("source.png"), heic = File("picture.heic");
    RunTool("convert -size 41x27 -seed 7 plasma:fractal " + std::string(row.picture) + "'" + png +
            "'");
    RunTool("heif-enc " + std::string(row.options) + " '" + png + "' -o '" + heic +
            "' >/dev/null 2>&1");
    DecodedImage image;
    ASSERT_TRUE(Decode(heic, image)) << row.label;
    EXPECT_EQ(image.Orientation(), 1) << row.label;
    ExpectMatches(image, HeifConvert(heic, folder_), row.bits, row.label);
  }
}

struct HeifFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
  void operator()(heif_image* image) const { heif_image_release(image); }
  void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
  void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};

// heif-enc of this libheif does not turn an EXIF Orientation into
// transformations, so libheif's encoder is asked for them directly: irot
// and imir for `orientation`, with an EXIF block that states the same
// orientation, as a phone's file does.
bool WriteOrientedHeic(const std::string& path, int orientation) {
  std::unique_ptr<heif_context, HeifFree> context(heif_context_alloc());
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &encoder).code)
    return false;
  std::unique_ptr<heif_encoder, HeifFree> ownedEncoder(encoder);
  heif_encoder_set_lossy_quality(encoder, 90);
  heif_image* picture = nullptr;
  const int width = 36, height = 20;
  if (heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &picture)
          .code)
    return false;
  std::unique_ptr<heif_image, HeifFree> ownedPicture(picture);
  if (heif_image_add_plane(picture, heif_channel_interleaved, width, height, 8).code) return false;
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
  // A bright top-left corner and dark elsewhere: any wrong turn shows.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        plane[y * stride + x * 3 + c] =
            static_cast<uint8_t>(x < 12 && y < 8 ? 230 - c * 20 : 20 + x * 3 + y * 2 + c * 30);
  std::unique_ptr<heif_encoding_options, HeifFree> options(heif_encoding_options_alloc());
  options->image_orientation = static_cast<heif_orientation>(orientation);
  heif_image_handle* handle = nullptr;
  if (heif_context_encode_image(context.get(), picture, encoder, options.get(), &handle).code)
    return false;
  const uint8_t exif[] = {'M',  'M',  0, 42, 0, 0, 0, 8, 0, 1,
                          0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, static_cast<uint8_t>(orientation),
                          0,    0,    0, 0,  0, 0};
  const bool ok =
      heif_context_add_exif_metadata(context.get(), handle, exif, sizeof exif).code == 0 &&
      heif_context_write_to_file(context.get(), path.c_str()).code == 0;
  heif_image_handle_release(handle);
  return ok;
}

// The transformations are applied once, by libheif: the picture equals
// heif-convert's, turned where the orientation turns it, and the EXIF
// Orientation that restates them is not applied again.
TEST_F(HeifReaderTest, RotationAndMirroringAppliedOnce) {
  if (!test::HaveCommand("heif-convert") || !test::HaveCommand("pngtopnm"))
    GTEST_SKIP() << "heif-convert (libheif-examples) or netpbm missing";
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::string label = "orientation " + std::to_string(orientation);
    const std::string heic = File("oriented.heic");
    ASSERT_TRUE(WriteOrientedHeic(heic, orientation)) << label;
    DecodedImage image;
    ASSERT_TRUE(Decode(heic, image)) << label;
    const bool turned = orientation >= 5;
    EXPECT_EQ(image.Width(), turned ? 20 : 36) << label;
    EXPECT_EQ(image.Height(), turned ? 36 : 20) << label;
    EXPECT_EQ(image.Orientation(), 1) << label;
    ExpectMatches(image, HeifConvert(heic, folder_), 8, label);
  }
}

// A grid of tiles that heif-enc coded, as a camera stores a large picture,
// converts as heif-convert decodes it.
TEST_F(HeifReaderTest, GridAgreesWithHeifConvert) {
  if (!test::HaveCommand("heif-enc") || !test::HaveCommand("heif-convert") ||
      !test::HaveCommand("pngtopnm") || !test::HaveCommand("convert"))
    GTEST_SKIP() << "heif-enc/heif-convert (libheif-examples), netpbm or ImageMagick missing";
  std::vector<Tile> tiles;
  for (int seed = 1; seed <= 4; ++seed) {
    const std::string png = File("tile.png"), heic = File("tile.heic");
    RunTool("convert -size 256x256 -seed " + std::to_string(seed) +
            " plasma:fractal -depth 8 PNG24:'" + png + "'");
    RunTool("heif-enc -q 85 '" + png + "' -o '" + heic + "' >/dev/null 2>&1");
    tiles.push_back(TileOf(test::ReadFileBytes(heic), 256, 256));
    ASSERT_FALSE(tiles.back().data.empty());
  }
  const std::string grid = Write(TiledFile(tiles, 2, 2), "grid.heic");
  DecodedImage image;
  ASSERT_TRUE(Decode(grid, image));
  ExpectMatches(image, HeifConvert(grid, folder_), 8, "2 x 2 grid");
}

// Both builds decline AVIF alike, though Debian's libheif could decode it.
TEST_F(HeifReaderTest, DeclinesAvif) {
  if (!test::HaveCommand("heif-enc") || !test::HaveCommand("convert"))
    GTEST_SKIP() << "heif-enc (libheif-examples) or ImageMagick missing";
  const std::string png = File("source.png"), avif = File("picture.avif");
  RunTool("convert -size 16x16 -seed 3 plasma:fractal -depth 8 PNG24:'" + png + "'");
  RunTool("heif-enc -A -q 60 '" + png + "' -o '" + avif + "' >/dev/null 2>&1");
  DecodedImage image;
  HeifReader reader;
  EXPECT_EQ(reader.Open(avif, image), 0);
  ConvertDetail detail;
  EXPECT_EQ(DecodeImageFile(avif, image, &detail), kNotDecodable);
  EXPECT_EQ(detail.reason, ConvertReason::kUnsupported);
  EXPECT_EQ(detail.what, "AVIF");
}

// The colr box's ICC profile is handed on as stored; exiftool reads it out
// of the same file.
TEST_F(HeifReaderTest, IccProfile) {
  const std::string profile = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
  if (!test::HaveCommand("heif-enc") || !test::HaveCommand("exiftool") ||
      !test::HaveCommand("convert") || !test::PathExists(profile))
    GTEST_SKIP() << "heif-enc, exiftool, ImageMagick or colord-data's profiles missing";
  const std::string png = File("source.png"), heic = File("picture.heic");
  const std::string extracted = File("extracted.icc");
  RunTool("convert -size 16x16 -seed 3 plasma:fractal -depth 8 -profile '" + profile + "' PNG24:'" +
          png + "'");
  RunTool("heif-enc -q 80 '" + png + "' -o '" + heic + "' >/dev/null 2>&1");
  RunTool("exiftool -b -ICC_Profile '" + heic + "' > '" + extracted + "'");
  DecodedImage image;
  ASSERT_TRUE(Decode(heic, image));
  const Bytes want = test::ReadFileBytes(extracted);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(image.IccProfile(), want);
}

}  // namespace
}  // namespace dropshrink
#endif
