#include "convert/encode/memory_sink.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

// The message codes; after jpeglib.h.
#include <jerror.h>

namespace dropshrink {

namespace {

constexpr size_t kFirstCapacity = size_t{64} << 10;

// Gives `compressor` the rest of a buffer grown to `capacity`, whose first
// `used` bytes are written; on failure its error_exit is called.
void GrowTo(j_compress_ptr compressor, unsigned char** data, size_t* capacityNow, size_t used,
            size_t capacity) {
  void* grown = capacity > used ? std::realloc(*data, capacity) : nullptr;
  if (!grown) {
    errno = ENOMEM;
    compressor->err->msg_code = JERR_OUT_OF_MEMORY;
    compressor->err->msg_parm.i[0] = 0;
    (*compressor->err->error_exit)(reinterpret_cast<j_common_ptr>(compressor));
    return;
  }
  *data = static_cast<unsigned char*>(grown);
  *capacityNow = capacity;
  compressor->dest->next_output_byte = *data + used;
  compressor->dest->free_in_buffer = capacity - used;
}

}  // namespace

MemorySink::MemorySink() {
  std::memset(&manager_, 0, sizeof manager_);
  manager_.pub.init_destination = Init;
  manager_.pub.empty_output_buffer = Grow;
  manager_.pub.term_destination = Term;
  manager_.owner = this;
}

MemorySink::~MemorySink() { Clear(); }

void MemorySink::Clear() {
  std::free(data_);
  data_ = nullptr;
  capacity_ = 0;
  size_ = 0;
}

void MemorySink::Swap(MemorySink& other) {
  std::swap(data_, other.data_);
  std::swap(capacity_, other.capacity_);
  std::swap(size_, other.size_);
}

void MemorySink::Attach(j_compress_ptr compressor) {
  size_ = 0;
  compressor->dest = &manager_.pub;
}

void MemorySink::Init(j_compress_ptr compressor) {
  MemorySink* sink = reinterpret_cast<Manager*>(compressor->dest)->owner;
  sink->size_ = 0;
  // The libraries store a byte before they look for room: the buffer is
  // never empty.
  if (sink->capacity_ == 0) {
    GrowTo(compressor, &sink->data_, &sink->capacity_, 0, kFirstCapacity);
    return;
  }
  compressor->dest->next_output_byte = sink->data_;
  compressor->dest->free_in_buffer = sink->capacity_;
}

boolean MemorySink::Grow(j_compress_ptr compressor) {
  MemorySink* sink = reinterpret_cast<Manager*>(compressor->dest)->owner;
  // The library asks when the whole buffer is full.
  const size_t used = sink->capacity_;
  GrowTo(compressor, &sink->data_, &sink->capacity_, used, used * 2);
  return TRUE;
}

void MemorySink::Term(j_compress_ptr compressor) {
  Manager* manager = reinterpret_cast<Manager*>(compressor->dest);
  MemorySink* sink = manager->owner;
  sink->size_ = sink->capacity_ - manager->pub.free_in_buffer;
}

}  // namespace dropshrink
