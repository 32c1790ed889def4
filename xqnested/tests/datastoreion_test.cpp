// Datastores read from Ion text and binary and written back as Ion: the
// documents and their trees or statuses, readers that refill, the depth
// limit, serializing with its buffer growth and failures, and the cross-check
// with ion-js.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ion_files_fixture.h"
#include "xq/status.h"

namespace fs = std::filesystem;
using namespace xqtest;
using namespace xqn;

namespace {

// The line that a failed method adds to the journal under its own name, such as "failed
// parseDatastore", carries this status. The reason, where the journal has one, comes in a line
// before it.
constexpr XQStatus kStep = NESTED_STEP_FAILED;

// Both helpers work through the datastore's method table and check each outside call with EXPECT,
// because gtest's ASSERT macros cannot be used in a function that returns a value.
class IonDatastoreTest : public IonFilesTest {
 protected:
  // Parses bytes into the datastore through a buffer reader.
  XQStatus parse(Datastore* d, const std::string& bytes, XQJnl* jnl = nullptr) {
    // The reader takes a pointer to writable bytes, so it gets a copy that lives until the reader
    // has been closed.
    std::string copy = bytes;
    hREADER r = nullptr;
    EXPECT_EQ(ops->openBufferReader(ext, reinterpret_cast<BYTE*>(copy.data()), int32_t(copy.size()), &r), 0u);
    const XQStatus rc = d->ops->parseDatastore(d, r, jnl);
    // The reader belongs to the caller: it is closed here whether the parse succeeded or failed,
    // and the parse status is returned afterwards.
    EXPECT_EQ(ops->closeReader(ext, r), 0u);
    return rc;
  }
  // The datastore as pretty Ion text.
  std::string serialize(Datastore* d, XQStatus expect = 0) {
    // The pool lasts for this one call. The text is copied into a std::string before the pool is
    // destroyed, so the result does not depend on the pool's memory.
    XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "caller");
    BYTE* buf = nullptr;
    uint64_t length = 0;
    // When a failure is expected, buf is still null afterwards and the result is the empty string.
    // An empty datastore also gives "", so only the status tells the two apart.
    EXPECT_EQ(d->ops->serializeDatastore(d, pool, &buf, &length, nullptr), expect);
    std::string text = buf ? std::string(reinterpret_cast<char*>(buf), length) : "";
    xq::destroyObject(pool);
    return text;
  }
};

struct DocRow {
  const char* name;
  const char* text;
  XQStatus status;
  // One line per node, as depth|name|type|value, with strings in quotes. List elements are named
  // by their index, and struct fields come in name order rather than document order: shape is
  // listed before side1 although the text has side1 first.
  const char* tree;  // what the root holds after the read
};

const XQStatus kIonOverflow = ionStatus(IERR_NUMERIC_OVERFLOW);

