// Subset schemas read from Ion: the documents with their statuses, journal
// lines and the schema they leave, the same in binary as ion-js writes it,
// the built-in symbol table, and declarations that span a file reader's
// refills.
#include <dlfcn.h>

#include <cstring>

#include "schema_fixture.h"
#include "xq/status.h"

using namespace xqtest;
using namespace xqn;

namespace {

// Fixture for the Ion reading tests. It adds one helper to SchemaTest, which turns a whole walk
// into a single string, so a row can state the expected schema and the expected end of the walk
// together.
class SchemaIonTest : public SchemaTest {
 protected:
  // The walk of the schema, and the walk's status when it fails.
  static std::string tree(SubsetSchema* s) {
    // A walk that fails keeps the lines it produced before it stopped, and the status is appended
    // as a last line. A walk that ends normally adds nothing, so an empty schema gives an empty
    // string.
    const Dump d = walk(s);
    return d.text + (d.status ? "status " + std::to_string(d.status) + "\n" : "");
  }
};

// One document with what reading it must give. The tree is compared even when the status is an
// error, because declarations completed before the failing one stay in the schema.
struct DocRow {
  const char* name;
  const char* text;
  XQStatus status;
  // Journal texts in the order they are written: the cause comes first, then one closing line for
  // each operation that gives up, from the innermost outwards.
  std::vector<std::string> lines;
  // One line a type, as depth|parent|name or index|kind, with ->declaration added for a derived
  // type. "1|e|a|Int32" is member a of e at depth 1, and a top-level declaration has an empty
  // parent. Struct members come in name order and not in document order, so d is listed before
  // shape.
  std::string tree;
};

// Last line of a tree whose walk met a member that belongs to another parent.
const std::string kNoMember = "status " + std::to_string(DS_NOT_CHILD) + "\n";
// Last line of a tree whose walk came back to a declaration it was already inside.
const std::string kCycle = "status " + std::to_string(SS_PLACED) + "\n";
const std::string kIonEof = "";

// The two ways a name can fail to resolve differ. In "z::z" the annotation has already made z a
// known symbol, so the failure comes from deriving, which finds no such declaration under the
// root. In "x::y y::INT32" the symbol y is not known yet when x is read, so the symbol itself is
// refused. A failing declaration is not placed: after "a::INT32 b::{t: STRUCT} c::nope" the schema
// holds a and b only.
const DocRow kDocs[] = {
    {"only the mark", "SCHEMA", 0, {}, ""},
    {"no mark", "STRUCT a::INT32", ION_NOT_SCHEMA, {"not a schema", "failed parseSubsetSchema"}, ""},
    {"a declared name as the mark", "a SCHEMA", ION_NOT_SCHEMA, {"not a schema", "failed parseSubsetSchema"}, ""},
    {"scalars and a derived one", "SCHEMA a::INT32 b::a c::FLOAT64 d::b", 0, {},
     "0||a|Int32\n0||b|Int32|->a\n0||c|Float64\n0||d|Int32|->b\n"},
    {"no annotation", "SCHEMA a::BOOL INT32", SS_NO_NAME, {"no name", "failed parseSubsetSchema"}, "0||a|Bool\n"},
    {"a built-in name", "SCHEMA STRUCT::INT32", SS_DUPLICATE_NAME,
     {"duplicate STRUCT", "failed parseSubsetSchema"}, ""},
    {"the mark as a name", "SCHEMA SCHEMA::INT32", SS_DUPLICATE_NAME,
     {"duplicate SCHEMA", "failed parseSubsetSchema"}, ""},
    {"an earlier name", "SCHEMA a::INT32 a::BOOL", SS_DUPLICATE_NAME,
     {"duplicate a", "failed parseSubsetSchema"}, "0||a|Int32\n"},
    {"further annotations", "SCHEMA a::b::c::STRING", 0, {}, "0||a|String\n"},
    {"derived from itself", "SCHEMA z::z", DS_NO_FIELD,
     {"create SchemaType", "failed readSymbolType", "failed parseSubsetSchema"}, ""},
    {"declared later", "SCHEMA x::y y::INT32", SS_BAD_SYMBOL_RC,
     {"bad symbol y", "failed readSymbolType", "failed parseSubsetSchema"}, ""},
    {"the mark as a type", "SCHEMA x::SCHEMA", SS_BAD_SYMBOL_RC,
     {"bad symbol SCHEMA", "failed readSymbolType", "failed parseSubsetSchema"}, ""},
    {"an explicit scalar", "SCHEMA e::{t: INT32}", 0, {}, "0||e|Int32\n"},
    {"members for a scalar", "SCHEMA e::{t: INT32, m: {a: STRING}}", SS_BAD_MEMBERS_RC,
     {"members do not fit", "failed readExplictType", "failed parseSubsetSchema"}, ""},
    {"a struct's members as a list", "SCHEMA e::{t: STRUCT, m: [INT32]}", SS_BAD_MEMBERS_RC,
     {"members do not fit", "failed readExplictType", "failed parseSubsetSchema"}, ""},
    {"a list of a string and a struct", "SCHEMA e::{t: LIST, m: [STRING, {t: STRUCT, m: {v: BOOL}}]}", 0, {},
     "0||e|List\n1|e|0|String\n1|e|1|Struct\n2|1|v|Bool\n"},
    {"a list's members as an s-expression", "SCHEMA e::{t: LIST, m: (INT32 BOOL)}", 0, {},
     "0||e|List\n1|e|0|Int32\n1|e|1|Bool\n"},
    {"fields after the second", "SCHEMA e::{t: STRUCT, m: {a: INT32}, z: 5}", 0, {}, "0||e|Struct\n1|e|a|Int32\n"},
    {"a number as a member", "SCHEMA e::{t: STRUCT, m: {a: 5}}", SS_BAD_VALUE,
     {"ion type 512", "not a type", "failed readExplictType", "failed parseSubsetSchema"}, ""},
    {"a number as a declaration", "SCHEMA n::5 m::INT32", SS_BAD_VALUE_RC,
     {"not a type", "failed parseSubsetSchema"}, ""},
    {"the same member twice", "SCHEMA e::{t: STRUCT, m: {a: INT32, a: BOOL}}", SS_DUPLICATE_NAME,
     {"duplicate a", "failed setStructField", "failed readExplictType", "failed parseSubsetSchema"}, ""},
    {"a failure in the third declaration", "SCHEMA a::INT32 b::{t: STRUCT} c::nope", SS_BAD_SYMBOL_RC,
     {"bad symbol nope", "failed readSymbolType", "failed parseSubsetSchema"}, "0||a|Int32\n0||b|Struct\n"},
    {"a failure three levels down", "SCHEMA e::{t: STRUCT, m: {x: {t: STRUCT, m: {y: {t: BOOL, m: {z: INT32}}}}}}",
     SS_BAD_MEMBERS_RC,
     {"members do not fit", "failed readExplictType", "failed readExplictType", "failed readExplictType",
      "failed parseSubsetSchema"},
     ""},
    // A derived type that adds members adds them to its declaration, where
    // they are not the declaration's own.
    {"members added through a derived type", "SCHEMA shape::{t: STRUCT, m: {a: INT32}} d::{t: shape, m: {extra: INT32}}",
     0, {}, "0||d|Struct|->shape\n1|d|a|Int32\n1|d|extra|Int32\n" + kNoMember},
    {"a cycle through a derived type",
     "SCHEMA shape::{t: STRUCT, m: {a: INT32}} c::{t: shape, m: {inner: shape}}", 0, {},
     "0||c|Struct|->shape\n1|c|a|Int32\n1|c|inner|Struct|->shape\n" + kCycle},
};

TEST_F(SchemaIonTest, DocumentsWithStatusesJournalsAndSchemas) {
  // Each row gets its own schema and a journal named after the row, so neither declarations nor
  // lines carry over from one document to the next.
  for (const DocRow& r : kDocs) {
    SCOPED_TRACE(r.name);
    SubsetSchema* s = schema();
    XQJnl* j = journal(r.name);
    EXPECT_EQ(parse(s, r.text, j), r.status);
    EXPECT_EQ(textsOf(r.name), r.lines);
    // This walk also runs after a failed parse, so a schema left half read must still be walkable,
    // and the destroy below must still work on it.
    EXPECT_EQ(tree(s), r.tree);
    destroy(s);
  }
}

// The same documents in binary, as ion-js writes them.
TEST_F(SchemaIonTest, BinaryDocumentsAsIonJsWritesThem) {
  ASSERT_TRUE(haveIonJs()) << "ion-js is installed by the build (npm ci)";
  // The texts are gathered in table order and converted in one call. Below, binary[i] is judged by
  // kDocs[i], so the result has to keep that order.
  std::vector<std::string> texts;
  for (const DocRow& r : kDocs) texts.push_back(r.text);
  const std::vector<std::string> binary = toBinary(texts);
  for (size_t i = 0; i < binary.size(); ++i) {
    const DocRow& r = kDocs[i];
    SCOPED_TRACE(r.name);
    // An Ion binary stream opens with a four-byte version marker, so anything shorter is not a
    // document. The assertion also protects the index in the next check.
    ASSERT_GE(binary[i].size(), 4u);
    // The cast is needed because plain char may be signed, in which case the byte 0xE0 would
    // compare as -32.
    EXPECT_EQ(uint8_t(binary[i][0]), 0xE0);
    SubsetSchema* s = schema();
    XQJnl* j = journal(r.name);
    EXPECT_EQ(parse(s, binary[i], j), r.status);
    EXPECT_EQ(textsOf(r.name), r.lines);
    EXPECT_EQ(tree(s), r.tree);
    destroy(s);
  }
}

// The built-in table gives the type kinds and the mark their identifiers,
// and the next name the first identifier after them.
TEST_F(SchemaIonTest, BuiltInSymbolTable) {
  // The exact length pins the table text, so an edit to it has to be made here as well.
  EXPECT_EQ(std::strlen(kSchemaSymbolTable), 211u);
  EXPECT_EQ(kSchemaSymbolTable[0], '\n');
  // The reader takes a pointer to writable bytes, so the constant is copied. The copy lives to the
  // end of the test and so outlasts the reader.
  std::string text = kSchemaSymbolTable;
  hREADER r = nullptr;
  ASSERT_EQ(ion_reader_open_buffer(&r, reinterpret_cast<BYTE*>(text.data()), SIZE(text.size()), nullptr), 0);
  ION_TYPE t = tid_none;
  // The reader must stand on the table's value before the load, which reads the value at the
  // current position.
  ASSERT_EQ(ion_reader_next(r, &t), 0);
  hSYMTAB table = nullptr;
  ASSERT_EQ(ion_symbol_table_load(r, nullptr, &table), 0);
  SID sid = 0;
  const char* names[] = {"STRUCT", "LIST", "STRING", "INT32", "INT64", "FLOAT32", "FLOAT64", "BOOL", "SCHEMA"};
  // Identifiers are expected to run from 1 in the order of names: STRUCT is 1, BOOL is 8 and
  // SCHEMA is 9. Inserting a name anywhere but at the end would shift those after it.
  for (SID expected = 1; const char* name : names) {
    ION_STRING n{int32_t(std::strlen(name)), reinterpret_cast<BYTE*>(const_cast<char*>(name))};
    EXPECT_EQ(ion_symbol_table_find_by_name(table, &n, &sid), 0);
    EXPECT_EQ(sid, expected++) << name;
  }
  EXPECT_EQ(NID_BOOL, 8);  // the kinds are the identifiers
  ION_STRING other{5, reinterpret_cast<BYTE*>(const_cast<char*>("shape"))};
  EXPECT_EQ(ion_symbol_table_find_by_name(table, &other, &sid), 0);
  // A name that is not in the table is no error: the call returns 0 and only the identifier tells.
  // Callers have to compare it with UNKNOWN_SID.
  EXPECT_EQ(sid, UNKNOWN_SID);
  EXPECT_EQ(ion_symbol_table_add_symbol(table, &other, &sid), 0);
  // Nine names are taken, so the first added one gets 10.
  EXPECT_EQ(sid, 10);
  EXPECT_EQ(ion_symbol_table_close(table), 0);
  EXPECT_EQ(ion_reader_close(r), 0);
}

TEST_F(SchemaIonTest, SampleReadFromIon) {
  SubsetSchema* sample = adopt(ops->sampleSubsetSchema(ext, nullptr));
  SubsetSchema* s = schema();
  // The order of the declarations matters, since a type can only refer to names declared before
  // it: shape comes first, and circle comes before my_circle. The member called shape and the
  // declaration shape are separate names, one inside its struct and one under the root.
  ASSERT_EQ(parse(s,
                  "SCHEMA\n"
                  "shape::{t: STRUCT, m: {color: STRING, fill: STRING, line_width: FLOAT32}}\n"
                  "rectangle::{t: STRUCT, m: {shape: shape, side1: INT32, side2: INT64}}\n"
                  "circle::{t: STRUCT, m: {shape: shape, radius: FLOAT64}}\n"
                  "my_circle::circle\n"),
            0u);
  EXPECT_EQ(tree(s), tree(sample));
}

TEST_F(SchemaIonTest, NullArgumentsAndLibraryErrors) {
  SubsetSchema* s = schema();
  XQJnl* j = journal("null reader");
  EXPECT_EQ(s->ops->parseSubsetSchema(s, nullptr, j), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(textsOf("null reader"), std::vector<std::string>({"null argument", "failed parseSubsetSchema"}));
  // An Ion error journals only the closing lines; its status is returned.
  struct Row {
    // The rows share the schema made above, and two of them declare e. The status expected of the
    // later one is not that of a duplicate name, so the earlier failure must not have placed e.
    const char* name;
    const char* text;
    XQStatus status;
    std::vector<std::string> lines;
  } rows[] = {
      {"empty stream", "", ionStatus(IERR_INVALID_STATE), {"failed parseSubsetSchema"}},
      {"broken text", "SCHEMA a::{t: INT32", ionStatus(IERR_UNEXPECTED_EOF),
       {"failed readExplictType", "failed parseSubsetSchema"}},
      {"scalar members", "SCHEMA e::{t: INT32, m: 5}", ionStatus(IERR_INVALID_STATE),
       {"failed readExplictType", "failed parseSubsetSchema"}},
      {"a string as the type", "SCHEMA e::{t: \"INT32\"}", ionStatus(IERR_INVALID_STATE),
       {"failed readSymbolType", "failed readExplictType", "failed parseSubsetSchema"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    XQJnl* jr = journal(r.name);
    const XQStatus rc = parse(s, r.text, jr);
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(rc, r.status) << std::hex << rc;
    EXPECT_EQ(textsOf(r.name), r.lines);
  }
  // The two readers, exported by name, refuse missing arguments.
  void* lib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqnested.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  using Reader = XQStatus (*)(SubsetSchema*, SchemaType**, hREADER, hSYMTAB, XQJnl*);
  // Neither this reader nor the table passed below points at an object. The calls work only
  // because the null check comes before any use of the other arguments.
  hREADER reader = reinterpret_cast<hREADER>(1);
  SchemaType* t = reinterpret_cast<SchemaType*>(1);
  for (const char* name : {"readSymbolType", "readExplictType"}) {
    auto fn = reinterpret_cast<Reader>(dlsym(lib, name));
    ASSERT_NE(fn, nullptr) << name;
    EXPECT_EQ(fn(s, &t, reader, nullptr, nullptr), NESTED_NULL_ARGUMENT) << name;
    // A refused call still clears its output, so a caller does not go on with a stale type.
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(fn(s, nullptr, reader, reinterpret_cast<hSYMTAB>(1), nullptr), NESTED_NULL_ARGUMENT) << name;
  }
  dlclose(lib);
}

// A file reader takes 1024 bytes at a time: a declaration whose value is
// longer keeps its name.
TEST_F(SchemaIonTest, DeclarationSpanningFileReaderRefills) {
  std::string doc = "SCHEMA\n";
  std::string expected;
  for (int d = 0; d < 3; ++d) {
    // Each name is 300 equal letters and a digit, 301 characters in all, and is used both as
    // annotation and in the expected walk. A name damaged by a refill would show as a difference
    // there.
    const std::string name = std::string(300, char('a' + d)) + std::to_string(d);
    doc += "'" + name + "'::{t: STRUCT, m: {";
    expected += "0||" + name + "|Struct\n";
    for (int m = 0; m < 60; ++m) {
      // Numbers from 100 to 159 all have three digits, so name order equals numeric order and the
      // expected lines can be built in the same loop. Each member takes 41 bytes of text, so 60 of
      // them make 2460 bytes and one declaration's value needs more than two buffers of 1024.
      const std::string member = "member_" + std::string(20, 'x') + std::to_string(100 + m);
      doc += "'" + member + "': INT64, ";
      expected += "1|" + name + "|" + member + "|Int64\n";
    }
    doc += "}}\n";
  }
  ASSERT_GT(doc.size(), 3 * 1024u);
  const std::string path = write("long.ion", doc);
  hREADER r = nullptr;
  ASSERT_EQ(ops->openFileReader(ext, path.c_str(), int64_t(path.size()), &r), 0u);
  SubsetSchema* s = schema();
  EXPECT_EQ(s->ops->parseSubsetSchema(s, r, nullptr), 0u);
  // The reader is closed before the schema is walked, so the names must not lie in memory that
  // belongs to the reader.
  EXPECT_EQ(ops->closeReader(ext, r), 0u);
  EXPECT_EQ(tree(s), expected);
}

}  // namespace
