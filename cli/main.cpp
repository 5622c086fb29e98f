// dropshrink: the command-line form of a drop. The PATH arguments are the
// dropped items: a single one is converted and scanned as a folder, several
// are each converted and never scanned. -o names the output folder.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <csignal>

#include <unistd.h>
#endif

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "batch/batch.h"
#include "batch/text_rules.h"
#include "cli/console_text.h"
#include "batch/result_words.h"
#include "batch/version_words.h"
#include "convert/convert.h"
#include "convert/io/paths.h"
#include "convert/io/source_file.h"

namespace {

using namespace dropshrink;

const char kUsage[] =
    "usage: dropshrink [-o DIR] [-j 1..64] [-q 1..100] [--grey] [--no-optimize] "
    "[--smoothing 0..100] [--keep-orientation] [--encoder jpegli|libjpeg-turbo] "
    "[--progressive] [--max-size SIZE] PATH...\n"
    "       dropshrink --version\n";

const char kHelp[] =
    "Writes each image PATH as a JPEG file named after it, with \"_\xE5\x8E\x8B\xE7\xBC\xA9.jpg\"\n"
    "in place of its extension. A single PATH that is a folder has every image\n"
    "directly inside it converted; with several PATHs, folders are not scanned.\n"
    "Images in JPEG, BMP, TIFF, PNG, WebP, HEIF, PCX and Photo CD form are read.\n"
    "Pictures are turned upright as their orientation tag asks, and colours\n"
    "described by an embedded ICC profile are converted to sRGB.\n"
    "\n"
    "  -o DIR             output folder (default: the current folder)\n"
    "  -j N               conversions at once, 1 to 64 (default: one per core)\n"
    "  -q N               JPEG quality, 1 to 100 (default 75)\n"
    "  --grey             write greyscale\n"
    "  --no-optimize      standard Huffman tables instead of optimal ones\n"
    "  --smoothing N      smoothing, 0 to 100 (default 0)\n"
    "  --keep-orientation keep the pixels as stored, ignoring the orientation tag\n"
    "  --encoder NAME     jpegli (default) or libjpeg-turbo\n"
    "  --progressive      progressive JPEG files (4:2:0, the same look) instead\n"
    "                     of baseline ones\n"
    "  --max-size SIZE    the best look up to -q that fits in SIZE: bytes, or\n"
    "                     with K or M (1024 bytes, 1024 K): 200K, 1.5M\n"
    "  --version          the program's version and its libraries' versions\n"
    "\n"
    "The default encoder, jpegli, gives the look of libjpeg's quality -q in\n"
    "fewer bytes. A JPEG source whose own quality is at or below -q, or whose\n"
    "new file would be larger than it, is not decoded: its own coefficients are\n"
    "written again, the same pixels turned upright, without its metadata and\n"
    "with optimal Huffman tables. A source whose colours must be converted (a\n"
    "profile other than sRGB, CMYK) or whose turn cannot be lossless (an edge\n"
    "of partial blocks) is re-encoded, even when that makes it larger; so is\n"
    "every source with --smoothing. --encoder libjpeg-turbo writes what\n"
    "`djpeg | cjpeg -quality Q -optimize` writes, byte for byte, for every\n"
    "source: no source is written losslessly.\n"
    "\n"
    "With --max-size, a source whose file at -q does not fit is encoded again\n"
    "in memory, bisecting between -q and the coarsest setting (jpegli's\n"
    "distance to within 2 %, libjpeg-turbo's quality to one step), and the\n"
    "best-looking file that fits is kept: a JPEG source's own coefficients\n"
    "when they fit, else the finest setting that fits, baseline unless\n"
    "--progressive is given. A source that does not fit even at the coarsest\n"
    "setting fails with the size it would take.\n"
    "\n"
    "Each source gets its own target: when two sources of one run would share\n"
    "a name, the later one gets \" (2)\", \" (3)\" and so on before \".jpg\".\n"
    "Every target is named before the first conversion, so the outputs do not\n"
    "depend on -j; the summary lists the sources in the order given.\n"
    "\n"
    "In a scanned folder, what is no image at all (a file in no known format,\n"
    "a FIFO, a socket) is skipped. Any other source that is not converted\n"
    "fails, wherever it was found: a damaged image, a file that cannot be read,\n"
    "a link to nothing. A folder converted into itself leaves out the files\n"
    "named as its targets, NAME_\xE5\x8E\x8B\xE7\xBC\xA9.jpg and "
    "NAME_\xE5\x8E\x8B\xE7\xBC\xA9 (n).jpg: they are\n"
    "outputs of an earlier run, replaced where this one writes them and\n"
    "skipped, not converted again.\n"
    "\n"
    "The summary gives each converted source's size and its target's, and\n"
    "their totals.\n"
    "\n"
    "Names are printed as they are, except control characters and bytes that\n"
    "begin no whole character: each such byte is shown as \\xHH (a line feed\n"
    "as \\x0A).\n"
    "\n"
    "Exit status: 0 when nothing failed, 1 when any source failed or the\n"
    "summary could not be written, 2 for bad arguments.\n";

// The help text is written in UTF-8; the Windows console shows ANSI.
std::string HelpText() {
#ifdef _WIN32
  std::string help = kHelp;
  const std::string utf8Suffix = "_\xE5\x8E\x8B\xE7\xBC\xA9";
  const std::string& suffix = PlatformTextRules().targetSuffix;
  const std::string ansiSuffix = suffix.substr(0, suffix.size() - 4);
  for (size_t at = help.find(utf8Suffix); at != std::string::npos;
       at = help.find(utf8Suffix, at + ansiSuffix.size()))
    help.replace(at, utf8Suffix.size(), ansiSuffix);
  return help;
#else
  return kHelp;
#endif
}

struct Options {
  std::string outputFolder;
  ConvertOptions settings;
  int32_t jobs = 0;
  std::vector<std::string> paths;
  bool help = false;
  bool version = false;
};

bool ParseInt(const char* text, int low, int high, int32_t* value) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < low || v > high) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// A size in bytes, or with K or M (and an optional B) after it: 150000,
// 200K, 1.5M. At least one byte, and within 64 bits.
bool ParseSize(const char* text, int64_t* bytes) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (end == text || errno != 0 || !(value > 0)) return false;
  std::string unit = end;
  if (!unit.empty() && (unit.back() == 'B' || unit.back() == 'b')) unit.pop_back();
  double scale = 1;
  if (unit == "K" || unit == "k")
    scale = 1024;
  else if (unit == "M" || unit == "m")
    scale = 1024.0 * 1024;
  else if (!unit.empty())
    return false;
  const double size = value * scale;
  if (size < 1 || size > 9.0e18) return false;
  *bytes = static_cast<int64_t>(size);
  return true;
}

