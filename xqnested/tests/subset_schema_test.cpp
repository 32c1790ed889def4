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

// Status carried by the closing "failed <operation>" journal lines. Creations close with
// NESTED_CREATE_FAILED instead.
constexpr XQStatus kStep = NESTED_STEP_FAILED;

// Reads the reference count from the header, so the object passed in must begin with an
// XQObjectHeader.
int64_t refs(void* object) { return static_cast<XQObjectHeader*>(object)->refCount; }

// Looks up the tracker's entry for a resource, or gives null if there is none. The pointer serves
// as a search key, which is why the tests can also ask for a schema they have just destroyed.
XQTrackEntry* tracked(NestedExt* ext, void* resource) {
  return xq::slotFn<xq::TrackFindFn>(ext->tracker, xq::TRACK_FIND)(ext->tracker, xq::TRACK_BY_RESOURCE, 0, resource);
}

class TypeTreeTest : public SchemaTest {};

TEST_F(TypeTreeTest, OptionsSelectDefaultsAndOnlyAStructRoot) {
  // The third value of the options is the flags and the fourth the root's kind. With a version of
  // 0 or -1 the whole structure is ignored, so flags 7 and a list root have no effect and the
  // defaults apply. From version 1 on they count, and the same list root is refused.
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
    // The check for a logged DS_NOT_CHILD below must not be met by an entry of an earlier row.
    xqk::clearCaptures();
    XQJnl* j = journal(r.name);
    const size_t blocks = xqk::liveBlocks(), pools = xqk::livePools();
    // A non-null start value shows that a failed creation writes null to the output and does not
    // merely leave it alone.
    SubsetSchema* s = reinterpret_cast<SubsetSchema*>(1);
    EXPECT_EQ(ops->createSubsetSchema(ext, &s, r.given ? &r.o : nullptr, j), r.status);
    if (r.status != 0) {
      EXPECT_EQ(s, nullptr);
      // The first line names the refused kind by its number, and the second closes the creation.
      EXPECT_EQ(textsOf(r.name), std::vector<std::string>({"type " + std::to_string(r.o.rootKind),
                                                           "create SubsetSchema"}));
      // Equal counts of blocks and pools show that whatever had been set up before the refusal was
      // given back.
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
    // The root has no name to give. The answer is null, and the reason appears only in the log, as
    // DS_NOT_CHILD.
    EXPECT_EQ(s->ops->typeField(root), nullptr);
    EXPECT_TRUE(logged(DS_NOT_CHILD));
    EXPECT_STREQ(root->hdr.className, "SchemaType");
    EXPECT_EQ(walk(s).text, "");
    // From here on s is dangling. The line after it uses only its address, to see that the tracker
    // has forgotten it.
    EXPECT_EQ(s->destroy(s), 0u);
    EXPECT_EQ(tracked(ext, s), nullptr);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    EXPECT_EQ(xqk::livePools(), pools);
  }
}

