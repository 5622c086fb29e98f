#include "app/drop_target.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/offered_files_support.h"
#include "convert/io/source_file.h"

namespace dropshrink {
namespace {

using test::Ansi;
using test::OfferedFiles;
using test::OfferedItem;
using test::TestDataObject;

constexpr DWORD copy = DROPEFFECT_COPY;
constexpr DWORD move = DROPEFFECT_MOVE;
constexpr DWORD link = DROPEFFECT_LINK;
constexpr DWORD none = DROPEFFECT_NONE;

TEST(DropEffectFor, FollowsTheKeysAndTheSourcesAllowedEffects) {
  struct Row {
    const char* label;
    DWORD keys;
    DWORD allowed;
    DWORD expected;
  };
  const Row rows[] = {
      {"no key, all allowed", 0, copy | move | link, copy},
      {"no key, move and link", 0, move | link, move},
      {"no key, link only", 0, link, link},
      {"no key, nothing allowed", 0, none, none},
      {"no key, mouse buttons held", MK_LBUTTON | MK_RBUTTON, move, move},
      {"Ctrl, copy allowed", MK_CONTROL, copy | move, copy},
      {"Ctrl, copy not allowed", MK_CONTROL, move | link, none},
      {"Shift, move allowed", MK_SHIFT, copy | move, move},
      {"Shift, move not allowed", MK_SHIFT, copy | link, none},
      {"Ctrl and Shift, all allowed", MK_CONTROL | MK_SHIFT, copy | move | link, none},
      {"Alt is not a modifier here", MK_ALT, copy | link, copy},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DropEffectFor(row.keys, row.allowed), row.expected) << row.label;
  }
}

// A drop object that records what it delivers, busy while `busy` says so;
// a fresh one for each row of a table.
class RecordingTarget {
 public:
  RecordingTarget()
      : target(new DropTarget(
            [this](DroppedFiles drop) {
              if (!taking) {
                return false;
              }
              if (drop.items) {
                items.push_back(std::move(drop.items));
              } else {
                texts.push_back(std::move(drop.dropText));
              }
              return true;
            },
            [this] { return busy; })) {}
  ~RecordingTarget() { target->Release(); }
  RecordingTarget(const RecordingTarget&) = delete;
  RecordingTarget& operator=(const RecordingTarget&) = delete;

  // Enter, move over and drop, as OLE calls a target; the effects are
  // what it reported at each step.
  struct Outcome {
    DWORD enter;
    DWORD over;
    DWORD drop;
    HRESULT answer;
  };
  Outcome DragAndDrop(IDataObject* data, DWORD keys, DWORD allowed) {
    Outcome outcome;
    DWORD effect = allowed;
    target->DragEnter(data, keys, POINTL{10, 10}, &effect);
    outcome.enter = effect;
    effect = allowed;
    target->DragOver(keys, POINTL{12, 12}, &effect);
    outcome.over = effect;
    effect = allowed;
    outcome.answer = target->Drop(data, keys, POINTL{12, 12}, &effect);
    outcome.drop = effect;
    return outcome;
  }

