#include "convert/test_support.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <jpeglib.h>
#include <lcms2.h>

#include <memory>

#include "convert/image/decoded_image.h"
#include "base/scoped.h"
#include "convert/io/paths.h"

namespace dropshrink {
namespace test {

namespace {

#ifdef _WIN32
const char* const kTempVariables[] = {"TMP", "TEMP"};
#else
const char* const kTempVariables[] = {"TMPDIR"};
#endif
constexpr int kTempVariableCount = sizeof kTempVariables / sizeof kTempVariables[0];

void RemoveTree(const std::string& path) {
  for (const std::string& name : ListFolder(path)) {
    std::string child = path + kPathSeparator + name;
#ifdef _WIN32
    DWORD attributes = GetFileAttributesA(child.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      RemoveTree(child);
    } else {
      SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(child.c_str());
    }
#else
    struct stat st;
    if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      RemoveTree(child);
    } else {
      unlink(child.c_str());
    }
#endif
  }
#ifdef _WIN32
  RemoveDirectoryA(path.c_str());
#else
  rmdir(path.c_str());
#endif
}

struct ErrorJump {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

[[noreturn]] void JumpOnError(j_common_ptr info) {
  longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}

}  // namespace

TempFolder::TempFolder() {
#ifdef _WIN32
  char base[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, base);
  for (unsigned i = GetTickCount() ^ GetCurrentProcessId();; ++i) {
    std::string candidate = std::string(base, n) + "dstest" + std::to_string(i);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      path_ = candidate;
      break;
    }
  }
#else
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dstest.XXXXXX";
  if (mkdtemp(&pattern[0])) path_ = pattern;
#endif
}

TempFolder::~TempFolder() {
  if (!path_.empty()) RemoveTree(path_);
}

std::string TempFolder::File(const std::string& name) const {
  return path_ + kPathSeparator + name;
}

ScopedTempDir::ScopedTempDir(const std::string& name) : path_(folder_.Path()) {
  if (!name.empty()) {
    path_ = folder_.File(name);
    EXPECT_TRUE(MakeFolder(path_)) << path_;
  }
  for (int i = 0; i < kTempVariableCount; ++i) {
    const char* value = std::getenv(kTempVariables[i]);
    had_[i] = value != nullptr;
    if (value) saved_[i] = value;
#ifdef _WIN32
    SetEnvironmentVariableA(kTempVariables[i], path_.c_str());
    _putenv_s(kTempVariables[i], path_.c_str());
#else
    setenv(kTempVariables[i], path_.c_str(), 1);
#endif
  }
}

ScopedTempDir::~ScopedTempDir() {
  for (int i = 0; i < kTempVariableCount; ++i) {
#ifdef _WIN32
    SetEnvironmentVariableA(kTempVariables[i], had_[i] ? saved_[i].c_str() : nullptr);
    _putenv_s(kTempVariables[i], had_[i] ? saved_[i].c_str() : "");
#else
    if (had_[i])
      setenv(kTempVariables[i], saved_[i].c_str(), 1);
    else
      unsetenv(kTempVariables[i]);
#endif
  }
}

std::vector<std::string> ScopedTempDir::PixelFiles() const {
  std::vector<std::string> found;
  for (const std::string& name : ListFolder(Path()))
    if (name.compare(0, 8, "KVTCLASS") == 0) found.push_back(name);
#ifdef __linux__
  // The engine unlinks its pixel files as soon as they exist; one that is
  // still held shows among this process's open files.
  const std::string prefix = Path() + "/KVTCLASS";
  for (const std::string& fd : ListFolder("/proc/self/fd")) {
    char target[4096];
    const ssize_t length = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    const std::string link(target, static_cast<size_t>(length));
    if (link.compare(0, prefix.size(), prefix) == 0)
      found.push_back(link.substr(Path().size() + 1));
  }
#endif
  return found;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  ScopedFile file(std::fopen(path.c_str(), "rb"));
  if (!file) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.Get())) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  return bytes;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  ScopedFile file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.Get()) != bytes.size())
    return false;
  return file.Close();
}

bool PathExists(const std::string& path) {
#ifdef _WIN32
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
#endif
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
#ifdef _WIN32
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
#else
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
#endif
  return names;
}

