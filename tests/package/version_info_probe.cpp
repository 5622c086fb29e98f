// version_info_probe PROGRAM: prints the version resource of PROGRAM as
// Explorer reads it, one "Name=Value" line each: the fixed file and product
// versions, then the US English strings. Exits 1 when PROGRAM has none.
// For tests/package/package_test.sh.
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

const char* const kStrings[] = {"ProductName",    "ProductVersion",  "FileVersion",
                                "FileDescription", "LegalCopyright", "OriginalFilename",
                                "InternalName"};

void PrintPacked(const char* name, DWORD high, DWORD low) {
  std::printf("%s=%u.%u.%u.%u\n", name, unsigned{HIWORD(high)}, unsigned{LOWORD(high)},
              unsigned{HIWORD(low)}, unsigned{LOWORD(low)});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: version_info_probe PROGRAM\n");
    return 2;
  }
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
  if (size == 0) {
    std::fprintf(stderr, "%s: no version resource\n", argv[1]);
    return 1;
  }
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(argv[1], 0, size, block.data())) return 1;

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
    PrintPacked("FixedFileVersion", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    PrintPacked("FixedProductVersion", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  }
  for (const char* name : kStrings) {
    char path[96];
    std::snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
    char* value = nullptr;
    if (VerQueryValueA(block.data(), path, reinterpret_cast<void**>(&value), &length) && value)
      std::printf("%s=%s\n", name, value);
  }
  return 0;
}
