// What a drop's batch did, as the strip shows it when the batch ends: how
// many files were converted, the bytes before and after, and each failure
// with the words the command line gives it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "batch/batch.h"

namespace dropshrink {

struct FailedSource {
  std::string path;    // as the drop named it, in the ANSI code page
  std::string reason;  // "not supported: 12-bit JPEG"
};

struct DropSummary {
  size_t total = 0;
  size_t converted = 0;
  size_t skipped = 0;
  // In the order of the sources.
  std::vector<FailedSource> failures;
  // Sizes of the sources converted, and of their targets.
  uint64_t bytesBefore = 0;
  uint64_t bytesAfter = 0;
  // The target of the first source converted, in the order of the sources;
  // empty when none was.
  std::string firstOutput;
};

// Hears of a drop's conversions on the batch's thread, counts them for the
// progress the strip shows, and keeps what the result shows; every event is
// passed on to `next` too, when there is one.
class DropRecorder : public BatchObserver {
 public:
  // `progress` is called on the batch's thread with the conversions ended
  // and the total, at most every `intervalMs` but for the last.
  DropRecorder(BatchObserver* next, std::function<void(size_t ended, size_t total)> progress,
               uint32_t intervalMs = 100);

  void OnConverting(const BatchStep& step, const BatchSource& source) override;
  void OnConverted(const BatchStep& step, const PlannedConversion& conversion, int32_t result,
                   const ConvertDetail& detail) override;

  // What the batch did; to be read once it has ended.
  DropSummary Summary() const;

 private:
  BatchObserver* next_;
  std::function<void(size_t, size_t)> progress_;
  uint32_t intervalMs_;
  uint64_t lastProgress_ = 0;
  DropSummary summary_;
  size_t firstOutputIndex_ = 0;
  // Failures by their place in the plan, kept in its order.
  std::vector<std::pair<size_t, FailedSource>> failures_;
};

// The size of the file at `path`, 0 when it cannot be had.
uint64_t FileBytes(const std::string& path);

}  // namespace dropshrink
