#include "batch/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "allocation_failure.h"
#include "batch/text_rules.h"
#include "batch_test_support.h"
#include "convert/convert.h"
#include "convert/io/paths.h"
#include "convert/io/source_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace dropshrink {
namespace {

// Names in the encoding of the code page in force: GBK under 936, UTF-8
// under the UTF-8 code page of the manifest and on POSIX.
const std::string kSuffix = PlatformTextRules().targetSuffix;
const std::string kSuffixBase = kSuffix.substr(0, kSuffix.size() - 4);
const std::string kCat = Native("猫");
const std::string kPictures = Native("图片");
// 乗: 0x81 0x5C in GBK, its second byte the backslash code.
const std::string kBackslashTrail = Native("乗");
#ifdef _WIN32
const std::string kHiddenName = "hidden.jpg";
const std::string kHiddenBase = "hidden";
#else
const std::string kHiddenName = ".hidden.jpg";
const std::string kHiddenBase = ".hidden";
#endif

const std::string kSep(1, kPathSeparator);
// The second and third targets of one base name, and the base of a file
// that carries such a name itself.
const std::string kNumbered2 = kSuffixBase + " (2).jpg";
const std::string kNumbered3 = kSuffixBase + " (3).jpg";
const std::string kNumbered2Base = kSuffixBase + " (2)";

struct Conversion {
  std::string source;
  std::string target;
  int32_t result;
  bool fromFolderScan;
};

// Records what a batch tells its observer, in the order of the sources, and
// checks what every observer may count on: each call on the thread that
// ran the batch, each conversion announced once before it is reported once,
// the count of ended conversions rising by one with each report.
class Recorder : public BatchObserver {
 public:
  void OnConverting(const BatchStep& step, const BatchSource& source) override {
    CheckStep(step, "OnConverting");
    EXPECT_EQ(step.completed, ended_) << "announcing #" << step.index;
    EXPECT_TRUE(progress_
                    .emplace(step.index, std::to_string(step.index) + "/" +
                                             std::to_string(step.total) + " " + source.path)
                    .second)
        << "#" << step.index << " announced twice";
  }
  void OnConverted(const BatchStep& step, const PlannedConversion& conversion, int32_t result,
                   const ConvertDetail&) override {
    CheckStep(step, "OnConverted");
    EXPECT_EQ(progress_.count(step.index), 1u) << "#" << step.index << " reported unannounced";
    EXPECT_EQ(step.completed, ++ended_) << "reporting #" << step.index;
    endOrder.push_back(step.index);
    EXPECT_TRUE(conversions_
                    .emplace(step.index, Conversion{conversion.source.path, conversion.target,
                                                    result, conversion.source.fromFolderScan})
                    .second)
        << "#" << step.index << " reported twice";
  }

  // "index/total source" of each announced conversion, in plan order.
  std::vector<std::string> Progress() const { return Values(progress_); }
  // Each reported conversion, in plan order.
  std::vector<Conversion> Conversions() const { return Values(conversions_); }
  // How often each source was converted.
  std::map<std::string, int> Counts() const {
    std::map<std::string, int> counts;
    for (const auto& c : conversions_) ++counts[c.second.source];
    return counts;
  }

  // The plan indexes in the order their conversions ended.
  std::vector<size_t> endOrder;

 private:
  void CheckStep(const BatchStep& step, const char* call) {
    EXPECT_EQ(std::this_thread::get_id(), thread_) << call << " #" << step.index;
    EXPECT_GE(step.index, 1u) << call;
    EXPECT_LE(step.index, step.total) << call;
    if (total_ == 0) total_ = step.total;
    EXPECT_EQ(step.total, total_) << call << " #" << step.index;
  }
  template <class T>
  static std::vector<T> Values(const std::map<size_t, T>& byIndex) {
    std::vector<T> values;
    for (const auto& entry : byIndex) values.push_back(entry.second);
    return values;
  }

  std::thread::id thread_ = std::this_thread::get_id();
  size_t total_ = 0;
  size_t ended_ = 0;
  std::map<size_t, std::string> progress_;
  std::map<size_t, Conversion> conversions_;
};

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.Path().empty());
    in_ = temp_.Path() + "in" + kSep;
    out_ = temp_.Path() + "out" + kSep;
    ASSERT_TRUE(MakeFolder(in_));
    ASSERT_TRUE(MakeFolder(out_));
    outputFolder = out_;
  }
  void TearDown() override { outputFolder.clear(); }

  // A folder inside in/ holding the given JPEG names; its path without the
  // trailing separator.
  std::string FolderOfJpegs(const std::string& name, const std::vector<std::string>& files) {
    const std::string folder = in_ + name;
    EXPECT_TRUE(MakeFolder(folder)) << folder;
    for (const std::string& file : files) EXPECT_TRUE(WriteJpeg(folder + kSep + file, 8, 8));
    return folder;
  }

  std::set<std::string> Targets(const std::vector<std::string>& bases) {
    std::set<std::string> names;
    for (const std::string& base : bases) names.insert(base + kSuffix);
    return names;
  }

  TempFolder temp_;
  std::string in_;
  std::string out_;
};

TEST_F(BatchTest, OneFile) {
  const std::string source = in_ + kCat + ".jpg";
  ASSERT_TRUE(WriteJpeg(source, 16, 8));
  CompressDropped(source);
  EXPECT_EQ(FileNames(out_), Targets({kCat}));
  EXPECT_EQ(DecodeShape(out_ + kCat + kSuffix).width, 16);
  EXPECT_EQ(FileNames(in_), (std::set<std::string>{kCat + ".jpg"}));
}

