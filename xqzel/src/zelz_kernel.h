// Kernel access shared by the zelz files: pool blocks, temporary pools and
// the kernel's transcoders.
#pragma once

#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/services.h"
#include "xq/transcoder.h"

namespace zelz {

inline void* poolAlloc(XQPool* pool, size_t size, uint32_t flags = 0) {
  return pool ? xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, size, flags) : nullptr;
}
inline void poolFree(XQPool* pool, void* block) {
  if (pool && block) xq::slotFn<xq::PoolFreeFn>(pool, xq::POOL_FREE)(pool, block);
}

// A temporary pool of the kernel, returned when the holder goes.
class TempPool {
 public:
  TempPool() : h_(Exported_XQHandle) {
    if (h_) pool_ = xq::service<xq::TempPoolGetFn>(h_, xq::K_TEMP_POOL_GET)(h_);
  }
  ~TempPool() {
    if (pool_) xq::service<xq::TempPoolReleaseFn>(h_, xq::K_TEMP_POOL_RELEASE)(h_, pool_);
  }
  TempPool(const TempPool&) = delete;
  TempPool& operator=(const TempPool&) = delete;
  XQPool* get() const { return pool_; }

 private:
  XQHndlp h_;
  XQPool* pool_ = nullptr;
};

// The kernel's transcoders between XQChar and UTF-8 (kernel-owned).
inline XQTranscoder* toUtf8() { return static_cast<XQTranscoder*>(xqzGetTpToUTF8(Exported_XQHandle)); }
inline XQTranscoder* fromUtf8() { return static_cast<XQTranscoder*>(xqzGetTpFromUTF8(Exported_XQHandle)); }

}  // namespace zelz