// Failing rows also fix what stays behind. Top-level values read before the failure are kept,
// while the one that fails leaves nothing, not even its good parts: "a::1 d::{x: 1.5}" keeps only
// a, and "t::[1, 2020-01-01T]" keeps no t although its first element is fine. The overflow row
// uses 2^64, which no 64-bit integer can hold.
const DocRow kDocs[] = {
    {"empty stream", "", 0, ""},
    {"comments only", "// nothing\n/* here */", 0, ""},
    {"one struct", "redSquare::{side1: 5, shape: {color: \"red\"}}", 0,
     "0|redSquare|Struct|\n1|shape|Struct|\n2|color|String|\"red\"\n1|side1|Int64|5\n"},
    {"two annotations keep the first", "a::b::1", 0, "0|a|Int64|1\n"},
    {"nested annotations are ignored", "s::{x: 1, y: n::2}", 0, "0|s|Struct|\n1|x|Int64|1\n1|y|Int64|2\n"},
    {"a list of three ints", "l::[1, 2, 3]", 0, "0|l|List|\n1|0|Int64|1\n1|1|Int64|2\n1|2|Int64|3\n"},
    {"scalars", "b::true f::1.5e0 i::-9223372036854775808 s::\"gr\xC3\xBC\xC3\x9F" "e\"", 0,
     "0|b|Bool|true\n0|f|Float64|1.5\n0|i|Int64|-9223372036854775808\n0|s|String|\"gr\xC3\xBC\xC3\x9F" "e\"\n"},
    {"quoted names", "'a b'::{'$x y': \"\", '': []}", 0, "0|a b|Struct|\n1||List|\n1|$x y|String|\"\"\n"},
    {"a later field of the same name wins", "a::1 a::2", 0, "0|a|Int64|2\n"},
    {"no annotation", "5", DS_NO_ANNOTATION, ""},
    {"no annotation after a field", "a::1 5 b::2", DS_NO_ANNOTATION, "0|a|Int64|1\n"},
    {"a decimal", "a::1 d::{x: 1.5}", ION_NO_NODE_TYPE, "0|a|Int64|1\n"},
    {"a timestamp", "t::[1, 2020-01-01T]", ION_NO_NODE_TYPE, ""},
    {"a symbol", "s::abc", ION_NO_NODE_TYPE, ""},
    {"a blob", "b::{{aGVsbG8=}}", ION_NO_NODE_TYPE, ""},
    {"an s-expression", "x::(a b)", ION_NO_NODE_TYPE, ""},
    {"a plain null", "n::null", ION_NO_NODE_TYPE, ""},
    {"an int past 64 bits", "big::18446744073709551616", kIonOverflow, ""},
    {"broken text", "a::{x: ", ionStatus(IERR_UNEXPECTED_EOF), ""},
};

TEST_F(IonDatastoreTest, DocumentsAndTheirTrees) {
  for (const DocRow& r : kDocs) {
    SCOPED_TRACE(r.name);
    // Each row gets a fresh datastore, since fields left by an earlier row would show up in the
    // dump. The dump is compared for failing rows too.
    Datastore* d = store();
    EXPECT_EQ(parse(d, r.text), r.status);
    EXPECT_EQ(dump(d), r.tree);
    destroy(d);
  }
}

// The typed nulls of supported types are values the reader cannot give as
// asked: the read fails with its status and sets nothing.
TEST_F(IonDatastoreTest, TypedNulls) {
  for (const char* text : {"n::null.string", "n::null.int", "n::null.float", "n::null.bool", "n::null.list", "n::null.struct",
                           "n::{a: null.string}"}) {
    SCOPED_TRACE(text);
    Datastore* d = store();
    xqk::clearCaptures();
    // The journal is named after the text, so the lines looked up below belong to this document
    // alone.
    XQJnl* j = journal(text);
    const XQStatus rc = parse(d, text, j);
    // Only failure is required here; the exact status is not pinned down. In the last text the
    // null sits inside a struct, and the whole field n is dropped with it.
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(dump(d), "");
    EXPECT_EQ(statusesOf(text).back(), kStep);
    EXPECT_EQ(linesOf(text).back().text, "failed parseDatastore");
    destroy(d);
  }
}