TEST_F(BatchTest, OneFolderConvertsEveryFileDirectlyInside) {
  // The dot in the folder's name must not make a target for the folder.
  const std::string folder = FolderOfJpegs(kPictures + ".2012", {kCat + ".jpg", "photo"});
  const std::string readOnly = folder + kSep + "ro.jpg";
  ASSERT_TRUE(WriteJpeg(readOnly, 8, 8));
  ASSERT_TRUE(SetReadOnly(readOnly, true));
  ASSERT_TRUE(WriteJpeg(folder + kSep + kHiddenName, 8, 8));
  ASSERT_TRUE(SetHidden(folder + kSep + kHiddenName));
  ASSERT_TRUE(WriteText(folder + kSep + "notes.txt", "not a picture\n"));
  ASSERT_TRUE(MakeFolder(folder + kSep + "sub"));
  ASSERT_TRUE(WriteJpeg(folder + kSep + "sub" + kSep + "inner.jpg", 8, 8));

  Recorder recorder;
  BatchOptions options;
  options.observer = &recorder;
  CompressDropped(folder, options);

  // "photo" has no dot: its whole name is its base.
  EXPECT_EQ(FileNames(out_), Targets({kCat, "photo", "ro", kHiddenBase}));
  // The folder is scanned, not converted: every conversion is of a file in
  // it, and the progress counts those alone.
  std::map<std::string, int> expected;
  for (const char* name : {"photo", "ro.jpg", "notes.txt"}) expected[folder + kSep + name] = 1;
  expected[folder + kSep + kCat + ".jpg"] = 1;
  expected[folder + kSep + kHiddenName] = 1;
  EXPECT_EQ(recorder.Counts(), expected);
  for (const Conversion& c : recorder.Conversions()) EXPECT_TRUE(c.fromFolderScan) << c.source;
  ASSERT_EQ(recorder.Progress().size(), 5u);
  EXPECT_EQ(recorder.Progress().back().substr(0, 4), "5/5 ");
  EXPECT_TRUE(SetReadOnly(readOnly, false));
}

TEST_F(BatchTest, SeveralItemsAreNeverScanned) {
  ASSERT_TRUE(WriteJpeg(in_ + "a.jpg", 8, 8));
  ASSERT_TRUE(WriteJpeg(in_ + kCat + ".jpg", 8, 8));
  const std::string folder = FolderOfJpegs(kPictures, {"c.jpg"});
  CompressDropped(in_ + "a.jpg\r\n" + folder + "\r\n" + in_ + kCat + ".jpg\r\n");
  EXPECT_EQ(FileNames(out_), Targets({"a", kCat}));
  // A CR LF makes it a drop of several, even with one piece before it.
  CompressDropped(folder + "\r\n");
  EXPECT_EQ(FileNames(out_), Targets({"a", kCat}));
}

TEST_F(BatchTest, EmptyPiecesBetweenSeparatorsAreItems) {
  ASSERT_TRUE(WriteJpeg(in_ + "a.jpg", 8, 8));
  ASSERT_TRUE(WriteJpeg(in_ + "b.jpg", 8, 8));
  Recorder recorder;
  BatchOptions options;
  options.observer = &recorder;
  CompressDropped(in_ + "a.jpg\r\n\r\n" + in_ + "b.jpg\r\n", options);
  EXPECT_EQ(FileNames(out_), Targets({"a", "b"}));
  EXPECT_EQ(recorder.Progress(),
            (std::vector<std::string>{"1/3 " + in_ + "a.jpg", "2/3 ", "3/3 " + in_ + "b.jpg"}));
  ASSERT_EQ(recorder.Conversions().size(), 3u);
  EXPECT_EQ(recorder.Conversions()[1].result, kSourceMissing);
}

TEST_F(BatchTest, EmptyDropScansNothing) {
  // With a separator appended, an empty path would name the root folder.
  Recorder recorder;
  BatchOptions options;
  options.observer = &recorder;
  CompressDropped("", options);
  ASSERT_EQ(recorder.Conversions().size(), 1u);
  EXPECT_EQ(recorder.Conversions()[0].result, kSourceMissing);
  EXPECT_TRUE(FileNames(out_).empty());
}

// Two sources of one base name get two targets: the later one takes the
// first free numbered name. Dropping them again replaces the same two files.
TEST_F(BatchTest, SourcesSharingABaseNameGetTheirOwnTargets) {
  ASSERT_TRUE(WriteJpeg(in_ + "a.jpeg", 8, 8));
  ASSERT_TRUE(WriteJpeg(in_ + "a.jpg", 24, 8));
  ASSERT_TRUE(WriteJpeg(in_ + "a.bmp", 16, 8));
  const std::string dropText = in_ + "a.jpeg\r\n" + in_ + "a.jpg\r\n" + in_ + "a.bmp\r\n";
  const std::set<std::string> names = {"a" + kSuffix, "a" + kNumbered2, "a" + kNumbered3};
  for (int drop = 1; drop <= 2; ++drop) {
    Recorder recorder;
    BatchOptions options;
    options.observer = &recorder;
    CompressDropped(dropText, options);
    EXPECT_EQ(FileNames(out_), names) << "drop " << drop;
    EXPECT_EQ(DecodeShape(out_ + "a" + kSuffix).width, 8) << "drop " << drop;
    EXPECT_EQ(DecodeShape(out_ + "a" + kNumbered2).width, 24) << "drop " << drop;
    ASSERT_EQ(recorder.Conversions().size(), 3u);
    EXPECT_EQ(recorder.Conversions()[2].target, out_ + "a" + kNumbered3) << "drop " << drop;
  }
}

