#include "batch/batch.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "batch/batch_listing.h"
#include "batch/text_rules.h"
#include "convert/convert.h"
#include "convert/io/paths.h"
#include "convert/io/source_file.h"

namespace dropshrink {

std::string outputFolder;

namespace {

int32_t Convert(const std::string& sourcePath, const std::string& targetPath,
                const ConvertOptions& settings, ConvertDetail* detail = nullptr) {
  return ConvertToJpeg(sourcePath.c_str(), targetPath.c_str(), settings, detail);
}

// The n-th name of a target: " (n)" before its extension.
std::string NumberedTarget(const std::string& target, int n) {
  const std::string extension = ".jpg";
  const std::string number = " (" + std::to_string(n) + ")";
  if (target.size() >= extension.size() &&
      target.compare(target.size() - extension.size(), extension.size(), extension) == 0)
    return target.substr(0, target.size() - extension.size()) + number + extension;
  return target + number;
}

bool IsFile(const std::string& path) { return FileExists(path) && !IsDirectory(path); }

// Whether two folder paths, each ending in a separator, name one folder.
bool SameFolder(const std::string& a, const std::string& b) {
  PathSet folders;
  folders.Insert(a);
  return !folders.Insert(b);
}

// ListFolderSources, leaving out this program's earlier outputs when the
// folder is the output folder.
std::vector<BatchSource> ScanFolder(const std::string& folderPath, bool leaveOutOutputs,
                                    std::vector<std::string>* earlierOutputs) {
  std::vector<BatchSource> sources;
  // An empty path names no folder; with a separator appended it would name
  // the root folder.
  if (folderPath.empty()) return sources;
  std::string folder = folderPath;
  // The test walks whole characters: a folder whose name ends in a
  // double-byte character with a backslash code as its second byte still
  // needs its separator.
  if (!EndsWithSeparator(folder)) folder += kPathSeparator;
  // Targets go nowhere else, so no other folder holds outputs of this
  // program that a drop would multiply.
  const bool ownOutputs =
      leaveOutOutputs && !outputFolder.empty() && SameFolder(folder, outputFolder);
  const TextRules& rules = PlatformTextRules();
  for (const std::string& name : ListFolderFiles(folder)) {
    if (!ownOutputs || !IsTargetName(name, rules)) {
      sources.push_back({folder + name, true});
    } else if (earlierOutputs) {
      earlierOutputs->push_back(folder + name);
    }
  }
  return sources;
}

}  // namespace

std::vector<BatchSource> ListFolderSources(const std::string& folderPath) {
  return ScanFolder(folderPath, false, nullptr);
}

std::vector<BatchSource> ListItemSources(const std::vector<std::string>& items,
                                         std::vector<std::string>* earlierOutputs) {
  // A single folder is there to be scanned: converting its own path would
  // write nothing, yet count as one more item of the batch.
  if (items.size() == 1 && IsDirectory(items.front()))
    return ScanFolder(items.front(), true, earlierOutputs);
  std::vector<BatchSource> sources;
  for (const std::string& item : items) sources.push_back({item, false});
  return sources;
}

std::vector<BatchSource> ListDropSources(const std::string& dropText) {
  const TextRules& rules = PlatformTextRules();
  if (FindCrLf(dropText, 0, rules) == std::string::npos) return ListItemSources({dropText});
  // Several items, even when only one piece is left after the split.
  std::vector<BatchSource> sources;
  for (const std::string& item : SplitDropText(dropText, rules)) sources.push_back({item, false});
  return sources;
}

std::vector<PlannedConversion> PlanTargets(const std::vector<BatchSource>& sources) {
  const TextRules& rules = PlatformTextRules();
  PathSet taken;
  for (const BatchSource& source : sources) taken.Insert(source.path);
  std::vector<PlannedConversion> plan;
  plan.reserve(sources.size());
  for (const BatchSource& source : sources) {
    const std::string first =
        MakeTargetPath(outputFolder, source.name.empty() ? source.path : source.name, rules);
    std::string target = first;
    if (IsFile(source.path) && !taken.Insert(target)) {
      // Names are only ever added to `taken`, so every number below where
      // the last search for this name stopped is still taken: the search
      // goes on from there instead of from (2) again.
      int& next = taken.Number(first);
      if (next < 2) next = 2;
      do {
        target = NumberedTarget(first, next++);
      } while (!taken.Insert(target));
    }
    plan.push_back({source, target});
  }
  return plan;
}

BatchOutcome OutcomeOf(const PlannedConversion& conversion, int32_t result,
                       const ConvertDetail& detail) {
  if (result == kConverted) return BatchOutcome::kConverted;
  const bool noImage =
      // No reader knew the content, and none declined it for want of memory.
      (detail.reason == ConvertReason::kNotAnImage && detail.error == 0) ||
      detail.reason == ConvertReason::kNotRegularFile;
  if (conversion.source.fromFolderScan && noImage) return BatchOutcome::kSkipped;
  if (!conversion.source.fromFolderScan && detail.reason == ConvertReason::kNotRegularFile &&
      IsDirectory(conversion.source.path))
    return BatchOutcome::kSkipped;
  return BatchOutcome::kFailed;
}

namespace {

bool Cancelled(const BatchOptions& options) { return options.cancel && options.cancel->load(); }

int32_t RunConversion(const PlannedConversion& conversion, const BatchOptions& options,
                      ConvertDetail* detail) {
  if (!options.converter)
    return Convert(conversion.source.path, conversion.target, options.settings, detail);
  // The engine throws nothing; a stand-in that runs out of memory fails its
  // conversion as the engine would.
  try {
    return options.converter(conversion, options.settings, detail);
  } catch (const std::exception&) {
    *detail = ConvertDetail();
    detail->reason = ConvertReason::kCannotRead;
    detail->error = ENOMEM;
    return kNotDecodable;
  }
}

// A failure that the conversions running beside this one may have caused,
// by holding memory, address space (a 32-bit process has 4 GB at most),
// room in the temporary folder or on the disk, or file handles: the engine
// names the resource that ran out by its errno, whatever the reason. A
// library's out-of-memory that lies in the file (a request past its own
// limits), and every other failure, come without one of these.
bool MayBeCrowdedOut(int32_t result, const ConvertDetail& detail) {
  if (result == kConverted) return false;
  const int error = detail.error;
  return error == ENOMEM || error == ENOSPC || error == EMFILE || error == ENFILE
#ifdef EDQUOT
         || error == EDQUOT
#endif
      ;
}

// What the observer hears, counted: on the thread that called
// ConvertPlanned only.
class BatchReport {
 public:
  BatchReport(const std::vector<PlannedConversion>& plan, BatchObserver* observer)
      : plan_(plan), observer_(observer) {}