TEST_F(TypeTreeTest, KindsAndTheirContainers) {
  SubsetSchema* s = schema();
  // The loop relies on the kinds being consecutive numbers, with the two containers, struct and
  // list, among them. A kind added after NID_BOOL would not be covered.
  for (NestedID kind = NID_STRUCT; kind <= NID_BOOL; ++kind) {
    SchemaType* t = type(s, kind);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(s->ops->typeID(t), kind);
    // Only structs and lists get a child container. For a scalar the pointer stays null, and code
    // that touches children has to check the kind first.
    EXPECT_EQ(t->children.any != nullptr, kind == NID_STRUCT || kind == NID_LIST) << kind;
    EXPECT_EQ(t->schema, s);
    // The single reference belongs to whoever created the type, until a placing operation takes
    // the type over.
    EXPECT_EQ(t->hdr.refCount, 1);
    xq::releaseObject(t);  // an unplaced type goes with its last reference
  }
  // Values outside the range of kinds, on either side of it. They must be refused before anything
  // is created, with the output cleared.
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
  // With nowhere to put the result the call reports the null argument and then closes with the
  // creation status, not with the step status the other operations use.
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
  // Loose is a struct that has not been placed but already has a list as its member. It lets the
  // rows try to put a type under itself and under its own descendant, which would make a tree
  // without a top.
  SchemaType* loose = type(s, NID_STRUCT);
  SchemaType* looseMember = member(s, loose, "m", NID_LIST);
  SchemaType* foreign = type(other, NID_INT32);
  // This is a struct, yet the row that adds a list element to it expects DS_OTHER_DATASTORE and
  // not DS_BAD_TYPE. Ownership is therefore checked before the kind of the container.
  SchemaType* foreignStruct = other->root;
  // Fresh is reused by many rows. That works only while each refusal leaves it unplaced; otherwise
  // a later row would report SS_PLACED in place of its own reason.
  SchemaType* fresh = type(s, NID_STRING);
  SchemaType* scalar = type(s, NID_INT64);
  enum Op { SET_FIELD, SET_ELEM, ADD_ELEM };
  // The key matters for SET_FIELD rows only, where null stands for a missing name. The number in a
  // "type N" line is the kind of the container that did not fit, so 2 is a list, 1 a struct and 5
  // an INT64.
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
  // Taken before the first refusal and compared after the last, so a refusal that changed a
  // container on its way to failing shows up.
  const std::string before = walk(s).text;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    XQJnl* j = journal(r.name);
    XQStatus rc = 0;
    // A null key has to reach the operation as a null pointer, so it must not go through str
    // first. Elements are set at index 0, which is never reached since each of those rows is
    // refused for its arguments.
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
  // The rows that tried to place a a second time must not have moved it away from its first
  // parent.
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
  // The same type can be added after the failed set, since the refusal left it unplaced and still
  // owned by the caller.
  EXPECT_EQ(op->addListElem(s, list, first, j), 0u);
  SchemaType* second = type(s, NID_STRING);
  SchemaType* third = type(s, NID_STRUCT);
  EXPECT_EQ(op->addListElem(s, list, second, j), 0u);
  EXPECT_EQ(op->addListElem(s, list, third, j), 0u);
  EXPECT_EQ(op->typeIndex(third), 2u);
  EXPECT_EQ(op->typeParent(third), list);
  SchemaType* got = reinterpret_cast<SchemaType*>(1);
  // With three elements the valid indexes are 0 to 2, so 3 is the first one past the end. The
  // output is cleared although the list itself was fine.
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
  // The other elements keep their places: a set replaces and does not shift.
  EXPECT_EQ(walk(s).text, "0||l|List\n1|l|0|Bool\n1|l|1|String\n1|l|2|Struct\n");
  // Bad indexes are an ordinary outcome for the caller to handle, so neither of the two above left
  // a line in the journal.
  EXPECT_EQ(textsOf("index"), std::vector<std::string>{});
  // Index and name asked of the wrong parent: logged, neutral answers.
  EXPECT_EQ(op->typeField(replacement), nullptr);
  EXPECT_TRUE(logged(DS_BAD_TYPE, "type 2"));
  // The answer 0 is also a valid index, so a caller cannot tell the refusal from the first element
  // by the value alone and has to know that the parent is a list.
  EXPECT_EQ(op->typeIndex(list), 0u);
  EXPECT_TRUE(logged(DS_BAD_TYPE, "type 1"));
  // The search climbs from the element through its list up to the root, not just to the direct
  // parent.
  EXPECT_EQ(op->typeRootParent(replacement), s->root);
  // The get operations' own refusals.
  EXPECT_EQ(op->getListElem(s, s->root, 0, &got, j), DS_BAD_TYPE);
  EXPECT_EQ(op->getStructField(s, list, str("x"), &got, j), DS_BAD_TYPE);
  EXPECT_EQ(op->getListElem(s, nullptr, 0, &got, j), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(got, nullptr);
  // Unlike a bad index, a wrong container or a null one is journaled, with the cause first and the
  // failed operation after it.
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
  // The string is built from the stored length, so the check does not depend on a terminating
  // zero.
  EXPECT_EQ(std::string(name->text, size_t(name->length)), "a");
  // A missing name clears the output and is logged, but stays out of the journal, just as a bad
  // list index does.
  EXPECT_EQ(s->ops->getStructField(s, st, str("absent"), &got, j), DS_NO_FIELD);
  EXPECT_EQ(got, nullptr);
  EXPECT_TRUE(logged(DS_NO_FIELD, "no field absent"));
  EXPECT_EQ(textsOf("names"), std::vector<std::string>{});
  // The dictionary keeps its own copy of the name.
  std::string text = "borrowed";
  XQU8String view;
  // The view is set up as an empty string and then pointed at the local buffer, so the name passed
  // in borrows its text from this test.
  ext->strings->u8StringInitEmpty(ext->strings, &view, ext->pool, nullptr, 0);
  view.text = text.data();
  view.length = int64_t(text.size());
  EXPECT_EQ(s->ops->setStructField(s, st, &view, type(s, NID_BOOL), j), 0u);
  // The new text has the same eight characters in length, so the buffer is overwritten in place.
  // Had the dictionary kept the pointer, its key would now read as x's and the lookup below would
  // miss.
  text.assign("xxxxxxxx");
  EXPECT_NE(field(s, st, "borrowed"), nullptr);
}

TEST_F(TypeTreeTest, CallerData) {
  SubsetSchema* s = schema();
  SchemaType* t = member(s, s->root, "t", NID_INT32);
  // Makes a counted string whose first reference belongs to the test. Each use below either
  // releases that reference or checks that the type has added its own.
  auto data = [&](const char* text) {
    XQU8String* d = nullptr;
    EXPECT_EQ(ext->strings->u8StringCreate(ext->strings, &d, ext->pool, text, int64_t(strlen(text)), 1), 0u);
    return d;
  };
  XQU8String* one = data("one");
  EXPECT_EQ(s->ops->setTypeData(s, t, one), 0u);
  // One reference is the test's and one the type's, so setting data retains it and the caller
  // still has to release its own.
  EXPECT_EQ(refs(one), 2);
  void* got = nullptr;
  EXPECT_EQ(s->ops->getTypeData(s, t, &got), 0u);
  EXPECT_EQ(got, one);
  EXPECT_EQ(refs(one), 2);  // not retained for the caller
  // The type holds the only reference; setting the same data again keeps it.
  xq::releaseObject(one);
  // This is the case that needs care: the type holds the last reference to the very object being
  // set. Releasing the old data before retaining the new would free it, so the count must stay at
  // 1 and the text must remain readable.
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
  // With null set, the second string is freed and nothing takes its place, so fewer blocks are
  // live than while data was attached.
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
  // The names are made before any fault is armed, so their own allocations neither fail nor shift
  // the count.
  XQU8String* names[] = {str("decl"), str("l"), str("d")};
  int failures = 0;
  // The number of the failing allocation rises by one each round until the whole sequence gets
  // through, which ends the loop. The limit of 80 only keeps it finite.
  for (int nth = 1; nth < 80; ++nth) {
    SCOPED_TRACE(nth);
    xqk::clearCaptures();
    XQJnl* j = journal("alloc");
    // Counted after the journal is made, so the journal's own memory is part of the baseline.
    const size_t blocks = xqk::liveBlocks(), pools = xqk::livePools();
    xqk::failAllocation(nth);
    SubsetSchema* s = nullptr;
    XQStatus rc = ops->createSubsetSchema(ext, &s, nullptr, j);
    SchemaType *decl = nullptr, *l = nullptr, *e = nullptr, *d = nullptr;
    // Each step runs only if all before it succeeded, so rc keeps the first failure. A type
    // created just before a failing placement belongs to no container, and the schema has to free
    // it.
    if (rc == 0) rc = s->ops->createType(s, NID_STRUCT, &decl, j);
    if (rc == 0) rc = s->ops->setStructField(s, s->root, names[0], decl, j);
    if (rc == 0) rc = s->ops->createType(s, NID_LIST, &l, j);
    if (rc == 0) rc = s->ops->setStructField(s, decl, names[1], l, j);
    if (rc == 0) rc = s->ops->createType(s, NID_STRING, &e, j);
    if (rc == 0) rc = s->ops->addListElem(s, l, e, j);
    if (rc == 0) rc = s->ops->deriveType(s, names[0], &d, j);
    if (rc == 0) rc = s->ops->setStructField(s, s->root, names[2], d, j);
    // Faults are cleared before the teardown, so an allocation made there cannot fail because of
    // this round.
    xqk::clearFaults();
    // If the creation itself failed, s is null and there is nothing to destroy; the counts below
    // then check the clean-up inside the creation.
    if (s) EXPECT_EQ(s->destroy(s), 0u);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    EXPECT_EQ(xqk::livePools(), pools);
    if (rc == 0) break;
    ++failures;
    EXPECT_EQ(rc, XQS_NOMEM);
    if (!s) EXPECT_EQ(linesOf("alloc").back().text, "create SubsetSchema");
  }
  // Guards against a loop that ends at once because no fault took effect, in which case nothing
  // would have been tested.
  EXPECT_GE(failures, 8);
}

// Takes the place of the tracker's insert operation. It reports success through the status but
// returns no entry, a pairing that a caller checking only the status would accept.
XQTrackEntry* noEntry(XQTrack*, uint32_t, uint64_t, void*, void**, const void*, size_t, XQStatus* status) {
  if (status) *status = 0;
  return nullptr;
}

TEST_F(TypeTreeTest, CreationFailuresOfPoolAndTracker) {
  // The allocation numbers follow the order of work in the creation: the first is the handle, the
  // second belongs to the root and the fourth to the tracker entry. Changing that order means
  // changing these rows. A failing root gives two closing lines, one for the type and one for the
  // schema.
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
    // Armed last, after the journal exists, so that counting starts with the creation's own
    // allocations.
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
  // The missing entry is turned into XQS_NOMEM, although the insert itself reported 0.
  EXPECT_EQ(ops->createSubsetSchema(ext, &s, nullptr, j), XQS_NOMEM);
  // Restored straight after the call and before the checks, so anything that uses the tracker
  // later finds its own insert again.
  slots[xq::TRACK_INSERT] = insert;
  EXPECT_EQ(s, nullptr);
  // The journal has only the closing line here; the failed call is found in the log.
  EXPECT_EQ(textsOf("no entry"), std::vector<std::string>({"create SubsetSchema"}));
  EXPECT_TRUE(logged(NESTED_CALL_FAILED));
  EXPECT_EQ(xqk::liveBlocks(), blocks);
  EXPECT_EQ(xqk::livePools(), pools);
}

// Types never placed, as a failed read leaves them, are released with the
// schema: their members and the caller data of both go too.
TEST_F(TypeTreeTest, UnplacedTypesGoWithTheSchema) {
  // The baseline is taken before the schema exists, so the last comparison covers everything made
  // in between.
  const size_t blocks = xqk::liveBlocks();
  SubsetSchema* s = nullptr;
  ASSERT_EQ(ops->createSubsetSchema(ext, &s, nullptr, nullptr), 0u);
  member(s, s->root, "decl", NID_STRUCT);
  SchemaType* loose = type(s, NID_STRUCT);
  SchemaType* inner = member(s, loose, "inner", NID_LIST);
  SchemaType* d = nullptr;
  ASSERT_EQ(s->ops->deriveType(s, str("decl"), &d, nullptr), 0u);
  // The names made for this schema are released too; otherwise they would still be counted as live
  // blocks at the end.
  releaseStrings();
  // Three cases of a type outside the tree: one never placed, one placed only inside an unplaced
  // struct, and one derived from a placed declaration. For the second, the teardown has to reach
  // the data through its parent.
  for (SchemaType* t : {loose, inner, d}) {
    XQU8String* data = nullptr;
    ASSERT_EQ(ext->strings->u8StringCreate(ext->strings, &data, ext->pool, "data", 4, 1), 0u);
    ASSERT_EQ(s->ops->setTypeData(s, t, data), 0u);
    // Leaves the type as the only holder, so the data is freed only if the teardown releases it.
    xq::releaseObject(data);
  }
  // Makes sure there was something to free, so that the equality below means something.
  EXPECT_GT(xqk::liveBlocks(), blocks);
  EXPECT_EQ(s->destroy(s), 0u);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
}

TEST_F(TypeTreeTest, DestroyWithoutTrackerEntry) {
  SubsetSchema* s = nullptr;
  ASSERT_EQ(ops->createSubsetSchema(ext, &s, nullptr, nullptr), 0u);
  member(s, s->root, "a", NID_STRUCT);
  ASSERT_NE(tracked(ext, s), nullptr);
  // The entry is removed behind the schema's back. The destroy must then still free the schema and
  // report success, although there is nothing left to take out of the tracker.
  xq::untrackResource(ext->tracker, s);
  const size_t pools = xqk::livePools();
  EXPECT_EQ(s->destroy(s), 0u);
  // Exactly one pool goes, as a schema has one of its own.
  EXPECT_EQ(xqk::livePools(), pools - 1);
}

TEST_F(TypeTreeTest, OperationsExportedByName) {
  void* lib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqnested.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  SubsetSchema* s = schema();
  // The operations table is read as a plain array of pointers, so names has to list the operations
  // in the order of the table's members. A new operation in the middle shifts each entry behind
  // it.
  const void* const* table = reinterpret_cast<const void* const*>(s->ops);
  const char* names[] = {"createType",     "deriveType",     "typeID",         "typeField",
                         "typeIndex",      "typeParent",     "typeRootParent", "typeReference",
                         "typeBaseReference", "setStructField", "getStructField", "setListElem",
                         "getListElem",    "addListElem",    "setTypeData",    "getTypeData",
                         "nextType",       "traverseSubsetSchema", "printType", "parseSubsetSchema"};
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(dlsym(lib, names[i]), table[i]) << names[i];
  EXPECT_EQ(dlsym(lib, "createSubsetSchema"), reinterpret_cast<void*>(ops->createSubsetSchema));
  EXPECT_EQ(dlsym(lib, "sampleSubsetSchema"), reinterpret_cast<void*>(ops->sampleSubsetSchema));
  // The two destroy functions are not in the table. They are reached through the schema and
  // through the header of a type, here the root.
  EXPECT_EQ(dlsym(lib, "destroySubsetSchema"), reinterpret_cast<void*>(s->destroy));
  EXPECT_EQ(dlsym(lib, "destroyType"), reinterpret_cast<void*>(s->root->hdr.destroy));
  for (const char* name : {"typePathToken", "typePath"}) {
    // One variadic signature serves for calling both functions, and each answers XQS_UNSUPPORTED.
    auto fn = reinterpret_cast<XQStatus (*)(SubsetSchema*, ...)>(dlsym(lib, name));
    ASSERT_NE(fn, nullptr) << name;
    EXPECT_EQ(fn(s, s->root, 1), XQS_UNSUPPORTED) << name;
  }
  dlclose(lib);
}

}  // namespace