// The plan, row by row: which name each source gets.
TEST_F(BatchTest, PlanGivesEachSourceAFreeTarget) {
  struct Row {
    const char* label;
    std::vector<std::string> files;     // made in in/ before the plan
    std::vector<std::string> existing;  // already in the output folder
    bool intoSources;                   // the output folder is in/ itself
    std::vector<std::string> sources;   // in/ + each, in order
    std::vector<std::string> targets;   // output folder + each
  } rows[] = {
      {"distinct names",
       {"a.jpg", "b.png"},
       {},
       false,
       {"a.jpg", "b.png"},
       {"a" + kSuffix, "b" + kSuffix}},
      {"one base, three sources",
       {"a.jpg", "a.png", "a.bmp"},
       {},
       false,
       {"a.jpg", "a.png", "a.bmp"},
       {"a" + kSuffix, "a" + kNumbered2, "a" + kNumbered3}},
      {"a numbered name that is a source",
       {"a.jpg", "a.png", "a" + kNumbered2},
       {},
       true,
       {"a.jpg", "a.png", "a" + kNumbered2},
       {"a" + kSuffix, "a" + kNumbered3, "a" + kNumbered2Base + kSuffix}},
      {"files from before the batch are replaced",
       {"a.jpg"},
       {"a" + kSuffix},
       false,
       {"a.jpg"},
       {"a" + kSuffix}},
      // Written into the folder it reads: a target never lands on a source
      // that has not been read yet.
      {"a target that is a source",
       {"a.jpg", "a" + kSuffixBase + ".jpg"},
       {},
       true,
       {"a.jpg", "a" + kSuffixBase + ".jpg"},
       {"a" + kNumbered2, "a" + kSuffixBase + kSuffix}},
      {"a folder and a missing path claim nothing",
       {"a.jpg"},
       {},
       false,
       {"a", "b.png", "a.jpg"},
       {"a" + kSuffix, "b" + kSuffix, "a" + kSuffix}},
      {"the same source twice",
       {"a.jpg"},
       {},
       false,
       {"a.jpg", "a.jpg"},
       {"a" + kSuffix, "a" + kNumbered2}},
      // The search for a free number goes on from where the last one for
      // the same name stopped: the names are those of a search from (2).
      {"bases taking turns",
       {"a.jpg", "b.jpg", "a.png", "b.png", "a.gif"},
       {},
       false,
       {"a.jpg", "b.jpg", "a.png", "b.png", "a.gif"},
       {"a" + kSuffix, "b" + kSuffix, "a" + kNumbered2, "b" + kNumbered2, "a" + kNumbered3}},
      {"a numbered name taken by a source is passed over",
       {"a.jpg", "a.png", "a.gif", "a.bmp", "a" + kNumbered3},
       {},
       true,
       {"a.jpg", "a.png", "a.gif", "a.bmp", "a" + kNumbered3},
       {"a" + kSuffix, "a" + kNumbered2, "a" + kSuffixBase + " (4).jpg",
        "a" + kSuffixBase + " (5).jpg", "a" + kSuffixBase + " (3)" + kSuffix}},
  };
  for (const Row& row : rows) {
    TempFolder temp;
    const std::string in = temp.Path() + "in" + kSep;
    const std::string out = row.intoSources ? in : temp.Path() + "out" + kSep;
    ASSERT_TRUE(MakeFolder(in));
    ASSERT_TRUE(MakeFolder(in + "a"));
    if (!row.intoSources) {
      ASSERT_TRUE(MakeFolder(out));
    }
    for (const std::string& name : row.files) ASSERT_TRUE(WriteText(in + name, "x")) << row.label;
    for (const std::string& name : row.existing) ASSERT_TRUE(WriteText(out + name, "x"));
    // The output folder as another spelling of the same folder.
    outputFolder = out + "." + kSep;
    std::vector<BatchSource> sources;
    for (const std::string& name : row.sources) sources.push_back({in + name, false});
    const std::vector<PlannedConversion> plan = PlanTargets(sources);
    ASSERT_EQ(plan.size(), row.targets.size()) << row.label;
    for (size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(plan[i].source.path, in + row.sources[i]) << row.label << " #" << i;
      EXPECT_EQ(plan[i].target, outputFolder + row.targets[i]) << row.label << " #" << i;
    }
  }
}

// Names compare as the file system compares them: on Windows in UTF-16 and
// ignoring case, whatever the ANSI code page; elsewhere byte for byte.
TEST(PlanTargetsTest, NamesCompareAsTheSystemDoes) {
#ifdef _WIN32
  // Alpha, capital and small: in GBK or UTF-8 their bytes share nothing.
  const std::string capital = AnsiText("\xCE\x91", "");
  const std::string small = AnsiText("\xCE\xB1", "");
  if (capital.empty() || small.empty())
    GTEST_SKIP() << "the ANSI code page " << GetACP() << " has no Greek letters";
  const bool caseFolds = true;
#else
  const std::string capital = "\xCE\x91";
  const std::string small = "\xCE\xB1";
  const bool caseFolds = false;
#endif
  const std::string suffix = PlatformTextRules().targetSuffix;
  const std::string base = suffix.substr(0, suffix.size() - 4);
  auto numbered = [&](int n) { return base + " (" + std::to_string(n) + ").jpg"; };
  struct Row {
    const char* label;
    std::string first;
    std::string later;
  } rows[] = {{"Latin", "A", "a"}, {"Greek", capital, small}};
  for (const Row& row : rows) {
    TempFolder temp;
    ASSERT_FALSE(temp.Path().empty());
    // The two spellings take turns: where case does not count, they share
    // one run of numbers.
    const std::vector<std::string> names = {row.first + ".jpg", row.later + ".png",
                                            row.first + ".gif", row.later + ".bmp"};
    std::vector<BatchSource> sources;
    for (const std::string& name : names) {
      ASSERT_TRUE(WriteText(temp.Path() + name, "x")) << row.label;
      sources.push_back({temp.Path() + name, false});
    }
    outputFolder = temp.Path();
    const std::vector<PlannedConversion> plan = PlanTargets(sources);
    outputFolder.clear();
    const std::vector<std::string> expected =
        caseFolds ? std::vector<std::string>{row.first + suffix, row.later + numbered(2),
                                             row.first + numbered(3), row.later + numbered(4)}
                  : std::vector<std::string>{row.first + suffix, row.later + suffix,
                                             row.first + numbered(2), row.later + numbered(2)};
    ASSERT_EQ(plan.size(), expected.size()) << row.label;
    for (size_t i = 0; i < plan.size(); ++i)
      EXPECT_EQ(plan[i].target, temp.Path() + expected[i]) << row.label << " #" << i;
  }
}

TEST_F(BatchTest, ItemEndingInSeparatorIsScannedWithOneSeparator) {
  const std::string folder = FolderOfJpegs(kPictures, {kCat + ".jpg"});
  Recorder recorder;
  BatchOptions options;
  options.observer = &recorder;
  CompressDropped(folder + kSep, options);
  EXPECT_EQ(FileNames(out_), Targets({kCat}));
  ASSERT_EQ(recorder.Conversions().size(), 1u);
  EXPECT_EQ(recorder.Conversions()[0].source, folder + kSep + kCat + ".jpg");
  EXPECT_TRUE(recorder.Conversions()[0].fromFolderScan);
}

TEST_F(BatchTest, NamesInAnyScript) {
  const std::vector<std::string> names = {Native("Förster"), Native("사진"), Native("📷photo"),
                                          kCat};
  for (const std::string& name : names) {
    if (name.empty()) {
      GTEST_SKIP() << "the code page in force cannot hold Förster, 사진 or 📷photo";
    }
  }
  const std::string folder =
      FolderOfJpegs(Native("사진첩"),
                    {names[0] + ".jpg", names[1] + ".jpg", names[2] + ".jpg", names[3] + ".jpg"});
  CompressDropped(folder);
  EXPECT_EQ(FileNames(out_), Targets(names));
}