  void Started(size_t index) {
    if (observer_) observer_->OnConverting(Step(index), plan_[index].source);
  }
  void Ended(size_t index, int32_t result, const ConvertDetail& detail) {
    ++completed_;
    if (observer_) observer_->OnConverted(Step(index), plan_[index], result, detail);
  }
  size_t Completed() const { return completed_; }

 private:
  BatchStep Step(size_t index) const { return BatchStep{index + 1, completed_, plan_.size()}; }

  const std::vector<PlannedConversion>& plan_;
  BatchObserver* observer_;
  size_t completed_ = 0;
};

// One batch run by worker threads. The workers only convert; what an
// observer hears is queued and told on the thread that called
// ConvertPlanned, which waits on the queue.
class ParallelBatch {
 public:
  ParallelBatch(const std::vector<PlannedConversion>& plan, const BatchOptions& options)
      : plan_(plan), options_(options), report_(plan, options.observer) {}

  // False when no worker could be started; nothing was converted then.
  bool Run(unsigned jobs, size_t* converted) {
    // Room for every event there can be, a start and an end for each
    // conversion, taken before any worker runs: a worker never allocates
    // under the lock, so no failed allocation can strand an event.
    events_.reserve(2 * plan_.size());
    retries_.reserve(plan_.size());
    std::vector<std::thread> workers;
    workers.reserve(jobs);
    // Whatever the observer throws, no worker is left running: they start
    // no further conversion and are waited for.
    struct JoinAtExit {
      ParallelBatch& batch;
      std::vector<std::thread>& workers;
      ~JoinAtExit() {
        {
          std::lock_guard<std::mutex> lock(batch.mutex_);
          batch.stopping_ = true;
          batch.started_ = true;
        }
        batch.changed_.notify_all();
        for (std::thread& worker : workers) {
          if (worker.joinable()) worker.join();
        }
      }
    } joinAtExit{*this, workers};
    for (unsigned i = 0; i < jobs; ++i) {
      try {
        workers.emplace_back(&ParallelBatch::Work, this);
      } catch (const std::exception&) {
        // The system gives no more threads, or no memory for one: the ones
        // it gave do the work.
        break;
      }
    }
    if (workers.empty()) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      working_ = static_cast<unsigned>(workers.size());
      alone_ = workers.size() == 1;
      started_ = true;
    }
    changed_.notify_all();
    Deliver();
    for (std::thread& worker : workers) worker.join();
    // Every other conversion has ended: the crowded-out ones run alone now.
    // Once cancelled, they keep the result they had.
    for (Event& event : retries_) {
      if (!Cancelled(options_)) {
        event.detail = ConvertDetail();
        event.result = RunConversion(plan_[event.index], options_, &event.detail);
      }
      report_.Ended(event.index, event.result, event.detail);
    }
    *converted = report_.Completed();
    return true;
  }