  DropTarget* target;
  std::vector<std::string> texts;
  std::vector<std::shared_ptr<HeldItems>> items;
  bool busy = false;
  // What the window answers when a drop is handed to it.
  bool taking = true;
};
using Outcome = RecordingTarget::Outcome;

TEST(DropTargetTest, JoinsTheDroppedNamesIntoDropText) {
  struct Row {
    const char* label;
    std::vector<std::string> names;
    bool wide;
    std::string expected;
  };
  const std::string chinese1 = Ansi("D:\\照片\\猫.png");
  const std::string chinese2 = Ansi("D:\\照片\\表格.bmp");
  const Row rows[] = {
      {"one path, alone and without separator", {"C:\\pics\\cat.png"}, false, "C:\\pics\\cat.png"},
      {"several paths, each followed by CR LF",
       {"C:\\pics\\a.png", "C:\\pics\\b.jpg", "C:\\pics"},
       false,
       "C:\\pics\\a.png\r\nC:\\pics\\b.jpg\r\nC:\\pics\r\n"},
      {"Chinese names in the ANSI code page, byte for byte",
       {chinese1, chinese2},
       false,
       chinese1 + "\r\n" + chinese2 + "\r\n"},
      // 表 is 0xB1 0xED, 格 0xB8 0xF1: nothing in them may be cut.
      {"one Chinese name", {chinese2}, false, chinese2},
  };
  for (const Row& row : rows) {
    RecordingTarget t;
    TestDataObject files = TestDataObject::FileList(row.names, row.wide);
    Outcome outcome = t.DragAndDrop(&files, 0, copy | move);
    ASSERT_EQ(t.texts.size(), 1u) << row.label;
    EXPECT_EQ(t.texts[0], row.expected) << row.label;
    EXPECT_EQ(outcome.drop, copy) << row.label;
  }
}

TEST(DropTargetTest, NamesGivenInUtf16ArriveInTheAnsiCodePage) {
  struct Row {
    const char* label;
    std::vector<std::string> names;  // in UTF-8
  };
  const Row rows[] = {
      {"Chinese", {"D:\\照片\\猫.png", "E:\\新建文件夹"}},
      {"Latin, Hangul and an emoji", {"D:\\Förster.jpg", "D:\\사진.jpg", "D:\\📷photo.jpg"}},
  };
  for (const Row& row : rows) {
    std::string expected;
    bool representable = true;
    for (const std::string& name : row.names) {
      representable = representable && test::InAnsiCodePage(name.c_str());
      expected += Ansi(name.c_str()) + "\r\n";
    }
    if (!representable) {
      std::printf("[ SKIPPED  ] %s: code page %u cannot hold these names\n", row.label, GetACP());
      continue;
    }
    RecordingTarget t;
    TestDataObject files = TestDataObject::FileList(row.names, true);
    t.DragAndDrop(&files, 0, copy);
    ASSERT_EQ(t.texts.size(), 1u) << row.label;
    EXPECT_EQ(t.texts[0], expected) << row.label;
  }
}

TEST(DropTargetTest, RefusesEverythingButFileLists) {
  struct Row {
    const char* label;
    TestDataObject data;
  };
  Row rows[] = {
      {"dragged text", TestDataObject::Text("C:\\pics\\cat.png")},
      {"a URL",
       TestDataObject(static_cast<CLIPFORMAT>(RegisterClipboardFormatA("UniformResourceLocator")),
                      {'h', 't', 't', 'p', ':', '/', '/', 'x', 0})},
      {"an HTML fragment",
       TestDataObject(static_cast<CLIPFORMAT>(RegisterClipboardFormatA("HTML Format")),
                      {'<', 'b', '>', 0})},
  };
  for (Row& row : rows) {
    RecordingTarget t;
    Outcome outcome = t.DragAndDrop(&row.data, 0, copy | move | link);
    EXPECT_EQ(outcome.enter, none) << row.label;
    EXPECT_EQ(outcome.over, none) << row.label;
    EXPECT_EQ(outcome.drop, none) << row.label;
    EXPECT_EQ(outcome.answer, S_OK) << row.label;
    EXPECT_TRUE(t.texts.empty()) << row.label;
    EXPECT_EQ(row.data.getDataCalls, 0) << row.label << ": data read although refused";
  }
}

// The keys decide the effect shown while the drag moves and at the drop,
// except that a drop never reports a move: the source would delete files
// of which the program only made copies. A source that allows nothing but
// a move keeps its files and the drop is not taken.
TEST(DropTargetTest, ReportsTheEffectOfTheKeysAndNeverAMove) {
  struct Row {
    const char* label;
    DWORD keys;
    DWORD allowed;
    DWORD shown;
    DWORD dropped;
  };
  const Row rows[] = {
      {"no key", 0, copy | move, copy, copy},
      {"Shift, copy allowed too", MK_SHIFT, copy | move, move, copy},
      {"Shift, link allowed too", MK_SHIFT, link | move, move, link},
      {"Shift, only a move allowed", MK_SHIFT, move, move, none},
      {"no key, only a move allowed", 0, move, move, none},
      {"Ctrl without copy", MK_CONTROL, move, none, none},
      {"Ctrl and Shift", MK_CONTROL | MK_SHIFT, copy | move | link, none, none},
  };
  for (const Row& row : rows) {
    RecordingTarget t;
    TestDataObject files = TestDataObject::FileList({"C:\\cat.png"});
    Outcome outcome = t.DragAndDrop(&files, row.keys, row.allowed);
    EXPECT_EQ(outcome.enter, row.shown) << row.label;
    EXPECT_EQ(outcome.over, row.shown) << row.label;
    EXPECT_EQ(outcome.drop, row.dropped) << row.label;
    EXPECT_EQ(outcome.answer, S_OK) << row.label;
    EXPECT_EQ(t.texts.size(), row.dropped == none ? 0u : 1u) << row.label;
  }
}

TEST(DropTargetTest, KeysAtTheDropDecideAgain) {
  RecordingTarget t;
  TestDataObject files = TestDataObject::FileList({"C:\\cat.png"});
  DWORD effect = copy;
  t.target->DragEnter(&files, 0, POINTL{}, &effect);
  EXPECT_EQ(effect, copy);
  effect = copy;
  t.target->Drop(&files, MK_CONTROL | MK_SHIFT, POINTL{}, &effect);
  EXPECT_EQ(effect, none);
  EXPECT_TRUE(t.texts.empty());
}

// A drop that was taken answers S_OK with its effect; one the window could
// not take after all answers S_OK with effect none, so the source keeps
// what it offered and does not count the drop as done.
TEST(DropTargetTest, AnswersSOkWithTheEffectOfWhatWasTaken) {
  for (bool windowTakes : {true, false}) {
    RecordingTarget t;
    t.taking = windowTakes;
    TestDataObject files = TestDataObject::FileList({"C:\\cat.png"});
    Outcome outcome = t.DragAndDrop(&files, 0, copy);
    EXPECT_EQ(outcome.answer, S_OK) << windowTakes;
    EXPECT_EQ(outcome.drop, windowTakes ? copy : none);
  }
}

TEST(DropTargetTest, LeavingForgetsTheDrag) {
  RecordingTarget t;
  TestDataObject files = TestDataObject::FileList({"C:\\cat.png"});
  DWORD effect = copy;
  t.target->DragEnter(&files, 0, POINTL{}, &effect);
  t.target->DragLeave();
  effect = copy;
  t.target->DragOver(0, POINTL{}, &effect);
  EXPECT_EQ(effect, none);
}

TEST(DropTargetTest, AnEmptyFileListRaisesNothing) {
  // An empty dropText would be taken for the root folder of the drive.
  RecordingTarget t;
  TestDataObject files = TestDataObject::FileList({});
  Outcome outcome = t.DragAndDrop(&files, 0, copy);
  EXPECT_TRUE(t.texts.empty());
  EXPECT_EQ(outcome.answer, S_OK);
  EXPECT_EQ(outcome.drop, none);
}

TEST(DropTargetTest, RefusesDragsAndDropsWhileBusy) {
  RecordingTarget t;
  t.busy = true;
  TestDataObject files = TestDataObject::FileList({"C:\\first.png"});
  Outcome outcome = t.DragAndDrop(&files, 0, copy | move);
  EXPECT_EQ(outcome.enter, none);
  EXPECT_EQ(outcome.over, none);
  EXPECT_EQ(outcome.drop, none);
  EXPECT_EQ(outcome.answer, S_OK);
  EXPECT_TRUE(t.texts.empty()) << "a drop was delivered while busy";

  // Once the earlier drop has ended, drops are taken again.
  t.busy = false;
  TestDataObject next = TestDataObject::FileList({"C:\\next.png"});
  t.DragAndDrop(&next, 0, copy);
  ASSERT_EQ(t.texts.size(), 1u);
  EXPECT_EQ(t.texts[0], "C:\\next.png");
}

std::vector<unsigned char> Bytes(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

// As the engine reads a source: a held item bars no open that shares
// deletion.
std::vector<unsigned char> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  ReadWholeFile(path, &bytes);
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

OfferedItem Item(const wchar_t* name, const std::string& text) {
  OfferedItem item;
  item.name = name;
  item.bytes = Bytes(text);
  return item;
}

OfferedItem Folder(const wchar_t* name) {
  OfferedItem item;
  item.name = name;
  item.folder = true;
  item.sizeKnown = false;
  return item;
}

// Files offered by their contents alone are taken as files: each item the
// drop converts is read into a temporary file of its own, under its own
// name, as a drop of the files themselves would give them; folders are
// passed over as a drop of several items passes over them, and a lone
// folder gives the files directly inside it.
TEST(DropTargetTest, TakesFilesOfferedByTheirContents) {
  OfferedItem streamed = Item(L"b.png", "second");
  streamed.asStream = true;
  OfferedItem untold = Item(L"c.bmp", "third");
  untold.sizeKnown = false;
  OfferedItem huge = Item(L"huge.jpg", "claims 5 GB");
  huge.claimedSize = uint64_t{5} << 30;
  struct Row {
    const char* label;
    std::vector<OfferedItem> offered;
    // Index in `offered` and name of each item taken, in order.
    std::vector<std::pair<size_t, std::string>> taken;
  };
  const Row rows[] = {
      {"in global memory", {Item(L"a.jpg", "first")}, {{0, "a.jpg"}}},
      {"as a stream, and a size not told",
       {Item(L"a.jpg", "first"), streamed, untold},
       {{0, "a.jpg"}, {1, "b.png"}, {2, "c.bmp"}}},
      {"a folder among the items, and what it holds",
       {Item(L"a.jpg", "first"), Folder(L"album"), Item(L"album\\b.jpg", "inside")},
       {{0, "a.jpg"}}},
      {"a lone folder: the files directly inside it",
       {Folder(L"album"), Item(L"album\\a.jpg", "first"), Folder(L"album\\old"),
        Item(L"album\\old\\b.jpg", "deeper"), Item(L"album/c.jpg", "third")},
       {{1, "a.jpg"}, {4, "c.jpg"}}},
      {"an item that claims more than 4 GB", {huge, Item(L"a.jpg", "first")}, {{1, "a.jpg"}}},
      {"names a file may not hold",
       {Item(L"a:b?.jpg", "first"), Item(L"..", "second"), Item(L"tab\there.jpg", "third")},
       {{0, "a_b_.jpg"}, {1, "item.."}, {2, "tab_here.jpg"}}},
  };
  for (const Row& row : rows) {
    RecordingTarget t;
    OfferedFiles* data = new OfferedFiles(row.offered);
    Outcome outcome = t.DragAndDrop(data, 0, copy | move);
    EXPECT_EQ(outcome.answer, S_OK) << row.label;
    EXPECT_EQ(outcome.enter, copy) << row.label;
    EXPECT_EQ(outcome.drop, copy) << row.label;
    EXPECT_TRUE(t.texts.empty()) << row.label;
    ASSERT_EQ(t.items.size(), 1u) << row.label;
    const std::vector<BatchSource>& sources = t.items[0]->Sources();
    ASSERT_EQ(sources.size(), row.taken.size()) << row.label;
    std::vector<std::string> held;
    for (size_t i = 0; i < sources.size(); ++i) {
      const OfferedItem& item = row.offered[row.taken[i].first];
      EXPECT_EQ(sources[i].name, row.taken[i].second) << row.label;
      EXPECT_EQ(ReadAll(sources[i].path), item.bytes) << row.label << ": " << sources[i].name;
      held.push_back(sources[i].path);
    }
    for (size_t i = 0; i < row.offered.size(); ++i) {
      const bool wanted = std::any_of(row.taken.begin(), row.taken.end(),
                                      [i](const std::pair<size_t, std::string>& t) { return t.first == i; });
      EXPECT_EQ(data->ContentsRead(i), wanted ? 1 : 0) << row.label << ": item " << i;
    }
    data->Release();
    // The temporary files go with the items.
    t.items.clear();
    for (const std::string& path : held) {
      EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << row.label << ": " << path;
    }
  }
}

TEST(DropTargetTest, AFileListWinsOverContentsAndNothingUsableIsRefused) {
  RecordingTarget t;
  OfferedFiles* both = new OfferedFiles({Item(L"a.jpg", "first")}, {L"C:\\pics\\a.jpg"});
  Outcome outcome = t.DragAndDrop(both, 0, copy);
  EXPECT_EQ(outcome.drop, copy);
  ASSERT_EQ(t.texts.size(), 1u);
  EXPECT_EQ(t.texts[0], "C:\\pics\\a.jpg");
  EXPECT_TRUE(t.items.empty());
  EXPECT_EQ(both->ContentsRead(0), 0);
  both->Release();

  OfferedFiles* folderOnly = new OfferedFiles({Folder(L"album"), Folder(L"album\\old")});
  outcome = t.DragAndDrop(folderOnly, 0, copy);
  EXPECT_EQ(outcome.answer, S_OK);
  EXPECT_EQ(outcome.drop, none);
  EXPECT_TRUE(t.items.empty());
  folderOnly->Release();
}

TEST(ItemFileName, TakesTheLastPartInTheAnsiCodePage) {
  struct Row {
    const char* label;
    const wchar_t* name;
    const char* expected;  // in UTF-8; null: the code page lacks it
  };
  const Row rows[] = {
      {"plain", L"cat.jpg", "cat.jpg"},
      {"inside folders", L"album\\2024/cat.jpg", "cat.jpg"},
      {"Chinese", L"\u7167\u7247.jpg", "照片.jpg"},
      {"an emoji", L"\U0001F4F7.jpg", "📷.jpg"},
      {"characters a name may not hold", L"a<b>|\"c\".jpg", "a_b___c_.jpg"},
      {"a lone surrogate", L"a\xD800.jpg", "a_.jpg"},
      {"nothing but dots", L"...", "item..."},
  };
  for (const Row& row : rows) {
    if (!test::InAnsiCodePage(row.expected)) {
      std::printf("[ SKIPPED  ] %s: code page %u cannot hold the name\n", row.label, GetACP());
      continue;
    }
    EXPECT_EQ(ItemFileName(row.name), Ansi(row.expected)) << row.label;
  }
  // A character the code page lacks becomes "_", never a look-alike.
  if (!test::InAnsiCodePage("📷")) {
    EXPECT_EQ(ItemFileName(L"\U0001F4F7.jpg"), "_.jpg");
  }
}

TEST(QueryDroppedFiles, ReadsLongNamesWhole) {
  const std::string longName =
      "C:\\" + std::string(250, 'a') + "\\" + std::string(200, 'b') + ".png";
  TestDataObject files = TestDataObject::FileList({"C:\\x.png", longName});
  FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium = {};
  ASSERT_EQ(files.GetData(&format, &medium), S_OK);
  std::vector<std::string> names = QueryDroppedFiles(static_cast<HDROP>(medium.hGlobal));
  ReleaseStgMedium(&medium);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "C:\\x.png");
  EXPECT_EQ(names[1], longName);
}

}  // namespace
}  // namespace dropshrink
