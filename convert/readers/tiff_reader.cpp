#include "convert/readers/tiff_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <tiffio.h>

#include "convert/image/decoded_image.h"
#include "convert/io/source_file.h"
#include "convert/image/pixel_store.h"

namespace dropshrink {

namespace {

// Every file the earlier readers decline passes through libtiff, so
// libtiff's complaints about them must go nowhere.
void IgnoreTiffMessage(const char*, const char*, va_list) {}

// The handlers are libtiff's globals: set once, before any thread opens a
// file, never while another reads them.
void SilenceLibtiff() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(IgnoreTiffMessage);
    TIFFSetWarningHandler(IgnoreTiffMessage);
  });
}

// A band of rows is decoded at a time, about this many pixels of it: the
// raster holds four bytes a pixel, and one of the whole picture would take
// more than the picture itself (four times a grey one).
constexpr uint64_t kBandPixels = uint64_t{1} << 20;

// What a file may declare whatever its data holds when its compression can
// code a flat picture in next to nothing (CCITT fax codes a blank row in
// one bit, an arithmetic-coded JPEG a flat run in none): a picture of this
// many bytes, 33.5 megapixels in grey (a blank A4 page scanned at 600 dpi
// is 34.8) or 11.2 in colour, which converts in at most about 140 MB, most
// of it the encoder's.
constexpr uint64_t kFreePictureBytes = uint64_t{1} << 25;

// What data can stand for in a compression whose least is known: PackBits
// codes 128 bytes in a run of two; an LZW code takes at least 9 bits and
// stands for at most 4096 bytes, so 9 bytes hold 8 codes and 32768 bytes.
constexpr uint64_t kPackBitsMostInflation = 64;
constexpr uint64_t kLzwMostSamplesPerNineBytes = 4096 * 8;

// The bytes of the file that its strips or tiles hold, each cut to the
// file's end; at most the file's size, since strips may share bytes. The
// count stops once it reaches `enough`.
uint64_t DataBytes(TIFF* tiff, uint64_t fileSize, uint64_t enough) {
  const uint32_t count = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  uint64_t total = 0;
  for (uint32_t i = 0; i < count && total < fileSize && total < enough; ++i) {
    const uint64_t offset = TIFFGetStrileOffset(tiff, i);
    if (offset >= fileSize) continue;
    total += std::min<uint64_t>(TIFFGetStrileByteCount(tiff, i), fileSize - offset);
  }
  return std::min(total, fileSize);
}

// The least data that can hold `sampleBytes` bytes of samples in this
// compression. Uncompressed data holds them all, and PackBits, LZW and
// deflate have a most they can inflate. The others, CCITT fax above all,
// can code a blank page in a bit a row: beyond kFreePictureBytes of
// decoded picture they are held to what deflate could do with the samples,
// which a real page passes many times over (a 20000 x 20000 page of text
// takes 360 to 790 KB in Group 4, 7 to 16 times the 48 KB asked; a blank
// one 2.6 KB).
uint64_t LeastDataBytes(uint16_t compression, uint64_t sampleBytes, uint64_t pictureBytes) {
  switch (compression) {
    case COMPRESSION_NONE:
      return sampleBytes;
    case COMPRESSION_PACKBITS:
      return sampleBytes / kPackBitsMostInflation;
    case COMPRESSION_LZW:
      return sampleBytes / kLzwMostSamplesPerNineBytes * 9;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return sampleBytes / kMostDeflateInflation;
    default:
      if (pictureBytes <= kFreePictureBytes) return 0;
      // Only the share of the picture past what is free needs its bytes.
      return static_cast<uint64_t>(static_cast<double>(sampleBytes) / kMostDeflateInflation *
                                   static_cast<double>(pictureBytes - kFreePictureBytes) /
                                   static_cast<double>(pictureBytes));
  }
}

// The state of one TIFFRGBAImage, ended on every path.
class RgbaReading {
 public:
  RgbaReading() { std::memset(&image_, 0, sizeof image_); }
  ~RgbaReading() {
    if (begun_) TIFFRGBAImageEnd(&image_);
  }
  RgbaReading(const RgbaReading&) = delete;
  RgbaReading& operator=(const RgbaReading&) = delete;

  // The raster as stored, top row first: the orientation tag is left to
  // the conversion, since libtiff's flips cannot transpose (it would read
  // orientations 5 to 8 as 1 to 4).
  bool Begin(TIFF* tiff, char* message) {
    begun_ = TIFFRGBAImageBegin(&image_, tiff, 0, message) != 0;
    if (!begun_) return false;
    image_.req_orientation = ORIENTATION_TOPLEFT;
    image_.orientation = ORIENTATION_TOPLEFT;
    return true;
  }