 private:
  struct Event {
    bool ended;
    size_t index;
    int32_t result;
    ConvertDetail detail;
  };

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Whether a failure had company depends on how many workers there are.
    changed_.wait(lock, [this] { return started_; });
    while (next_ < plan_.size() && !stopping_ && !Cancelled(options_)) {
      const size_t index = next_++;
      events_.push_back({false, index, 0, ConvertDetail()});
      changed_.notify_all();
      lock.unlock();
      Event ended{true, index, 0, ConvertDetail()};
      ended.result = RunConversion(plan_[index], options_, &ended.detail);
      lock.lock();
      if (!alone_ && MayBeCrowdedOut(ended.result, ended.detail))
        retries_.push_back(std::move(ended));
      else
        events_.push_back(std::move(ended));
      changed_.notify_all();
    }
    --working_;
    changed_.notify_all();
  }

  // Tells the observer every queued event, until the last worker is done.
  void Deliver() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return delivered_ < events_.size() || working_ == 0; });
      if (delivered_ == events_.size()) break;
      Event event = std::move(events_[delivered_++]);
      lock.unlock();
      if (event.ended)
        report_.Ended(event.index, event.result, event.detail);
      else
        report_.Started(event.index);
      lock.lock();
    }
  }

  const std::vector<PlannedConversion>& plan_;
  const BatchOptions& options_;
  BatchReport report_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_ while workers run.
  bool started_ = false;
  bool stopping_ = false;
  bool alone_ = false;
  unsigned working_ = 0;
  size_t next_ = 0;
  // Events in the order they happened; those before delivered_ are told.
  std::vector<Event> events_;
  size_t delivered_ = 0;
  std::vector<Event> retries_;
};

}  // namespace

unsigned DefaultJobCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::min(std::max(cores, 1u), kMaxJobs);
}

size_t ConvertPlanned(const std::vector<PlannedConversion>& plan, const BatchOptions& options) {
  const unsigned asked = options.jobs == 0 ? DefaultJobCount() : std::min(options.jobs, kMaxJobs);
  const unsigned jobs = static_cast<unsigned>(std::min<size_t>(asked, plan.size()));
  size_t converted = 0;
  if (jobs > 1) {
    ParallelBatch batch(plan, options);
    if (batch.Run(jobs, &converted)) return converted;
  }
  // One at a time, on this thread.
  BatchReport report(plan, options.observer);
  for (size_t i = 0; i < plan.size() && !Cancelled(options); ++i) {
    report.Started(i);
    // A failed conversion ends nothing: the next source is converted all the
    // same.
    ConvertDetail detail;
    const int32_t result = RunConversion(plan[i], options, &detail);
    report.Ended(i, result, detail);
  }
  return report.Completed();
}

void CompressDropped(const std::string& dropText) { CompressDropped(dropText, BatchOptions()); }

void CompressDropped(const std::string& dropText, const BatchOptions& options) {
  // The whole listing is taken before the first conversion: when the output
  // folder is the dropped folder, the new targets must not become sources.
  ConvertPlanned(PlanTargets(ListDropSources(dropText)), options);
}

std::string MakeTargetPath(const std::string& sourcePath) {
  return MakeTargetPath(outputFolder, sourcePath, PlatformTextRules());
}

void ConvertOne(const std::string& sourcePath) {
  Convert(sourcePath, MakeTargetPath(sourcePath), ConvertOptions());
}

void ConvertFolder(const std::string& folderPath) {
  for (const BatchSource& source : ListFolderSources(folderPath)) ConvertOne(source.path);
}

}  // namespace dropshrink
