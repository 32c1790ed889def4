// Text growing in a block of a kernel pool, always ended by a zero byte.
// The class-path builders of the JNI clients collect their lists in it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "xq/kernel.h"

namespace xq {

class PoolText {
 public:
  // Room for `capacity` bytes at once when it is not 0 (made() tells whether
  // the block could be had).
  explicit PoolText(XQPool* pool, size_t capacity = 0) : pool_(pool) {
    if (capacity) {
      data_ = static_cast<char*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, capacity + 1, POOL_ZERO_FILL));
      capacity_ = data_ ? capacity : 0;
    }
  }
  ~PoolText() {
    if (data_) slotFn<PoolFreeFn>(pool_, POOL_FREE)(pool_, data_);
  }
  PoolText(const PoolText&) = delete;
  PoolText& operator=(const PoolText&) = delete;

  bool made() const { return data_ != nullptr; }

  // Room for n more bytes and the ending zero; false when it cannot be had.
  // The block at least doubles when it grows.
  bool reserve(size_t n) {
    if (size_ + n <= capacity_ && data_) return true;
    size_t grown = capacity_ ? capacity_ : 64;
    while (grown < size_ + n) grown *= 2;
    void* block = data_ ? slotFn<PoolReallocFn>(pool_, POOL_REALLOC)(pool_, data_, grown + 1, 0)
                        : slotFn<PoolAllocFn>(pool_, POOL_ALLOC)(pool_, grown + 1, POOL_ZERO_FILL);
    if (!block) return false;
    data_ = static_cast<char*>(block);
    capacity_ = grown;
    return true;
  }
  bool append(const char* bytes, size_t n) {
    if (!reserve(n)) return false;
    std::memcpy(data_ + size_, bytes, n);
    grew(n);
    return true;
  }
  bool append(std::string_view s) { return append(s.data(), s.size()); }
  // An element of a colon-separated list: a colon first unless the text is
  // empty, and nothing for an empty element.
  bool appendElement(const char* bytes, size_t n) {
    if (n == 0) return true;
    return (size_ == 0 || append(":", 1)) && append(bytes, n);
  }

  // Writing in place: end() has room for what reserve() asked, and grew()
  // counts what was written there.
  char* end() { return data_ + size_; }
  void grew(size_t n) {
    size_ += n;
    data_[size_] = 0;
  }

  const char* text() const { return data_; }
  std::string_view view() const { return {data_, size_}; }
  size_t size() const { return size_; }
  // The block, which the caller frees from now.
  char* release() {
    char* d = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return d;
  }

 private:
  XQPool* pool_;
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace xq