TEST_F(BatchTest, FolderWhoseNameEndsInBackslashTrailByte) {
  // Under code page 936 the last byte of this name is 0x5C, yet the name
  // does not end in a separator: the scan must still look inside.
  const std::string folder = FolderOfJpegs(kBackslashTrail, {kCat + ".jpg"});
  CompressDropped(folder);
  EXPECT_EQ(FileNames(out_), Targets({kCat}));
}

TEST_F(BatchTest, OutputFolderIsTheDroppedFolder) {
  const std::vector<std::string> names = {"a.jpg", "b.jpg", kCat + ".jpg", "d.jpg",
                                          "e.jpg", "f.jpg", "g.jpg",       "h.jpg"};
  const std::string folder = FolderOfJpegs(kPictures, names);
  outputFolder = folder + kSep;
  Recorder recorder;
  BatchOptions options;
  options.observer = &recorder;
  CompressDropped(folder, options);

  std::set<std::string> expected(names.begin(), names.end());
  for (const std::string& name : names) expected.insert(name.substr(0, name.size() - 4) + kSuffix);
  EXPECT_EQ(FileNames(folder + kSep), expected);
  for (const auto& entry : recorder.Counts()) EXPECT_EQ(entry.second, 1) << entry.first;
  EXPECT_EQ(recorder.Conversions().size(), names.size());
}

// A folder dropped into itself again, and again: its earlier outputs are
// neither converted nor kept from being replaced, so every drop leaves the
// files of the first, the outputs of this one.
TEST_F(BatchTest, FolderDroppedIntoItselfAgainGetsTheSameFiles) {
  const std::string folder = FolderOfJpegs(kPictures, {"a.jpg", kCat + ".jpg"});
  // A JPEG by another name: the same base as a.jpg.
  ASSERT_TRUE(WriteJpeg(folder + kSep + "a.png", 16, 8));
  ASSERT_TRUE(WriteText(folder + kSep + "notes.txt", "not a picture\n"));
  const std::set<std::string> sources = {"a.jpg", "a.png", kCat + ".jpg", "notes.txt"};
  std::set<std::string> expected = sources;
  expected.insert({"a" + kSuffix, "a" + kNumbered2, kCat + kSuffix});
  std::map<std::string, std::string> firstTargets;
  for (int drop = 1; drop <= 3; ++drop) {
    // The second drop names the folder another way.
    outputFolder = folder + kSep + (drop == 2 ? "." + kSep : "");
    // The source changes before the third drop: its output must follow.
    if (drop == 3) {
      ASSERT_TRUE(WriteJpeg(folder + kSep + "a.jpg", 24, 8));
    }
    std::vector<std::string> earlier;
    const std::vector<BatchSource> listed = ListItemSources({folder}, &earlier);
    EXPECT_EQ(earlier.size(), drop == 1 ? 0u : 3u) << "drop " << drop;
    Recorder recorder;
    BatchOptions options;
    options.observer = &recorder;
    ConvertPlanned(PlanTargets(listed), options);
    EXPECT_EQ(FileNames(folder + kSep), expected) << "drop " << drop;
    std::set<std::string> converted;
    for (const Conversion& c : recorder.Conversions()) {
      const std::string name = c.source.substr(folder.size() + 1);
      converted.insert(name);
      const std::string target = c.target.substr(outputFolder.size());
      if (drop == 1) firstTargets[name] = target;
      EXPECT_EQ(target, firstTargets[name]) << "drop " << drop << ": " << name;
      if (name == "a.jpg") {
        EXPECT_EQ(DecodeShape(c.target).width, drop == 3 ? 24 : 8) << "drop " << drop;
      }
    }
    EXPECT_EQ(converted, sources) << "drop " << drop;
  }
}

// Only the output folder holds outputs of this program: a file named like
// one in any other scanned folder is a source as any other.
TEST_F(BatchTest, OutputNamesElsewhereAreSources) {
  const std::string folder = FolderOfJpegs(kPictures, {"a" + kSuffix, "b" + kNumbered2});
  std::vector<std::string> earlier;
  const std::vector<BatchSource> listed = ListItemSources({folder}, &earlier);
  EXPECT_TRUE(earlier.empty());
  EXPECT_EQ(listed.size(), 2u);
  CompressDropped(folder);
  EXPECT_EQ(FileNames(out_), Targets({"a" + kSuffixBase, "b" + kNumbered2Base}));
  // Given one by one into their own folder, they are sources too.
  outputFolder = folder + kSep;
  CompressDropped(folder + kSep + "a" + kSuffix + "\r\n");
  EXPECT_EQ(FileNames(folder + kSep),
            (std::set<std::string>{"a" + kSuffix, "b" + kNumbered2, "a" + kSuffixBase + kSuffix}));
}

TEST_F(BatchTest, SettingsReachTheEngine) {
  const std::string source = in_ + "a.jpg";
  ASSERT_TRUE(WriteJpeg(source, 8, 8));
  struct Row {
    const char* label;
    bool greyscale;
    uint32_t bitsPerPixel;
  } rows[] = {{"colour by default", false, 24}, {"greyscale", true, 8}};
  for (const Row& row : rows) {
    BatchOptions options;
    options.settings.greyscale = row.greyscale;
    CompressDropped(source, options);
    EXPECT_EQ(DecodeShape(out_ + "a" + kSuffix).bitsPerPixel, row.bitsPerPixel) << row.label;
  }
}

TEST_F(BatchTest, ConvertOneAndConvertFolder) {
  const std::string folder = FolderOfJpegs(kPictures, {"a.jpg"});
  ASSERT_TRUE(MakeFolder(folder + kSep + "sub"));
  ASSERT_TRUE(WriteJpeg(folder + kSep + "sub" + kSep + "b.jpg", 8, 8));
  ConvertFolder(folder);
  EXPECT_EQ(FileNames(out_), Targets({"a"}));
  ConvertOne(folder + kSep + "sub" + kSep + "b.jpg");
  EXPECT_EQ(FileNames(out_), Targets({"a", "b"}));
  EXPECT_EQ(MakeTargetPath(folder + kSep + "a.jpg"), out_ + "a" + kSuffix);
}

