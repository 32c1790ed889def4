// The Ion text reader on any input: read from a buffer and from streams whose
// refill sizes come from the input, walking every value and reading every
// scalar.  The dump is the same whatever the refill size, and values of the
// writer's types, written back by the writer, read back to the same dump.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/ion_text_reader_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/ion_text_reader_fuzz
#include <cstdlib>
#include <cstring>
#include <string>

#include "ion_dump.h"

namespace {

iERR append_area(_ion_user_stream *s) {
  auto *out = static_cast<std::string *>(s->handler_state);
  static thread_local BYTE area[64];
  if (s->curr) out->append(reinterpret_cast<char *>(area), static_cast<size_t>(s->curr - area));
  s->curr = area;
  s->limit = area + sizeof area;
  return IERR_OK;
}

// Copies every value to the writer; false when one is of a type the writer
// does not have (or an int beyond 64 bits, or a symbol without text).
bool copy(hREADER r, hWRITER w) {
  for (;;) {
    ION_TYPE t;
    if (ion_reader_next(r, &t) != IERR_OK) return false;
    if (t == tid_EOF) return true;
    ION_STRING s;
    SIZE depth;
    ion_reader_get_depth(r, &depth);
    BOOL in_struct = FALSE;
    if (depth > 0 && ion_reader_get_field_name(r, &s) == IERR_OK) {
      in_struct = TRUE;
      if (ion_writer_write_field_name(w, &s) != IERR_OK) return false;
    }
    (void)in_struct;
    SIZE count;
    ion_reader_get_annotation_count(r, &count);
    for (SIZE i = 0; i < count; ++i) {
      if (ion_reader_get_an_annotation(r, i, &s) != IERR_OK) return false;
      if (ion_writer_add_annotation(w, &s) != IERR_OK) return false;
    }
    BOOL is_null;
    ion_reader_is_null(r, &is_null);
    if (is_null) return false;
    iERR rc;
    switch (ION_TYPE_INT(t)) {
    case tid_BOOL_INT: {
      BOOL b;
      rc = ion_reader_read_bool(r, &b);
      if (rc == IERR_OK) rc = ion_writer_write_bool(w, b);
      break;
    }
    case tid_INT_INT: {
      int64_t v;
      rc = ion_reader_read_int64(r, &v);
      if (rc == IERR_OK) rc = ion_writer_write_int64(w, v);
      break;
    }
    case tid_FLOAT_INT: {
      double d;
      rc = ion_reader_read_double(r, &d);
      if (rc == IERR_OK) rc = ion_writer_write_double(w, d);
      break;
    }
    case tid_STRING_INT:
      rc = ion_reader_read_string(r, &s);
      if (rc == IERR_OK) rc = ion_writer_write_string(w, &s);
      break;
    case tid_LIST_INT:
    case tid_SEXP_INT:
    case tid_STRUCT_INT:
      if (ion_reader_step_in(r) != IERR_OK || ion_writer_start_container(w, t) != IERR_OK) return false;
      if (!copy(r, w)) return false;
      rc = ion_reader_step_out(r);
      if (rc == IERR_OK) rc = ion_writer_finish_container(w);
      break;
    default:
      return false;
    }
    if (rc != IERR_OK) return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t chunk_a = 1 + data[0] % 8;
  size_t chunk_b = 1 + data[1] * 4;
  std::string text(reinterpret_cast<const char *>(data + 2), size - 2);

  const std::string dump = iontest::dump_text(text);
  if (iontest::dump_text(text, chunk_a) != dump || iontest::dump_text(text, chunk_b) != dump) std::abort();

  if (dump.find("error|") != std::string::npos) return 0;
  hREADER r;
  if (ion_reader_open_buffer(&r, (BYTE *)text.data(), (SIZE)text.size(), nullptr) != IERR_OK) std::abort();
  std::string written;
  hWRITER w;
  ION_WRITER_OPTIONS options;
  std::memset(&options, 0, sizeof options);
  options.pretty_print = data[0] & 0x80 ? TRUE : FALSE;
  if (ion_writer_open_stream(&w, append_area, &written, &options) != IERR_OK) std::abort();
  bool writable = copy(r, w);
  iERR closed = ion_writer_close(w);
  ion_reader_close(r);
  if (!writable) return 0;
  if (closed != IERR_OK) std::abort();
  if (iontest::dump_text(written) != dump) std::abort();
  return 0;
}
