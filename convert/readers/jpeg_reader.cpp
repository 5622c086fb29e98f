#include "convert/readers/jpeg_reader.h"

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "convert/image/decoded_image.h"
#include "convert/io/source_file.h"
#include "convert/readers/exif.h"

// The message codes; after jpeglib.h, which jpeg_reader.h includes.
#include <jerror.h>

namespace dropshrink {

namespace {

// The least a Huffman-coded file spends on a picture is one bit per 8 x 8
// block of each component: every block's DC coefficient is coded, and a
// Huffman code has at least one bit (a sequential scan adds at least one
// more for the end of the block; a progressive file's DC scans alone cover
// every block). So a file of fewer than blocks / 8 bytes, headers included,
// cannot hold its picture. A photograph takes 50 to 200 bits per block, so a
// file cut short still passes while it holds a few percent of its data; a
// 373-byte header that declares 22400 x 22400 (11.8 million blocks at 4:2:0)
// does not.
constexpr uint64_t kHuffmanBlocksPerByte = 8;
// Arithmetic coding has no such least. Its encoder never writes the zero
// bytes a scan ends in, and its decoder reads zeros where a scan's data
// runs out, so a flat picture of any size takes the same hundred bytes
// (cjpeg -arithmetic codes a grey 2000 x 2000 and 8000 x 8000 alike in 125),
// and headers followed by nothing, or by a few zeros, decode as a picture of
// whatever size they declare. Such a file is decoded whatever it holds up to
// 2^18 blocks (16.7 megapixels in grey, 11.2 in colour at 4:2:0: about
// 100 MB to convert, progressive files included); beyond that it must hold
// a byte for every 16 blocks, 1024 samples, as deflate would
// (kMostDeflateInflation). A photograph takes about 34 bits per block, a
// 20000 x 20000 page of text 2; headers and a few zeros that declare
// 22400 x 22400 are declined.
constexpr uint64_t kArithmeticFreeBlocks = uint64_t{1} << 18;
constexpr uint64_t kArithmeticBlocksPerByte = kMostDeflateInflation / 64;

// Segments are kept whole: EXIF in APP1, the ICC profile in APP2.
constexpr unsigned int kWholeSegment = 0xFFFF;
constexpr char kExifSignature[] = "Exif\0";  // six bytes with its terminator

// The luminance table of Annex K of the JPEG standard, in natural order:
// the one libjpeg scales for each quality.
constexpr unsigned int kStandardLuminance[DCTSIZE2] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// The sum of the entries of libjpeg's luminance table at `quality`, scaled
// as jpeg_quality_scaling and jpeg_add_quant_table scale it for a baseline
// file.
uint32_t StandardTableSum(int quality) {
  const uint32_t scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  uint32_t sum = 0;
  for (unsigned int basic : kStandardLuminance) {
    uint32_t entry = (basic * scale + 50) / 100;
    sum += entry < 1 ? 1 : entry > 255 ? 255 : entry;
  }
  return sum;
}

// One sample of a pixel printed with cyan, magenta, yellow and black inks,
// each given as how much paper it leaves (255: no ink): the plain formula,
// rounded to nearest.
inline uint8_t Uncovered(uint32_t colour, uint32_t black) {
  return static_cast<uint8_t>((colour * black + 127) / 255);
}

}  // namespace

int32_t EstimateJpegQuality(const UINT16* table) {
  uint64_t sum = 0;
  for (int i = 0; i < DCTSIZE2; ++i) sum += table[i];
  int32_t best = 1;
  uint64_t bestDistance = UINT64_MAX;
  for (int32_t quality = 1; quality <= 100; ++quality) {
    const uint64_t standard = StandardTableSum(quality);
    const uint64_t distance = standard > sum ? standard - sum : sum - standard;
    if (distance <= bestDistance) {
      best = quality;
      bestDistance = distance;
    }
  }
  return best;
}

uint64_t LeastJpegBytes(const jpeg_decompress_struct& header) {
  uint64_t blocks = 0;
  for (int i = 0; i < header.num_components; ++i) {
    const jpeg_component_info& component = header.comp_info[i];
    blocks += uint64_t{component.width_in_blocks} * component.height_in_blocks;
  }
  if (!header.arith_code) return blocks / kHuffmanBlocksPerByte;
  return blocks > kArithmeticFreeBlocks
             ? (blocks - kArithmeticFreeBlocks) / kArithmeticBlocksPerByte
             : 0;
}

JpegReader::JpegReader() { std::memset(&decompressor_, 0, sizeof decompressor_); }

void JpegReader::Close() {
  if (decompressorCreated_) {
    resting_.Rest(reinterpret_cast<j_common_ptr>(&decompressor_));
    jpeg_destroy_decompress(&decompressor_);
  }
  decompressorCreated_ = false;
  file_.Close();
  width_ = 0;
  height_ = 0;
  depth_ = 0;
  image_ = nullptr;
  cmyk_ = false;
  orientation_ = 1;
  std::vector<uint8_t>().swap(profile_);
  inkRow_.reset();
  inkTransform_.Reset();
  std::free(iccData_);
  iccData_ = nullptr;
  iccLength_ = 0;
}

bool JpegReader::OpenFile(const std::string& path) {
  Close();
  trouble_ = JpegTrouble();
  file_.Reset(OpenForReading(path));
  if (!file_) return false;
  unsigned char marker[2];
  if (std::fread(marker, 1, 2, file_.Get()) != 2 || marker[0] != 0xFF || marker[1] != 0xD8 ||
      std::fseek(file_.Get(), 0, SEEK_SET) != 0) {
    Close();
    return false;
  }
  return true;
}

int JpegReader::Inspect(const std::string& path, JpegFacts* facts) {
  *facts = JpegFacts();
  if (!OpenFile(path)) return 0;
  if (!ReadHeader()) {
    Close();
    return 0;
  }
  TakeMetadata();
  if (!Acceptable()) {
    Close();
    return 0;
  }
  facts->fileBytes = FileSize(file_.Get());
  const int tableNumber = decompressor_.comp_info[0].quant_tbl_no;
  if (tableNumber >= 0 && tableNumber < NUM_QUANT_TBLS &&
      decompressor_.quant_tbl_ptrs[tableNumber])
    facts->quality = EstimateJpegQuality(decompressor_.quant_tbl_ptrs[tableNumber]->quantval);
  facts->orientation = orientation_;
  facts->progressive = decompressor_.progressive_mode != 0;
  const int components = decompressor_.num_components;
  const bool stored =
      decompressor_.data_precision == 8 &&
      ((components == 3 && decompressor_.jpeg_color_space == JCS_YCbCr) ||
       (components == 1 && decompressor_.jpeg_color_space == JCS_GRAYSCALE));
  ColourTransform transform;
  facts->plainColours =
      stored && (profile_.empty() ||
                 !transform.Create(profile_, components == 1 ? ColourLayout::kGrey
                                                            : ColourLayout::kRgb));
  Close();
  return 1;
}

int JpegReader::Open(const std::string& path, DecodedImage& image) {
  if (!OpenFile(path)) return 0;
  if (!ReadHeader()) {
    // libjpeg refuses a frame of more than 65500 pixels a side, JPEG's
    // most, before its first scan; the segments before it are kept.
    ConvertDetail refused;
    if (trouble_.code == JERR_BAD_PRECISION)
      Report(ConvertReason::kUnsupported,
             std::to_string(decompressor_.data_precision) + "-bit JPEG");
    else if (trouble_.code == JERR_SOF_UNSUPPORTED)
      Report(ConvertReason::kUnsupported, "lossless or hierarchical JPEG");
    else if (trouble_.code == JERR_IMAGE_TOO_BIG &&
             !image.SidesFit(decompressor_.image_width, decompressor_.image_height,
                             MarkerOrientation(), &refused))
      Report(refused);
    else
      Report(ConvertReason::kUndecodable, trouble_.text);
    Close();
    return 0;
  }
  TakeMetadata();
  if (!Acceptable() || !StartDecompress()) {
    if (trouble_.code != 0) Report(ConvertReason::kUndecodable, trouble_.text);
    Close();
    return 0;
  }
  const int components = decompressor_.out_color_components;
  if (decompressor_.output_width < 1 || decompressor_.output_height < 1 ||
      decompressor_.output_width > 0x7FFFFFFFu || decompressor_.output_height > 0x7FFFFFFFu ||
      (components != 1 && components != 3 && !(cmyk_ && components == 4))) {
    Close();
    return 0;
  }
  width_ = static_cast<int32_t>(decompressor_.output_width);
  height_ = static_cast<int32_t>(decompressor_.output_height);
  depth_ = components == 1 ? 8 : 24;
  image_ = &image;
  return 1;
}

bool JpegReader::ReadHeader() {
  JpegErrorTrap trap;
  ArmTrap(&trap, &trouble_, reinterpret_cast<j_common_ptr>(&decompressor_));
  if (setjmp(trap.jump)) {
    // The trap dies with this frame: the caller destroys the object at once.
    return false;
  }
  decompressorCreated_ = true;
  jpeg_create_decompress(&decompressor_);
  jpeg_stdio_src(&decompressor_, file_.Get());
  jpeg_save_markers(&decompressor_, JPEG_APP0 + 1, kWholeSegment);
  jpeg_save_markers(&decompressor_, JPEG_APP0 + 2, kWholeSegment);
  jpeg_read_header(&decompressor_, TRUE);
  JOCTET* profile = nullptr;
  unsigned int profileLength = 0;
  // A profile whose segments do not add up is ignored, with a warning.
  if (jpeg_read_icc_profile(&decompressor_, &profile, &profileLength)) {
    iccData_ = profile;
    iccLength_ = profileLength;
  }
  resting_.Rest(reinterpret_cast<j_common_ptr>(&decompressor_));
  return true;
}

void JpegReader::TakeMetadata() {
  if (iccData_) {
    // Freed whether or not the copy can be had: a profile that cannot be
    // held fails the read (ConvertToJpeg catches the exception) rather than
    // give the picture wrong colours.
    std::unique_ptr<JOCTET, decltype(&std::free)> owned(iccData_, &std::free);
    const unsigned int length = iccLength_;
    iccData_ = nullptr;
    iccLength_ = 0;
    profile_.assign(owned.get(), owned.get() + length);
  }
  orientation_ = MarkerOrientation();
}

int JpegReader::MarkerOrientation() const {
  // The first APP1 segment that holds EXIF; others hold XMP and the like.
  for (jpeg_saved_marker_ptr marker = decompressor_.marker_list; marker; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1 || marker->data_length < sizeof kExifSignature ||
        std::memcmp(marker->data, kExifSignature, sizeof kExifSignature) != 0)
      continue;
    return ExifOrientation(marker->data, marker->data_length);
  }
  return 1;
}

