// The Ion binary reader on any input after the version marker: read from a
// buffer and from streams whose refill sizes come from the input.  The dump
// is the same whatever the refill size, and walking the values without
// reading them (skipping every scalar and container) fails only where the
// full read fails too.  The buffer is an exact-size copy, so any read past it
// shows under ASan.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/ion_binary_reader_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/ion_binary_reader_fuzz
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ion_dump.h"

namespace {

// Moves over every value, stepping into every other container; no scalar is read.
iERR walk(hREADER r, int depth) {
  for (int i = 0;; ++i) {
    ION_TYPE t;
    if (iERR rc = ion_reader_next(r, &t)) return rc;
    if (t == tid_EOF) return IERR_OK;
    BOOL is_null;
    ion_reader_is_null(r, &is_null);
    bool container = t == tid_LIST || t == tid_SEXP || t == tid_STRUCT;
    if (container && !is_null && (i + depth) % 2 == 0) {
      if (iERR rc = ion_reader_step_in(r)) return rc;
      if (iERR rc = walk(r, depth + 1)) return rc;
      if (iERR rc = ion_reader_step_out(r)) return rc;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t chunk_a = 1 + data[0] % 8;
  size_t chunk_b = 1 + data[1] * 4;
  std::string doc = std::string("\xE0\x01\x00\xEA", 4) + std::string(reinterpret_cast<const char *>(data + 2), size - 2);

  const std::string dump = iontest::dump_text(doc);
  if (iontest::dump_text(doc, chunk_a) != dump || iontest::dump_text(doc, chunk_b) != dump) std::abort();

  std::unique_ptr<BYTE[]> exact(new BYTE[doc.size()]);
  std::memcpy(exact.get(), doc.data(), doc.size());
  hREADER r;
  if (ion_reader_open_buffer(&r, exact.get(), static_cast<SIZE>(doc.size()), nullptr) != IERR_OK) std::abort();
  iERR walked = walk(r, 0);
  ion_reader_close(r);
  if (walked != IERR_OK && dump.find("error|") == std::string::npos) std::abort();
  return 0;
}
