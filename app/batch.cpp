#include "app/batch.h"

#include "app/batch_listing.h"
#include "app/text_rules.h"
#include "convert/convert.h"
#include "convert/file_utils.h"

namespace dropshrink {

std::string outputFolder;

namespace {

int32_t Convert(const std::string& sourcePath, const std::string& targetPath,
                const ConversionSettings& settings, ConvertDetail* detail = nullptr) {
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

}  // namespace

std::vector<BatchSource> ListFolderSources(const std::string& folderPath) {
  std::vector<BatchSource> sources;
  // An empty path names no folder; with a separator appended it would name
  // the root folder.
  if (folderPath.empty()) return sources;
  std::string folder = folderPath;
  // The test walks whole characters: a folder whose name ends in a
  // double-byte character with a backslash code as its second byte still
  // needs its separator.
  if (!EndsWithSeparator(folder)) folder += kPathSeparator;
  for (const std::string& name : ListFolderFiles(folder)) sources.push_back({folder + name, true});
  return sources;
}

std::vector<BatchSource> ListItemSources(const std::vector<std::string>& items) {
  // A single folder is there to be scanned: converting its own path would
  // write nothing, yet count as one more item of the batch.
  if (items.size() == 1 && IsDirectory(items.front())) return ListFolderSources(items.front());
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
    const std::string first = MakeTargetPath(outputFolder, source.path, rules);
    std::string target = first;
    if (IsFile(source.path)) {
      for (int n = 2; !taken.Insert(target); ++n) target = NumberedTarget(first, n);
    }
    plan.push_back({source, target});
  }
  return plan;
}

void ConvertPlanned(const std::vector<PlannedConversion>& plan, const BatchOptions& options) {
  for (size_t i = 0; i < plan.size(); ++i) {
    if (options.cancel && options.cancel->load()) break;
    const PlannedConversion& conversion = plan[i];
    if (options.observer) options.observer->OnConverting(i + 1, plan.size(), conversion.source);
    // A failed conversion ends nothing: the next source is converted all the
    // same.
    ConvertDetail detail;
    const int32_t result =
        Convert(conversion.source.path, conversion.target, options.settings, &detail);
    if (options.observer)
      options.observer->OnConverted(conversion.source, conversion.target, result, detail);
  }
}

void CompressDropped(const std::string& dropText) { CompressDropped(dropText, BatchOptions()); }

void CompressDropped(const std::string& dropText, const BatchOptions& options) {
  // The whole listing is taken before the first conversion: when the output
  // folder is the dropped folder, the new targets must not become sources.
  ConvertPlanned(PlanTargets(ListDropSources(dropText)), options);
}

void CompressItems(const std::vector<std::string>& items, const BatchOptions& options) {
  ConvertPlanned(PlanTargets(ListItemSources(items)), options);
}

std::string MakeTargetPath(const std::string& sourcePath) {
  return MakeTargetPath(outputFolder, sourcePath, PlatformTextRules());
}

void ConvertOne(const std::string& sourcePath) {
  Convert(sourcePath, MakeTargetPath(sourcePath), ConversionSettings());
}

void ConvertFolder(const std::string& folderPath) {
  for (const BatchSource& source : ListFolderSources(folderPath)) ConvertOne(source.path);
}

}  // namespace dropshrink