bool Fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

// False with a message in *error for anything the command cannot run with.
bool ParseArguments(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "-h" || arg == "--help") {
      options->help = true;
    } else if (arg == "--version") {
      options->version = true;
    } else if (arg == "-o") {
      if (!hasValue || !*argv[i + 1]) return Fail(error, "-o needs a folder");
      options->outputFolder = argv[++i];
    } else if (arg == "-j") {
      if (!hasValue || !ParseInt(argv[++i], 1, static_cast<int>(kMaxJobs), &options->jobs))
        return Fail(error,
                    "-j needs a number of conversions from 1 to " + std::to_string(kMaxJobs));
    } else if (arg == "-q") {
      if (!hasValue || !ParseInt(argv[++i], 1, 100, &options->settings.quality))
        return Fail(error, "-q needs a quality from 1 to 100");
    } else if (arg == "--smoothing") {
      if (!hasValue || !ParseInt(argv[++i], 0, 100, &options->settings.smoothing))
        return Fail(error, "--smoothing needs a value from 0 to 100");
    } else if (arg == "--grey") {
      options->settings.greyscale = true;
    } else if (arg == "--no-optimize") {
      options->settings.optimizeCoding = false;
    } else if (arg == "--keep-orientation") {
      options->settings.keepOrientation = true;
    } else if (arg == "--encoder") {
      const std::string name = hasValue ? argv[++i] : "";
      if (name == "jpegli") {
        options->settings.encoder = JpegEncoder::kJpegli;
        options->settings.losslessJpeg = true;
      } else if (name == "libjpeg-turbo") {
        // Today's output for anyone who must reproduce it: cjpeg's bytes
        // of every source, none written losslessly.
        options->settings.encoder = JpegEncoder::kLibjpegTurbo;
        options->settings.losslessJpeg = false;
      } else {
        return Fail(error, "--encoder needs jpegli or libjpeg-turbo");
      }
    } else if (arg == "--progressive") {
      options->settings.progressive = true;
    } else if (arg == "--max-size") {
      if (!hasValue || !ParseSize(argv[++i], &options->settings.maxBytes))
        return Fail(error, "--max-size needs a size: bytes, or with K or M (200K, 1.5M)");
    } else if (arg == "--") {
      for (++i; i < argc; ++i) options->paths.push_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Fail(error, "unknown option " + arg);
    } else {
      options->paths.push_back(arg);
    }
  }
  if (options->help || options->version) return true;
  if (options->paths.empty()) return Fail(error, "no PATH given");
  return true;
}