namespace {

// ------------------------------------------------------- derived and walks

class SchemaWalkTest : public SchemaTest {};

TEST_F(SchemaWalkTest, DerivedTypesShareTheDeclaration) {
  SubsetSchema* s = schema();
  const SubsetSchemaFP* op = s->ops;
  SchemaType* a = member(s, s->root, "a", NID_STRUCT);
  SchemaType* x = member(s, a, "x", NID_INT32);
  // This derives from a declaration by its name and places the result under the root. The new type
  // has no dictionary of its own, which is why looking up x through b below gives the very same
  // type as through a.
  SchemaType* b = derived(s, s->root, "b", "a");
  EXPECT_EQ(op->typeID(b), NID_STRUCT);
  EXPECT_EQ(op->typeReference(b), a);
  EXPECT_EQ(op->typeBaseReference(b), a);
  EXPECT_EQ(field(s, b, "x"), x);
  // Derived from b, itself derived from a.
  SchemaType* c = nullptr;
  ASSERT_EQ(op->deriveType(s, str("b"), &c, nullptr), 0u);
  // One reference leads to the type named in the derivation, the other to the end of the chain.
  // For c, derived from b, they are b and a. A type that is not derived is its own base.
  EXPECT_EQ(op->typeReference(c), b);
  EXPECT_EQ(op->typeBaseReference(c), a);
  EXPECT_EQ(op->typeBaseReference(a), a);
  EXPECT_EQ(field(s, c, "x"), x);
  // Deriving only creates: the new type still has to be placed, and no caller data is taken over
  // from the declaration.
  EXPECT_EQ(c->parent, nullptr);
  EXPECT_EQ(c->data, nullptr);
  // A member added through a derived struct lands in the declaration's
  // dictionary, with the derived type as its parent.
  SchemaType* extra = member(s, c, "extra", NID_BOOL);
  EXPECT_EQ(field(s, a, "extra"), extra);
  EXPECT_EQ(op->typeParent(extra), c);
  // Destroying a derived type leaves the shared dictionary alone.
  xq::releaseObject(c);
  EXPECT_EQ(field(s, a, "x"), x);
  // Refusals.
  struct Row {
    const char* name;
    const XQU8String* from;
    bool out;
    XQStatus status;
    std::vector<std::string> lines;
  } rows[] = {
      {"absent", str("nothing"), true, DS_NO_FIELD, {"create SchemaType"}},
      {"member below the root", str("x"), true, DS_NO_FIELD, {"create SchemaType"}},
      {"null name", nullptr, true, NESTED_NULL_ARGUMENT, {"null argument", "create SchemaType"}},
      {"null out", str("a"), false, NESTED_NULL_ARGUMENT, {"null argument", "create SchemaType"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    XQJnl* j = journal(r.name);
    SchemaType* t = reinterpret_cast<SchemaType*>(1);
    EXPECT_EQ(op->deriveType(s, r.from, r.out ? &t : nullptr, j), r.status);
    if (r.out) EXPECT_EQ(t, nullptr);
    EXPECT_EQ(textsOf(r.name), r.lines);
  }
  EXPECT_TRUE(logged(DS_NO_FIELD, "no field nothing"));
}

TEST_F(SchemaWalkTest, NextTypeStepsAndRefusals) {
  SubsetSchema* s = schema();
  const SubsetSchemaFP* op = s->ops;
  SchemaType* a = member(s, s->root, "a", NID_STRUCT);
  SchemaType* ax = member(s, a, "x", NID_INT32);
  SchemaType* ay = member(s, a, "y", NID_INT32);
  SchemaType* l = member(s, s->root, "l", NID_LIST);
  SchemaType* e0 = type(s, NID_STRING);
  SchemaType* e1 = type(s, NID_STRING);
  ASSERT_EQ(op->addListElem(s, l, e0, nullptr), 0u);
  ASSERT_EQ(op->addListElem(s, l, e1, nullptr), 0u);
  SubsetSchema* other = schema();
  // A type that is properly placed, but in another schema. Its row expects the ownership refusal
  // and not DS_NOT_CHILD, so the schema is checked before the parent.
  SchemaType* foreign = member(other, other->root, "f", NID_INT32);
  // A null parent means the root and a null current asks for the first child. Past the last child
  // the status is 0 and next is null, so the end is told from a failure by the status alone.
  struct Row {
    const char* name;
    SchemaType* parent;
    SchemaType* current;
    SchemaType* next;
    XQStatus status;
    std::vector<std::string> lines;
  } rows[] = {
      {"root's first", nullptr, nullptr, a, 0, {}},
      {"root's second", nullptr, a, l, 0, {}},
      {"after the last", s->root, l, nullptr, 0, {}},
      {"struct's second", a, ax, ay, 0, {}},
      {"list's first", l, nullptr, e0, 0, {}},
      {"list's second", l, e0, e1, 0, {}},
      {"after the list's last", l, e1, nullptr, 0, {}},
      {"member of another struct", l, ax, nullptr, DS_NOT_CHILD, {"not a child", "failed nextType"}},
      {"member of another schema", a, foreign, nullptr, DS_OTHER_DATASTORE, {"other datastore", "failed nextType"}},
      {"scalar parent", ax, nullptr, nullptr, DS_BAD_TYPE, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    XQJnl* j = journal(r.name);
    // Starts non-null, since several rows expect null and must see it written.
    SchemaType* next = reinterpret_cast<SchemaType*>(1);
    EXPECT_EQ(op->nextType(s, r.parent, r.current, &next, j), r.status);
    EXPECT_EQ(next, r.next);
    // The kind refusal carries no insert here.
    if (r.status == DS_BAD_TYPE)
      EXPECT_EQ(statusesOf(r.name), std::vector<XQStatus>({DS_BAD_TYPE, kStep}));
    else
      EXPECT_EQ(textsOf(r.name), r.lines);
  }
  XQJnl* j = journal("null out");
  EXPECT_EQ(op->nextType(s, nullptr, nullptr, nullptr, j), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(textsOf("null out"), std::vector<std::string>({"null argument", "failed nextType"}));
}

// The sample as walked with both options on, with struct members in name order. The members of
// circle appear twice, once under circle and once under my_circle, because a derived type is
// walked through its declaration's members but reported as their parent.
const char* const kSampleWalk =
    "0||circle|Struct\n"
    "1|circle|radius|Float64\n"
    "1|circle|shape|Struct|->shape\n"
    "2|shape|color|String\n"
    "2|shape|fill|String\n"
    "2|shape|line_width|Float32\n"
    "0||my_circle|Struct|->circle\n"
    "1|my_circle|radius|Float64\n"
    "1|my_circle|shape|Struct|->shape\n"
    "2|shape|color|String\n"
    "2|shape|fill|String\n"
    "2|shape|line_width|Float32\n"
    "0||rectangle|Struct\n"
    "1|rectangle|shape|Struct|->shape\n"
    "2|shape|color|String\n"
    "2|shape|fill|String\n"
    "2|shape|line_width|Float32\n"
    "1|rectangle|side1|Int32\n"
    "1|rectangle|side2|Int64\n"
    "0||shape|Struct\n"
    "1|shape|color|String\n"
    "1|shape|fill|String\n"
    "1|shape|line_width|Float32\n";

TEST_F(SchemaWalkTest, SampleWalkedWithEachOption) {
  SubsetSchema* s = adopt(ops->sampleSubsetSchema(ext, nullptr));
  ASSERT_NE(s, nullptr);
  // The first option steps into derived types and the second reports scalars. Any value other than
  // 0 turns an option on, which is why one row uses 2. With the first off, a derived type is still
  // reported itself, as in "0||my_circle|Struct|->circle", and only what lies below it is left
  // out.
  struct Row {
    const char* name;
    SchemaTraverseOptions o;
    std::string text;
  } rows[] = {
      {"defaults", {1, 1}, kSampleWalk},
      {"no derived",
       {0, 1},
       "0||circle|Struct\n1|circle|radius|Float64\n1|circle|shape|Struct|->shape\n0||my_circle|Struct|->circle\n"
       "0||rectangle|Struct\n1|rectangle|shape|Struct|->shape\n1|rectangle|side1|Int32\n1|rectangle|side2|Int64\n"
       "0||shape|Struct\n1|shape|color|String\n1|shape|fill|String\n1|shape|line_width|Float32\n"},
      {"no leaves",
       {2, 0},
       "0||circle|Struct\n1|circle|shape|Struct|->shape\n0||my_circle|Struct|->circle\n"
       "1|my_circle|shape|Struct|->shape\n0||rectangle|Struct\n1|rectangle|shape|Struct|->shape\n0||shape|Struct\n"},
      {"neither",
       {0, 0},
       "0||circle|Struct\n1|circle|shape|Struct|->shape\n0||my_circle|Struct|->circle\n0||rectangle|Struct\n"
       "1|rectangle|shape|Struct|->shape\n0||shape|Struct\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Dump d = walk(s, nullptr, &r.o);
    EXPECT_EQ(d.status, 0u);
    EXPECT_EQ(d.text, r.text);
  }
  EXPECT_EQ(walk(s).text, kSampleWalk);  // null options mean both on
  // From a derived type: its declaration's members, under its own name.
  EXPECT_EQ(walk(s, field(s, s->root, "my_circle")).text,
            "0|my_circle|radius|Float64\n0|my_circle|shape|Struct|->shape\n1|shape|color|String\n"
            "1|shape|fill|String\n1|shape|line_width|Float32\n");
}

TEST_F(SchemaWalkTest, CallbackStopsTheWalk) {
  SubsetSchema* s = adopt(ops->sampleSubsetSchema(ext, nullptr));
  XQJnl* j = journal("stop");
  int calls = 0;
  // Counts its calls through the user pointer and returns a non-zero status when the counter
  // reaches 3. That status belongs to no operation, so finding it in the result shows that the
  // walk passes it on unchanged.
  auto cb = [](SubsetSchema*, SchemaType*, SchemaType*, int64_t, void* user, XQJnl*) -> XQStatus {
    return ++*static_cast<int*>(user) == 3 ? 0x1234u : 0u;
  };
  EXPECT_EQ(s->ops->traverseSubsetSchema(s, nullptr, cb, &calls, nullptr, j), 0x1234u);
  // No further call is made once the callback has returned a status.
  EXPECT_EQ(calls, 3);
  // The third call is circle's member shape, at the first level of walking.
  EXPECT_EQ(textsOf("stop"), std::vector<std::string>({"traverseHelper: callback 0x1234", "failed traverseHelper",
                                                       "failed traverseSubsetSchema"}));
  // The fifth is below it, reached through the derived type: two levels end.
  calls = -2;
  XQJnl* deeper = journal("deeper");
  EXPECT_EQ(s->ops->traverseSubsetSchema(s, nullptr, cb, &calls, nullptr, deeper), 0x1234u);
  // The failed callback comes first, then a step line for each of the two levels and one for the
  // traversal itself.
  EXPECT_EQ(statusesOf("deeper"), std::vector<XQStatus>({NESTED_CALL_FAILED, kStep, kStep, kStep}));
  EXPECT_TRUE(logged(NESTED_CALL_FAILED, "traverseSubsetSchema: traverseHelper 0x1234"));
  XQJnl* n = journal("null callback");
  EXPECT_EQ(s->ops->traverseSubsetSchema(s, nullptr, nullptr, nullptr, nullptr, n), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(textsOf("null callback"), std::vector<std::string>({"null argument", "failed traverseSubsetSchema"}));
}

TEST_F(SchemaWalkTest, EmptyAndScalarStarts) {
  SubsetSchema* s = schema();
  SchemaType* empty = member(s, s->root, "e", NID_LIST);
  SchemaType* scalar = member(s, s->root, "i", NID_INT64);
  // An empty container is a valid start: there is no first child, so the walk ends with 0 and
  // without a callback.
  const Dump d = walk(s, empty);
  EXPECT_EQ(d.status, 0u);
  EXPECT_EQ(d.text, "");
  XQJnl* j = journal("scalar");
  // A scalar has no children to ask for. The refusal comes from nextType and passes up through the
  // helper and the traversal, which gives the three step lines after the cause.
  EXPECT_EQ(walk(s, scalar, nullptr, j).status, DS_BAD_TYPE);
  EXPECT_EQ(statusesOf("scalar"), std::vector<XQStatus>({DS_BAD_TYPE, kStep, kStep, kStep}));
  EXPECT_TRUE(logged(NESTED_CALL_FAILED, "traverseHelper: nextType 0x9bbfd00f"));
}

// A member added through a derived type is not the declaration's own: a
// walk that reaches it through the declaration ends.
TEST_F(SchemaWalkTest, MemberAddedThroughDerivedEndsTheWalk) {
  SubsetSchema* s = schema();
  SchemaType* shape = member(s, s->root, "shape", NID_STRUCT);
  member(s, shape, "a", NID_INT32);
  SchemaType* d = derived(s, s->root, "d", "shape");
  // Placed through d, so b lies in shape's dictionary but has d as its parent. The declaration's
  // own members a and c are on either side of it in name order, so the walk gets past a, reports b
  // and then has to step on from it.
  member(s, d, "b", NID_INT32);
  member(s, shape, "c", NID_INT32);
  XQJnl* j = journal("foreign member");
  const Dump w = walk(s, nullptr, nullptr, j);
  EXPECT_EQ(w.status, DS_NOT_CHILD);
  // Since d comes before shape, the trouble shows on the way through d. The step from b to the
  // next member is asked of the declaration, which is not b's parent, so neither c nor shape
  // itself is reached.
  EXPECT_EQ(w.text, "0||d|Struct|->shape\n1|d|a|Int32\n1|d|b|Int32\n");
  EXPECT_EQ(textsOf("foreign member"), std::vector<std::string>({"not a child", "failed nextType",
                                                                 "failed traverseHelper", "failed traverseHelper",
                                                                 "failed traverseSubsetSchema"}));
}

// Members derived from a declaration that contains them: the walk does not
// step into a declaration it is already below.
TEST_F(SchemaWalkTest, CyclesEndWithAStatus) {
  SubsetSchema* s = schema();
  SchemaType* a = member(s, s->root, "a", NID_STRUCT);
  SchemaType* b = member(s, s->root, "b", NID_STRUCT);
  SchemaType* inner = member(s, b, "inner", NID_LIST);
  // Together with the list element below this closes a loop: a holds a type derived from b, and
  // the list inside b holds one derived from a.
  derived(s, a, "toB", "b");
  SchemaType* toA = nullptr;
  ASSERT_EQ(s->ops->deriveType(s, str("a"), &toA, nullptr), 0u);
  ASSERT_EQ(s->ops->addListElem(s, inner, toA, nullptr), 0u);
  // The shortest loop, a struct with a member derived from the struct itself.
  SchemaType* self = member(s, s->root, "self", NID_STRUCT);
  derived(s, self, "me", "self");
  // The type that closes the loop is still reported and only stepping into it is refused. From a
  // the walk reports toB, goes into b, reports inner and then element 0, which is derived from a.
  // As a is where the walk began, it stops there with SS_PLACED.
  struct Row {
    const char* name;
    SchemaType* start;
    const char* text;
  } rows[] = {
      {"through two declarations", a, "0|a|toB|Struct|->b\n1|toB|inner|List\n2|inner|0|Struct|->a\n"},
      {"from a list below", inner, "0|inner|0|Struct|->a\n1|0|toB|Struct|->b\n2|toB|inner|List\n"},
      {"its own declaration", self, "0|self|me|Struct|->self\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    XQJnl* j = journal(r.name);
    const Dump d = walk(s, r.start, nullptr, j);
    EXPECT_EQ(d.status, SS_PLACED);
    EXPECT_EQ(d.text, r.text);
    // Only the first and last lines are compared here, because the number of step lines between
    // them depends on how deep the loop closes.
    EXPECT_EQ(statusesOf(r.name).front(), SS_PLACED);
    EXPECT_EQ(statusesOf(r.name).back(), kStep);
    EXPECT_EQ(textsOf(r.name).back(), "failed traverseSubsetSchema");
  }
  // Without stepping into derived types there is nothing to repeat.
  const SchemaTraverseOptions flat{0, 1};
  EXPECT_EQ(walk(s, nullptr, &flat).status, 0u);
}

// Declarations each holding a member derived from the one before: the walk
// goes as deep as the chain, on a thread with a small stack.
TEST_F(SchemaWalkTest, DeepDerivedNestingOnASmallStack) {
  SubsetSchema* s = schema();
  constexpr int kDepth = 3000;
  // The bottom of the chain: d0 holds the scalar v. Each later declaration holds one member x
  // derived from the declaration before it, so a walk from the last one has a single path down to
  // v.
  member(s, member(s, s->root, "d0", NID_STRUCT), "v", NID_INT32);
  for (int i = 1; i < kDepth; ++i)
    derived(s, member(s, s->root, "d" + std::to_string(i), NID_STRUCT), "x", "d" + std::to_string(i - 1));
  releaseStrings();
  // Carries the start into the thread and the results out of it. The status begins at 1, so a walk
  // that never ran cannot pass for a successful one.
  struct Job {
    SubsetSchema* s;
    SchemaType* start;
    int64_t calls = 0, deepest = 0;
    XQStatus rc = 1;
  } job{s, field(s, s->root, "d" + std::to_string(kDepth - 1))};
  auto run = [](void* arg) -> void* {
    Job& j = *static_cast<Job*>(arg);
    auto cb = [](SubsetSchema*, SchemaType*, SchemaType*, int64_t depth, void* user, XQJnl*) -> XQStatus {
      Job& jb = *static_cast<Job*>(user);
      ++jb.calls;
      jb.deepest = std::max(jb.deepest, depth);
      return 0;
    };
    j.rc = j.s->ops->traverseSubsetSchema(j.s, j.start, cb, &j, nullptr, nullptr);
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A stack of 64 KiB over 3000 levels leaves about 21 bytes a level, less than a call frame for
  // each would need. The walk therefore has to keep its position somewhere other than the call
  // stack.
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, run, &job), 0);
  // The join comes before the results are read, since the thread writes to job while it runs.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.rc, 0u);
  EXPECT_EQ(job.calls, kDepth);  // one x a level, and v at the bottom
  // Depth starts at 0 for the x of the last declaration, so v is reached at 2999.
  EXPECT_EQ(job.deepest, kDepth - 1);
}

// ---------------------------------------------------------------- printing

TEST_F(SchemaWalkTest, SamplePrintedLineByLine) {
  SubsetSchema* s = adopt(ops->sampleSubsetSchema(ext, nullptr));
  XQJnl* j = journal("print");
  // The print operation has the signature of a walk callback and is passed as one, so the walk
  // supplies the parent and the depth for each line.
  EXPECT_EQ(s->ops->traverseSubsetSchema(s, nullptr, s->ops->printType, nullptr, nullptr, j), 0u);
  // Each level adds two dashes. A derived type ends with an arrow and its declaration's name,
  // while any other line ends with the space after the kind, which is part of the expected text.
  const std::vector<std::string> expected = {
      "[circle]: Struct ",       "--[radius]: Float64 ",     "--[shape]: Struct --> shape",
      "----[color]: String ",    "----[fill]: String ",      "----[line_width]: Float32 ",
      "[my_circle]: Struct --> circle", "--[radius]: Float64 ", "--[shape]: Struct --> shape",
      "----[color]: String ",    "----[fill]: String ",      "----[line_width]: Float32 ",
      "[rectangle]: Struct ",    "--[shape]: Struct --> shape", "----[color]: String ",
      "----[fill]: String ",     "----[line_width]: Float32 ", "--[side1]: Int32 ",
      "--[side2]: Int64 ",       "[shape]: Struct ",         "--[color]: String ",
      "--[fill]: String ",       "--[line_width]: Float32 ",
  };
  EXPECT_EQ(textsOf("print"), expected);
  for (const auto& l : linesOf("print")) EXPECT_EQ(l.severity, XQ_SEV_NOTE);
}

TEST_F(SchemaWalkTest, PrintedLines) {
  SubsetSchema* s = schema();
  SchemaType* st = member(s, s->root, "st", NID_STRUCT);
  SchemaType* l = member(s, st, "l", NID_LIST);
  std::vector<SchemaType*> elems;
  for (int i = 0; i < 4; ++i) {
    // Four elements of the same kind, so that only the index in the label tells one line from
    // another.
    elems.push_back(type(s, NID_INT32));
    ASSERT_EQ(s->ops->addListElem(s, l, elems.back(), nullptr), 0u);
  }
  SchemaType* d = derived(s, st, "d", "st");
  SchemaType* unplaced = type(s, NID_BOOL);
  // The name has 70 characters, more than a label holds. The last row expects its first 63.
  const std::string name64(70, 'n');
  SchemaType* longName = member(s, st, name64, NID_STRING);
  // The label depends on the parent passed in: a struct gives the member's name, a list gives the
  // index and no parent gives empty brackets. A type without a name under a struct prints as null.
  // The depth is held between 0 and 31, so 40 prints the same 62 dashes as 31, and -3 prints none.
  struct Row {
    const char* name;
    SchemaType* parent;
    SchemaType* type;
    int64_t depth;
    std::string line;
  } rows[] = {
      {"declaration", s->root, st, 0, "[st]: Struct "},
      {"list element", l, elems[3], 2, "----[3]: Int32 "},
      {"derived member", st, d, 1, "--[d]: Struct --> st"},
      {"no parent given", nullptr, elems[0], 1, "--[]: Int32 "},
      {"unplaced under a struct", st, unplaced, 0, "[null]: Bool "},
      {"depth 31", l, elems[1], 31, std::string(62, '-') + "[1]: Int32 "},
      {"depth beyond 31", l, elems[1], 40, std::string(62, '-') + "[1]: Int32 "},
      {"negative depth", l, elems[2], -3, "[2]: Int32 "},
      {"name longer than the label", st, longName, 0, "[" + name64.substr(0, 63) + "]: String "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    XQJnl* j = journal(r.name);
    // The operation is called directly here, with depths that do not match the type's real place,
    // which shows that the indentation comes from the argument alone.
    s->ops->printType(s, r.parent, r.type, r.depth, nullptr, j);
    EXPECT_EQ(textsOf(r.name), std::vector<std::string>({r.line}));
  }
  // Without a journal the line goes to the logger at level 4.
  xqk::setLoggerLevel("App.xq.NestedData", XQ_LOG_NOTICE);
  xqk::clearCaptures();
  EXPECT_EQ(s->ops->printType(s, l, elems[3], 1, nullptr, nullptr), 0u);
  bool seen = false;
  for (const auto& e : xqk::logEvents()) seen |= e.level == XQ_LOG_NOTICE && e.text == "--[3]: Int32 ";
  EXPECT_TRUE(seen);
}

TEST_F(SchemaWalkTest, SampleTwiceGivesTwoSchemas) {
  SubsetSchema* one = adopt(ops->sampleSubsetSchema(ext, nullptr));
  SubsetSchema* two = adopt(ops->sampleSubsetSchema(ext, nullptr));
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  // Each schema has its own pool, so destroying one cannot take memory from the other.
  EXPECT_NE(one->pool, two->pool);
  EXPECT_EQ(one->flags, 1u);
  EXPECT_NE(field(one, one->root, "shape"), field(two, two->root, "shape"));
  // A change to one is not seen in the other.
  member(one, field(one, one->root, "shape"), "extra", NID_BOOL);
  EXPECT_EQ(walk(two).text, kSampleWalk);
  destroy(one);
  EXPECT_EQ(walk(two).text, kSampleWalk);
  // No schema, no sample.
  xqk::failFactory("xqPoolCreate");
  XQJnl* j = journal("no sample");
  // This function returns the schema itself and no status, so null is the only sign of failure for
  // the caller and the reason has to be taken from the journal.
  EXPECT_EQ(ops->sampleSubsetSchema(ext, j), nullptr);
  xqk::clearFaults();
  EXPECT_EQ(textsOf("no sample").back(), "create SubsetSchema");
}

}  // namespace