// The batch of several workers writes what one conversion at a time writes,
// into the same names, and its summary keeps the order of the sources.
TEST_F(BatchTest, SeveralAtOnceWriteWhatOneAtATimeWrites) {
  // Sizes far apart, so that conversions end out of order; two sources
  // share a base name, and one file is no image.
  const std::string folder = in_ + kPictures;
  ASSERT_TRUE(MakeFolder(folder));
  const int sizes[] = {640, 8, 320, 16, 480, 24, 96, 200, 64, 400, 32, 128};
  for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    ASSERT_TRUE(
        WriteJpeg(folder + kSep + "p" + std::to_string(i) + ".jpg", sizes[i], sizes[i] / 2 + 1));
  }
  ASSERT_TRUE(WriteJpeg(folder + kSep + "p0.jpeg", 33, 17));
  ASSERT_TRUE(WriteText(folder + kSep + "notes.txt", "not a picture\n"));

  std::map<std::string, std::string> outputs[2];
  std::vector<Conversion> reports[2];
  const unsigned jobs[] = {1, 4};
  for (int run = 0; run < 2; ++run) {
    const std::string out = temp_.Path() + "out" + std::to_string(jobs[run]) + kSep;
    ASSERT_TRUE(MakeFolder(out));
    outputFolder = out;
    Recorder recorder;
    BatchOptions options;
    options.observer = &recorder;
    options.jobs = jobs[run];
    const std::vector<PlannedConversion> plan = PlanTargets(ListFolderSources(folder));
    EXPECT_EQ(ConvertPlanned(plan, options), plan.size()) << "-j " << jobs[run];
    for (const std::string& name : FileNames(out)) outputs[run][name] = ReadBytes(out + name);
    reports[run] = recorder.Conversions();
    // Targets are named in the output folder of each run; compare the rest.
    for (Conversion& c : reports[run]) c.target = c.target.substr(out.size());
  }
  EXPECT_EQ(outputs[0].size(), 13u);
  EXPECT_TRUE(outputs[0] == outputs[1]) << "the outputs of -j 1 and -j 4 differ";
  ASSERT_EQ(reports[0].size(), reports[1].size());
  for (size_t i = 0; i < reports[0].size(); ++i) {
    EXPECT_EQ(reports[0][i].source, reports[1][i].source) << "#" << i + 1;
    EXPECT_EQ(reports[0][i].target, reports[1][i].target) << "#" << i + 1;
    EXPECT_EQ(reports[0][i].result, reports[1][i].result) << "#" << i + 1;
  }
}

// Only what is no image at all, found by a folder scan, is skipped; an image
// that cannot be converted fails wherever it was found.
TEST_F(BatchTest, OutcomeOfEachEnd) {
  const BatchOutcome converted = BatchOutcome::kConverted;
  const BatchOutcome skipped = BatchOutcome::kSkipped;
  const BatchOutcome failed = BatchOutcome::kFailed;
  const std::string folder = FolderOfJpegs("sub", {});
  struct Row {
    const char* label;
    std::string source;
    int32_t result;
    ConvertReason reason;
    int error;
    BatchOutcome scanned;  // found by scanning a folder
    BatchOutcome given;    // given as an item
  } rows[] = {
      {"converted", "a.jpg", kConverted, ConvertReason::kNone, 0, converted, converted},
      {"truncated", "a.jpg", kConverted, ConvertReason::kSourceTruncated, 0, converted, converted},
      {"not an image", "notes.txt", kNotDecodable, ConvertReason::kNotAnImage, 0, skipped, failed},
      {"a FIFO or a socket", "pipe", kNotDecodable, ConvertReason::kNotRegularFile, 0, skipped,
       failed},
      {"a folder", folder, kNotDecodable, ConvertReason::kNotRegularFile, 0, skipped, skipped},
      {"no memory to hold the file", "a.webp", kNotDecodable, ConvertReason::kNotAnImage, ENOMEM,
       failed, failed},
      {"damaged", "a.jpg", kNotDecodable, ConvertReason::kUndecodable, 0, failed, failed},
      {"declares more than it holds", "a.jpg", kNotDecodable, ConvertReason::kImplausibleSize, 0,
       failed, failed},
      {"a variant not supported", "a.jpg", kNotDecodable, ConvertReason::kUnsupported, 0, failed,
       failed},
      {"too large", "a.jpg", kNotDecodable, ConvertReason::kTooLarge, 0, failed, failed},
      {"permission denied", "a.jpg", kNotDecodable, ConvertReason::kCannotRead, EACCES, failed,
       failed},
      {"a link to nothing", "a.jpg", kNotDecodable, ConvertReason::kCannotRead, ENOENT, failed,
       failed},
      {"a loop of links", "a.jpg", kNotDecodable, ConvertReason::kCannotRead, ELOOP, failed,
       failed},
      {"a name the code page cannot hold", "?.jpg", kNotDecodable,
       ConvertReason::kNameNotInCodePage, 0, failed, failed},
      {"gone since the listing", "a.jpg", kSourceMissing, ConvertReason::kSourceMissing, 0, failed,
       failed},
      {"temporary folder full", "a.jpg", kNotDecodable, ConvertReason::kTempFolder, ENOSPC, failed,
       failed},
      {"target not written", "a.jpg", kWriteFailed, ConvertReason::kCannotWrite, EACCES, failed,
       failed},
  };
  for (const Row& row : rows) {
    for (bool scanned : {true, false}) {
      const PlannedConversion conversion{{row.source, scanned}, out_ + "a" + kSuffix};
      ConvertDetail detail;
      detail.reason = row.reason;
      detail.error = row.error;
      EXPECT_EQ(OutcomeOf(conversion, row.result, detail), scanned ? row.scanned : row.given)
          << row.label << (scanned ? ", found by a scan" : ", given");
    }
  }
}

// A plan whose sources are never read: the stand-in converters of the tests
// below decide each outcome. Source i is named "i".
std::vector<PlannedConversion> PlanOf(size_t count) {
  std::vector<PlannedConversion> plan(count);
  for (size_t i = 0; i < count; ++i) {
    plan[i].source.path = std::to_string(i);
    plan[i].target = "target" + std::to_string(i);
  }
  return plan;
}

size_t PlanIndex(const PlannedConversion& conversion) {
  return static_cast<size_t>(std::stoul(conversion.source.path));
}

// What the stand-in converters wait for, with a limit, so that a fault in
// the batch fails the test instead of hanging it.
class Gate {
 public:
  // Waits until `ready` holds; false after ten seconds.
  template <class Ready>
  bool WaitFor(Ready ready) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), ready);
  }
  template <class Change>
  void Update(Change change) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