// The full path of the current folder, however deep; empty when the system
// cannot give it.
std::string CurrentFolder() {
#ifdef _WIN32
  DWORD length = GetCurrentDirectoryA(0, nullptr);
  if (length == 0) return std::string();
  std::string folder(length, '\0');
  DWORD written = GetCurrentDirectoryA(length, &folder[0]);
  if (written == 0 || written >= length) return std::string();
  folder.resize(written);
  return folder;
#else
  // A folder deeper than PATH_MAX has a longer path; the system gives it
  // when the buffer holds it.
  for (size_t size = 4096; size <= (size_t{1} << 24); size *= 2) {
    std::vector<char> buffer(size);
    if (getcwd(buffer.data(), buffer.size())) return buffer.data();
    if (errno != ERANGE) break;
  }
  return std::string();
#endif
}

bool IsTerminal(FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

// Text from a name, a path or a library as the user sees it: a control
// character in a file name would forge lines of the summary or reach the
// terminal.
std::string Shown(const std::string& text) { return EscapeControls(text, PlatformTextRules()); }

// The last part of a path as it is shown, cut to at most `limit` bytes at a
// character boundary, never inside an escape.
std::string ShortName(const std::string& path, size_t limit) {
  const TextRules& rules = PlatformTextRules();
  const size_t slash = rules.walk.FindLast(path, rules.separator);
  const std::string name =
      slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
  const std::string shown = Shown(name);
  if (shown.size() <= limit) return shown;
  std::string cut;
  for (size_t i = 0; i < name.size(); i += rules.CharLength(name, i)) {
    const std::string piece = Shown(name.substr(i, rules.CharLength(name, i)));
    if (cut.size() + piece.size() > limit - 3) break;
    cut += piece;
  }
  return cut + "...";
}

// Counts the outcomes and shows progress on one rewritten line. The notes
// of the summary are kept in the order of the sources, whatever order the
// conversions end in.
class Report : public BatchObserver {
 public:
  explicit Report(bool progress) : progress_(progress) {}

  void OnConverting(const BatchStep& step, const BatchSource& source) override {
    running_[step.index] = source.path;
    ShowProgress(step);
  }

  void OnConverted(const BatchStep& step, const PlannedConversion& conversion, int32_t result,
                   const ConvertDetail& detail) override {
    const std::string& source = conversion.source.path;
    const std::string& target = conversion.target;
    switch (OutcomeOf(conversion, result, detail)) {
      case BatchOutcome::kConverted: {
        // Each target named: two sources of one name get two targets.
        std::string line = source + " -> " + target;
        if (detail.reason == ConvertReason::kSourceTruncated)
          line += ": " + DescribeDetail(result, detail);
        // No source is a target of its own batch: both sizes are theirs.
        const int64_t before = std::max<int64_t>(0, FileSizeAt(source));
        const int64_t after = std::max<int64_t>(0, FileSizeAt(target));
        bytesBefore_ += before;
        bytesAfter_ += after;
        convertedNotes_[step.index] =
            Shown(line) + " (" + Sizes(before, after) + (detail.lossless ? ", lossless)" : ")");
        break;
      }
      case BatchOutcome::kSkipped:
        // Named all the same, with what it is.
        skippedNotes_[step.index] =
            Shown(source + ": " +
                  (conversion.source.fromFolderScan
                       ? DescribeDetail(result, detail)
                       : std::string("a folder, scanned only when it is the only PATH")));
        break;
      case BatchOutcome::kFailed:
        failures_[step.index] = Shown(source + (result == kWriteFailed ? " -> " + target : "") +
                                      ": " + DescribeDetail(result, detail));
        break;
    }
    running_.erase(step.index);
    ShowProgress(step);
  }

  // Files of the scanned folder left out as outputs of an earlier run: named
  // among the skipped ones, after the sources.
  void NoteEarlierOutputs(const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
      earlierOutputs_.push_back(Shown(path + ": an output of an earlier run, not converted again"));
  }

  void ClearProgress() {
    if (!progress_ || lineLength_ == 0) return;
    WriteText(stderr, "\r" + std::string(lineLength_, ' ') + "\r");
    std::fflush(stderr);
    lineLength_ = 0;
  }

  // False when the summary could not be written in full.
  bool PrintSummary(const std::string& outputFolder) const {
    std::vector<std::string> skipped = Lines(skippedNotes_);
    skipped.insert(skipped.end(), earlierOutputs_.begin(), earlierOutputs_.end());
    const bool written = PrintSection("converted", Lines(convertedNotes_)) &&
                         PrintSection("skipped", skipped) &&
                         PrintSection("failed", Lines(failures_)) &&
                         WriteText(stdout, "total: " + Sizes(bytesBefore_, bytesAfter_) + "\n") &&
                         WriteText(stdout, "output folder: " + Shown(outputFolder) + "\n");
    return written && std::fflush(stdout) == 0 && !std::ferror(stdout);
  }

  bool AnyFailed() const { return !failures_.empty(); }

 private:
  // Notes by the source's place in the plan.
  using Notes = std::map<size_t, std::string>;

  // "[ended/total] name", the name of the conversion under way that has run
  // longest: the one the batch is waiting for.
  void ShowProgress(const BatchStep& step) {
    if (!progress_) return;
    if (!running_.empty()) shownName_ = ShortName(running_.begin()->second, 60);
    std::string line =
        "[" + std::to_string(step.completed) + "/" + std::to_string(step.total) + "] " + shownName_;
    const size_t shown = line.size();
    if (line.size() < lineLength_) line.append(lineLength_ - line.size(), ' ');
    WriteText(stderr, "\r" + line);
    std::fflush(stderr);
    lineLength_ = shown;
  }

  // "48213 -> 31022 bytes, -36%": a source's size and its target's.
  static std::string Sizes(int64_t before, int64_t after) {
    std::string text = std::to_string(before) + " -> " + std::to_string(after) + " bytes";
    if (before <= 0) return text;
    const double change = (static_cast<double>(after) - before) * 100.0 / before;
    const long percent = std::lround(change);
    return text + ", " + (percent > 0 ? "+" : "") + std::to_string(percent) + "%";
  }

  // The notes in the order of the sources.
  static std::vector<std::string> Lines(const Notes& notes) {
    std::vector<std::string> lines;
    for (const auto& note : notes) lines.push_back(note.second);
    return lines;
  }

  static bool PrintSection(const char* title, const std::vector<std::string>& lines) {
    std::string text = std::string(title) + ": " + std::to_string(lines.size()) + "\n";
    for (const std::string& line : lines) text += "  " + line + "\n";
    return WriteText(stdout, text);
  }

  bool progress_;
  size_t lineLength_ = 0;
  std::map<size_t, std::string> running_;
  std::string shownName_;
  Notes convertedNotes_;
  Notes skippedNotes_;
  Notes failures_;
  std::vector<std::string> earlierOutputs_;
  int64_t bytesBefore_ = 0;
  int64_t bytesAfter_ = 0;
};

int BadArguments(const std::string& error) {
  WriteText(stderr, "dropshrink: " + Shown(error) + "\n" + kUsage);
  return 2;
}

}  // namespace

