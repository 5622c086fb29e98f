// The batch: one drop of files or folders becomes one JPEG conversion per
// source, written into outputFolder. Portable; touches no window.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "convert/convert.h"

namespace dropshrink {

// Where targets are written. Set before every batch, always ending in the
// platform's separator. Read only while a batch is planned (PlanTargets,
// MakeTargetPath), on the thread that plans it; the workers converting
// never read it.
extern std::string outputFolder;

// One source of a batch, in the order it is converted.
struct BatchSource {
  BatchSource() = default;
  BatchSource(std::string sourcePath, bool scanned = false, std::string targetName = std::string())
      : path(std::move(sourcePath)), fromFolderScan(scanned), name(std::move(targetName)) {}

  std::string path;
  // Found by scanning a dropped folder rather than dropped itself.
  bool fromFolderScan = false;
  // The name the target is made from when the path is not the source's own:
  // an item a drop offered by its contents, held in a temporary file.
  // Empty: the path's.
  std::string name;
};

// One conversion of a batch: its source and the target planned for it.
struct PlannedConversion {
  BatchSource source;
  std::string target;
};

// Where a batch stands when its observer hears of one conversion.
struct BatchStep {
  // The conversion's place in the plan, 1 to `total`: the order of the
  // sources, whatever order the conversions end in.
  size_t index = 0;
  // Conversions ended so far, this one included once it has ended.
  size_t completed = 0;
  size_t total = 0;
};

// Told about each conversion of a batch: the command line prints its
// summary from what it hears, the desktop program shows its result.
// Every call comes on the thread that called ConvertPlanned (or
// CompressDropped), one at a time, in the order the events
// happened on the workers, so an observer needs no lock. Each planned
// conversion that starts is announced once and reported once.
class BatchObserver {
 public:
  virtual ~BatchObserver() = default;
  // A conversion starts.
  virtual void OnConverting(const BatchStep& /*step*/, const BatchSource& /*source*/) {}
  // A conversion has ended, with ConvertToJpeg's result and its reason.
  virtual void OnConverted(const BatchStep& /*step*/, const PlannedConversion& /*conversion*/,
                           int32_t /*result*/, const ConvertDetail& /*detail*/) {}
};

// The most conversions a batch runs at once.
constexpr unsigned kMaxJobs = 64;

// One conversion per core (std::thread::hardware_concurrency), at least 1
// and at most kMaxJobs.
unsigned DefaultJobCount();

// One conversion: ConvertToJpeg of the planned source into its target.
using Converter = std::function<int32_t(const PlannedConversion& conversion,
                                        const ConvertOptions& settings, ConvertDetail* detail)>;

struct BatchOptions {
  ConvertOptions settings;
  BatchObserver* observer = nullptr;
  // Conversions run at once, each on a worker thread of its own; 0 means
  // DefaultJobCount(). Larger values are taken as kMaxJobs.
  unsigned jobs = 0;
  // Once it reads true, no further conversion starts; those under way end
  // as they would have. Set from any thread.
  const std::atomic<bool>* cancel = nullptr;
  // Empty: ConvertToJpeg. The tests put a stand-in here.
  Converter converter;
};

// A single dropped item is converted, or scanned one level deep when it is
// a folder; several items (each path followed by CR LF) are converted one by
// one and never scanned.
void CompressDropped(const std::string& dropText);
void CompressDropped(const std::string& dropText, const BatchOptions& options);

// outputFolder + the source's base name + the target suffix.
std::string MakeTargetPath(const std::string& sourcePath);

void ConvertOne(const std::string& sourcePath);

// Converts each file directly inside the folder; subfolders are ignored.
void ConvertFolder(const std::string& folderPath);

// The sources a drop converts, in order. A dropped folder is listed before
// anything is converted, so targets written into it are never taken for
// sources of the same batch. A lone folder is scanned, not a source itself.
// When that folder is the output folder, the files in it named as this
// program names its targets (IsTargetName) are its outputs of earlier
// batches: they are left out, so dropping a folder into itself again gives
// the files of the first drop, its outputs replaced, instead of outputs of
// outputs and numbered copies. Items given one by one are all sources.
std::vector<BatchSource> ListDropSources(const std::string& dropText);
// The same for items handed over one by one; the earlier outputs left out
// are added to *earlierOutputs, when given, in the order of the listing.
std::vector<BatchSource> ListItemSources(const std::vector<std::string>& items,
                                         std::vector<std::string>* earlierOutputs = nullptr);

// Every target of a batch, fixed before its first conversion, so the result
// never depends on the order or timing of the conversions. A source gets
// outputFolder + base name + the suffix, unless this batch already gave that
// name to an earlier source, or it names one of the batch's own sources
// (which must not be written over before it is read): then the first free
// of "<base>_压缩 (2).jpg", "(3)" and so on. A file that was there before the
// batch is replaced. Names compare as the system does (PathSet). Only
// sources that are files claim a name; a folder or a missing path gets its
// plain target and writes nothing.
std::vector<PlannedConversion> PlanTargets(const std::vector<BatchSource>& sources);

// How a front counts a conversion that has ended.
enum class BatchOutcome { kConverted, kSkipped, kFailed };

// Skipped: what is no image at all and was found by scanning a folder (a
// file no reader knows, a FIFO, a socket, a device), and a folder among
// several items (scanned only when it is the only one). Every other end is
// a failure wherever the source was found: an image that could not be
// converted, a file that could not be read (no permission, a link to
// nothing, a loop of links), a target that could not be written; and an
// item given by name that is no image.
BatchOutcome OutcomeOf(const PlannedConversion& conversion, int32_t result,
                       const ConvertDetail& detail);

// Converts each planned source into its target, up to options.jobs at once,
// and returns when every conversion it started has ended: how many did
// (fewer than the plan holds only when cancelled). The outputs are those of
// a run of one conversion at a time in plan order, whatever the timing: the
// plan fixes every target, and a conversion that failed for want of memory,
// address space, temporary-folder or disk space or file handles (as the
// engine's errno says) while others ran beside it is done again alone once
// they have ended, before it is reported. Any other failure is reported as
// it came, after one conversion.
size_t ConvertPlanned(const std::vector<PlannedConversion>& plan, const BatchOptions& options);

// folderPath, with a separator appended when it has none at its end, plus
// each file name directly inside it, in the order the system lists them.
// Empty for a path that is not a folder, and for an empty path.
std::vector<BatchSource> ListFolderSources(const std::string& folderPath);

}  // namespace dropshrink