TEST(ParallelBatchTest, EndsAreToldAsTheyComeWithEachSourcesPlace) {
  // Each conversion ends only once the observer has heard of the end of the
  // one planned after it: four at once, ending last to first.
  Gate gate;
  std::set<size_t> heard;
  class Listener : public Recorder {
   public:
    Listener(Gate* gate, std::set<size_t>* heard) : gate_(gate), heard_(heard) {}
    void OnConverted(const BatchStep& step, const PlannedConversion& conversion, int32_t result,
                     const ConvertDetail& detail) override {
      Recorder::OnConverted(step, conversion, result, detail);
      gate_->Update([&] { heard_->insert(step.index); });
    }

   private:
    Gate* gate_;
    std::set<size_t>* heard_;
  } listener(&gate, &heard);
  BatchOptions options;
  options.jobs = 4;
  options.observer = &listener;
  options.converter = [&](const PlannedConversion& conversion, const ConvertOptions&,
                          ConvertDetail*) {
    // Plan index i is step i + 1; the one after it is step i + 2.
    const size_t step = PlanIndex(conversion) + 1;
    const bool inOrder = step == 4 || gate.WaitFor([&] { return heard.count(step + 1) > 0; });
    return inOrder ? int32_t{kConverted} : int32_t{kNotDecodable};
  };
  EXPECT_EQ(ConvertPlanned(PlanOf(4), options), 4u);
  EXPECT_EQ(listener.endOrder, (std::vector<size_t>{4, 3, 2, 1}));
  for (const Conversion& c : listener.Conversions()) EXPECT_EQ(c.result, kConverted) << c.source;
}

// An allocation that fails anywhere in a batch of several at once (its
// threads, its queue, a conversion) ends it cleanly: no worker is left
// running and nothing ends the process. Either the batch reports every
// conversion once, some of them failed, or the failure comes back to the
// caller as an exception, with every worker stopped.
TEST(ParallelBatchTest, AFailedAllocationEndsTheBatchCleanly) {
  if (!test::CanFailAllocations()) GTEST_SKIP() << "this build keeps its sanitizer's operator new";
  constexpr size_t kCount = 6;
  // Counted in place: this observer allocates nothing.
  class Counter : public BatchObserver {
   public:
    void OnConverting(const BatchStep& step, const BatchSource&) override { ++announced[step.index - 1]; }
    void OnConverted(const BatchStep& step, const PlannedConversion&, int32_t,
                     const ConvertDetail&) override {
      ++reported[step.index - 1];
    }
    int announced[kCount] = {};
    int reported[kCount] = {};
  };
  const std::vector<PlannedConversion> plan = PlanOf(kCount);
  int thrown = 0;
  for (long n = 0;; ++n) {
    Counter counter;
    std::atomic<int> converting{0};
    BatchOptions options;
    options.jobs = 3;
    options.observer = &counter;
    options.converter = [&](const PlannedConversion&, const ConvertOptions&, ConvertDetail*) {
      ++converting;
      return int32_t{kConverted};
    };
    bool threw = false;
    test::FailAllocation(n);
    try {
      ConvertPlanned(plan, options);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool failedOne = test::FailAllocation(-1) == -1;
    const std::string label = "allocation " + std::to_string(n);
    if (threw) {
      ++thrown;
    } else {
      for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(counter.announced[i], 1) << label << ", #" << i + 1;
        EXPECT_EQ(counter.reported[i], 1) << label << ", #" << i + 1;
      }
    }
    if (!failedOne) {
      EXPECT_FALSE(threw) << label;
      EXPECT_EQ(converting.load(), static_cast<int>(kCount)) << label;
      break;
    }
  }
  EXPECT_GT(thrown, 0) << "no allocation of the batch's own was ever failed";
}

TEST(ParallelBatchTest, CancelStartsNoFurtherConversion) {
  for (unsigned jobs : {1u, 3u}) {
    // The observer cancels once every worker has a conversion; until then
    // the conversions wait, so none can end and make room for another.
    std::atomic<bool> cancel{false};
    Gate gate;
    bool released = false;
    std::atomic<int> converted{0};
    class Canceller : public Recorder {
     public:
      Canceller(unsigned jobs, std::atomic<bool>* cancel, Gate* gate, bool* released)
          : jobs_(jobs), cancel_(cancel), gate_(gate), released_(released) {}
      void OnConverting(const BatchStep& step, const BatchSource& source) override {
        Recorder::OnConverting(step, source);
        if (++announced_ < jobs_) return;
        cancel_->store(true);
        gate_->Update([this] { *released_ = true; });
      }

     private:
      unsigned jobs_;
      unsigned announced_ = 0;
      std::atomic<bool>* cancel_;
      Gate* gate_;
      bool* released_;
    } canceller(jobs, &cancel, &gate, &released);
    BatchOptions options;
    options.jobs = jobs;
    options.cancel = &cancel;
    options.observer = &canceller;
    options.converter = [&](const PlannedConversion&, const ConvertOptions&, ConvertDetail*) {
      const bool waited = gate.WaitFor([&] { return released; });
      ++converted;
      return waited ? int32_t{kConverted} : int32_t{kNotDecodable};
    };
    EXPECT_EQ(ConvertPlanned(PlanOf(10), options), jobs) << "-j " << jobs;
    EXPECT_EQ(converted.load(), static_cast<int>(jobs)) << "-j " << jobs;
    EXPECT_EQ(canceller.Progress().size(), jobs) << "-j " << jobs;
    for (const Conversion& c : canceller.Conversions())
      EXPECT_EQ(c.result, kConverted) << "-j " << jobs << " source " << c.source;
  }
}