bool MakeFolder(const std::string& path) {
#ifdef _WIN32
  return CreateDirectoryA(path.c_str(), nullptr) != 0;
#else
  return mkdir(path.c_str(), 0755) == 0;
#endif
}

bool RemoveFolder(const std::string& path) {
#ifdef _WIN32
  return RemoveDirectoryA(path.c_str()) != 0;
#else
  return rmdir(path.c_str()) == 0;
#endif
}

std::string EngineTest::Write(const Bytes& bytes, const std::string& name) {
  const std::string path = folder_.File(name);
  EXPECT_TRUE(WriteFileBytes(path, bytes)) << path;
  return path;
}

#ifdef _WIN32
bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#endif

#ifndef _WIN32
bool HaveCommand(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}
#endif

#ifndef _WIN32
namespace {

// One header token of a PNM file: blanks and comments before it are skipped.
std::string PnmToken(FILE* file) {
  std::string token;
  int c = std::fgetc(file);
  for (;;) {
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = std::fgetc(file);
    if (c != '#') break;
    while (c != '\n' && c != EOF) c = std::fgetc(file);
  }
  while (c != EOF && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
    token += static_cast<char>(c);
    c = std::fgetc(file);
  }
  return token;  // the one blank after it is consumed
}

}  // namespace

PnmImage ReadPnm(const std::string& path) {
  PnmImage image;
  ScopedFile file(std::fopen(path.c_str(), "rb"));
  if (!file) return image;
  const std::string magic = PnmToken(file.Get());
  int width = 0, height = 0, channels = 0, maxValue = 0;
  if (magic == "P5" || magic == "P6") {
    width = std::atoi(PnmToken(file.Get()).c_str());
    height = std::atoi(PnmToken(file.Get()).c_str());
    maxValue = std::atoi(PnmToken(file.Get()).c_str());
    channels = magic == "P6" ? 3 : 1;
  } else if (magic == "P7") {
    for (std::string key = PnmToken(file.Get()); key != "ENDHDR" && !key.empty();
         key = PnmToken(file.Get())) {
      const int value = std::atoi(PnmToken(file.Get()).c_str());  // TUPLTYPE's gives 0
      if (key == "WIDTH") width = value;
      if (key == "HEIGHT") height = value;
      if (key == "DEPTH") channels = value;
      if (key == "MAXVAL") maxValue = value;
    }
  }
  if (width < 1 || height < 1 || channels < 1 || maxValue < 1 || maxValue > 65535) return image;
  const size_t count = size_t{static_cast<size_t>(width)} * height * channels;
  const size_t sampleBytes = maxValue > 255 ? 2 : 1;
  Bytes raw(count * sampleBytes);
  if (std::fread(raw.data(), 1, raw.size(), file.Get()) != raw.size()) return image;
  image.samples.resize(count);
  for (size_t i = 0; i < count; ++i)
    image.samples[i] =
        sampleBytes == 2 ? static_cast<uint16_t>(raw[2 * i] << 8 | raw[2 * i + 1]) : raw[i];
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.maxValue = maxValue;
  return image;
}

void RunTool(const std::string& command) { ASSERT_EQ(0, std::system(command.c_str())) << command; }
#endif

Bytes PixelBytes(const DecodedImage& image) {
  return Bytes(image.Pixels(), image.Pixels() + size_t{image.Store().Size()});
}

RawImage MakePattern(int width, int height, int components) {
  RawImage image;
  image.width = width;
  image.height = height;
  image.components = components;
  image.samples.resize(static_cast<size_t>(width) * height * components);
  uint8_t* p = image.samples.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        int v = (x * (3 + c) + y * (5 - c) + ((x / 7 + y / 5) % 3) * 40) & 0xFF;
        *p++ = static_cast<uint8_t>(v);
      }
    }
  }
  return image;
}