namespace {

int Run(int argc, char** argv) {
#ifndef _WIN32
  // A summary written past the file-size limit fails like any other write
  // instead of killing the program without a word.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
#ifdef __GLIBC__
  // Every block of a megabyte or more goes back to the system when freed.
  // Left to itself, glibc raises this threshold to the largest block freed
  // so far and keeps the later ones in its heaps, where the pieces of
  // pictures of other sizes pile up: a batch would need more than its
  // largest conversion, and each worker's heap more again.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  Options options;
  std::string error;
  if (!ParseArguments(argc, argv, &options, &error)) return BadArguments(error);
  if (options.help) {
    WriteText(stdout, kUsage + HelpText());
    return 0;
  }
  if (options.version) return WriteText(stdout, VersionText()) && std::fflush(stdout) == 0 ? 0 : 1;

  // Without -o, the targets go into the current folder as with "-o .":
  // named by its full path, a target in a folder deeper than the system's
  // longest path could not be written.
  std::string folder = options.outputFolder.empty() ? "." : options.outputFolder;
  // Every target would fail to be written: say so once instead.
  if (!IsDirectory(folder)) return BadArguments("no such output folder: " + folder);
  if (!EndsWithSeparator(folder)) folder += kPathSeparator;
  outputFolder = folder;
  // The summary names the current folder by its full path where it can.
  std::string shownFolder = options.outputFolder.empty() ? CurrentFolder() : folder;
  if (shownFolder.empty()) shownFolder = folder;
  if (!EndsWithSeparator(shownFolder)) shownFolder += kPathSeparator;

  Report report(IsTerminal(stderr));
  BatchOptions batch;
  batch.settings = options.settings;
  batch.observer = &report;
  batch.jobs = static_cast<unsigned>(options.jobs);
  // Every target is named before the first conversion.
  std::vector<std::string> earlierOutputs;
  const std::vector<PlannedConversion> plan =
      PlanTargets(ListItemSources(options.paths, &earlierOutputs));
  report.NoteEarlierOutputs(earlierOutputs);
  ConvertPlanned(plan, batch);
  report.ClearProgress();
  if (!report.PrintSummary(shownFolder)) {
    WriteText(stderr, std::string("dropshrink: the summary could not be written: ") +
                          std::strerror(errno) + "\n");
    return 1;
  }
  return report.AnyFailed() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The engine throws nothing; the command line's own lists and texts can
  // still run out of memory, which ends the run with a word, not an abort.
  try {
    return Run(argc, argv);
  } catch (const std::exception&) {
    std::fputs("dropshrink: out of memory\n", stderr);
    return 1;
  }
}