TEST_F(IonDatastoreTest, FailureMessagesNameTheCalls) {
  Datastore* d = store();
  XQJnl* j = journal();
  EXPECT_EQ(parse(d, "a::1 d::1.5", j), ION_NO_NODE_TYPE);
  // The log names the type the reader gave for 1.5. This detail does not reach the journal, whose
  // two lines below are only the failed steps, the inner one first.
  EXPECT_TRUE(logged(ION_NO_NODE_TYPE, "ion type 1280"));
  EXPECT_TRUE(logged(NESTED_CALL_FAILED, "parseDatastore: readNode 0x9b3fd004"));
  EXPECT_EQ(linesOf("test jnl").size(), 2u);
  EXPECT_EQ(linesOf("test jnl")[0].text, "failed readNode");
  EXPECT_EQ(linesOf("test jnl")[1].text, "failed parseDatastore");
  xqk::clearCaptures();
  // A null reader is refused before anything is changed, so the field a from the parse above is
  // still there in the dump at the end. Here the journal does get the reason, followed by the
  // failed step.
  EXPECT_EQ(d->ops->parseDatastore(d, nullptr, j), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(statusesOf("test jnl"), std::vector<XQStatus>({NESTED_NULL_ARGUMENT, kStep}));
  EXPECT_EQ(dump(d), "0|a|Int64|1\n");
}

// parseNode takes the next value from the reader and stores it under the name it is given. Unlike
// parseDatastore it needs no annotation: x is ignored in favour of a, and the bare list is
// accepted as b.
TEST_F(IonDatastoreTest, ParseNode) {
  Datastore* d = store();
  std::string text = "x::5 [true]";
  hREADER r = nullptr;
  ASSERT_EQ(ops->openBufferReader(ext, reinterpret_cast<BYTE*>(text.data()), int32_t(text.size()), &r), 0u);
  XQJnl* j = journal();
  EXPECT_EQ(d->ops->parseNode(d, r, str("a"), j), 0u);
  EXPECT_EQ(d->ops->parseNode(d, r, str("b"), j), 0u);
  // Both values have been consumed, so the third call reports the end of the stream. It still
  // counts as a failed step and accounts for the first kStep in the journal; the null name adds
  // the other two entries.
  EXPECT_EQ(d->ops->parseNode(d, r, str("c"), j), XQS_END);
  EXPECT_EQ(d->ops->parseNode(d, r, nullptr, j), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(ops->closeReader(ext, r), 0u);
  EXPECT_EQ(dump(d), "0|a|Int64|5\n0|b|List|\n1|0|Bool|true\n");
  EXPECT_EQ(statusesOf("test jnl"), std::vector<XQStatus>({kStep, NESTED_NULL_ARGUMENT, kStep}));
}

// Top-level Ion values are stored as named fields of the root, which a list root cannot hold, so
// reading fails with DS_BAD_TYPE and adds no element.
TEST_F(IonDatastoreTest, ListRootTakesNoFields) {
  Datastore* d = store(NID_LIST);
  EXPECT_EQ(parse(d, "a::1"), DS_BAD_TYPE);
  EXPECT_EQ(dump(d), "");
  // Nor can it be written: its elements have no names.
  elem(d, d->root, NID_INT64);
  xqk::clearCaptures();
  XQJnl* j = journal();
  // The buffer starts as zeros and is compared again after the writer is closed, so that output
  // held back until closing would be noticed as well.
  std::string buf(64, '\0');
  hWRITER w = nullptr;
  ASSERT_EQ(ops->openBufferWriter(ext, reinterpret_cast<BYTE*>(buf.data()), int32_t(buf.size()), &w), 0u);
  EXPECT_EQ(d->ops->composeDatastore(d, w, j), DS_BAD_TYPE);
  EXPECT_EQ(statusesOf("test jnl"), std::vector<XQStatus>({DS_BAD_TYPE, kStep}));
  EXPECT_EQ(ops->closeWriter(ext, w), 0u);
  EXPECT_EQ(buf, std::string(64, '\0'));
  serialize(d, DS_BAD_TYPE);
}

// The same documents in binary, as ion-js writes them.
TEST_F(IonDatastoreTest, BinaryDocumentsAsIonJsWritesThem) {
  // A missing ion-js fails the test instead of skipping it.
  ASSERT_TRUE(haveIonJs()) << "ion-js is installed by the build (npm ci)";
  std::vector<std::string> texts;
  std::vector<const DocRow*> rows;
  for (const DocRow& r : kDocs) {
    // These two rows have no binary counterpart: broken text cannot be converted, and binary Ion
    // has no comments, which would leave just another empty stream.
    if (std::string(r.name) == "broken text" || std::string(r.name) == "comments only") continue;
    texts.push_back(r.text);
    // The pointers refer to elements of the static table and stay valid. Texts and rows are filled
    // together so that index i means the same document in both and in the converted result.
    rows.push_back(&r);
  }
  const std::vector<std::string> binary = toBinary(texts);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]->name);
    const std::string& bytes = binary[i];
    // Binary Ion opens with a four-byte version marker whose first byte is 0xE0. Even the empty
    // document has it, which proves that the parse below is given binary and not text.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(uint8_t(bytes[0]), 0xE0);
    Datastore* d = store();
    EXPECT_EQ(parse(d, bytes), rows[i]->status);
    EXPECT_EQ(dump(d), rows[i]->tree);
    destroy(d);
  }
}