bool JpegReader::Acceptable() {
  const int components = decompressor_.num_components;
  if (components == 4 && (decompressor_.jpeg_color_space == JCS_CMYK ||
                          decompressor_.jpeg_color_space == JCS_YCCK)) {
    // libjpeg turns YCCK into CMYK; the reader turns CMYK into RGB.
    decompressor_.out_color_space = JCS_CMYK;
    cmyk_ = true;
  } else if (components != 1 && components != 3) {
    Report(ConvertReason::kUnsupported, std::to_string(components) + "-component JPEG");
    return false;
  }
  // Decompressing allocates whole-picture buffers for progressive files, so
  // both tests come before it.
  const int64_t width = decompressor_.image_width;
  const int64_t height = decompressor_.image_height;
  if (DecodedImage::ByteSize(static_cast<int32_t>(width), static_cast<int32_t>(height),
                             components == 1 ? 8 : 24) < 0) {
    ReportTooLarge(width, height);
    return false;
  }
  return FileCanHold(FileSize(file_.Get()), LeastJpegBytes(decompressor_), width, height);
}

bool JpegReader::StartDecompress() {
  JpegErrorTrap trap;
  ArmTrap(&trap, &trouble_, reinterpret_cast<j_common_ptr>(&decompressor_));
  if (setjmp(trap.jump)) return false;
  jpeg_start_decompress(&decompressor_);
  resting_.Rest(reinterpret_cast<j_common_ptr>(&decompressor_));
  return true;
}

