// Symbol tables loaded from a reader: the shared table the schema reader
// builds its type names on, look-ups, additions, and what is not a table.
#include <gtest/gtest.h>

#include <string>

#include "ion_dump.h"

namespace {

// A shared table with no name, version or imports, as a schema reader
// stores it: nine type names, an empty line before the last and a trailing
// comma.
const std::string kTypeNames =
    "\n$ion_shared_symbol_table::\n{\n    symbols:[\n        \"STRUCT\",\n        \"LIST\",\n        \"STRING\",\n"
    "        \"INT32\",\n        \"INT64\",\n        \"FLOAT32\",\n        \"FLOAT64\",\n        \"BOOL\",\n\n"
    "        \"SCHEMA\",\n    ]\n}\n";

ION_STRING str(const char *s) { return ION_STRING{static_cast<int32_t>(std::strlen(s)), (BYTE *)s}; }

struct Loaded {
  hREADER reader = nullptr;
  hSYMTAB table = nullptr;
  iERR rc;
  explicit Loaded(const std::string &text) : doc(text) {
    rc = ion_reader_open_buffer(&reader, reinterpret_cast<BYTE *>(doc.data()), static_cast<SIZE>(doc.size()), nullptr);
    ION_TYPE t;
    if (rc == IERR_OK) rc = ion_reader_next(reader, &t);
    if (rc == IERR_OK) rc = ion_symbol_table_load(reader, reader, &table);
  }
  ~Loaded() {
    if (table) ion_symbol_table_close(table);
    if (reader) ion_reader_close(reader);
  }
  SID find(const char *name) {
    ION_STRING s = str(name);
    SID sid = -2;
    EXPECT_EQ(ion_symbol_table_find_by_name(table, &s, &sid), IERR_OK) << name;
    return sid;
  }
  SID add(const char *name) {
    ION_STRING s = str(name);
    SID sid = -2;
    EXPECT_EQ(ion_symbol_table_add_symbol(table, &s, &sid), IERR_OK) << name;
    return sid;
  }
  std::string doc;
};

TEST(IonSymbolTable, TypeNamesLoadAsOneToNineAndAdditionsFollow) {
  ASSERT_EQ(kTypeNames.size(), 211u);
  Loaded t(kTypeNames);
  ASSERT_EQ(t.rc, IERR_OK);
  const char *names[] = {"STRUCT", "LIST", "STRING", "INT32", "INT64", "FLOAT32", "FLOAT64", "BOOL", "SCHEMA"};
  for (SID i = 0; i < 9; ++i) EXPECT_EQ(t.find(names[i]), i + 1) << names[i];
  // Only the table's own symbols: not the system ones, nor other texts.
  for (const char *other : {"shape", "name", "$ion", "symbols", "struct", ""}) EXPECT_EQ(t.find(other), UNKNOWN_SID);
  EXPECT_EQ(t.add("shape"), 10);
  EXPECT_EQ(t.add("rectangle"), 11);
  EXPECT_EQ(t.add("shape"), 10);  // a known name keeps its id
  EXPECT_EQ(t.find("rectangle"), 11);
  // The reader stays on the table's struct, at the top level.
  SIZE depth = -1;
  ion_reader_get_depth(t.reader, &depth);
  EXPECT_EQ(depth, 0);
}

TEST(IonSymbolTable, NumberingAfterImportsAndForLocalTables) {
  struct Case {
    const char *text;
    const char *name;
    SID sid;
  };
  const Case cases[] = {
      {"$ion_shared_symbol_table::{imports:[{name:\"x\", max_id:5}], symbols:[\"a\", \"b\"]}", "b", 7},
      {"$ion_shared_symbol_table::{name:\"t\", version:2, symbols:[null, 1, \"a\"]}", "a", 3},
      {"$ion_shared_symbol_table::{symbols:[\"a\", \"a\"]}", "a", 1},
      {"[$ion_symbol_table::{symbols:[\"a\", \"b\"]}]", "b", 11},
  };
  for (const auto &c : cases) {
    std::string text = c.text;
    if (text[0] == '[') {  // a local table can only be loaded where the reader leaves it: nested
      Loaded outer("");
      hREADER r;
      ASSERT_EQ(ion_reader_open_buffer(&r, (BYTE *)text.data(), (SIZE)text.size(), nullptr), IERR_OK);
      ION_TYPE t;
      hSYMTAB table;
      ASSERT_EQ(ion_reader_next(r, &t), IERR_OK);
      ASSERT_EQ(ion_reader_step_in(r), IERR_OK);
      ASSERT_EQ(ion_reader_next(r, &t), IERR_OK);
      ASSERT_EQ(ion_symbol_table_load(r, r, &table), IERR_OK);
      ION_STRING s = str(c.name);
      SID sid;
      ASSERT_EQ(ion_symbol_table_find_by_name(table, &s, &sid), IERR_OK);
      EXPECT_EQ(sid, c.sid) << c.text;
      ion_symbol_table_close(table);
      ion_reader_close(r);
      continue;
    }
    Loaded t(text);
    ASSERT_EQ(t.rc, IERR_OK) << c.text;
    EXPECT_EQ(t.find(c.name), c.sid) << c.text;
  }
}

// A symbol written as text takes the id the stream's local table gives its
// text, the first where the table repeats it.
TEST(IonSymbolTable, TextSymbolsTakeTheirLocalIds) {
  std::string text = "$ion_symbol_table::{symbols:[\"a\", \"b\", \"a\"]} b a c";
  hREADER r;
  ASSERT_EQ(ion_reader_open_buffer(&r, (BYTE *)text.data(), (SIZE)text.size(), nullptr), IERR_OK);
  for (SID want : {11, 10, UNKNOWN_SID}) {
    ION_TYPE t;
    ION_SYMBOL sym;
    ASSERT_EQ(ion_reader_next(r, &t), IERR_OK);
    ASSERT_EQ(ion_reader_read_ion_symbol(r, &sym), IERR_OK);
    EXPECT_EQ(sym.sid, want);
  }
  ion_reader_close(r);
}

TEST(IonSymbolTable, WhatIsNotATableIsRefused) {
  struct Case {
    const char *text;
    iERR rc;
  };
  const Case cases[] = {
      {"{symbols:[\"a\"]}", IERR_NOT_A_SYMBOL_TABLE},
      {"$ion_shared_symbol_table::[\"a\"]", IERR_INVALID_STATE},
      {"$ion_shared_symbol_table::null.struct", IERR_INVALID_STATE},
      {"$ion_shared_symbol_table::{imports:[{name:\"x\"}]}", IERR_IMPORT_NOT_FOUND},
      {"$ion_shared_symbol_table::{symbols:[\"a\"", IERR_UNEXPECTED_EOF},
  };
  for (const auto &c : cases) {
    Loaded t(c.text);
    EXPECT_EQ(t.rc, c.rc) << c.text;
    EXPECT_EQ(t.table, nullptr) << c.text;
  }
  Loaded none(kTypeNames);
  ION_STRING s = str("a");
  SID sid;
  EXPECT_EQ(ion_symbol_table_find_by_name(nullptr, &s, &sid), IERR_INVALID_ARG);
  EXPECT_EQ(ion_symbol_table_add_symbol(nullptr, &s, &sid), IERR_INVALID_ARG);
  EXPECT_EQ(ion_symbol_table_close(nullptr), IERR_INVALID_ARG);
}

}  // namespace