bool WriteJpeg(const std::string& path, const RawImage& image, JpegOptions options) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  jpeg_compress_struct info;
  ErrorJump errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JumpOnError;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    std::fclose(file);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = image.components;
  info.in_color_space = image.components == 1   ? JCS_GRAYSCALE
                        : image.components == 4 ? JCS_CMYK
                                                : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, options.quality, TRUE);
  if (image.components == 4 && options.ycck) jpeg_set_colorspace(&info, JCS_YCCK);
  info.write_Adobe_marker = info.write_Adobe_marker && options.adobeMarker ? TRUE : FALSE;
  info.optimize_coding = options.optimizeCoding ? TRUE : FALSE;
  if (options.fullChroma) info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
  if (options.progressive) jpeg_simple_progression(&info);
  info.arith_code = options.arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  if (!options.exif.empty())
    jpeg_write_marker(&info, JPEG_APP0 + 1, options.exif.data(),
                      static_cast<unsigned int>(options.exif.size()));
  if (!options.iccProfile.empty())
    jpeg_write_icc_profile(&info, options.iccProfile.data(),
                           static_cast<unsigned int>(options.iccProfile.size()));
  const size_t stride = static_cast<size_t>(image.width) * image.components;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(image.samples.data()) + info.next_scanline * stride;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(file) == 0;
}