// A conversion that failed for want of something the conversions beside it
// hold is done again alone, and only that result is reported; a failure
// that lies in the source is reported as it came, after one conversion.
// The engine names the resource that ran out by its errno.
TEST(ParallelBatchTest, CrowdedOutConversionsRunAgainAlone) {
  struct Row {
    const char* label;
    int32_t result;
    ConvertReason reason;
    int error;
    bool again;
  } rows[] = {
      {"no address space for the pixels", kNotDecodable, ConvertReason::kTooLarge, ENOMEM, true},
      {"temporary folder full", kNotDecodable, ConvertReason::kTempFolder, ENOSPC, true},
      {"the decoder ran out of memory", kNotDecodable, ConvertReason::kUndecodable, ENOMEM, true},
      {"no memory to hold the file", kNotDecodable, ConvertReason::kNotAnImage, ENOMEM, true},
      {"the encoder ran out of memory", kWriteFailed, ConvertReason::kCannotWrite, ENOMEM, true},
      {"the encoder's rows ran out of memory", kWriteFailed, ConvertReason::kTooLarge, ENOMEM,
       true},
      {"target disk full", kWriteFailed, ConvertReason::kCannotWrite, ENOSPC, true},
      {"no file handle left", kNotDecodable, ConvertReason::kCannotRead, EMFILE, true},
      {"damaged", kNotDecodable, ConvertReason::kUndecodable, 0, false},
      {"more pixels than its bytes hold", kNotDecodable, ConvertReason::kImplausibleSize, 0, false},
      {"a variant not supported", kNotDecodable, ConvertReason::kUnsupported, 0, false},
      {"larger than any process holds", kNotDecodable, ConvertReason::kTooLarge, 0, false},
      {"temporary folder missing", kNotDecodable, ConvertReason::kTempFolder, ENOENT, false},
      {"the encoder's own refusal", kWriteFailed, ConvertReason::kCannotWrite, 0, false},
      {"target folder read-only", kWriteFailed, ConvertReason::kCannotWrite, EACCES, false},
      {"source unreadable", kNotDecodable, ConvertReason::kCannotRead, EACCES, false},
      {"not an image", kNotDecodable, ConvertReason::kNotAnImage, 0, false},
      {"source missing", kSourceMissing, ConvertReason::kSourceMissing, 0, false},
  };
  for (const Row& row : rows) {
    for (bool cancelFirst : {false, true}) {
      const std::string label = std::string(row.label) + (cancelFirst ? ", cancelled" : "");
      // Conversion 0 fails as the row says whenever conversion 1 runs at
      // the same time; the two wait for each other.
      Gate gate;
      int active = 0;
      int calls = 0;
      bool together = false;
      std::vector<int> companyOfZero;
      std::atomic<bool> cancel{false};
      BatchOptions options;
      options.jobs = 2;
      options.cancel = &cancel;
      options.converter = [&](const PlannedConversion& conversion, const ConvertOptions&,
                              ConvertDetail* detail) {
        const size_t index = PlanIndex(conversion);
        gate.Update([&] {
          ++calls;
          if (++active == 2) together = true;
        });
        // The first time round, each waits for the other; a third call is
        // conversion 0 done again.
        const bool met = gate.WaitFor([&] { return together || calls > 2; });
        int company = 0;
        gate.Update([&] {
          company = active - 1;
          if (index == 0) companyOfZero.push_back(company);
        });
        // Conversion 1 stays until conversion 0 has seen it.
        if (index == 1) gate.WaitFor([&] { return !companyOfZero.empty(); });
        gate.Update([&] { --active; });
        if (index == 1) {
          if (cancelFirst) cancel.store(true);
          return int32_t{kConverted};
        }
        if (!met || company == 0) return int32_t{kConverted};
        detail->reason = row.reason;
        detail->error = row.error;
        return row.result;
      };
      Recorder recorder;
      options.observer = &recorder;
      EXPECT_EQ(ConvertPlanned(PlanOf(2), options), 2u) << label;
      const std::vector<Conversion> reported = recorder.Conversions();
      ASSERT_EQ(reported.size(), 2u) << label;
      const bool again = row.again && !cancelFirst;
      const std::vector<int> expectedCompany = again ? std::vector<int>{1, 0} : std::vector<int>{1};
      EXPECT_EQ(companyOfZero, expectedCompany) << label;
      EXPECT_EQ(reported[0].result, again ? int32_t{kConverted} : row.result) << label;
      EXPECT_EQ(reported[1].result, kConverted) << label;
    }
  }
}

// A picture JPEG cannot hold, 70000 pixels wide, fails the same way
// whatever runs beside it: it is refused before it is decoded, once, and
// not converted again alone.
TEST_F(BatchTest, PicturesJpegCannotHoldAreTriedOnce) {
  // A 1-bit BMP of 70000 x 1 white pixels.
  std::string wide(14 + 40 + 8 + 8752, '\0');
  auto put32 = [&wide](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) wide[at + i] = static_cast<char>(value >> (8 * i));
  };
  wide[0] = 'B';
  wide[1] = 'M';
  put32(2, static_cast<uint32_t>(wide.size()));
  put32(10, 14 + 40 + 8);
  put32(14, 40);
  put32(18, 70000);
  put32(22, 1);
  wide[26] = 1;
  wide[28] = 1;
  put32(46, 2);
  wide[58] = wide[59] = wide[60] = '\xFF';
  ASSERT_TRUE(WriteText(in_ + "wide.bmp", wide));
  ASSERT_TRUE(WriteJpeg(in_ + "photo.jpg", 64, 48));
  // The two conversions start together; a third call would be the wide
  // picture converted again alone.
  Gate gate;
  int started = 0;
  std::map<std::string, int> calls;
  BatchOptions options;
  options.jobs = 2;
  options.converter = [&](const PlannedConversion& conversion, const ConvertOptions& settings,
                          ConvertDetail* detail) {
    gate.Update([&] {
      ++started;
      ++calls[conversion.source.path];
    });
    gate.WaitFor([&] { return started >= 2; });
    return ConvertToJpeg(conversion.source.path.c_str(), conversion.target.c_str(), settings,
                         detail);
  };
  Recorder recorder;
  options.observer = &recorder;
  const std::vector<PlannedConversion> plan =
      PlanTargets({BatchSource{in_ + "photo.jpg"}, BatchSource{in_ + "wide.bmp"}});
  EXPECT_EQ(ConvertPlanned(plan, options), 2u);
  EXPECT_EQ(calls[in_ + "wide.bmp"], 1);
  EXPECT_EQ(calls[in_ + "photo.jpg"], 1);
  const std::vector<Conversion> reported = recorder.Conversions();
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0].result, kConverted);
  EXPECT_EQ(reported[1].result, kNotDecodable);
}

// A JPEG the engine wrote, its frame header made that of a progressive file
// (a damaged one: its one scan is a baseline scan), then sized `width` x
// `height` and padded to `bytes` bytes. Empty when it cannot be made.
std::string ProgressiveFrame(const std::string& folder, int width, int height, size_t bytes) {
  const std::string made = folder + "made.jpg";
  if (!WriteJpeg(made, 64, 48)) return std::string();
  std::string jpeg = ReadBytes(made);
  const size_t frame = jpeg.find("\xFF\xC0");
  if (frame == std::string::npos || frame + 9 > jpeg.size()) return std::string();
  jpeg[frame + 1] = '\xC2';
  jpeg[frame + 5] = static_cast<char>(height >> 8);
  jpeg[frame + 6] = static_cast<char>(height & 0xFF);
  jpeg[frame + 7] = static_cast<char>(width >> 8);
  jpeg[frame + 8] = static_cast<char>(width & 0xFF);
  if (jpeg.size() < bytes) jpeg.append(bytes - jpeg.size(), '\0');
  return jpeg;
}