  // The rows [top, top + count) into `raster`, count x width packed ABGR
  // words. Rows of interleaved samples in strips are read one by one and
  // handed to libtiff's own routine for their kind of pixel, so a picture
  // in one strip is read once however many bands it takes; tiles, planes
  // and YCbCr (but JPEG's, which libjpeg gives as RGB) go through
  // TIFFRGBAImageGet, whose bands start where a strip or a row of tiles
  // does. A row libtiff cannot decode
  // fails the picture, as tiffcp fails it; TIFFRGBAImageGet leaves the rest
  // of such a strip as it was.
  bool Get(uint32_t* raster, uint32_t width, uint32_t top, uint32_t count) {
    if (!ByRows()) {
      image_.row_offset = static_cast<int>(top);
      return TIFFRGBAImageGet(&image_, raster, width, count) != 0;
    }
    TIFF* tiff = image_.tif;
    const size_t stride = static_cast<size_t>(TIFFScanlineSize(tiff));
    if (stride == 0 || count > SIZE_MAX / stride) return false;
    if (rows_.size() < stride * count) {
      rows_.clear();
      try {
        rows_.resize(stride * count);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    for (uint32_t r = 0; r < count; ++r) {
      if (TIFFReadScanline(tiff, rows_.data() + r * stride, top + r, 0) < 0) return false;
    }
    (*image_.put.contig)(&image_, raster, 0, top, width, count, 0, 0, rows_.data());
    return true;
  }

  // Rows per band: whole strips or rows of tiles when TIFFRGBAImageGet
  // reads them, so none is decoded twice.
  uint32_t BandRows(uint32_t width, uint32_t height) const {
    const uint64_t rows = std::max<uint64_t>(1, kBandPixels / width);
    uint64_t unit = 1;
    if (!ByRows()) {
      uint32_t stored = 0;
      if (TIFFIsTiled(image_.tif))
        TIFFGetField(image_.tif, TIFFTAG_TILELENGTH, &stored);
      else
        TIFFGetFieldDefaulted(image_.tif, TIFFTAG_ROWSPERSTRIP, &stored);
      unit = std::max<uint32_t>(1, stored);
    }
    return static_cast<uint32_t>(std::min<uint64_t>(height, (rows + unit - 1) / unit * unit));
  }

 private:
  bool ByRows() const {
    return !TIFFIsTiled(image_.tif) && image_.isContig && image_.photometric != PHOTOMETRIC_YCBCR;
  }

  TIFFRGBAImage image_;
  bool begun_ = false;
  std::vector<uint8_t> rows_;
};

// One grey sample per pixel (with or without alpha), which the raster
// gives as three equal ones.
bool IsGrey(TIFF* tiff) {
  uint16_t photometric = 0;
  uint16_t samples = 1;
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  return (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
         samples == 1 + extraCount;
}

// libtiff's client procedures over a C-runtime stream the reader owns.
tmsize_t ReadFromStream(thandle_t handle, void* buffer, tmsize_t size) {
  if (size <= 0) return 0;
  return static_cast<tmsize_t>(
      std::fread(buffer, 1, static_cast<size_t>(size), static_cast<FILE*>(handle)));
}

tmsize_t RefuseToWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekInStream(thandle_t handle, toff_t offset, int whence) {
  FILE* file = static_cast<FILE*>(handle);
  // As libtiff's own procedures take it: a relative offset may stand for a
  // negative one.
  const int64_t signedOffset = static_cast<int64_t>(offset);
#ifdef _WIN32
  if (_fseeki64(file, signedOffset, whence) != 0) return static_cast<toff_t>(-1);
  const int64_t at = _ftelli64(file);
#else
  if (fseeko(file, static_cast<off_t>(signedOffset), whence) != 0) return static_cast<toff_t>(-1);
  const int64_t at = ftello(file);
#endif
  return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}

// The stream is the reader's to close.
int LeaveOpen(thandle_t) { return 0; }

toff_t StreamSize(thandle_t handle) {
  const int64_t size = FileSize(static_cast<FILE*>(handle));
  return size < 0 ? 0 : static_cast<toff_t>(size);
}

int NoMapping(thandle_t, void**, toff_t*) { return 0; }
void NoUnmapping(thandle_t, void*, toff_t) {}

}  // namespace

void TiffReader::TiffCloser::operator()(tiff* handle) const { TIFFClose(handle); }

void TiffReader::Close() {
  tiff_.reset();
  file_.Reset();
  width_ = 0;
  height_ = 0;
  orientation_ = 1;
  grey_ = false;
  target_ = nullptr;
  opened_ = false;
}

int TiffReader::Open(const std::string& path, DecodedImage& image) {
  Close();
  SilenceLibtiff();
  // libtiff reads through the stream every reader opens, not a file it
  // opens itself: one open of a regular file, never a wait, and the share
  // modes the engine's sources need (a drop's items are held in files
  // opened to be deleted on close, which libtiff's own open would be
  // refused).
  file_.Reset(OpenForReading(path));
  if (!file_) return 0;
  tiff_.reset(TIFFClientOpen(path.c_str(), "rm", file_.Get(), ReadFromStream, RefuseToWrite,
                             SeekInStream, LeaveOpen, StreamSize, NoMapping, NoUnmapping));
  if (!tiff_) {
    file_.Reset();
    return 0;
  }
  TIFF* tiff = tiff_.get();
  uint32_t width = 0;
  uint32_t height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  if (width == 0 || height == 0) {
    Close();
    return 0;
  }
  uint16_t orientation = 1;
  if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
    orientation_ = orientation;
  ConvertDetail refused;
  if (!image.SidesFit(width, height, orientation_, &refused)) {
    Report(refused);
    Close();
    return 0;
  }
  // A band of the RGBA raster may be the whole picture (tiles or planes in
  // one strip), and is sized as width x height x 4 bytes in 32 bits; a
  // picture beyond that is refused rather than read into a short store.
  if (uint64_t{width} * height * 4 > UINT32_MAX) {
    ReportTooLarge(width, height);
    Close();
    return 0;
  }
  grey_ = IsGrey(tiff);
  uint16_t compression = COMPRESSION_NONE;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t samples = 1;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  // At most 2^30 pixels of at most 65535 samples of 16 bits: no product
  // here leaves 64 bits.
  const uint64_t sampleBytes = static_cast<uint64_t>(TIFFScanlineSize64(tiff)) * height *
                               (planar == PLANARCONFIG_SEPARATE ? samples : 1);
  const uint64_t pictureBytes = uint64_t{width} * height * (grey_ ? 1 : 3);
  const uint64_t fileSize = TIFFGetSizeProc(tiff)(TIFFClientdata(tiff));
  const uint64_t leastBytes = LeastDataBytes(compression, sampleBytes, pictureBytes);
  // Strips that lie past the end of the file hold nothing: a header whose
  // strip is missing declares a picture in no bytes at all. The file's own
  // size is named, unless it is large enough and only its strips are not.
  const uint64_t held = DataBytes(tiff, fileSize, leastBytes);
  const uint64_t named = held < leastBytes && fileSize < leastBytes ? fileSize : held;
  if (!FileCanHold(static_cast<int64_t>(named), leastBytes, width, height)) {
    Close();
    return 0;
  }
  width_ = width;
  height_ = height;
  target_ = &image;
  opened_ = true;
  return 1;
}

int TiffReader::Read() {
  if (!opened_) {
    Close();
    return 0;
  }
  DecodedImage& image = *target_;
  if (!image.Allocate(static_cast<int32_t>(width_), static_cast<int32_t>(height_), grey_ ? 8 : 24,
                      0)) {
    Close();
    return 0;
  }
  image.SetOrientation(orientation_);
  uint32_t profileSize = 0;
  void* profile = nullptr;
  if (TIFFGetField(tiff_.get(), TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile &&
      profileSize > 0) {
    const uint8_t* bytes = static_cast<const uint8_t*>(profile);
    // A profile that cannot be held fails the read rather than give the
    // picture wrong colours.
    image.SetIccProfile(std::vector<uint8_t>(bytes, bytes + profileSize));
  }
  char message[1024] = {};
  RgbaReading reading;
  if (!TIFFRGBAImageOK(tiff_.get(), message) || !reading.Begin(tiff_.get(), message)) {
    // libtiff names the variants its RGBA interface cannot take.
    Report(ConvertReason::kUnsupported, message);
    Close();
    return 0;
  }
  const uint32_t bandRows = reading.BandRows(width_, height_);
  PixelStore raster;
  if (!raster.Create(width_ * bandRows * 4)) {
    Report(raster.Failure());
    Close();
    return 0;
  }
  const size_t rasterStride = size_t{width_} * 4;
  for (uint32_t top = 0; top < height_; top += bandRows) {
    const uint32_t count = std::min(bandRows, height_ - top);
    if (!reading.Get(reinterpret_cast<uint32_t*>(raster.Data()), width_, top, count)) {
      Report(ConvertReason::kUndecodable);
      Close();
      return 0;
    }
    // Each raster pixel is a packed ABGR word; its alpha is dropped without
    // compositing.
    for (uint32_t r = 0; r < count; ++r) {
      const uint32_t* in = reinterpret_cast<const uint32_t*>(raster.Data() + r * rasterStride);
      uint8_t* out = image.Row(static_cast<int32_t>(top + r));
      if (grey_) {
        for (uint32_t x = 0; x < width_; ++x) out[x] = static_cast<uint8_t>(TIFFGetR(in[x]));
        continue;
      }
      for (uint32_t x = 0; x < width_; ++x, out += 3) {
        out[0] = static_cast<uint8_t>(TIFFGetR(in[x]));
        out[1] = static_cast<uint8_t>(TIFFGetG(in[x]));
        out[2] = static_cast<uint8_t>(TIFFGetB(in[x]));
      }
    }
  }
  image.Flush();
  Close();
  return 1;
}

}  // namespace dropshrink
