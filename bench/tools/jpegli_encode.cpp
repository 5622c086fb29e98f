// jpegli-encode: writes one JPEG with jpegli as DropShrink's output is laid
// out (JFIF, YCbCr with 2 x 2 luminance sampling, optimal Huffman tables, no
// other marker), for the calibration and the benchmark in bench/. It is not
// part of the product.
//
//   jpegli-encode [--progressive] [--quality Q | --distance D]
//                 [--no-adaptive] SOURCE TARGET
//
// SOURCE is a PPM or PGM (8-bit), a PNG or a JPEG; grey becomes RGB. PNGs
// are read as stored, with no gamma or profile applied, as netpbm's
// pngtopnm reads them; JPEGs are decoded by the system's libjpeg as
// `djpeg -rgb` decodes them. Exit status 0 on success, 1 on a failure
// (with its reason on stderr), 2 for bad arguments.

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "lib/jpegli/encode.h"

namespace {

struct Picture {
  size_t width = 0;
  size_t height = 0;
  std::vector<uint8_t> rgb;  // rows of width * 3 bytes
};

class File {
 public:
  File(const char* path, const char* mode) : f_(std::fopen(path, mode)) {}
  ~File() {
    if (f_) std::fclose(f_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  FILE* get() const { return f_; }
  // Closes a file written to and says whether everything reached it.
  bool Close() {
    if (!f_) return false;
    bool ok = std::fflush(f_) == 0 && !std::ferror(f_);
    ok = std::fclose(f_) == 0 && ok;
    f_ = nullptr;
    return ok;
  }

 private:
  FILE* f_;
};

bool SizeFits(size_t width, size_t height) {
  const size_t limit = std::numeric_limits<size_t>::max() / 3;
  return width > 0 && height > 0 && width <= 65500 && height <= 65500 &&
         width <= limit / height;
}

std::string failure;

bool Fail(const std::string& why) {
  failure = why;
  return false;
}

// Netpbm's binary PPM (P6) and PGM (P5), maxval 255.
int PnmNumber(FILE* f) {
  int c = std::fgetc(f);
  while (c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
    if (c == '#')
      while (c != '\n' && c != EOF) c = std::fgetc(f);
    c = std::fgetc(f);
  }
  long v = 0;
  if (c < '0' || c > '9') return -1;
  while (c >= '0' && c <= '9') {
    v = v * 10 + (c - '0');
    if (v > 1000000) return -1;
    c = std::fgetc(f);
  }
  return static_cast<int>(v);
}

bool ReadPnm(FILE* f, Picture* p) {
  char magic[2];
  if (std::fread(magic, 1, 2, f) != 2 || magic[0] != 'P' ||
      (magic[1] != '5' && magic[1] != '6'))
    return Fail("not a binary PPM or PGM");
  const int w = PnmNumber(f), h = PnmNumber(f), maxval = PnmNumber(f);
  if (w <= 0 || h <= 0 || maxval != 255)
    return Fail("PNM header: only 8-bit samples (maxval 255)");
  if (!SizeFits(w, h)) return Fail("picture too large");
  p->width = w;
  p->height = h;
  const size_t channels = magic[1] == '6' ? 3 : 1;
  std::vector<uint8_t> samples(p->width * p->height * channels);
  if (std::fread(samples.data(), 1, samples.size(), f) != samples.size())
    return Fail("PNM is truncated");
  if (channels == 3) {
    p->rgb = std::move(samples);
    return true;
  }
  p->rgb.resize(samples.size() * 3);
  for (size_t i = 0; i < samples.size(); ++i)
    std::memset(&p->rgb[i * 3], samples[i], 3);
  return true;
}

struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngRead() { png_destroy_read_struct(&png, &info, nullptr); }
};

// Locals with trivial destructors only: libpng leaves by longjmp.
bool ReadPngRows(PngRead* r, FILE* f, Picture* p, std::vector<png_bytep>* rows) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_init_io(r->png, f);
  png_read_info(r->png, r->info);
  png_uint_32 w = png_get_image_width(r->png, r->info);
  png_uint_32 h = png_get_image_height(r->png, r->info);
  if (!SizeFits(w, h)) return false;
  png_set_expand(r->png);
  png_set_scale_16(r->png);
  png_set_strip_alpha(r->png);
  png_set_gray_to_rgb(r->png);
  png_set_interlace_handling(r->png);
  png_read_update_info(r->png, r->info);
  if (png_get_rowbytes(r->png, r->info) != size_t{w} * 3) return false;
  p->width = w;
  p->height = h;
  p->rgb.resize(p->width * p->height * 3);
  rows->resize(h);
  for (size_t y = 0; y < h; ++y) (*rows)[y] = &p->rgb[y * p->width * 3];
  png_read_image(r->png, rows->data());
  png_read_end(r->png, nullptr);
  return true;
}

bool ReadPng(FILE* f, Picture* p) {
  PngRead r;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (r.png) r.info = png_create_info_struct(r.png);
  if (!r.info) return Fail("out of memory");
  std::vector<png_bytep> rows;
  if (!ReadPngRows(&r, f, p, &rows)) return Fail("PNG cannot be read");
  return true;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void JumpOut(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Locals with trivial destructors only: libjpeg leaves by longjmp. The
// pixels are sized before the call.
bool DecodeJpeg(jpeg_decompress_struct* d, FILE* f, Picture* p, bool header) {
  if (setjmp(reinterpret_cast<JpegError*>(d->err)->jump)) return false;
  if (header) {
    jpeg_stdio_src(d, f);
    jpeg_read_header(d, TRUE);
    d->out_color_space = JCS_RGB;
    return true;
  }
  jpeg_start_decompress(d);
  while (d->output_scanline < d->output_height) {
    JSAMPROW row = &p->rgb[size_t{d->output_scanline} * p->width * 3];
    jpeg_read_scanlines(d, &row, 1);
  }
  jpeg_finish_decompress(d);
  return true;
}

bool ReadJpeg(FILE* f, Picture* p) {
  JpegError err;
  jpeg_decompress_struct d;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JumpOut;
  jpeg_create_decompress(&d);
  bool ok = DecodeJpeg(&d, f, p, true);
  if (ok && (d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK)) {
    jpeg_destroy_decompress(&d);
    return Fail("CMYK JPEG");
  }
  if (ok && SizeFits(d.image_width, d.image_height)) {
    p->width = d.image_width;
    p->height = d.image_height;
    p->rgb.resize(p->width * p->height * 3);
    ok = DecodeJpeg(&d, f, p, false);
  } else {
    ok = false;
  }
  jpeg_destroy_decompress(&d);
  return ok || Fail("JPEG cannot be read");
}

bool ReadPicture(const char* path, Picture* p) {
  File f(path, "rb");
  if (!f.get()) return Fail(std::string("cannot open ") + path);
  unsigned char head[8] = {};
  size_t n = std::fread(head, 1, sizeof head, f.get());
  std::rewind(f.get());
  if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ReadJpeg(f.get(), p);
  if (n == 8 && png_sig_cmp(head, 0, 8) == 0) return ReadPng(f.get(), p);
  if (n >= 2 && head[0] == 'P') return ReadPnm(f.get(), p);
  return Fail("neither PNM, PNG nor JPEG");
}

struct Settings {
  bool progressive = false;
  bool adaptive = true;
  int quality = 0;       // 1..100 when given
  float distance = 0.f;  // > 0 when given
};

// JFIF 1.01, no density, no thumbnail: the APP0 that libjpeg writes.
constexpr JOCTET kJfif[14] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};

// Locals with trivial destructors only: jpegli leaves by longjmp. Creating
// the object can fail too (a jpeglib.h other than jpegli's own gives a
// structure of another size), so it happens after the setjmp.
bool EncodeJpegli(jpeg_compress_struct* c, const Picture* p, const Settings* s, FILE* out) {
  if (setjmp(reinterpret_cast<JpegError*>(c->err)->jump)) return false;
  jpegli_create_compress(c);
  jpegli_stdio_dest(c, out);
  c->image_width = static_cast<JDIMENSION>(p->width);
  c->image_height = static_cast<JDIMENSION>(p->height);
  c->input_components = 3;
  c->in_color_space = JCS_RGB;
  jpegli_set_defaults(c);
  jpegli_set_colorspace(c, JCS_YCbCr);
  // 4:2:0 whatever jpegli would choose for the quality.
  c->comp_info[0].h_samp_factor = c->comp_info[0].v_samp_factor = 2;
  for (int i = 1; i < 3; ++i) c->comp_info[i].h_samp_factor = c->comp_info[i].v_samp_factor = 1;
  // Baseline quantisation tables (8-bit values) either way.
  if (s->quality > 0)
    jpegli_set_quality(c, s->quality, TRUE);
  else
    jpegli_set_distance(c, s->distance, TRUE);
  jpegli_enable_adaptive_quantization(c, s->adaptive ? TRUE : FALSE);
  // Level 0 is a single sequential scan: a baseline file, as long as its
  // optimal Huffman coding keeps to two tables of each kind, which
  // scripts/build-jpegli.sh patches jpegli to do.
  jpegli_set_progressive_level(c, s->progressive ? 2 : 0);
  c->optimize_coding = TRUE;
  jpegli_start_compress(c, TRUE);
  jpegli_write_marker(c, JPEG_APP0, kJfif, sizeof kJfif);
  while (c->next_scanline < c->image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&p->rgb[size_t{c->next_scanline} * p->width * 3]);
    jpegli_write_scanlines(c, &row, 1);
  }
  jpegli_finish_compress(c);
  return true;
}

bool WriteJpeg(const char* path, const Picture& p, const Settings& s) {
  File out(path, "wb");
  if (!out.get()) return Fail(std::string("cannot create ") + path);
  JpegError err;
  jpeg_compress_struct c{};
  c.err = jpegli_std_error(&err.mgr);
  err.mgr.error_exit = JumpOut;
  bool ok = EncodeJpegli(&c, &p, &s, out.get());
  char message[JMSG_LENGTH_MAX] = "";
  if (!ok) err.mgr.format_message(reinterpret_cast<j_common_ptr>(&c), message);
  jpegli_destroy_compress(&c);
  // A target that is not whole is not left behind.
  if (!ok || !out.Close()) {
    out.Close();
    std::remove(path);
    return Fail(ok ? std::string("cannot write ") + path : std::string("jpegli: ") + message);
  }
  return true;
}

int Usage() {
  std::fputs("usage: jpegli-encode [--progressive] [--quality 1..100 | --distance D]\n"
             "                     [--no-adaptive] SOURCE TARGET\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    char* end = nullptr;
    if (a == "--progressive") {
      s.progressive = true;
    } else if (a == "--no-adaptive") {
      s.adaptive = false;
    } else if (a == "--quality" && i + 1 < argc) {
      long q = std::strtol(argv[++i], &end, 10);
      if (*end || q < 1 || q > 100) return Usage();
      s.quality = static_cast<int>(q);
    } else if (a == "--distance" && i + 1 < argc) {
      float d = std::strtof(argv[++i], &end);
      if (*end || !(d > 0.f && d <= 25.f)) return Usage();
      s.distance = d;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage();
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.size() != 2 || (s.quality > 0) == (s.distance > 0.f)) return Usage();
  Picture p;
  if (!ReadPicture(paths[0], &p)) {
    std::fprintf(stderr, "jpegli-encode: %s: %s\n", paths[0], failure.c_str());
    return 1;
  }
  if (!WriteJpeg(paths[1], p, s)) {
    std::fprintf(stderr, "jpegli-encode: %s: %s\n", paths[1], failure.c_str());
    return 1;
  }
  return 0;
}