// A damaged file among others, several at once: the real engine declines it
// once, and the batch reports that.
TEST_F(BatchTest, DamagedSourceIsDecodedOnce) {
  const std::string damaged = ProgressiveFrame(temp_.Path(), 64, 48, 0);
  ASSERT_FALSE(damaged.empty());
  ASSERT_TRUE(WriteText(in_ + "damaged.jpg", damaged));
  std::vector<BatchSource> sources = {{in_ + "damaged.jpg", false}};
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
    ASSERT_TRUE(WriteJpeg(in_ + name, 320, 240));
    sources.push_back({in_ + name, false});
  }
  std::mutex mutex;
  std::map<std::string, int> calls;
  Recorder recorder;
  BatchOptions options;
  options.jobs = 2;
  options.observer = &recorder;
  options.converter = [&](const PlannedConversion& conversion, const ConvertOptions& settings,
                          ConvertDetail* detail) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++calls[conversion.source.path];
    }
    return ConvertToJpeg(conversion.source.path.c_str(), conversion.target.c_str(), settings,
                         detail);
  };
  EXPECT_EQ(ConvertPlanned(PlanTargets(sources), options), 4u);
  for (const BatchSource& source : sources) EXPECT_EQ(calls[source.path], 1) << source.path;
  ASSERT_EQ(recorder.Conversions().size(), 4u);
  EXPECT_EQ(recorder.Conversions()[0].result, kNotDecodable);
  EXPECT_EQ(FileNames(out_), Targets({"a", "b", "c"}));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DROPSHRINK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DROPSHRINK_SANITIZED 1
#endif
#endif

// What the engine says when memory runs out, from a process whose address
// space is limited to what it holds plus 256 MB: a picture whose pixels, or
// whose progressive coefficients in libjpeg, take a gigabyte fails with
// ENOMEM, which the batch takes for a shortage; damage, under the same
// limit, comes without it.
TEST(ShortageTest, MemoryRunningOutIsToldFromDamage) {
#if defined(_WIN32)
  GTEST_SKIP() << "Win32 has no limit on a process's address space to set here";
#elif defined(DROPSHRINK_SANITIZED)
  GTEST_SKIP() << "the sanitizer's own mappings need the address space a limit would take";
#else
  TempFolder temp;
  ASSERT_FALSE(temp.Path().empty());
  // 20000 x 17000: 1.02 GB of pixels, as many bytes of coefficients; over
  // a megabyte, so that the file can hold it.
  const size_t padded = size_t{1} << 21;
  struct Row {
    const char* label;
    std::string bytes;
    ConvertReason reason;
    int error;
  } rows[] = {
      {"libjpeg's coefficients", ProgressiveFrame(temp.Path(), 20000, 17000, padded),
       ConvertReason::kUndecodable, ENOMEM},
      {"the pixel store", std::string(), ConvertReason::kTooLarge, ENOMEM},
      {"damage", ProgressiveFrame(temp.Path(), 64, 48, 0), ConvertReason::kUndecodable, 0},
  };
  {
    // The same file as a baseline one: libjpeg needs little, the pixels all.
    std::string baseline = rows[0].bytes;
    const size_t frame = baseline.find("\xFF\xC2");
    ASSERT_NE(frame, std::string::npos);
    baseline[frame + 1] = '\xC0';
    rows[1].bytes = baseline;
  }
  for (const Row& row : rows) {
    ASSERT_FALSE(row.bytes.empty()) << row.label;
    const std::string source = temp.Path() + "source.jpg";
    ASSERT_TRUE(WriteText(source, row.bytes)) << row.label;
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0) << row.label;
    if (child == 0) {
      close(pipeEnds[0]);
      long pages = 0;
      FILE* statm = std::fopen("/proc/self/statm", "r");
      if (!statm || std::fscanf(statm, "%ld", &pages) != 1) _exit(2);
      std::fclose(statm);
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max =
          static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{256} << 20);
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
      ConvertDetail detail;
      const int32_t result = ConvertToJpeg(source.c_str(), (temp.Path() + "target.jpg").c_str(),
                                           ConvertOptions(), &detail);
      const int told[3] = {result, static_cast<int>(detail.reason), detail.error};
      const bool written = write(pipeEnds[1], told, sizeof told) == sizeof told;
      _exit(written ? 0 : 4);
    }
    close(pipeEnds[1]);
    int told[3] = {0, 0, -1};
    const bool heard = read(pipeEnds[0], told, sizeof told) == sizeof told;
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child) << row.label;
    ASSERT_TRUE(heard && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << row.label << ": the child ended with " << status;
    EXPECT_EQ(told[0], kNotDecodable) << row.label;
    EXPECT_EQ(told[1], static_cast<int>(row.reason)) << row.label;
    EXPECT_EQ(told[2], row.error) << row.label;
  }
#endif
}

TEST(ParallelBatchTest, JobCounts) {
  EXPECT_GE(DefaultJobCount(), 1u);
  EXPECT_LE(DefaultJobCount(), kMaxJobs);
  // However many are asked for, no more run at once than the plan holds or
  // than kMaxJobs; 0 asks for one per core.
  struct Row {
    unsigned jobs;
    size_t planned;
    size_t most;
  } rows[] = {
      {1, 5, 1}, {3, 2, 2}, {kMaxJobs + 10, kMaxJobs + 6, kMaxJobs}, {0, 20, DefaultJobCount()}};
  for (const Row& row : rows) {
    Gate gate;
    size_t active = 0;
    size_t begun = 0;
    size_t most = 0;
    BatchOptions options;
    options.jobs = row.jobs;
    options.converter = [&](const PlannedConversion&, const ConvertOptions&, ConvertDetail*) {
      gate.Update([&] {
        ++begun;
        most = std::max(most, ++active);
      });
      // Stays until as many run as may, or every conversion has begun.
      gate.WaitFor([&] { return active == row.most || begun == row.planned; });
      gate.Update([&] { --active; });
      return int32_t{kConverted};
    };
    EXPECT_EQ(ConvertPlanned(PlanOf(row.planned), options), row.planned) << "-j " << row.jobs;
    EXPECT_EQ(most, row.most) << "-j " << row.jobs << " over " << row.planned;
  }
}

}  // namespace
}  // namespace dropshrink
