#include "convert/jpeg_codec.h"

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "convert/decoded_image.h"

// The message codes; after jpeglib.h, which jpeg_codec.h includes.
#include <jerror.h>

namespace dropshrink {

namespace {

// A libjpeg error manager followed by the jump buffer that its error_exit
// returns through. Each operation that calls libjpeg arms its own trap; the
// functions that call setjmp keep only trivially destructible locals, so the
// jump skips no destructor.
struct JpegErrorTrap {
  jpeg_error_mgr manager;
  jmp_buf jump;
  JpegTrouble* trouble;
};

[[noreturn]] void TrapErrorExit(j_common_ptr info) {
  JpegErrorTrap* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
  // errno first: it belongs to the failed read or write behind the error.
  trap->trouble->systemError = errno;
  trap->trouble->code = info->err->msg_code;
  (*info->err->format_message)(info, trap->trouble->text);
  longjmp(trap->jump, 1);
}

// Warnings (corrupt data) do not stop the work and are not shown; running
// out of data is remembered, since the rest of the picture is then grey.
void TrapEmitMessage(j_common_ptr info, int level) {
  if (level >= 0) return;
  JpegErrorTrap* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
  if (info->err->msg_code == JWRN_JPEG_EOF) trap->trouble->endedEarly = true;
  ++info->err->num_warnings;
}

// The message of a fatal error goes nowhere.
void SilentOutputMessage(j_common_ptr) {}

void ArmTrap(JpegErrorTrap* trap, JpegTrouble* trouble, j_common_ptr object) {
  object->err = jpeg_std_error(&trap->manager);
  trap->manager.error_exit = TrapErrorExit;
  trap->manager.emit_message = TrapEmitMessage;
  trap->manager.output_message = SilentOutputMessage;
  trap->trouble = trouble;
}

// The least a Huffman-coded file spends on a picture is one bit per 8 x 8
// block of each component: every block's DC coefficient is coded, and a
// Huffman code has at least one bit (a sequential scan adds at least one
// more for the end of the block; a progressive file's DC scans alone cover
// every block). So a file of fewer than blocks / 8 bytes, headers included,
// cannot hold its picture. A photograph takes 50 to 200 bits per block, so a
// file cut short still passes while it holds a few percent of its data; a
// 373-byte header that declares 22400 x 22400 (11.8 million blocks at 4:2:0)
// does not. Arithmetic coding spends less: its most skewed state costs
// about 1/23000 of a bit per decision, and each block takes one decision at
// least, so a byte can hold up to about 180,000 blocks; 2^18 blocks per byte
// is the bound there, which stops only the absurd.
constexpr uint64_t kHuffmanBlocksPerByte = 8;
constexpr int kArithmeticBlocksPerByteShift = 18;

}  // namespace

JpegCodec::JpegCodec() {
  std::memset(&decompressor_, 0, sizeof decompressor_);
  std::memset(&compressor_, 0, sizeof compressor_);
  jpeg_std_error(&restingErrors_);
  restingErrors_.output_message = SilentOutputMessage;
}

// Between operations, and while an object is destroyed, libjpeg's error
// manager must not be a trap in a frame that has returned.
void JpegCodec::RestErrors(j_common_ptr object) { object->err = &restingErrors_; }

void JpegCodec::Close() {
  if (decompressorCreated_) {
    RestErrors(reinterpret_cast<j_common_ptr>(&decompressor_));
    jpeg_destroy_decompress(&decompressor_);
  }
  if (compressorCreated_) {
    RestErrors(reinterpret_cast<j_common_ptr>(&compressor_));
    jpeg_destroy_compress(&compressor_);
  }
  decompressorCreated_ = false;
  compressorCreated_ = false;
  file_.Close();
  width_ = 0;
  height_ = 0;
  depth_ = 0;
  image_ = nullptr;
}

int JpegCodec::Open(const std::string& path, DecodedImage& image) {
  Close();
  trouble_ = JpegTrouble();
  file_.Reset(OpenForReading(path));
  if (!file_) return 0;
  unsigned char marker[2];
  if (std::fread(marker, 1, 2, file_.Get()) != 2 || marker[0] != 0xFF || marker[1] != 0xD8 ||
      std::fseek(file_.Get(), 0, SEEK_SET) != 0) {
    Close();
    return 0;
  }
  if (!ReadHeader()) {
    if (trouble_.code == JERR_BAD_PRECISION)
      Report(ConvertReason::kUnsupported,
             std::to_string(decompressor_.data_precision) + "-bit JPEG");
    else if (trouble_.code == JERR_SOF_UNSUPPORTED)
      Report(ConvertReason::kUnsupported, "lossless or hierarchical JPEG");
    else
      Report(ConvertReason::kUndecodable, trouble_.text);
    Close();
    return 0;
  }
  if (!Acceptable() || !StartDecompress()) {
    if (trouble_.code != 0) Report(ConvertReason::kUndecodable, trouble_.text);
    Close();
    return 0;
  }
  const int components = decompressor_.out_color_components;
  if (decompressor_.output_width < 1 || decompressor_.output_height < 1 ||
      decompressor_.output_width > 0x7FFFFFFFu || decompressor_.output_height > 0x7FFFFFFFu ||
      (components != 1 && components != 3)) {
    Close();
    return 0;
  }
  width_ = static_cast<int32_t>(decompressor_.output_width);
  height_ = static_cast<int32_t>(decompressor_.output_height);
  depth_ = components == 3 ? 24 : 8;
  image_ = &image;
  return 1;
}

bool JpegCodec::ReadHeader() {
  JpegErrorTrap trap;
  ArmTrap(&trap, &trouble_, reinterpret_cast<j_common_ptr>(&decompressor_));
  if (setjmp(trap.jump)) {
    // The trap dies with this frame: the caller destroys the object at once.
    return false;
  }
  decompressorCreated_ = true;
  jpeg_create_decompress(&decompressor_);
  jpeg_stdio_src(&decompressor_, file_.Get());
  jpeg_read_header(&decompressor_, TRUE);
  RestErrors(reinterpret_cast<j_common_ptr>(&decompressor_));
  return true;
}

bool JpegCodec::Acceptable() {
  const int components = decompressor_.num_components;
  if (components == 4) {
    Report(ConvertReason::kUnsupported,
           decompressor_.jpeg_color_space == JCS_YCCK ? "YCCK JPEG" : "CMYK JPEG");
    return false;
  }
  if (components != 1 && components != 3) {
    Report(ConvertReason::kUnsupported, std::to_string(components) + "-component JPEG");
    return false;
  }
  // Decompressing allocates whole-picture buffers for progressive files, so
  // both tests come before it.
  const int64_t width = decompressor_.image_width;
  const int64_t height = decompressor_.image_height;
  if (DecodedImage::ByteSize(static_cast<int32_t>(width), static_cast<int32_t>(height),
                             components == 3 ? 24 : 8) < 0) {
    ReportTooLarge(width, height);
    return false;
  }
  uint64_t blocks = 0;
  for (int i = 0; i < components; ++i) {
    const jpeg_component_info& component = decompressor_.comp_info[i];
    blocks += uint64_t{component.width_in_blocks} * component.height_in_blocks;
  }
  const uint64_t leastBytes = decompressor_.arith_code ? blocks >> kArithmeticBlocksPerByteShift
                                                       : blocks / kHuffmanBlocksPerByte;
  return FileCanHold(FileSize(file_.Get()), leastBytes, width, height);
}

bool JpegCodec::StartDecompress() {
  JpegErrorTrap trap;
  ArmTrap(&trap, &trouble_, reinterpret_cast<j_common_ptr>(&decompressor_));
  if (setjmp(trap.jump)) return false;
  jpeg_start_decompress(&decompressor_);
  RestErrors(reinterpret_cast<j_common_ptr>(&decompressor_));
  return true;
}

int JpegCodec::Read() {
  if (!image_ || !decompressorCreated_) {
    Close();
    return 0;
  }
  const bool ok =
      image_->Allocate(width_, height_, static_cast<uint32_t>(depth_), 0) && DecodeRows();
  if (ok && trouble_.endedEarly) Report(ConvertReason::kSourceTruncated);
  if (!ok && trouble_.code != 0) Report(ConvertReason::kUndecodable, trouble_.text);
  Close();
  return ok ? 1 : 0;
}

bool JpegCodec::DecodeRows() {
  JpegErrorTrap trap;
  ArmTrap(&trap, &trouble_, reinterpret_cast<j_common_ptr>(&decompressor_));
  if (setjmp(trap.jump)) return false;
  DecodedImage* image = image_;
  while (decompressor_.output_scanline < decompressor_.output_height) {
    JSAMPROW row = image->Row(static_cast<int32_t>(decompressor_.output_scanline));
    if (jpeg_read_scanlines(&decompressor_, &row, 1) != 1) break;
  }
  RestErrors(reinterpret_cast<j_common_ptr>(&decompressor_));
  return true;
}

int JpegCodec::Write(const std::string& targetPath, const DecodedImage& image, int32_t quality,
                     bool colour, bool optimizeCoding, int32_t smoothing, ConvertDetail* detail) {
  Close();
  trouble_ = JpegTrouble();
  ConvertDetail ignored;
  ConvertDetail& why = detail ? *detail : ignored;
  why = ConvertDetail();
  if (quality < 1 || quality > 100 || image.Width() < 1 || image.Height() < 1 || smoothing < 0 ||
      smoothing > 100) {
    why.reason = ConvertReason::kBadArgument;
    return 0;
  }

  // Rows of the depth libjpeg is fed: the image itself when it already has
  // it, otherwise a converted copy.
  DecodedImage scratch;
  const DecodedImage* rows = &image;
  if (colour ? image.BitsPerPixel() != 24
             : !(image.BitsPerPixel() == 8 && image.PaletteSize() == 0)) {
    if (!image.ConvertTo(scratch, colour ? 24 : 8)) {
      why = scratch.Failure();
      return 0;
    }
    rows = &scratch;
  }

  auto cannotWrite = [&why](int error, const std::string& what) {
    why.reason = ConvertReason::kCannotWrite;
    why.error = error;
    why.what = what;
    return 0;
  };
  TargetFile target;
  int error = 0;
  bool readOnly = false;
  if (!target.Create(targetPath, &error, &readOnly))
    return cannotWrite(error, readOnly ? "the target is read-only" : "");
  const bool compressed =
      Compress(target.Stream(), *rows, quality, colour, optimizeCoding, smoothing);
  Close();
  if (!compressed) {
    target.Abandon();
    // A failed write leaves its errno; libjpeg's own refusals their words.
    if (trouble_.code == JERR_FILE_WRITE)
      return cannotWrite(trouble_.systemError ? trouble_.systemError : EIO, "");
    return cannotWrite(0, trouble_.text);
  }
  if (!target.Commit(&error)) return cannotWrite(error, "");
  return 1;
}

bool JpegCodec::Compress(FILE* target, const DecodedImage& rows, int32_t quality, bool colour,
                         bool optimizeCoding, int32_t smoothing) {
  JpegErrorTrap trap;
  ArmTrap(&trap, &trouble_, reinterpret_cast<j_common_ptr>(&compressor_));
  if (setjmp(trap.jump)) return false;
  compressorCreated_ = true;
  jpeg_create_compress(&compressor_);
  jpeg_stdio_dest(&compressor_, target);
  compressor_.image_width = static_cast<JDIMENSION>(rows.Width());
  compressor_.image_height = static_cast<JDIMENSION>(rows.Height());
  compressor_.input_components = colour ? 3 : 1;
  compressor_.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&compressor_);
  compressor_.optimize_coding = optimizeCoding ? TRUE : FALSE;
  compressor_.smoothing_factor = smoothing;
  jpeg_set_quality(&compressor_, quality, TRUE);
  jpeg_start_compress(&compressor_, TRUE);
  while (compressor_.next_scanline < compressor_.image_height) {
    JSAMPROW row = rows.Row(static_cast<int32_t>(compressor_.next_scanline));
    jpeg_write_scanlines(&compressor_, &row, 1);
  }
  jpeg_finish_compress(&compressor_);
  RestErrors(reinterpret_cast<j_common_ptr>(&compressor_));
  return true;
}

}  // namespace dropshrink
