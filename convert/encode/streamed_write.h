// One picture on two cores: a conversion's write runs on a thread of its own
// beside the decode. Rows the reader has finished (a JPEG, a non-interlaced
// PNG and a BMP without RLE finish them top row first) are encoded while it
// decodes the rest, when the picture is upright; otherwise the thread waits
// for the whole picture. Every hand-over between the two threads (RowFeed)
// is made here: the picture tells its watcher of finished rows, the JPEG
// writer asks its gate for each row.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "convert/convert_detail.h"
#include "convert/convert_options.h"
#include "convert/encode/row_feed.h"
#include "convert/encode/row_gate.h"
#include "convert/image/decoded_image.h"

namespace dropshrink {

class StreamedWrite final : public RowWatcher, public RowGate {
 public:
  // With a `limit` (bytes), a file that comes out larger is not kept
  // (kJpegOverLimit), and Bytes() tells its size.
  StreamedWrite(std::string targetPath, const ConvertOptions& options, int64_t limit = 0);
  // A write still running is told the decode failed, and waited for; the
  // picture is no longer watched.
  ~StreamedWrite();
  StreamedWrite(const StreamedWrite&) = delete;
  StreamedWrite& operator=(const StreamedWrite&) = delete;

  // Starts the writer's thread on `image`, which it watches from now on.
  // False when no thread can be had: nothing watches the image then.
  bool Start(DecodedImage& image);
  // The decode is over and every reader is closed: `decoded` tells whether
  // it succeeded, `orientation` how the rows must be turned. Waits for the
  // writer: a JpegWriteResult, with *why set when nothing was written.
  int Finish(bool decoded, int orientation, ConvertDetail* why);
  // The size of the file encoded, kept or not, once Finish has returned.
  int64_t Bytes() const { return bytes_; }

 private:
  // The writer's thread.
  void Run();
  int EncodeWhileDecoded();
  void End(bool decoded, int orientation);

  // The decoding side.
  void RowsDone(int32_t count) override;
  void Withdraw() override;
  // The encoding side.
  bool WaitForRow(int32_t row, int32_t height) override;
  bool DecodedUpright() override;

  const std::string targetPath_;
  const ConvertOptions options_;
  const int64_t limit_;
  RowFeed feed_;
  DecodedImage* image_ = nullptr;
  std::thread thread_;
  // Set by the writer's thread, read once it has been joined.
  int written_ = 0;
  int64_t bytes_ = 0;
  ConvertDetail why_;
};

// The picture, decoded whole, as a JPEG at `targetPath`, on this thread: a
// JpegWriteResult, with the reason in *why when nothing was written. With a
// `gate`, the rows are still being decoded and are taken as they come,
// upright. `limit` and `bytes` as WriteJpeg takes them.
int WriteDecoded(const std::string& targetPath, const DecodedImage& image,
                 const ConvertOptions& options, ConvertDetail* why, RowGate* gate = nullptr,
                 int64_t limit = 0, int64_t* bytes = nullptr);

}  // namespace dropshrink
