// Subset schemas: creation and its failures, types, placing them into
// structs and lists with the refusals, caller data, derived types, walks
// (with cycles and deep nesting) and printing, and the sample schema.
#include <dlfcn.h>
#include <pthread.h>

#include <functional>

#include "schema_fixture.h"
#include "xq/status.h"
#include "xq/track.h"

using namespace xqtest;
using namespace xqn;

namespace {

constexpr XQStatus kStep = NESTED_STEP_FAILED;

int64_t refs(void* object) { return static_cast<XQObjectHeader*>(object)->refCount; }

XQTrackEntry* tracked(NestedExt* ext, void* resource) {
  return xq::slotFn<xq::TrackFindFn>(ext->tracker, xq::TRACK_FIND)(ext->tracker, xq::TRACK_BY_RESOURCE, 0, resource);
}

class TypeTreeTest : public SchemaTest {};

TEST_F(TypeTreeTest, OptionsSelectDefaultsAndOnlyAStructRoot) {
  struct Row {
    const char* name;
    bool given;
    SubsetSchemaOptions o;
    XQStatus status;
    uint64_t flags;
  } rows[] = {
      {"none", false, {}, 0, 0},
      {"version 0 is ignored", true, {0, 0, 7, NID_LIST, 0}, 0, 0},
      {"version -1 is ignored", true, {-1, 0, 7, NID_LIST, 0}, 0, 0},
      {"flags kept", true, {1, 0, 5, NID_STRUCT, 0}, 0, 5},
      {"list root", true, {1, 0, 0, NID_LIST, 0}, DS_BAD_TYPE, 0},
      {"undefined root", true, {2, 0, 0, NID_UNDEFINED, 0}, DS_BAD_TYPE, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    xqk::clearCaptures();
    XQJnl* j = journal(r.name);
    const size_t blocks = xqk::liveBlocks(), pools = xqk::livePools();
    SubsetSchema* s = reinterpret_cast<SubsetSchema*>(1);
    EXPECT_EQ(ops->createSubsetSchema(ext, &s, r.given ? &r.o : nullptr, j), r.status);
    if (r.status != 0) {
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(textsOf(r.name), std::vector<std::string>({"type " + std::to_string(r.o.rootKind),
                                                           "create SubsetSchema"}));
      EXPECT_EQ(xqk::liveBlocks(), blocks);
      EXPECT_EQ(xqk::livePools(), pools);
      continue;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->eyecatcher, 0x6F76656Eu);
    EXPECT_STREQ(s->name, "SubsetSchema");
    EXPECT_EQ(s->flags, r.flags);
    EXPECT_EQ(s->ext, ext);
    EXPECT_NE(tracked(ext, s), nullptr);
    // The root: an empty struct without parent or name.
    SchemaType* root = s->root;
    EXPECT_EQ(s->ops->typeID(root), NID_STRUCT);
    EXPECT_EQ(s->ops->typeParent(root), nullptr);
    EXPECT_EQ(s->ops->typeRootParent(root), root);
    EXPECT_EQ(s->ops->typeField(root), nullptr);
    EXPECT_TRUE(logged(DS_NOT_CHILD));
    EXPECT_STREQ(root->hdr.className, "SchemaType");
    EXPECT_EQ(walk(s).text, "");
    EXPECT_EQ(s->destroy(s), 0u);
    EXPECT_EQ(tracked(ext, s), nullptr);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    EXPECT_EQ(xqk::livePools(), pools);
  }
}

TEST_F(TypeTreeTest, KindsAndTheirContainers) {
  SubsetSchema* s = schema();
  for (NestedID kind = NID_STRUCT; kind <= NID_BOOL; ++kind) {
    SchemaType* t = type(s, kind);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(s->ops->typeID(t), kind);
    EXPECT_EQ(t->children.any != nullptr, kind == NID_STRUCT || kind == NID_LIST) << kind;
    EXPECT_EQ(t->schema, s);
    EXPECT_EQ(t->hdr.refCount, 1);
    xq::releaseObject(t);  // an unplaced type goes with its last reference
  }
  for (NestedID kind : {NestedID(NID_UNDEFINED), NestedID(NID_ORDINAL), NestedID(-1)}) {
    SCOPED_TRACE(kind);
    const std::string name = "kind " + std::to_string(kind);
    XQJnl* j = journal(name.c_str());
    SchemaType* t = reinterpret_cast<SchemaType*>(1);
    EXPECT_EQ(s->ops->createType(s, kind, &t, j), DS_BAD_TYPE);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(textsOf(name), std::vector<std::string>({"type " + std::to_string(kind), "create SchemaType"}));
  }
  XQJnl* j = journal("null out");
  EXPECT_EQ(s->ops->createType(s, NID_INT32, nullptr, j), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(statusesOf("null out"), std::vector<XQStatus>({NESTED_NULL_ARGUMENT, NESTED_CREATE_FAILED}));
}

// Every refusal of the three placing operations, with its journal lines; the
// container keeps what it held.
TEST_F(TypeTreeTest, PlacementRefusals) {
  SubsetSchema* s = schema();
  SubsetSchema* other = schema();
  SchemaType* st = member(s, s->root, "st", NID_STRUCT);
  SchemaType* a = member(s, st, "a", NID_INT32);
  SchemaType* inner = member(s, st, "inner", NID_STRUCT);
  SchemaType* list = member(s, s->root, "list", NID_LIST);
  SchemaType* loose = type(s, NID_STRUCT);
  SchemaType* looseMember = member(s, loose, "m", NID_LIST);
  SchemaType* foreign = type(other, NID_INT32);
  SchemaType* foreignStruct = other->root;
  SchemaType* fresh = type(s, NID_STRING);
  SchemaType* scalar = type(s, NID_INT64);
  enum Op { SET_FIELD, SET_ELEM, ADD_ELEM };
  struct Row {
    const char* name;
    Op op;
    SchemaType* container;
    SchemaType* type;
    const char* key;
    XQStatus status;
    std::vector<std::string> lines;
  } rows[] = {
      {"duplicate name", SET_FIELD, st, fresh, "a", SS_DUPLICATE_NAME, {"duplicate a", "failed setStructField"}},
      {"placed twice", SET_FIELD, inner, a, "b", SS_PLACED, {"placed", "failed setStructField"}},
      {"placed twice in a list", ADD_ELEM, list, a, nullptr, SS_PLACED, {"placed", "failed addListElem"}},
      {"type of another schema", SET_FIELD, st, foreign, "f", SS_PLACED, {"placed", "failed setStructField"}},
      {"struct of another schema", SET_FIELD, foreignStruct, fresh, "f", DS_OTHER_DATASTORE,
       {"other datastore", "failed setStructField"}},
      {"list of another schema", ADD_ELEM, foreignStruct, fresh, nullptr, DS_OTHER_DATASTORE,
       {"other datastore", "failed addListElem"}},
      {"not a struct", SET_FIELD, list, fresh, "x", DS_BAD_TYPE, {"type 2", "failed setStructField"}},
      {"not a list", ADD_ELEM, st, fresh, nullptr, DS_BAD_TYPE, {"type 1", "failed addListElem"}},
      {"scalar as a list", SET_ELEM, scalar, fresh, nullptr, DS_BAD_TYPE, {"type 5", "failed setListElem"}},
      {"the root", SET_FIELD, st, s->root, "r", SS_PLACED, {"placed", "failed setStructField"}},
      {"the root in a list", ADD_ELEM, list, s->root, nullptr, SS_PLACED, {"placed", "failed addListElem"}},
      {"under itself", SET_FIELD, loose, loose, "self", SS_PLACED, {"placed", "failed setStructField"}},
      {"under its own member", ADD_ELEM, looseMember, loose, nullptr, SS_PLACED, {"placed", "failed addListElem"}},
      {"null type", SET_FIELD, st, nullptr, "n", NESTED_NULL_ARGUMENT, {"null argument", "failed setStructField"}},
      {"null name", SET_FIELD, st, fresh, nullptr, NESTED_NULL_ARGUMENT, {"null argument", "failed setStructField"}},
      {"null list", ADD_ELEM, nullptr, fresh, nullptr, NESTED_NULL_ARGUMENT, {"null argument", "failed addListElem"}},
      {"null element", SET_ELEM, list, nullptr, nullptr, NESTED_NULL_ARGUMENT,
       {"null argument", "failed setListElem"}},
  };
  const std::string before = walk(s).text;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    XQJnl* j = journal(r.name);
    XQStatus rc = 0;
    if (r.op == SET_FIELD)
      rc = s->ops->setStructField(s, r.container, r.key ? str(r.key) : nullptr, r.type, j);
    else if (r.op == SET_ELEM)
      rc = s->ops->setListElem(s, r.container, 0, r.type, j);
    else
      rc = s->ops->addListElem(s, r.container, r.type, j);
    EXPECT_EQ(rc, r.status);
    EXPECT_EQ(textsOf(r.name), r.lines);
  }
  EXPECT_EQ(walk(s).text, before);
  EXPECT_EQ(fresh->parent, nullptr);
  EXPECT_EQ(loose->parent, nullptr);
  EXPECT_EQ(a->parent, st);
}

TEST_F(TypeTreeTest, ListIndexes) {
  SubsetSchema* s = schema();
  const SubsetSchemaFP* op = s->ops;
  SchemaType* list = member(s, s->root, "l", NID_LIST);
  XQJnl* j = journal("index");
  SchemaType* first = type(s, NID_INT32);
  // An empty list has no index 0 to set: logged, not journaled.
  EXPECT_EQ(op->setListElem(s, list, 0, first, j), DS_BAD_INDEX);
  EXPECT_TRUE(logged(DS_BAD_INDEX, "index 0 of 0"));
  EXPECT_EQ(first->parent, nullptr);
  EXPECT_EQ(op->addListElem(s, list, first, j), 0u);
  SchemaType* second = type(s, NID_STRING);
  SchemaType* third = type(s, NID_STRUCT);
  EXPECT_EQ(op->addListElem(s, list, second, j), 0u);
  EXPECT_EQ(op->addListElem(s, list, third, j), 0u);
  EXPECT_EQ(op->typeIndex(third), 2u);
  EXPECT_EQ(op->typeParent(third), list);
  SchemaType* got = reinterpret_cast<SchemaType*>(1);
  EXPECT_EQ(op->getListElem(s, list, 3, &got, j), DS_BAD_INDEX);
  EXPECT_EQ(got, nullptr);
  EXPECT_TRUE(logged(DS_BAD_INDEX, "index 3 of 3"));
  EXPECT_EQ(op->getListElem(s, list, 1, &got, j), 0u);
  EXPECT_EQ(got, second);
  // Replacing index 0 releases the type it held.
  const size_t blocks = xqk::liveBlocks();
  SchemaType* replacement = type(s, NID_BOOL);
  EXPECT_EQ(op->setListElem(s, list, 0, replacement, j), 0u);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
  EXPECT_EQ(op->typeIndex(replacement), 0u);
  EXPECT_EQ(walk(s).text, "0||l|List\n1|l|0|Bool\n1|l|1|String\n1|l|2|Struct\n");
  EXPECT_EQ(textsOf("index"), std::vector<std::string>{});
  // Index and name asked of the wrong parent: logged, neutral answers.
  EXPECT_EQ(op->typeField(replacement), nullptr);
  EXPECT_TRUE(logged(DS_BAD_TYPE, "type 2"));
  EXPECT_EQ(op->typeIndex(list), 0u);
  EXPECT_TRUE(logged(DS_BAD_TYPE, "type 1"));
  EXPECT_EQ(op->typeRootParent(replacement), s->root);
  // The get operations' own refusals.
  EXPECT_EQ(op->getListElem(s, s->root, 0, &got, j), DS_BAD_TYPE);
  EXPECT_EQ(op->getStructField(s, list, str("x"), &got, j), DS_BAD_TYPE);
  EXPECT_EQ(op->getListElem(s, nullptr, 0, &got, j), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(textsOf("index"), std::vector<std::string>({"type 1", "failed getListElem", "type 2",
                                                        "failed getStructField", "null argument",
                                                        "failed getListElem"}));
}

TEST_F(TypeTreeTest, MembersByName) {
  SubsetSchema* s = schema();
  SchemaType* st = member(s, s->root, "st", NID_STRUCT);
  SchemaType* a = member(s, st, "a", NID_FLOAT64);
  XQJnl* j = journal("names");
  SchemaType* got = nullptr;
  EXPECT_EQ(s->ops->getStructField(s, st, str("a"), &got, j), 0u);
  EXPECT_EQ(got, a);
  XQU8String* name = s->ops->typeField(a);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name->text, size_t(name->length)), "a");
  EXPECT_EQ(s->ops->getStructField(s, st, str("absent"), &got, j), DS_NO_FIELD);
  EXPECT_EQ(got, nullptr);
  EXPECT_TRUE(logged(DS_NO_FIELD, "no field absent"));
  EXPECT_EQ(textsOf("names"), std::vector<std::string>{});
  // The dictionary keeps its own copy of the name.
  std::string text = "borrowed";
  XQU8String view;
  ext->strings->u8StringInitEmpty(ext->strings, &view, ext->pool, nullptr, 0);
  view.text = text.data();
  view.length = int64_t(text.size());
  EXPECT_EQ(s->ops->setStructField(s, st, &view, type(s, NID_BOOL), j), 0u);
  text.assign("xxxxxxxx");
  EXPECT_NE(field(s, st, "borrowed"), nullptr);
}

TEST_F(TypeTreeTest, CallerData) {
  SubsetSchema* s = schema();
  SchemaType* t = member(s, s->root, "t", NID_INT32);
  auto data = [&](const char* text) {
    XQU8String* d = nullptr;
    EXPECT_EQ(ext->strings->u8StringCreate(ext->strings, &d, ext->pool, text, int64_t(strlen(text)), 1), 0u);
    return d;
  };
  XQU8String* one = data("one");
  EXPECT_EQ(s->ops->setTypeData(s, t, one), 0u);
  EXPECT_EQ(refs(one), 2);
  void* got = nullptr;
  EXPECT_EQ(s->ops->getTypeData(s, t, &got), 0u);
  EXPECT_EQ(got, one);
  EXPECT_EQ(refs(one), 2);  // not retained for the caller
  // The type holds the only reference; setting the same data again keeps it.
  xq::releaseObject(one);
  EXPECT_EQ(s->ops->setTypeData(s, t, one), 0u);
  EXPECT_EQ(refs(one), 1);
  EXPECT_EQ(std::string(one->text, 3), "one");
  // Replacing releases the old data; null leaves none.
  const size_t blocks = xqk::liveBlocks();
  XQU8String* two = data("two");
  EXPECT_EQ(s->ops->setTypeData(s, t, two), 0u);
  xq::releaseObject(two);
  EXPECT_EQ(xqk::liveBlocks(), blocks);  // one freed, two held once
  EXPECT_EQ(s->ops->setTypeData(s, t, nullptr), 0u);
  EXPECT_EQ(s->ops->getTypeData(s, t, &got), 0u);
  EXPECT_EQ(got, nullptr);
  EXPECT_LT(xqk::liveBlocks(), blocks);
  // The data of a type goes with the schema.
  XQU8String* three = data("three");
  EXPECT_EQ(s->ops->setTypeData(s, t, three), 0u);
  xq::releaseObject(three);
  // Refusals are logged only.
  got = reinterpret_cast<void*>(1);
  EXPECT_EQ(s->ops->getTypeData(s, nullptr, &got), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(s->ops->getTypeData(s, t, nullptr), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(s->ops->setTypeData(s, nullptr, nullptr), NESTED_NULL_ARGUMENT);
}

// Each allocation of building a small schema fails in turn: the step
// reports it and nothing is left once the schema is gone.
TEST_F(TypeTreeTest, EveryAllocationFailureLeavesNothing) {
  XQU8String* names[] = {str("decl"), str("l"), str("d")};
  int failures = 0;
  for (int nth = 1; nth < 80; ++nth) {
    SCOPED_TRACE(nth);
    xqk::clearCaptures();
    XQJnl* j = journal("alloc");
    const size_t blocks = xqk::liveBlocks(), pools = xqk::livePools();
    xqk::failAllocation(nth);
    SubsetSchema* s = nullptr;
    XQStatus rc = ops->createSubsetSchema(ext, &s, nullptr, j);
    SchemaType *decl = nullptr, *l = nullptr, *e = nullptr, *d = nullptr;
    if (rc == 0) rc = s->ops->createType(s, NID_STRUCT, &decl, j);
    if (rc == 0) rc = s->ops->setStructField(s, s->root, names[0], decl, j);
    if (rc == 0) rc = s->ops->createType(s, NID_LIST, &l, j);
    if (rc == 0) rc = s->ops->setStructField(s, decl, names[1], l, j);
    if (rc == 0) rc = s->ops->createType(s, NID_STRING, &e, j);
    if (rc == 0) rc = s->ops->addListElem(s, l, e, j);
    if (rc == 0) rc = s->ops->deriveType(s, names[0], &d, j);
    if (rc == 0) rc = s->ops->setStructField(s, s->root, names[2], d, j);
    xqk::clearFaults();
    if (s) EXPECT_EQ(s->destroy(s), 0u);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    EXPECT_EQ(xqk::livePools(), pools);
    if (rc == 0) break;
    ++failures;
    EXPECT_EQ(rc, XQS_NOMEM);
    if (!s) EXPECT_EQ(linesOf("alloc").back().text, "create SubsetSchema");
  }
  EXPECT_GE(failures, 8);
}

XQTrackEntry* noEntry(XQTrack*, uint32_t, uint64_t, void*, void**, const void*, size_t, XQStatus* status) {
  if (status) *status = 0;
  return nullptr;
}

TEST_F(TypeTreeTest, CreationFailuresOfPoolAndTracker) {
  struct Row {
    const char* name;
    std::function<void()> fault;
    std::vector<XQStatus> journal;
  } rows[] = {
      {"handle", [] { xqk::failAllocation(1); }, {XQS_NOMEM, NESTED_CREATE_FAILED}},
      {"pool", [] { xqk::failFactory("xqPoolCreate"); }, {XQS_NOMEM, NESTED_CREATE_FAILED}},
      {"root", [] { xqk::failAllocation(2); }, {XQS_NOMEM, NESTED_CREATE_FAILED, NESTED_CREATE_FAILED}},
      {"tracker", [] { xqk::failAllocation(4); }, {NESTED_CREATE_FAILED}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    xqk::clearCaptures();
    XQJnl* j = journal(r.name);
    const size_t blocks = xqk::liveBlocks(), pools = xqk::livePools();
    r.fault();
    SubsetSchema* s = reinterpret_cast<SubsetSchema*>(1);
    EXPECT_EQ(ops->createSubsetSchema(ext, &s, nullptr, j), XQS_NOMEM);
    xqk::clearFaults();
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(statusesOf(r.name), r.journal);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    EXPECT_EQ(xqk::livePools(), pools);
  }
  // A tracker that gives no entry and no error fails the creation too.
  void** slots = const_cast<void**>(reinterpret_cast<void* const*>(xq::words(ext->tracker)));
  void* insert = slots[xq::TRACK_INSERT];
  slots[xq::TRACK_INSERT] = reinterpret_cast<void*>(noEntry);
  XQJnl* j = journal("no entry");
  const size_t blocks = xqk::liveBlocks(), pools = xqk::livePools();
  SubsetSchema* s = nullptr;
  EXPECT_EQ(ops->createSubsetSchema(ext, &s, nullptr, j), XQS_NOMEM);
  slots[xq::TRACK_INSERT] = insert;
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(textsOf("no entry"), std::vector<std::string>({"create SubsetSchema"}));
  EXPECT_TRUE(logged(NESTED_CALL_FAILED));
  EXPECT_EQ(xqk::liveBlocks(), blocks);
  EXPECT_EQ(xqk::livePools(), pools);
}

TEST_F(TypeTreeTest, DestroyWithoutTrackerEntry) {
  SubsetSchema* s = nullptr;
  ASSERT_EQ(ops->createSubsetSchema(ext, &s, nullptr, nullptr), 0u);
  member(s, s->root, "a", NID_STRUCT);
  ASSERT_NE(tracked(ext, s), nullptr);
  xq::untrackResource(ext->tracker, s);
  const size_t pools = xqk::livePools();
  EXPECT_EQ(s->destroy(s), 0u);
  EXPECT_EQ(xqk::livePools(), pools - 1);
}

TEST_F(TypeTreeTest, OperationsExportedByName) {
  void* lib = dlopen(XQ_DEFAULT_MODULE_DIR "/xqnested.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  SubsetSchema* s = schema();
  const void* const* table = reinterpret_cast<const void* const*>(s->ops);
  const char* names[] = {"createType",     "deriveType",     "typeID",         "typeField",
                         "typeIndex",      "typeParent",     "typeRootParent", "typeReference",
                         "typeBaseReference", "setStructField", "getStructField", "setListElem",
                         "getListElem",    "addListElem",    "setTypeData",    "getTypeData",
                         "nextType",       "traverseSubsetSchema", "printType", "parseSubsetSchema"};
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(dlsym(lib, names[i]), table[i]) << names[i];
  EXPECT_EQ(dlsym(lib, "createSubsetSchema"), reinterpret_cast<void*>(ops->createSubsetSchema));
  EXPECT_EQ(dlsym(lib, "sampleSubsetSchema"), reinterpret_cast<void*>(ops->sampleSubsetSchema));
  EXPECT_EQ(dlsym(lib, "destroySubsetSchema"), reinterpret_cast<void*>(s->destroy));
  EXPECT_EQ(dlsym(lib, "destroyType"), reinterpret_cast<void*>(s->root->hdr.destroy));
  for (const char* name : {"typePathToken", "typePath"}) {
    auto fn = reinterpret_cast<XQStatus (*)(SubsetSchema*, ...)>(dlsym(lib, name));
    ASSERT_NE(fn, nullptr) << name;
    EXPECT_EQ(fn(s, s->root, 1), XQS_UNSUPPORTED) << name;
  }
  dlclose(lib);
}

}  // namespace
