#include "convert/readers/tiff_reader.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <tiffio.h>

#include "convert/decoded_image.h"
#include "convert/pixel_store.h"

namespace dropshrink {

namespace {

// Every file the earlier readers decline passes through TIFFOpen, so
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

// The state of one TIFFRGBAImageGet, ended on every path.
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
  bool Get(uint32_t* raster, uint32_t width, uint32_t height) {
    return TIFFRGBAImageGet(&image_, raster, width, height) != 0;
  }

 private:
  TIFFRGBAImage image_;
  bool begun_ = false;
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

}  // namespace

void TiffReader::TiffCloser::operator()(tiff* handle) const { TIFFClose(handle); }

void TiffReader::Close() {
  tiff_.reset();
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
  // libtiff takes the path as bytes and opens it with the ANSI call on
  // Win32, as every other reader does.
  tiff_.reset(TIFFOpen(path.c_str(), "r"));
  if (!tiff_) return 0;
  uint32_t width = 0;
  uint32_t height = 0;
  TIFFGetField(tiff_.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff_.get(), TIFFTAG_IMAGELENGTH, &height);
  // The RGBA raster is sized as width x height x 4 bytes in 32 bits; a
  // picture beyond that is refused rather than read into a short store.
  if (width == 0 || height == 0 || uint64_t{width} * height * 4 > UINT32_MAX) {
    if (width != 0 && height != 0) ReportTooLarge(width, height);
    Close();
    return 0;
  }
  uint16_t orientation = 1;
  if (TIFFGetField(tiff_.get(), TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 &&
      orientation <= 8)
    orientation_ = orientation;
  grey_ = IsGrey(tiff_.get());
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
  const size_t rasterStride = size_t{width_} * 4;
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
  PixelStore raster;
  if (!raster.Create(width_ * height_ * 4)) {
    Report(raster.Failure());
    Close();
    return 0;
  }
  char message[1024] = {};
  RgbaReading reading;
  if (!TIFFRGBAImageOK(tiff_.get(), message) || !reading.Begin(tiff_.get(), message)) {
    // libtiff names the variants its RGBA interface cannot take.
    Report(ConvertReason::kUnsupported, message);
    Close();
    return 0;
  }
  if (!reading.Get(reinterpret_cast<uint32_t*>(raster.Data()), width_, height_)) {
    Report(ConvertReason::kUndecodable);
    Close();
    return 0;
  }

  // Each raster pixel is a packed ABGR word; its alpha is dropped without
  // compositing.
  const uint8_t* rows = raster.Data();
  for (uint32_t y = 0; y < height_; ++y) {
    const uint32_t* in = reinterpret_cast<const uint32_t*>(rows + y * rasterStride);
    uint8_t* out = image.Row(static_cast<int32_t>(y));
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
  image.Flush();
  Close();
  return 1;
}

}  // namespace dropshrink