namespace {

// libjpeg's calls behind the jump keep only trivially destructible locals:
// the picture's rows live in the caller's image.
bool DecodeJpeg(FILE* file, RawImage* image) {
  jpeg_decompress_struct info;
  ErrorJump errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JumpOnError;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  image->width = static_cast<int>(info.output_width);
  image->height = static_cast<int>(info.output_height);
  image->components = info.output_components;
  const size_t stride = static_cast<size_t>(image->width) * image->components;
  image->samples.resize(stride * image->height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image->samples.data() + info.output_scanline * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

RawImage ReadJpeg(const std::string& path) {
  RawImage image;
  ScopedFile file(std::fopen(path.c_str(), "rb"));
  if (!file || !DecodeJpeg(file.Get(), &image)) {
    image = RawImage();
    image.components = 0;
  }
  return image;
}

uint64_t Fingerprint(const Bytes& bytes) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3u;
  return hash;
}

size_t FrameHeaderOffset(const Bytes& jpeg) {
  for (size_t i = 2; i + 3 < jpeg.size();) {
    if (jpeg[i] != 0xFF) return 0;
    const uint8_t marker = jpeg[i + 1];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return i;
    i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
  }
  return 0;
}

Bytes JpegHeadersDeclaring(int width, int height, JpegOptions options) {
  TempFolder folder;
  const std::string path = folder.File("small.jpg");
  if (!WriteJpeg(path, MakePattern(16, 16, 3), options)) return {};
  Bytes jpeg = ReadFileBytes(path);
  const size_t frame = FrameHeaderOffset(jpeg);
  if (frame == 0) return {};
  jpeg[frame + 5] = static_cast<uint8_t>(height >> 8);
  jpeg[frame + 6] = static_cast<uint8_t>(height);
  jpeg[frame + 7] = static_cast<uint8_t>(width >> 8);
  jpeg[frame + 8] = static_cast<uint8_t>(width);
  for (size_t i = frame; i + 3 < jpeg.size();) {
    const size_t length = jpeg[i + 2] << 8 | jpeg[i + 3];
    if (jpeg[i + 1] == 0xDA) {
      jpeg.resize(i + 2 + length);
      jpeg.push_back(0xFF);
      jpeg.push_back(0xD9);
      return jpeg;
    }
    i += 2 + length;
  }
  return {};
}

namespace {

// A little-endian TIFF file of one directory, whose entries each hold one
// SHORT or LONG, followed by `data`. A StripOffsets entry whose value is 0
// is pointed at the data.
struct TiffEntry {
  uint16_t tag;
  uint16_t type;  // 3 SHORT, 4 LONG
  uint32_t value;
};

Bytes LittleEndianTiff(std::vector<TiffEntry> entries, const Bytes& data) {
  constexpr uint16_t kStripOffsets = 273;
  const uint32_t dataOffset = static_cast<uint32_t>(8 + 2 + entries.size() * 12 + 4);
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put = [&b](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(static_cast<uint32_t>(entries.size()), 2);
  for (TiffEntry& e : entries) {
    if (e.tag == kStripOffsets && e.value == 0) e.value = dataOffset;
    put(e.tag, 2);
    put(e.type, 2);
    put(1, 4);
    put(e.value, 4);
  }
  put(0, 4);  // no next directory
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

}  // namespace

Bytes BlankFaxPage(uint32_t width, uint32_t height) {
  // Group 4 codes each row against the one above; a blank row above a
  // blank row is a single vertical-mode code, the bit 1. The strip ends
  // with EOFB, two end-of-line codes (000000000001 twice).
  Bytes strip;
  uint32_t bits = 0;
  auto putBit = [&](bool one) {
    if (bits % 8 == 0) strip.push_back(0);
    if (one) strip.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
    ++bits;
  };
  for (uint32_t row = 0; row < height; ++row) putBit(true);
  for (int code = 0; code < 2; ++code)
    for (int i = 0; i < 12; ++i) putBit(i == 11);
  return LittleEndianTiff({{256, 4, width},
                           {257, 4, height},
                           {258, 3, 1},       // BitsPerSample
                           {259, 3, 4},       // Compression: CCITT Group 4
                           {262, 3, 0},       // Photometric: min-is-white
                           {273, 4, 0},       // StripOffsets
                           {278, 4, height},  // RowsPerStrip
                           {279, 4, static_cast<uint32_t>(strip.size())}},
                          strip);
}

Bytes TiffWithItsStripCut(uint32_t width, uint32_t height, uint32_t present) {
  Bytes strip(present);
  for (uint32_t i = 0; i < present; ++i) strip[i] = static_cast<uint8_t>(i * 7);
  return LittleEndianTiff({{256, 4, width},
                           {257, 4, height},
                           {258, 3, 8},       // BitsPerSample
                           {259, 3, 1},       // Compression: none
                           {262, 3, 1},       // Photometric: min-is-black
                           {273, 4, 0},       // StripOffsets
                           {277, 3, 1},       // SamplesPerPixel
                           {278, 4, height},  // RowsPerStrip
                           {279, 4, width * height}},
                          strip);
}

Bytes ExifWithOrientation(int orientation, bool bigEndian, bool exifPrefix) {
  Bytes b;
  if (exifPrefix) b = {'E', 'x', 'i', 'f', 0, 0};
  auto put16 = [&](unsigned v) {
    if (bigEndian) {
      b.push_back(static_cast<uint8_t>(v >> 8));
      b.push_back(static_cast<uint8_t>(v));
    } else {
      b.push_back(static_cast<uint8_t>(v));
      b.push_back(static_cast<uint8_t>(v >> 8));
    }
  };
  auto put32 = [&](uint32_t v) {
    if (bigEndian) {
      put16(v >> 16);
      put16(v & 0xFFFF);
    } else {
      put16(v & 0xFFFF);
      put16(v >> 16);
    }
  };
  b.push_back(bigEndian ? 'M' : 'I');
  b.push_back(bigEndian ? 'M' : 'I');
  put16(42);
  put32(8);       // the directory follows the header
  put16(1);       // one entry
  put16(0x0112);  // Orientation
  put16(3);       // SHORT
  put32(1);
  put16(static_cast<unsigned>(orientation));
  put16(0);
  put32(0);  // no next directory
  return b;
}

namespace {

struct ProfileClose {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ScopedProfile = std::unique_ptr<void, ProfileClose>;

struct CurveFree {
  void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};

}  // namespace

Bytes SaveProfile(void* profile) {
  ScopedProfile owner(profile);
  cmsUInt32Number size = 0;
  if (!profile || !cmsSaveProfileToMem(profile, nullptr, &size)) return {};
  Bytes bytes(size);
  if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) return {};
  return bytes;
}

Bytes SrgbProfile() { return SaveProfile(cmsCreate_sRGBProfile()); }

Bytes AdobeRgbProfile() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  std::unique_ptr<cmsToneCurve, CurveFree> gamma(cmsBuildGamma(nullptr, 563.0 / 256.0));
  cmsToneCurve* curves[3] = {gamma.get(), gamma.get(), gamma.get()};
  return SaveProfile(cmsCreateRGBProfile(&white, &primaries, curves));
}

Bytes GreyProfile(double gamma) {
  std::unique_ptr<cmsToneCurve, CurveFree> curve(cmsBuildGamma(nullptr, gamma));
  return SaveProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve.get()));
}

IccBytes& IccBytes::U8(uint32_t value) {
  bytes_.push_back(static_cast<uint8_t>(value));
  return *this;
}

IccBytes& IccBytes::U16(uint32_t value) { return U8(value >> 8).U8(value); }

IccBytes& IccBytes::U32(uint32_t value) { return U16(value >> 16).U16(value); }

IccBytes& IccBytes::Float(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return U32(bits);
}

IccBytes& IccBytes::Signature(const char* name) {
  bytes_.insert(bytes_.end(), name, name + 4);
  return *this;
}

IccBytes& IccBytes::Append(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

void IccBytes::PutU32(size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

Bytes IccProfile(const char* deviceClass, const char* colourSpace,
                 const std::vector<std::pair<const char*, Bytes>>& tags) {
  IccBytes p;
  p.U32(0).U32(0).U32(0x04300000).Signature(deviceClass).Signature(colourSpace).Signature("XYZ ");
  while (p.Size() < 36) p.U8(0);
  p.Signature("acsp");
  while (p.Size() < 68) p.U8(0);
  p.U32(0xF6D6).U32(0x10000).U32(0xD32D);  // D50, s15Fixed16
  while (p.Size() < 128) p.U8(0);
  p.U32(static_cast<uint32_t>(tags.size()));
  size_t offset = p.Size() + 12 * tags.size();
  for (const auto& tag : tags) {
    p.Signature(tag.first)
        .U32(static_cast<uint32_t>(offset))
        .U32(static_cast<uint32_t>(tag.second.size()));
    offset += (tag.second.size() + 3) & ~size_t{3};
  }
  for (const auto& tag : tags) {
    p.Append(tag.second);
    while (p.Size() % 4) p.U8(0);
  }
  p.PutU32(0, static_cast<uint32_t>(p.Size()));
  return p.Get();
}

Bytes MatrixElement(int inputs, int outputs, const std::vector<float>& weights,
                    const std::vector<float>& offsets) {
  IccBytes e;
  e.Signature("matf").U32(0).U16(inputs).U16(outputs);
  for (float w : weights) e.Float(w);
  for (float o : offsets) e.Float(o);
  return e.Get();
}

Bytes MatrixChainProfile(int stages, bool cmyk) {
  // Inks take their share of D50 white away; the shared matrix is the
  // identity, so a short chain is a usable profile.
  const Bytes inks = MatrixElement(4, 3, std::vector<float>(12, -0.24f), {0.9642f, 1.0f, 0.8249f});
  const Bytes shared = MatrixElement(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0});
  IccBytes tag;
  tag.Signature("mpet").U32(0).U16(cmyk ? 4 : 3).U16(3).U32(static_cast<uint32_t>(stages));
  const uint32_t first = static_cast<uint32_t>(16 + 8 * static_cast<size_t>(stages));
  const uint32_t repeated = cmyk ? first + static_cast<uint32_t>(inks.size()) : first;
  for (int i = 0; i < stages; ++i) {
    const bool inkStage = cmyk && i == 0;
    tag.U32(inkStage ? first : repeated)
        .U32(static_cast<uint32_t>(inkStage ? inks.size() : shared.size()));
  }
  if (cmyk) tag.Append(inks);
  tag.Append(shared);
  return IccProfile(cmyk ? "prtr" : "mntr", cmyk ? "CMYK" : "RGB ", {{"D2B0", tag.Get()}});
}

bool ExtendFile(const std::string& path, int64_t size) {
#ifdef _WIN32
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER end;
  end.QuadPart = size;
  const bool ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  return ok;
#else
  return truncate(path.c_str(), static_cast<off_t>(size)) == 0;
#endif
}

Bytes WithPngChunkAtTheEnd(Bytes png, const char* type) {
  auto find = [&png](const char* name) {
    for (size_t i = 12; i + 8 <= png.size();
         i += 12 + (size_t{png[i - 4]} << 24 | png[i - 3] << 16 | png[i - 2] << 8 | png[i - 1]))
      if (std::memcmp(&png[i], name, 4) == 0) return i - 4;
    return size_t{0};
  };
  const size_t at = find(type);
  if (at == 0) return Bytes();
  const size_t length =
      12 + (size_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]);
  const Bytes chunk(png.begin() + at, png.begin() + at + length);
  png.erase(png.begin() + at, png.begin() + at + length);
  png.insert(png.begin() + find("IEND"), chunk.begin(), chunk.end());
  return png;
}

}  // namespace test
}  // namespace dropshrink
