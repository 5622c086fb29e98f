#include "app/batch.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/text_rules.h"
#include "batch_test_support.h"
#include "convert/convert.h"
#include "convert/file_utils.h"

#ifdef _WIN32
#include <windows.h>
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

class Recorder : public BatchObserver {
 public:
  void OnConverting(size_t index, size_t total, const BatchSource& source) override {
    progress.push_back(std::to_string(index) + "/" + std::to_string(total) + " " + source.path);
  }
  void OnConverted(const BatchSource& source, const std::string& target, int32_t result,
                   const ConvertDetail&) override {
    conversions.push_back({source.path, target, result, source.fromFolderScan});
  }
  // How often each source was converted.
  std::map<std::string, int> Counts() const {
    std::map<std::string, int> counts;
    for (const Conversion& c : conversions) ++counts[c.source];
    return counts;
  }

  std::vector<std::string> progress;
  std::vector<Conversion> conversions;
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
  for (const Conversion& c : recorder.conversions) EXPECT_TRUE(c.fromFolderScan) << c.source;
  ASSERT_EQ(recorder.progress.size(), 5u);
  EXPECT_EQ(recorder.progress.back().substr(0, 4), "5/5 ");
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
  EXPECT_EQ(recorder.progress,
            (std::vector<std::string>{"1/3 " + in_ + "a.jpg", "2/3 ", "3/3 " + in_ + "b.jpg"}));
  ASSERT_EQ(recorder.conversions.size(), 3u);
  EXPECT_EQ(recorder.conversions[1].result, kSourceMissing);
}

TEST_F(BatchTest, EmptyDropScansNothing) {
  // With a separator appended, an empty path would name the root folder.
  Recorder recorder;
  BatchOptions options;
  options.observer = &recorder;
  CompressDropped("", options);
  ASSERT_EQ(recorder.conversions.size(), 1u);
  EXPECT_EQ(recorder.conversions[0].result, kSourceMissing);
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
    ASSERT_EQ(recorder.conversions.size(), 3u);
    EXPECT_EQ(recorder.conversions[2].target, out_ + "a" + kNumbered3) << "drop " << drop;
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
  const std::string second = suffix.substr(0, suffix.size() - 4) + " (2).jpg";
  struct Row {
    const char* label;
    std::string first;
    std::string later;
  } rows[] = {{"Latin", "A", "a"}, {"Greek", capital, small}};
  for (const Row& row : rows) {
    TempFolder temp;
    ASSERT_FALSE(temp.Path().empty());
    ASSERT_TRUE(WriteText(temp.Path() + row.first + ".jpg", "x")) << row.label;
    ASSERT_TRUE(WriteText(temp.Path() + row.later + ".png", "x")) << row.label;
    outputFolder = temp.Path();
    const std::vector<PlannedConversion> plan = PlanTargets(
        {{temp.Path() + row.first + ".jpg", false}, {temp.Path() + row.later + ".png", false}});
    outputFolder.clear();
    ASSERT_EQ(plan.size(), 2u) << row.label;
    EXPECT_EQ(plan[0].target, temp.Path() + row.first + suffix) << row.label;
    EXPECT_EQ(plan[1].target, temp.Path() + row.later + (caseFolds ? second : suffix)) << row.label;
  }
}

TEST_F(BatchTest, ItemEndingInSeparatorIsScannedWithOneSeparator) {
  const std::string folder = FolderOfJpegs(kPictures, {kCat + ".jpg"});
  Recorder recorder;
  BatchOptions options;
  options.observer = &recorder;
  CompressDropped(folder + kSep, options);
  EXPECT_EQ(FileNames(out_), Targets({kCat}));
  ASSERT_EQ(recorder.conversions.size(), 1u);
  EXPECT_EQ(recorder.conversions[0].source, folder + kSep + kCat + ".jpg");
  EXPECT_TRUE(recorder.conversions[0].fromFolderScan);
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
  EXPECT_EQ(recorder.conversions.size(), names.size());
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

}  // namespace
}  // namespace dropshrink