// A file reader takes 1024 bytes at a time: annotations, field names and
// strings longer than that span refills.
TEST_F(IonDatastoreTest, FileReaderRefillsWithinKeysAndValues) {
  const std::string longKey(1500, 'k');
  // The value is 3002 bytes, as the last character takes two in UTF-8. With a 1024-byte window it
  // cannot fit without at least two refills, and the 1500-byte keys need at least one.
  const std::string longText = std::string(3000, 'v') + "\xC3\xA9";
  std::string doc;
  for (int i = 0; i < 3; ++i)
    doc += "'" + longKey + std::to_string(i) + "'::{'" + longKey + "': \"" + longText + "\", n: " +
           std::to_string(i) + "}\n";
  const std::string path = write("long.ion", doc);
  hREADER r = nullptr;
  // The length passed is that of the path, not of the file.
  ASSERT_EQ(ops->openFileReader(ext, path.c_str(), int64_t(path.size()), &r), 0u);
  Datastore* d = store();
  EXPECT_EQ(d->ops->parseDatastore(d, r, nullptr), 0u);
  EXPECT_EQ(ops->closeReader(ext, r), 0u);
  std::string expected;
  for (int i = 0; i < 3; ++i)
    expected += "0|" + longKey + std::to_string(i) + "|Struct|\n1|" + longKey + "|String|\"" + longText +
                "\"\n1|n|Int64|" + std::to_string(i) + "\n";
  EXPECT_EQ(dump(d), expected);
}

// Zeroed reader options allow ten nested containers; a datastore nested
// deeper is written but cannot be read back.
TEST_F(IonDatastoreTest, DepthLimitOfReaders) {
  // The two depths lie on either side of the limit, so the test fails if the limit moves in either
  // direction.
  for (int depth : {10, 11}) {
    SCOPED_TRACE(depth);
    Datastore* d = store();
    Datanode* at = child(d, d->root, "deep", NID_LIST);
    // "deep" is already the first container, so the loop adds depth - 1 more, a struct for odd i
    // and a list for even i. Depth 10 ends at i = 9 with a struct and depth 11 at i = 10 with a
    // list, which is why the innermost value is set in two ways below.
    for (int i = 1; i < depth; ++i) {
      const NestedID type = i % 2 ? NID_STRUCT : NID_LIST;
      at = at->type == NID_LIST ? elem(d, at, type) : child(d, at, "s", type);
    }
    if (at->type == NID_STRUCT)
      intField(d, at, "v", depth);
    else
      d->ops->setInt64(d, elem(d, at, NID_INT64), depth);
    const std::string text = serialize(d);
    ASSERT_FALSE(text.empty());
    Datastore* back = store();
    xqk::clearCaptures();
    XQJnl* j = journal();
    const XQStatus rc = parse(back, text, j);
    if (depth == 10) {
      EXPECT_EQ(rc, 0u);
      EXPECT_EQ(dump(back), dump(d));
    } else {
      EXPECT_EQ(rc, ionStatus(IERR_INVALID_STATE));
      // The message holds the failed call's status in hex, so the expected text is built from the
      // same ionStatus value. The call that fails is the step into the eleventh container.
      EXPECT_TRUE(logged(NESTED_CALL_FAILED, "readNode: ion_reader_step_in 0x" +
                                                 [] {
                                                   char b[16];
                                                   std::snprintf(b, sizeof b, "%x", ionStatus(IERR_INVALID_STATE));
                                                   return std::string(b);
                                                 }()));
      // The failure happens deep inside the only top-level value, and that value is dropped as a
      // whole.
      EXPECT_EQ(dump(back), "");
      EXPECT_EQ(linesOf("test jnl").back().text, "failed parseDatastore");
    }
    destroy(back);
    destroy(d);
  }
}

