// A Win32 program that drags files with OLE, as Explorer does: on a press of
// the left button in its window it starts DoDragDrop, and when that returns
// it writes what the drop target answered into STATUS and ends.
//
//   win32_drag_source.exe STATUS --contents NAME=PATH...   files offered by
//       their contents alone (a descriptor and FILECONTENTS), each under
//       NAME, with the bytes of PATH; "NAME/" offers a folder
//   win32_drag_source.exe STATUS --file-list PATH...       a file list
//
// STATUS gets "shown" once the window is up, then "result 0xHHHHHHHH effect
// N" with DoDragDrop's answer and the effect it reported.
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/offered_files_support.h"

namespace {

using dropshrink::test::DropWhereReleased;
using dropshrink::test::OfferedFiles;
using dropshrink::test::OfferedItem;

std::wstring statusPath;
IDataObject* offered = nullptr;

void WriteStatus(const char* text) {
  FILE* file = _wfopen(statusPath.c_str(), L"ab");
  if (file) {
    std::fputs(text, file);
    std::fputs("\n", file);
    std::fclose(file);
  }
}

std::vector<unsigned char> ReadFileBytes(const std::wstring& path) {
  std::vector<unsigned char> bytes;
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) {
    return bytes;
  }
  for (int c; (c = std::fgetc(file)) != EOF;) {
    bytes.push_back(static_cast<unsigned char>(c));
  }
  std::fclose(file);
  return bytes;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_LBUTTONDOWN && offered) {
    DropWhereReleased source;
    DWORD effect = DROPEFFECT_NONE;
    const HRESULT result =
        DoDragDrop(offered, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
    char line[64];
    std::snprintf(line, sizeof line, "result 0x%08lx effect %lu", static_cast<unsigned long>(result),
                  static_cast<unsigned long>(effect));
    WriteStatus(line);
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args || count < 4) {
    return 2;
  }
  statusPath = args[1];
  const std::wstring mode = args[2];
  OleInitialize(nullptr);
  if (mode == L"--contents") {
    std::vector<OfferedItem> items;
    for (int i = 3; i < count; ++i) {
      const std::wstring arg = args[i];
      OfferedItem item;
      if (!arg.empty() && arg.back() == L'/') {
        item.name = arg.substr(0, arg.size() - 1);
        item.folder = true;
        item.sizeKnown = false;
      } else {
        const size_t equals = arg.find(L'=');
        if (equals == std::wstring::npos) {
          return 2;
        }
        item.name = arg.substr(0, equals);
        item.bytes = ReadFileBytes(arg.substr(equals + 1));
        if (item.bytes.empty()) {
          return 2;
        }
      }
      items.push_back(item);
    }
    offered = new OfferedFiles(items);
  } else if (mode == L"--file-list") {
    std::vector<std::wstring> paths(args + 3, args + count);
    offered = new OfferedFiles({}, paths);
  } else {
    return 2;
  }
  LocalFree(args);

  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = L"Win32DragSource";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(WS_EX_TOPMOST, L"Win32DragSource", L"drag source",
                                WS_POPUP | WS_VISIBLE | WS_BORDER, 0, 0, 200, 150, nullptr,
                                nullptr, instance, nullptr);
  if (!window) {
    return 1;
  }
  WriteStatus("shown");
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  offered->Release();
  OleUninitialize();
  return 0;
}
