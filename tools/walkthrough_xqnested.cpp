// Walkthrough of the nested data store: loaded by name, a path text split
// into its tokens, and a small Ion value written through a file writer and
// read back through a file reader.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "../xqnested/src/xqnested.h"
#include "walkthrough.h"

namespace {

// Mismatches found by show, set back to 0 when runNested starts.
int failures = 0;

void show(const char* step, const std::string& got, const std::string& expected) {
  if (!showStep(step, got, expected)) ++failures;
}

// Describes a token by its kind: a field by its name, cut by the stored length, and any other kind
// by its index.
std::string tokenText(NestedExt* ext, PathToken* t) {
  if (ext->ops->getTokenID(ext, t) == xqn::TOKEN_FIELD) {
    const XQU8String* name = ext->ops->getTokenField(ext, t);
    return "field " + std::string(name->text, size_t(name->length));
  }
  return "index " + std::to_string(ext->ops->getTokenIndex(ext, t));
}

int runNested(XQHndlp h) {
  failures = 0;
  const std::u32string name = U"xqnested";
  auto* ext = loadExtension<NestedExt>(h, name);
  if (!ext) {
    std::printf("  xqnested did not load\n");
    return 1;
  }
  const NestedExtFP* ops = ext->ops;

  PathList* path = nullptr;
  show("newPath", statusHex(ops->newPath(ext, nullptr, &path, nullptr)), statusHex(0));
  const std::string text = "shape.sides.0";
  XQU8String* str = nullptr;
  ext->strings->u8StringCreate(ext->strings, &str, ext->pool, text.data(), int64_t(text.size()), 0);
  // The dots separate the tokens, and the part made of digits becomes an index: the text gives the
  // fields shape and sides and the index 0.
  show("tokenizePath shape.sides.0", statusHex(ops->tokenizePath(ext, path, str, nullptr)), statusHex(0));
  show("pathLength", std::to_string(ops->pathLength(ext, path)), "3");
  const char* expected[] = {"field shape", "field sides", "index 0"};
  for (int64_t i = 0; i < 3; ++i) {
    // A token that cannot be fetched leaves t null, which shows as (none) and is not passed to
    // tokenText.
    PathToken* t = nullptr;
    ops->getToken(ext, path, i, &t);
    const std::string step = "token " + std::to_string(i);
    show(step.c_str(), t ? tokenText(ext, t) : "(none)", expected[i]);
  }
  // The string and the path are kept until the tokens have been read and compared.
  xq::releaseObject(str);
  ops->destroyPath(ext, path);

  char tmpl[] = "/tmp/xqnested_walkXXXXXX";
  // mkstemp replaces the six X characters in tmpl with a unique name and creates the file. The
  // name is copied after that, and the descriptor is closed because the writer and the reader open
  // the file by name.
  const int fd = mkstemp(tmpl);
  if (fd >= 0) close(fd);
  const std::string file = tmpl;
  hWRITER w = nullptr;
  show("openFileWriter", statusHex(ops->openFileWriter(ext, file.data(), int64_t(file.size()), &w)), statusHex(0));
  if (w) {
    // Writes a struct with one field. Ion needs the field name before its value, and the container
    // must be finished before the writer is closed.
    ion_writer_start_container(w, tid_STRUCT);
    ION_STRING field;
    field.value = reinterpret_cast<BYTE*>(const_cast<char*>("sides"));
    field.length = 5;
    ion_writer_write_field_name(w, &field);
    ion_writer_write_int64(w, 4);
    ion_writer_finish_container(w);
    // The close has to come before the reader opens the same file, so that the buffered bytes are
    // in it.
    show("closeWriter", statusHex(ops->closeWriter(ext, w)), statusHex(0));
  }
  hREADER r = nullptr;
  show("openFileReader", statusHex(ops->openFileReader(ext, file.data(), int64_t(file.size()), &r)), statusHex(0));
  if (r) {
    ION_TYPE t;
    // The start value -1 differs from the 4 that was written, so a read that fails shows as a
    // mismatch.
    int64_t v = -1;
    // The reader starts before the first value: one next reaches the struct, the step goes inside
    // it, and a second next reaches the field whose number is read.
    ion_reader_next(r, &t);
    ion_reader_step_in(r);
    ion_reader_next(r, &t);
    ion_reader_read_int64(r, &v);
    show("read back sides", std::to_string(v), "4");
    show("closeReader", statusHex(ops->closeReader(ext, r)), statusHex(0));
  }
  unlink(file.c_str());
  xq::destroyObject(ext);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Nested data store: a path and an Ion file", runNested, 60);