// ------------------------------------------------------------------ writing

TEST_F(IonDatastoreTest, SampleSerializedAndReadBack) {
  Datastore* d = adopt(ops->sampleDatastore(ext, nullptr));
  const std::string text = serialize(d);
  // Only top-level fields carry their name as an annotation; nested ones are written as struct
  // fields, in name order. The text ends without a newline.
  EXPECT_EQ(text,
            "redSquare::{\n  shape: {\n    color: \"red\",\n    fill: \"solid\",\n    line_width: 1\n  },\n"
            "  side1: 5,\n  side2: 5\n}");
  Datastore* back = store();
  EXPECT_EQ(parse(back, text), 0u);
  EXPECT_EQ(dump(back), dump(d));
}

TEST_F(IonDatastoreTest, ComposeCases) {
  Datastore* d = store();
  const DatastoreFP* op = d->ops;
  EXPECT_EQ(serialize(d), "");
  Datanode* f = child(d, d->root, "f", NID_FLOAT32);
  // Ion has no 32-bit types, so this field and the Int32 below come back as Float64 and Int64. 1.5
  // is exact in both float widths and so reads back unchanged.
  op->setFloat32(d, f, 1.5f);
  Datanode* i = child(d, d->root, "i", NID_INT32);
  op->setInt32(d, i, -7);
  Datanode* s = child(d, d->root, "s", NID_STRING);
  XQU8String* lost = str("lost");
  // The string is created before the fault is armed, so the failing allocation is the one in
  // setString. The node stays without a value and is written as an empty string.
  xqk::failAllocation(1);
  op->setString(d, s, lost);
  xqk::clearFaults();
  Datanode* l = child(d, d->root, "l", NID_LIST);
  std::vector<Datanode*> e;
  for (int k = 0; k < 3; ++k) {
    e.push_back(elem(d, l, NID_INT64));
    op->setInt64(d, e.back(), k);
  }
  // Deleting the middle element leaves no gap in the output: the values 0 and 2 come back at
  // indexes 0 and 1.
  ASSERT_EQ(op->deleteNode(d, e[1], nullptr), 0u);
  const std::string text = serialize(d);
  Datastore* back = store();
  EXPECT_EQ(parse(back, text), 0u);
  EXPECT_EQ(dump(back), "0|f|Float64|1.5\n0|i|Int64|-7\n0|l|List|\n1|0|Int64|0\n1|1|Int64|2\n0|s|String|\"\"\n");

  // One field, written without annotation.
  std::string buf(64, '\0');
  hWRITER w = nullptr;
  ASSERT_EQ(ops->openBufferWriter(ext, reinterpret_cast<BYTE*>(buf.data()), int32_t(buf.size()), &w), 0u);
  EXPECT_EQ(op->composeNode(d, w, str("i"), nullptr), 0u);
  xqk::clearCaptures();
  XQJnl* j = journal();
  // The field asked for is called "missing", hence the log text "no field missing". The journal
  // receives only the failed step.
  EXPECT_EQ(op->composeNode(d, w, str("missing"), j), DS_NO_FIELD);
  EXPECT_EQ(textsOf("test jnl"), std::vector<std::string>({"failed composeNode"}));
  EXPECT_TRUE(logged(DS_NO_FIELD, "no field missing"));
  EXPECT_EQ(op->composeNode(d, nullptr, str("i"), j), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(op->composeDatastore(d, nullptr, j), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(ops->closeWriter(ext, w), 0u);
  // The buffer was zeroed, so c_str() stops at the end of what was written. It is read once the
  // writer is closed, and it shows that the failed calls added nothing to the -7.
  EXPECT_EQ(std::string(buf.c_str()), "-7");
}

// Writing steps through each container's children itself unless the trace
// lines of nextNode are wanted: both ways give the same text, with deleted
// list slots at the start, middle and end, a list left with none, and
// containers nested in both.
TEST_F(IonDatastoreTest, SerializedAlikeWithAndWithoutTraceLines) {
  Datastore* d = store();
  const DatastoreFP* op = d->ops;
  Datanode* l = child(d, d->root, "l", NID_LIST);
  std::vector<Datanode*> e;
  for (int k = 0; k < 5; ++k) {
    e.push_back(elem(d, l, NID_INT64));
    op->setInt64(d, e.back(), k);
  }
  Datanode* inner = elem(d, l, NID_STRUCT);
  intField(d, inner, "b", 2);
  intField(d, inner, "a", 1);
  Datanode* last = elem(d, l, NID_INT64);
  // Of the elements 0 to 4, the struct and the last integer, this leaves 1, 4 and the struct. The
  // deletions cover the first slot, two neighbours in the middle and the final slot.
  for (Datanode* gone : {e[0], e[2], e[3], last}) ASSERT_EQ(op->deleteNode(d, gone, nullptr), 0u);
  Datanode* none = child(d, d->root, "none", NID_LIST);
  ASSERT_EQ(op->deleteNode(d, elem(d, none, NID_INT64), nullptr), 0u);
  child(d, d->root, "empty", NID_STRUCT);
  intField(d, d->root, "z", 9);
  const std::string want =
      "empty::{}\nl::[\n  1,\n  4,\n  {\n    a: 1,\n    b: 2\n  }\n]\nnone::[]\nz::9";
  EXPECT_EQ(serialize(d), want);
  // The trace level is what makes nextNode log its calls, so the same datastore is now written the
  // other way and must give the same text.
  xqk::setLoggerLevel("App.xq.NestedData", XQ_LOG_TRACE);
  xqk::clearCaptures();
  EXPECT_EQ(serialize(d), want);
  // A step for each child and one past the last: 4 at the top, 4 in l, 3
  // in its struct, 1 in each empty container.
  int steps = 0;
  // rfind with position 0 matches only at the start of the text; the comparison adds 1 for each
  // line that begins with the call's name.
  for (const auto& ev : xqk::logEvents()) steps += ev.text.rfind(">> nextNode(", 0) == 0;
  // The top holds empty, l, none and z, which takes five steps. The three elements left in l take
  // four, the two fields of its struct three, and the two empty containers one each: 5 + 4 + 3 + 2
  // = 14.
  EXPECT_EQ(steps, 14);
}

// In Ion a top-level struct annotated $ion_symbol_table is a local symbol table, which a reader
// takes in as such and does not hand out as data. Such a field would be lost on reading back, so
// writing it is refused.
TEST_F(IonDatastoreTest, SymbolTableNameIsNoField) {
  Datastore* d = store();
  intField(d, d->root, "a", 1);
  Datanode* s = child(d, d->root, "$ion_symbol_table", NID_STRUCT);
  Datanode* symbols = child(d, s, "symbols", NID_LIST);
  d->ops->setString(d, elem(d, symbols, NID_STRING), str("x"));
  xqk::clearCaptures();
  XQJnl* j = journal();
  std::string buf(256, '\0');
  hWRITER w = nullptr;
  ASSERT_EQ(ops->openBufferWriter(ext, reinterpret_cast<BYTE*>(buf.data()), int32_t(buf.size()), &w), 0u);
  EXPECT_EQ(d->ops->composeDatastore(d, w, j), DS_RESERVED_FIELD);
  EXPECT_EQ(ops->closeWriter(ext, w), 0u);
  // The field a sorts after the reserved name, and nothing of either reaches the buffer.
  EXPECT_EQ(buf, std::string(256, '\0'));
  EXPECT_EQ(statusesOf("test jnl"), std::vector<XQStatus>({DS_RESERVED_FIELD, kStep}));
  EXPECT_EQ(linesOf("test jnl")[0].text, "reserved field $ion_symbol_table");
  serialize(d, DS_RESERVED_FIELD);
  // Under that name any other value is an ordinary field.
  Datastore* plain = store();
  intField(plain, plain->root, "$ion_symbol_table", 3);
  intField(plain, plain->root, "b", 4);
  Datastore* back = store();
  EXPECT_EQ(parse(back, serialize(plain)), 0u);
  EXPECT_EQ(dump(back), dump(plain));
}

// Large documents grow the buffer a step at a time; a step that cannot be
// had fails the whole serialize and leaves no buffer.
TEST_F(IonDatastoreTest, SerializeGrowthAndItsFailures) {
  Datastore* d = store();
  Datanode* l = child(d, d->root, "list", NID_LIST);
  // The products run to ten digits, which brings the text to roughly 26,900 bytes.
  for (int k = 0; k < 2000; ++k) d->ops->setInt64(d, elem(d, l, NID_INT64), k * 1000003ll);
  const std::string text = serialize(d);
  EXPECT_GT(text.size(), 3 * 4096u);
  Datastore* back = store();
  EXPECT_EQ(parse(back, text), 0u);
  EXPECT_EQ(dump(back), dump(d));

  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "caller");
  // With about 26,900 bytes this is 6 + 1 = 7. Each pass lets the nth reallocation fail, so
  // serialize has to make at least that many for this text, or a pass would succeed and the test
  // fail.
  const size_t steps = text.size() / 4096 + 1;
  for (size_t nth = 1; nth <= steps; ++nth) {
    SCOPED_TRACE(nth);
    xqk::clearCaptures();
    XQJnl* j = journal("grow");
    // Counted after the journal exists and before the fault, so the later comparison shows that
    // the failed call gave back every block it took.
    const size_t blocks = xqk::liveBlocks();
    xqk::failReallocation(int(nth));
    // The pointer is a marker and is never followed. Together with 77 it reveals any write to the
    // outputs, which must stay untouched on failure.
    BYTE* buf = reinterpret_cast<BYTE*>(1);
    uint64_t length = 77;
    EXPECT_EQ(d->ops->serializeDatastore(d, pool, &buf, &length, j), XQS_NOMEM);
    xqk::clearFaults();
    EXPECT_EQ(buf, reinterpret_cast<BYTE*>(1));
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    // Only the first and last entries are compared: the allocation failure comes first and the
    // outermost failed step last, whatever steps are recorded between them.
    EXPECT_EQ(statusesOf("grow").front(), XQS_NOMEM);
    EXPECT_EQ(statusesOf("grow").back(), kStep);
    EXPECT_TRUE(logged(NESTED_ALLOC_FAILED, "alloc Serialize buffer expansion"));
  }
  // The first buffer.
  xqk::clearCaptures();
  XQJnl* j = journal("first");
  const size_t blocks = xqk::liveBlocks();
  // Failing the initial allocation takes a different path from failing a growth step: the journal
  // holds just XQS_NOMEM, with no failed step after it, and the log text lacks "expansion".
  xqk::failAllocation(1);
  BYTE* buf = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(d->ops->serializeDatastore(d, pool, &buf, &length, j), XQS_NOMEM);
  xqk::clearFaults();
  EXPECT_EQ(statusesOf("first"), std::vector<XQStatus>({XQS_NOMEM}));
  EXPECT_TRUE(logged(NESTED_ALLOC_FAILED, "alloc Serialize buffer"));
  EXPECT_EQ(xqk::liveBlocks(), blocks);
  xq::destroyObject(pool);
}

// ------------------------------------------------------ ion-js cross-check

// Our text read by ion-js gives the dump of the tree it came from.
TEST_F(IonDatastoreTest, IonJsReadsWhatWeWrite) {
  ASSERT_TRUE(haveIonJs()) << "ion-js is installed by the build (npm ci)";
  Datastore* d = adopt(ops->sampleDatastore(ext, nullptr));
  Datanode* extra = child(d, d->root, "extra \xE2\x82\xAC", NID_LIST);
  d->ops->setFloat64(d, elem(d, extra, NID_FLOAT64), -0.1);
  d->ops->setBool(d, elem(d, extra, NID_BOOL), 1);
  // A quote, a backslash, a newline and a four-byte UTF-8 character exercise the escaping in the
  // writer. The euro sign and space in the list's name do the same for annotations.
  d->ops->setString(d, elem(d, extra, NID_STRING), str("quote \" and \\ and\nnew line \xF0\x9F\x98\x80"));
  const std::string ours = write("ours.ion", serialize(d));
  const std::string dumped = node("dump.js", {ours});
  // The lines read depth|field name|annotation|type|value, so top-level names stand in the third
  // column and struct field names in the second. The float is shown as the hex bits of the double,
  // which compares -0.1 exactly, free of decimal rounding.
  EXPECT_EQ(dumped,
            "0||\"extra \xE2\x82\xAC\"|list|\n"
            "1|||float|bfb999999999999a\n"
            "1|||bool|true\n"
            "1|||string|\"quote \\\" and \\\\ and\\nnew line \xF0\x9F\x98\x80\"\n"
            "0||\"redSquare\"|struct|\n"
            "1|\"shape\"||struct|\n"
            "2|\"color\"||string|\"red\"\n"
            "2|\"fill\"||string|\"solid\"\n"
            "2|\"line_width\"||int|1\n"
            "1|\"side1\"||int|5\n"
            "1|\"side2\"||int|5\n");
}

// Documents that ion-js writes, in text and binary: read, written again, and
// read by ion-js, they give ion-js's dump of the original.
TEST_F(IonDatastoreTest, IonJsDocumentsRoundTrip) {
  ASSERT_TRUE(haveIonJs()) << "ion-js is installed by the build (npm ci)";
  const int count = 40;
  // The script fills dir with numbered documents, each as text (.ion), as binary (.10n) and as the
  // dump expected of it (.dump).
  node("dsgen.js", {"7", std::to_string(count), dir.string()});
  std::vector<std::string> ours;
  for (int i = 0; i < count; ++i) {
    for (const char* form : {".ion", ".10n"}) {
      SCOPED_TRACE(std::to_string(i) + form);
      Datastore* d = store();
      ASSERT_EQ(parse(d, slurp(dir / (std::to_string(i) + form))), 0u);
      // Whichever form was read, the output is text. Its name keeps the form, as in 0.ion.out and
      // 0.10n.out, so the two results for a document do not overwrite each other.
      ours.push_back(write(std::to_string(i) + form + ".out", serialize(d)));
      destroy(d);
    }
  }
  const std::string dumped = node("dump.js", ours);
  // Given several files, dump.js heads each dump with "== " and the path. The expected text is put
  // together in the order in which ours was filled, and both forms of a document must match the
  // same .dump file, so 40 documents give 80 sections.
  std::string expected;
  for (int i = 0; i < count; ++i)
    for (const char* form : {".ion", ".10n"})
      expected += "== " + (dir / (std::to_string(i) + form + ".out")).string() + "\n" +
                  slurp(dir / (std::to_string(i) + ".dump"));
  EXPECT_EQ(dumped, expected);
}

}  // namespace
