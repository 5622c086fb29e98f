// A JPEG encoded into memory, for the writes whose bytes are weighed before
// one of them becomes the target: the tries of a size to fit, the lossless
// path's two forms. Serves libjpeg's and jpegli's compressors alike; both
// libraries' own memory destinations lose their buffer when the encoder
// fails half way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace dropshrink {

class MemorySink {
 public:
  MemorySink();
  ~MemorySink();
  MemorySink(const MemorySink&) = delete;
  MemorySink& operator=(const MemorySink&) = delete;

  // Makes `compressor` write here, over whatever was written before. When
  // memory runs out, the compressor's error_exit is called with errno
  // ENOMEM.
  void Attach(j_compress_ptr compressor);
  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  // Gives the memory back.
  void Clear();
  // Trades contents with `other`; neither may be attached to an encoder.
  void Swap(MemorySink& other);

 private:
  struct Manager {
    jpeg_destination_mgr pub;
    MemorySink* owner;
  };
  static void Init(j_compress_ptr compressor);
  static boolean Grow(j_compress_ptr compressor);
  static void Term(j_compress_ptr compressor);

  Manager manager_;
  unsigned char* data_ = nullptr;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

}  // namespace dropshrink
