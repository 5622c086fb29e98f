#include "app/drop_result.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "batch/result_words.h"

namespace dropshrink {

uint64_t FileBytes(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
}

DropRecorder::DropRecorder(BatchObserver* next,
                           std::function<void(size_t ended, size_t total)> progress,
                           uint32_t intervalMs)
    : next_(next), progress_(std::move(progress)), intervalMs_(intervalMs) {}

void DropRecorder::OnConverting(const BatchStep& step, const BatchSource& source) {
  summary_.total = step.total;
  if (next_) next_->OnConverting(step, source);
}

void DropRecorder::OnConverted(const BatchStep& step, const PlannedConversion& conversion,
                               int32_t result, const ConvertDetail& detail) {
  summary_.total = step.total;
  switch (OutcomeOf(conversion, result, detail)) {
    case BatchOutcome::kConverted:
      ++summary_.converted;
      summary_.bytesBefore += FileBytes(conversion.source.path);
      summary_.bytesAfter += FileBytes(conversion.target);
      if (summary_.firstOutput.empty() || step.index < firstOutputIndex_) {
        summary_.firstOutput = conversion.target;
        firstOutputIndex_ = step.index;
      }
      break;
    case BatchOutcome::kSkipped:
      ++summary_.skipped;
      break;
    case BatchOutcome::kFailed: {
      // An item a drop offered by its contents is named as it was offered.
      const std::string& name =
          conversion.source.name.empty() ? conversion.source.path : conversion.source.name;
      failures_.push_back({step.index, FailedSource{name, DescribeDetail(result, detail)}});
      break;
    }
  }
  if (next_) next_->OnConverted(step, conversion, result, detail);
  if (!progress_) return;
  const uint64_t now = GetTickCount64();
  if (step.completed == step.total || now - lastProgress_ >= intervalMs_) {
    lastProgress_ = now;
    progress_(step.completed, step.total);
  }
}

DropSummary DropRecorder::Summary() const {
  DropSummary summary = summary_;
  std::vector<std::pair<size_t, FailedSource>> failures = failures_;
  std::stable_sort(failures.begin(), failures.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& failure : failures) summary.failures.push_back(std::move(failure.second));
  return summary;
}

}  // namespace dropshrink
