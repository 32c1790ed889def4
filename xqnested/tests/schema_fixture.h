// Subset schemas made through the loaded extension, with a text dump of a
// walk that tests compare against.
#pragma once

#include <string>

#include "ion_files_fixture.h"
#include "subset_schema.h"

namespace xqtest {

// Gives schema tests their setup, cleanup and shorthand for the calls in the ops tables. Schemas
// come from schema() or are handed to adopt(), and both record them in schemas_, which TearDown
// empties by destroying each one. The building helpers create a type and then place it in a
// struct, checking each status on the way. walk() turns a traversal into text, so a test can
// compare a whole schema with one string.
inline void addSchemaMessages() {
  const std::pair<XQStatus, const char*> rows[] = {
      {xqn::SS_DUPLICATE_NAME, "duplicate %.*hs"},
      {xqn::SS_BAD_MEMBERS, "members do not fit"},
      {xqn::SS_BAD_MEMBERS_RC, "bad members"},
      {xqn::SS_BAD_VALUE, "not a type"},
      {xqn::SS_BAD_VALUE_RC, "bad value"},
      {xqn::SS_BAD_SYMBOL, "bad symbol %.*hs"},
      {xqn::SS_BAD_SYMBOL_RC, "bad symbol"},
      {xqn::SS_NO_NAME, "no name"},
      {xqn::SS_PLACED, "placed"},
      {xqn::ION_NOT_SCHEMA, "not a schema"},
  };
  for (const auto& [status, format] : rows) xqk::addMessage(status, format);
}

class SchemaTest : public IonFilesTest {
 protected:
  void SetUp() override {
    IonFilesTest::SetUp();
    addSchemaMessages();
  }
  void TearDown() override {
    // Leftover schemas go before the base class tears down the extension they were created
    // through.
    for (SubsetSchema* s : schemas_) EXPECT_EQ(s->destroy(s), 0u);
    schemas_.clear();
    IonFilesTest::TearDown();
  }

  // A schema destroyed at the end of the test.
  SubsetSchema* schema() {
    SubsetSchema* s = nullptr;
    EXPECT_EQ(ops->createSubsetSchema(ext, &s, nullptr, nullptr), 0u);
    return adopt(s);
  }
  // Takes over the destroying of s, so a test must end it early only through destroy(). Null is
  // passed back unrecorded, which keeps TearDown from dereferencing it.
  SubsetSchema* adopt(SubsetSchema* s) {
    if (s) schemas_.push_back(s);
    return s;
  }
  void destroy(SubsetSchema* s) {
    // Forgetting the schema first keeps TearDown from destroying it a second time.
    std::erase(schemas_, s);
    EXPECT_EQ(s->destroy(s), 0u);
  }
  SchemaType* type(SubsetSchema* s, NestedID kind) {
    SchemaType* t = nullptr;
    EXPECT_EQ(s->ops->createType(s, kind, &t, nullptr), 0u);
    return t;
  }
  // A new type placed as a struct's member.
  SchemaType* member(SubsetSchema* s, SchemaType* st, const std::string& name, NestedID kind) {
    SchemaType* t = type(s, kind);
    EXPECT_EQ(s->ops->setStructField(s, st, str(name), t, nullptr), 0u);
    return t;
  }
  SchemaType* derived(SubsetSchema* s, SchemaType* st, const std::string& name, const std::string& from) {
    SchemaType* t = nullptr;
    EXPECT_EQ(s->ops->deriveType(s, str(from), &t, nullptr), 0u);
    EXPECT_EQ(s->ops->setStructField(s, st, str(name), t, nullptr), 0u);
    return t;
  }
  SchemaType* field(SubsetSchema* s, SchemaType* st, const std::string& name) {
    SchemaType* t = nullptr;
    // The status is dropped on purpose of lookups that may fail: t starts as null, and the caller
    // judges by the pointer.
    s->ops->getStructField(s, st, str(name), &t, nullptr);
    return t;
  }

  // Reads Ion bytes into the schema through a buffer reader.
  XQStatus parse(SubsetSchema* s, const std::string& bytes, XQJnl* jnl = nullptr) {
    // The reader takes a non-const pointer, so it gets a private copy that outlives closeReader.
    std::string copy = bytes;
    hREADER r = nullptr;
    EXPECT_EQ(ops->openBufferReader(ext, reinterpret_cast<BYTE*>(copy.data()), int32_t(copy.size()), &r), 0u);
    // The status is held until the reader is closed, so a failed parse closes it as well.
    const XQStatus rc = s->ops->parseSubsetSchema(s, r, jnl);
    EXPECT_EQ(ops->closeReader(ext, r), 0u);
    return rc;
  }

  // The label is empty for a root, the index for a list's element, and otherwise the field name,
  // or "?" if there is none.
  static std::string label(SchemaType* parent, SchemaType* t) {
    if (!parent || !t->parent) return "";
    if (t->parent->kind == NID_LIST) return std::to_string(t->position.index);
    XQU8String* k = t->schema->ops->typeField(t);
    return k ? std::string(k->text, size_t(k->length)) : "?";
  }
  // One line per visited type: depth|parent label|label|kind[|->declaration].
  struct Dump {
    std::string text;
    XQStatus status = 0;
  };
  // A field "a" of the root struct visited at depth 1 gives "1||a|" and its kind's name; the
  // parent label is empty because the root has no parent. On a failed walk the lines gathered so
  // far are returned beside the status.
  static Dump walk(SubsetSchema* s, SchemaType* start = nullptr, const SchemaTraverseOptions* o = nullptr,
                   XQJnl* jnl = nullptr) {
    Dump d;
    // The lambda captures nothing, so it can convert to a plain function pointer; the text travels
    // through user instead.
    auto cb = [](SubsetSchema*, SchemaType* parent, SchemaType* t, int64_t depth, void* user, XQJnl*) -> XQStatus {
      std::string& out = *static_cast<std::string*>(user);
      out += std::to_string(depth) + "|" + label(parent ? parent->parent : nullptr, parent) + "|" +
             label(parent, t) + "|" + xqn::NestedEnumStr[t->kind];
      // Only the declaration's own label is written, not its path, so declarations with the same
      // name in different structs look alike.
      if (t->reference) out += "|->" + label(t->reference->parent, t->reference);
      out += "\n";
      return 0;
    };
    d.status = s->ops->traverseSubsetSchema(s, start, cb, &d.text, o, jnl);
    return d;
  }

 private:
  std::vector<SubsetSchema*> schemas_;
};

}  // namespace xqtest