int JpegReader::Read() {
  if (!image_ || !decompressorCreated_) {
    Close();
    return 0;
  }
  bool ok = image_->Allocate(width_, height_, static_cast<uint32_t>(depth_), 0) && PrepareInks();
  if (ok) {
    image_->SetOrientation(orientation_);
    // CMYK is turned into sRGB here, as its rows are decoded.
    if (!cmyk_) image_->SetIccProfile(std::move(profile_));
    ok = DecodeRows();
  }
  if (ok && trouble_.endedEarly) Report(ConvertReason::kSourceTruncated);
  if (!ok && trouble_.code != 0) Report(ConvertReason::kUndecodable, trouble_.text);
  Close();
  return ok ? 1 : 0;
}

bool JpegReader::DecodeRows() {
  JpegErrorTrap trap;
  ArmTrap(&trap, &trouble_, reinterpret_cast<j_common_ptr>(&decompressor_));
  if (setjmp(trap.jump)) return false;
  DecodedImage* image = image_;
  while (decompressor_.output_scanline < decompressor_.output_height) {
    const int32_t y = static_cast<int32_t>(decompressor_.output_scanline);
    JSAMPROW row = cmyk_ ? inkRow_.get() : image->Row(y);
    if (jpeg_read_scanlines(&decompressor_, &row, 1) != 1) break;
    if (cmyk_) InksToRgb(inkRow_.get(), image->Row(y));
    image->RowsDone(y + 1);
  }
  resting_.Rest(reinterpret_cast<j_common_ptr>(&decompressor_));
  return true;
}

bool JpegReader::PrepareInks() {
  if (!cmyk_) return true;
  inkRow_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(width_) * 4]);
  if (!inkRow_) {
    ReportTooLarge(width_, height_);
    return false;
  }
  // Adobe's applications write CMYK and YCCK inverted, and mark their files
  // with an APP14 segment; a file without one holds ink amounts as they are.
  inverted_ = decompressor_.saw_Adobe_marker != 0;
  inkTransform_.Create(profile_, inverted_ ? ColourLayout::kInvertedCmyk : ColourLayout::kCmyk);
  return true;
}

void JpegReader::InksToRgb(const uint8_t* inks, uint8_t* rgb) const {
  const size_t width = static_cast<size_t>(width_);
  if (inkTransform_.Active()) {
    inkTransform_.Apply(inks, rgb, width);
    return;
  }
  // No usable profile: the plain formula, each ink taking its share of what
  // the black leaves.
  const uint32_t flip = inverted_ ? 0 : 255;
  for (size_t i = 0; i < width; ++i, inks += 4, rgb += 3) {
    const uint32_t black = inks[3] ^ flip;
    rgb[0] = Uncovered(inks[0] ^ flip, black);
    rgb[1] = Uncovered(inks[1] ^ flip, black);
    rgb[2] = Uncovered(inks[2] ^ flip, black);
  }
}

}  // namespace dropshrink
