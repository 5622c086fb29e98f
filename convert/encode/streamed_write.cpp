#include "convert/encode/streamed_write.h"

#include <exception>
#include <utility>

#include "convert/encode/jpeg_writer.h"
#include "convert/shortage.h"

namespace dropshrink {

int WriteDecoded(const std::string& targetPath, const DecodedImage& image,
                 const ConvertOptions& options, ConvertDetail* why, RowGate* gate, int64_t limit,
                 int64_t* bytes) {
  bool shortage = false;
  const int written = WatchForShortage(&shortage, [&] {
    return WriteJpeg(targetPath, image, SettingsFor(options), why, gate, limit, bytes);
  });
  if (written == kJpegNotWritten) NoteShortage(shortage, why);
  return written;
}

StreamedWrite::StreamedWrite(std::string targetPath, const ConvertOptions& options, int64_t limit)
    : targetPath_(std::move(targetPath)), options_(options), limit_(limit) {}

StreamedWrite::~StreamedWrite() {
  End(false, 1);
  // The picture may outlive this write.
  if (image_) image_->Watch(nullptr);
}

bool StreamedWrite::Start(DecodedImage& image) {
  image_ = &image;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::exception&) {
    image_ = nullptr;
    return false;
  }
  image.Watch(this);
  return true;
}

int StreamedWrite::Finish(bool decoded, int orientation, ConvertDetail* why) {
  End(decoded, orientation);
  if (image_) image_->Watch(nullptr);
  *why = why_;
  return written_;
}

void StreamedWrite::End(bool decoded, int orientation) {
  if (!thread_.joinable()) return;
  feed_.End(decoded, orientation);
  thread_.join();
}

void StreamedWrite::Run() {
  // Nothing thrown on this thread may end the process.
  try {
    written_ = EncodeWhileDecoded();
  } catch (const std::exception&) {
    written_ = 0;
    ReportOutOfMemory(ConvertReason::kCannotWrite, &why_);
  }
}

int StreamedWrite::EncodeWhileDecoded() {
  // However this ends, no row is read from then on.
  struct LetGoAtExit {
    RowFeed& feed;
    ~LetGoAtExit() { feed.LetGo(); }
  } letGo{feed_};
  const RowFeed::Start start = feed_.WaitForStart();
  if (start == RowFeed::Start::kFailed) return kJpegNotWritten;
  if (start == RowFeed::Start::kStreaming &&
      (options_.keepOrientation || image_->Orientation() == 1)) {
    const int written = WriteDecoded(targetPath_, *image_, options_, &why_, this, limit_, &bytes_);
    // A write that failed on its own account has its reason; otherwise the
    // decode failed, or an orientation came after the rows (a PNG's eXIf
    // may), and the picture is written again below, turned.
    if (written != kJpegNotWritten || why_.reason != ConvertReason::kNone) return written;
  }
  int orientation = 1;
  if (!feed_.WaitForEnd(&orientation)) return kJpegNotWritten;
  // The reader is done with the picture: it is this thread's alone.
  image_->SetOrientation(orientation);
  return WriteDecoded(targetPath_, *image_, options_, &why_, nullptr, limit_, &bytes_);
}

void StreamedWrite::RowsDone(int32_t count) { feed_.RowsDone(count); }

void StreamedWrite::Withdraw() { feed_.Withdraw(); }

bool StreamedWrite::WaitForRow(int32_t row, int32_t height) { return feed_.WaitForRow(row, height); }

bool StreamedWrite::DecodedUpright() {
  int orientation = 1;
  return feed_.WaitForEnd(&orientation) && orientation == 1;
}

}  // namespace dropshrink
