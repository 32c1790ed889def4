// The datastore node tree: creation options, node types, linking and its
// refusals, list slots, deletes, the value setters and getters, ownership,
// allocation failures, walking, printing and the sample.
#include <dlfcn.h>

#include <cmath>

#include "datastore_fixture.h"
#include "xq/status.h"

using namespace xqtest;
using namespace xqn;

namespace {

// The status that closes a failed operation's journal lines, after the one that gives the cause.
constexpr XQStatus kStep = NESTED_STEP_FAILED;
constexpr XQStatus kFull = 0x803FC0C9;  // the kernel formatter's status for a full buffer

class NodeTreeTest : public DatastoreTest {};

TEST_F(NodeTreeTest, CreationOptions) {
  // given chooses between passing the options and passing a null pointer. The first three rows
  // show the defaults: with no options, or with a version below 1, the root is a struct even when
  // the options name another type.
  struct Row {
    const char* name;
    bool given;
    DatastoreOptions options;
    XQStatus status;
    NestedID root;
    std::vector<std::string> journal;
  } rows[] = {
      {"no options", false, {}, 0, NID_STRUCT, {}},
      {"version 0 ignores its root type", true, {0, 0, 0, 3, 0}, 0, NID_STRUCT, {}},
      {"version -1 ignores its root type", true, {-1, 0, 0, 9, 0}, 0, NID_STRUCT, {}},
      {"list root", true, {1, 0, 0, NID_LIST, 0}, 0, NID_LIST, {}},
      {"shared struct values", true, {2, 0, 1, NID_STRUCT, 0}, 0, NID_STRUCT, {}},
      {"string root", true, {1, 0, 0, NID_STRING, 0}, DS_BAD_TYPE, 0, {"type 3", "create Datastore"}},
      {"undefined root", true, {1, 0, 0, 0, 0}, DS_BAD_TYPE, 0, {"type 0", "create Datastore"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Earlier rows would otherwise still show in the captured journal lines.
    xqk::clearCaptures();
    XQJnl* j = journal(r.name);
    const size_t blocks = xqk::liveBlocks(), pools = xqk::livePools();
    // Starts as a pointer that is not null, so the null found after a refusal was really written
    // by createDatastore.
    Datastore* d = reinterpret_cast<Datastore*>(1);
    EXPECT_EQ(ops->createDatastore(ext, &d, r.given ? &r.options : nullptr, j), r.status);
    EXPECT_EQ(textsOf(r.name), r.journal);
    if (r.status != 0) {
      EXPECT_EQ(d, nullptr);
      EXPECT_EQ(xqk::liveBlocks(), blocks);
      EXPECT_EQ(xqk::livePools(), pools);
      continue;
    }
    ASSERT_NE(d, nullptr);
    // Registered before the checks that follow, so TearDown destroys it even if one of them fails.
    adopt(d);
    EXPECT_EQ(d->eyecatcher, xq::OBJ_EYECATCHER);
    EXPECT_STREQ(d->name, "Datastore");
    EXPECT_EQ(d->ops->nodeID(d->root), r.root);
    EXPECT_EQ(d->ops->nodeParent(d->root), nullptr);
    EXPECT_EQ(d->ops->nodeRootParent(d->root), d->root);
    // The flags count from version 1 on, like the root type; for a lower version or no options the
    // datastore holds 0.
    EXPECT_EQ(d->flags, r.given && r.options.version >= 1 ? r.options.flags : 0u);
  }
  EXPECT_EQ(ops->createDatastore(ext, nullptr, nullptr, nullptr), NESTED_NULL_ARGUMENT);
}

TEST_F(NodeTreeTest, DatastoresAreTrackedWhileTheyLive) {
  Datastore* d = store();
  auto find = xq::slotFn<xq::TrackFindFn>(ext->tracker, xq::TRACK_FIND);
  EXPECT_NE(find(ext->tracker, xq::TRACK_BY_RESOURCE, 0, d), nullptr);
  destroy(d);
  // d is dangling here and serves as a search key alone; it must not be followed.
  EXPECT_EQ(find(ext->tracker, xq::TRACK_BY_RESOURCE, 0, d), nullptr);
}

TEST_F(NodeTreeTest, NodeTypesAndTheirFirstValues) {
  Datastore* d = store();
  const DatastoreFP* op = d->ops;
  // Numbers outside the range from NID_STRUCT to NID_BOOL that the loop further down walks.
  for (NestedID t : {0, 9, -1, 100}) {
    SCOPED_TRACE(t);
    xqk::clearCaptures();
    XQJnl* j = journal("types");
    Datanode* n = reinterpret_cast<Datanode*>(1);
    EXPECT_EQ(op->createNode(d, t, &n, j), DS_BAD_TYPE);
    EXPECT_EQ(n, nullptr);
    // The cause comes first and the failed creation second, and the next line reads the second by
    // its place.
    EXPECT_EQ(statusesOf("types"), std::vector<XQStatus>({DS_BAD_TYPE, NESTED_CREATE_FAILED}));
    EXPECT_EQ(textsOf("types")[1], "create Datanode");
  }
  xqk::clearCaptures();
  EXPECT_EQ(op->createNode(d, NID_BOOL, nullptr, journal("null out")), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(statusesOf("null out"), std::vector<XQStatus>({NESTED_NULL_ARGUMENT, NESTED_CREATE_FAILED}));

  for (NestedID t = NID_STRUCT; t <= NID_BOOL; ++t) {
    SCOPED_TRACE(NestedEnumStr[t]);
    Datanode* n = node(d, t);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(op->nodeID(n), t);
    EXPECT_STREQ(n->hdr.className, "Datanode");
    EXPECT_EQ(n->hdr.refCount, 1);
    EXPECT_TRUE(n->hdr.isClass(n, "Datanode"));
    EXPECT_EQ(n->ds, d);
    EXPECT_EQ(op->nodeParent(n), nullptr);
    // The order of the conditions matters: the string and the boolean are picked out before the
    // comparison with NID_INT32, which would also take in the boolean. What is left below it are
    // the containers, which have no value text. A new string is empty, not missing.
    EXPECT_EQ(value(d, n), t == NID_STRING ? "\"\"" : t == NID_BOOL ? "false" : t >= NID_INT32 ? "0" : "");
    Datanode* first = reinterpret_cast<Datanode*>(1);
    // An empty container is a normal end, status 0 with a null node, while a leaf is refused. The
    // out pointer is cleared in both cases.
    EXPECT_EQ(op->nextNode(d, n, nullptr, &first, nullptr), t <= NID_LIST ? 0u : DS_BAD_TYPE);
    EXPECT_EQ(first, nullptr);
    int32_t i32 = 7;
    // The 7 must be gone afterwards for refused types too: a getter that refuses still writes 0.
    EXPECT_EQ(op->getInt32(d, n, &i32), t == NID_INT32 || t == NID_INT64 ? 0u : DS_BAD_TYPE);
    EXPECT_EQ(i32, 0);
    // The node was never linked, so its one reference still belongs to the test.
    xq::releaseObject(n);
  }
}

// Each refusal leaves both trees as they were and the node with its caller.
TEST_F(NodeTreeTest, LinkingRefusals) {
  Datastore* d = store();
  Datastore* other = store();
  const DatastoreFP* op = d->ops;
  // Linked nodes for the rows below: two nested structs with a leaf, a list with one element, and
  // a leaf under the root.
  Datanode* s = child(d, d->root, "s", NID_STRUCT);
  Datanode* inner = child(d, s, "inner", NID_STRUCT);
  intField(d, inner, "leaf", 1);
  Datanode* list = child(d, d->root, "l", NID_LIST);
  elem(d, list, NID_BOOL);
  Datanode* leaf = intField(d, d->root, "x", 2);
  Datanode* foreign = node(other, NID_INT64);
  Datanode* foreignStruct = other->root;
  Datanode* loose = node(d, NID_STRUCT);  // an unlinked struct with a child
  intField(d, loose, "y", 3);
  // Sits under loose, which itself has no parent, so linking loose below it would close a loop
  // that does not pass through the root.
  Datanode* looseChild = node(d, NID_STRUCT);
  ASSERT_EQ(op->setField(d, loose, str("z"), looseChild, nullptr), 0u);
  Datanode* looseList = node(d, NID_LIST);
  Datanode* fresh = node(d, NID_INT64);
  Datanode* empty = node(d, NID_STRUCT);

  // DS_LINKED covers more than nodes with a parent: it is also the answer for the root, for a node
  // of another datastore and for a link that would close a loop. DS_OTHER_CONTAINER is kept for a
  // container of another datastore, and DS_BAD_TYPE for a container of the wrong kind.
  struct Row {
    const char* name;
    Datanode* container;
    Datanode* node;
    XQStatus status;
  } rows[] = {
      {"a linked node", d->root, leaf, DS_LINKED},
      {"a node of another datastore", d->root, foreign, DS_LINKED},
      {"a container of another datastore", foreignStruct, fresh, DS_OTHER_CONTAINER},
      {"the root under a struct", s, d->root, DS_LINKED},
      {"an empty struct under itself", empty, empty, DS_LINKED},
      {"a struct under its own child", looseChild, loose, DS_LINKED},
      {"a leaf as container", leaf, fresh, DS_BAD_TYPE},
      {"a list as struct", list, fresh, DS_BAD_TYPE},
  };
  // Compared at the end, after the refusals of both tables, to show that none of them changed
  // either tree.
  const std::string before = dump(d);
  const std::string otherBefore = dump(other);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    xqk::clearCaptures();
    XQJnl* j = journal(r.name);
    EXPECT_EQ(op->setField(d, r.container, str("k"), r.node, j), r.status);
    EXPECT_EQ(statusesOf(r.name), std::vector<XQStatus>({r.status, kStep}));
    EXPECT_EQ(textsOf(r.name).back(), "failed setField");
  }
  // The same refusals of lists.
  struct ListRow {
    const char* name;
    Datanode* list;
    Datanode* node;
    XQStatus status;
  } listRows[] = {
      {"list: a linked node", list, leaf, DS_LINKED},
      {"list: a node of another datastore", list, foreign, DS_LINKED},
      {"list: the root", list, d->root, DS_LINKED},
      {"list: itself", looseList, looseList, DS_LINKED},
      {"list: a struct", s, fresh, DS_BAD_TYPE},
  };
  for (const ListRow& r : listRows) {
    SCOPED_TRACE(r.name);
    // One table serves both operations. The row that puts looseList into itself also shows an
    // order of checks: the list is empty, so index 0 alone would give DS_BAD_INDEX, yet setElem
    // answers DS_LINKED, as the node is judged before the index.
    for (const char* operation : {"addElem", "setElem"}) {
      xqk::clearCaptures();
      XQJnl* j = journal(operation);
      const XQStatus rc = std::string(operation) == "addElem" ? op->addElem(d, r.list, r.node, j)
                                                              : op->setElem(d, r.list, 0, r.node, j);
      EXPECT_EQ(rc, r.status) << operation;
      EXPECT_EQ(statusesOf(operation), std::vector<XQStatus>({r.status, kStep})) << operation;
      EXPECT_EQ(textsOf(operation).back(), std::string("failed ") + operation);
    }
  }
  // An empty list under itself through another list of its own.
  Datanode* outer = node(d, NID_LIST);
  // outer now holds looseList, so putting outer into looseList would close a loop of two lists,
  // although outer has no parent of its own.
  ASSERT_EQ(op->addElem(d, outer, looseList, nullptr), 0u);
  EXPECT_EQ(op->addElem(d, looseList, outer, nullptr), DS_LINKED);

  EXPECT_EQ(dump(d), before);
  EXPECT_EQ(dump(other), otherBefore);
  // One reference and no parent means a refused link took nothing over, and the caller must still
  // link or release the node.
  for (Datanode* n : {foreign, fresh, loose, outer}) {
    EXPECT_EQ(n->hdr.refCount, 1);
    EXPECT_EQ(n->parent, nullptr);
  }
  // The refused nodes can still be linked where they belong.
  EXPECT_EQ(op->setField(d, d->root, str("fresh"), fresh, nullptr), 0u);
  // fresh and loose now belong to the tree and must not be released below, unlike the three nodes
  // that stayed outside it. looseList is not released either, since outer holds its reference.
  EXPECT_EQ(op->setField(d, s, str("loose"), loose, nullptr), 0u);
  xq::releaseObject(foreign);
  xq::releaseObject(outer);
  xq::releaseObject(empty);
  // Nulls.
  for (const char* name : {"null parent", "null key", "null node"}) {
    // Each turn replaces one argument with null and leaves the other two valid. The node is made
    // anew and released at the end of the turn, because a refused link leaves it with the caller.
    xqk::clearCaptures();
    Datanode* n = node(d, NID_BOOL);
    XQJnl* j = journal(name);
    const std::string which = name;
    EXPECT_EQ(op->setField(d, which == "null parent" ? nullptr : d->root, which == "null key" ? nullptr : str("k"),
                           which == "null node" ? nullptr : n, j),
              NESTED_NULL_ARGUMENT);
    EXPECT_EQ(statusesOf(name), std::vector<XQStatus>({NESTED_NULL_ARGUMENT, kStep}));
    xq::releaseObject(n);
  }
}

TEST_F(NodeTreeTest, LinkingHandsTheReferenceToTheContainer) {
  Datastore* d = store();
  const DatastoreFP* op = d->ops;
  Datanode* s = child(d, d->root, "s", NID_STRUCT);
  Datanode* l = child(d, s, "l", NID_LIST);
  Datanode* e = elem(d, l, NID_STRING);
  // Linking moves the caller's reference to the container and adds none, so the count stays at 1.
  for (Datanode* n : {s, l, e}) EXPECT_EQ(n->hdr.refCount, 1);
  EXPECT_EQ(op->nodeRootParent(e), d->root);
  EXPECT_EQ(op->nodeParent(e), l);
  XQU8String* key = op->nodeField(l);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(std::string(key->text, size_t(key->length)), "l");
  // Replacing a field releases the node it held.
  Datanode* out = nullptr;
  // The key is already taken, so the struct is replaced, and its list and string go with it. s, l
  // and e must not be used after this line.
  intField(d, d->root, "s", 9);
  EXPECT_EQ(op->getField(d, d->root, str("s"), &out, nullptr), 0u);
  EXPECT_EQ(op->nodeID(out), NID_INT64);
  EXPECT_EQ(dump(d), "0|s|Int64|9\n");
}

// These accessors return no status. nodeIndex answers 0 on a failure, which is also a valid index,
// so the log is what tells the two apart. The number in the message is the type of the parent
// found: 1 for the struct above f, 2 for the list above e.
TEST_F(NodeTreeTest, AccessorsOfTheWrongParent) {
  Datastore* d = store();
  const DatastoreFP* op = d->ops;
  Datanode* l = child(d, d->root, "l", NID_LIST);
  Datanode* e = elem(d, l, NID_INT32);
  Datanode* f = intField(d, d->root, "f", 1);
  xqk::clearCaptures();
  EXPECT_EQ(op->nodeIndex(f), 0u);
  EXPECT_TRUE(logged(DS_BAD_TYPE, "type 1"));
  EXPECT_EQ(op->nodeField(e), nullptr);
  EXPECT_TRUE(logged(DS_BAD_TYPE, "type 2"));
  // The root has no parent at all, and that gives DS_NOT_CHILD and not a type error.
  EXPECT_EQ(op->nodeField(d->root), nullptr);
  EXPECT_EQ(op->nodeIndex(d->root), 0u);
  EXPECT_TRUE(logged(DS_NOT_CHILD));
}

TEST_F(NodeTreeTest, ListIndexesAndSlots) {
  Datastore* d = store(NID_LIST);
  const DatastoreFP* op = d->ops;
  Datanode* list = d->root;
  XQJnl* j = journal();
  Datanode* n = node(d, NID_INT64);
  // setElem replaces an existing slot and does not append, so index 0 of an empty list is refused.
  // The node stays with the test and is used again further down.
  EXPECT_EQ(op->setElem(d, list, 0, n, j), DS_BAD_INDEX);
  EXPECT_TRUE(logged(DS_BAD_INDEX, "index 0 of 0"));
  // An index out of range is reported to the logger, while the journal passed in stays empty.
  EXPECT_TRUE(linesOf("test jnl").empty());
  std::vector<Datanode*> added;
  for (int i = 0; i < 3; ++i) {
    Datanode* e = node(d, NID_INT64);
    op->setInt64(d, e, 10 + i);
    ASSERT_EQ(op->addElem(d, list, e, j), 0u);
    EXPECT_EQ(op->nodeIndex(e), uint64_t(i));
    added.push_back(e);
  }
  op->setInt64(d, n, 99);
  // Takes the place of the element holding 11; the list keeps its length and its other indexes.
  EXPECT_EQ(op->setElem(d, list, 1, n, j), 0u);
  EXPECT_EQ(op->nodeIndex(n), 1u);
  Datanode* got = nullptr;
  EXPECT_EQ(op->getElem(d, list, 1, &got, j), 0u);
  EXPECT_EQ(got, n);
  got = reinterpret_cast<Datanode*>(1);
  EXPECT_EQ(op->getElem(d, list, 3, &got, j), DS_BAD_INDEX);
  EXPECT_EQ(got, nullptr);
  // The largest 64-bit index has to be refused like 3, not wrapped into a negative position or a
  // small one.
  EXPECT_EQ(op->getElem(d, list, ~0ull, &got, j), DS_BAD_INDEX);
  EXPECT_TRUE(linesOf("test jnl").empty());
  EXPECT_EQ(dump(d), "0|0|Int64|10\n0|1|Int64|99\n0|2|Int64|12\n");
}

TEST_F(NodeTreeTest, DeletesKeepTheRestReachable) {
  Datastore* d = store();
  const DatastoreFP* op = d->ops;
  Datanode* list = child(d, d->root, "l", NID_LIST);
  std::vector<Datanode*> e;
  for (int i = 0; i < 4; ++i) {
    // The values equal the indexes, so the dumps below show at once which elements are left.
    e.push_back(elem(d, list, NID_INT64));
    op->setInt64(d, e.back(), i);
  }
  Datanode* s = child(d, d->root, "s", NID_STRUCT);
  intField(d, s, "a", 1);
  intField(d, s, "b", 2);
  Datanode* sub = child(d, s, "sub", NID_LIST);
  elem(d, sub, NID_BOOL);

  xqk::clearCaptures();
  XQJnl* j = journal();
  // Three refusals: the root, a null and a node that was never linked. deleteNode removes linked
  // nodes; a loose one is given back through its reference instead.
  EXPECT_EQ(op->deleteNode(d, d->root, j), DS_NOT_DELETABLE);
  EXPECT_EQ(op->deleteNode(d, nullptr, j), NESTED_NULL_ARGUMENT);
  Datanode* loose = node(d, NID_INT64);
  EXPECT_EQ(op->deleteNode(d, loose, j), DS_NOT_DELETABLE);
  // One line for each refusal; unlike the linking operations, deleteNode adds no closing step
  // line.
  EXPECT_EQ(statusesOf("test jnl"), std::vector<XQStatus>({DS_NOT_DELETABLE, NESTED_NULL_ARGUMENT, DS_NOT_DELETABLE}));
  xq::releaseObject(loose);

  // Deleting an element empties its slot and does not move the later ones. Of the indexes 0 to 3,
  // 1 and 2 now succeed with a null node, and e[3] is still found at 3.
  EXPECT_EQ(op->deleteNode(d, e[1], j), 0u);
  EXPECT_EQ(op->deleteNode(d, e[2], j), 0u);
  Datanode* got = reinterpret_cast<Datanode*>(1);
  EXPECT_EQ(op->getElem(d, list, 1, &got, j), 0u);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(op->getElem(d, list, 3, &got, j), 0u);
  EXPECT_EQ(got, e[3]);
  // The struct's child with its subtree goes by key.
  EXPECT_EQ(op->deleteNode(d, sub, j), 0u);
  // A struct behaves differently from a list: the key goes with the node, so the lookup fails with
  // DS_NO_FIELD and does not succeed with null.
  EXPECT_EQ(op->getField(d, s, str("sub"), &got, j), DS_NO_FIELD);
  // The walk passes over the emptied slots, and the labels 0 and 3 keep their original indexes.
  EXPECT_EQ(dump(d), "0|l|List|\n1|0|Int64|0\n1|3|Int64|3\n0|s|Struct|\n1|a|Int64|1\n1|b|Int64|2\n");
  // The emptied slot can be filled again.
  Datanode* again = node(d, NID_INT64);
  // An emptied slot still lies within the length, so setElem accepts it.
  EXPECT_EQ(op->setElem(d, list, 1, again, j), 0u);
  EXPECT_EQ(dump(d, list), "0|0|Int64|0\n0|1|Int64|0\n0|3|Int64|3\n");
  // Deleting the first and the last leaves a walk over what is between.
  EXPECT_EQ(op->deleteNode(d, e[0], j), 0u);
  // The only element left has an empty slot on each side, so the walk must skip forward to its
  // first node and must also end cleanly on an empty slot.
  EXPECT_EQ(op->deleteNode(d, e[3], j), 0u);
  EXPECT_EQ(dump(d, list), "0|1|Int64|0\n");
}

// Deleted, unlinked and half-built nodes all go with their datastore.
TEST_F(NodeTreeTest, DestroyLeavesNothing) {
  // Both keys are made before the count, because strings from str live until TearDown and would
  // look like a leak of the datastore.
  XQU8String* keyL = str("l");
  XQU8String* keyInner = str("inner");
  const size_t blocks = xqk::liveBlocks();
  Datastore* d = store();
  const DatastoreFP* op = d->ops;
  Datanode* l = node(d, NID_LIST);
  ASSERT_EQ(op->setField(d, d->root, keyL, l, nullptr), 0u);
  for (int i = 0; i < 3; ++i) elem(d, l, NID_STRING);
  Datanode* gone = nullptr;
  op->getElem(d, l, 1, &gone, nullptr);
  EXPECT_EQ(op->deleteNode(d, gone, nullptr), 0u);
  // A loose struct with a list and a string below it. No reference is released here, so the
  // datastore itself has to find and free nodes that hang from no root.
  Datanode* loose = node(d, NID_STRUCT);
  Datanode* looseList = node(d, NID_LIST);
  ASSERT_EQ(op->setField(d, loose, keyInner, looseList, nullptr), 0u);
  elem(d, looseList, NID_STRING);
  // The returned pointers are dropped on purpose; destroying the datastore is what frees these two
  // nodes.
  node(d, NID_STRING);
  node(d, NID_FLOAT32);
  EXPECT_GT(xqk::liveBlocks(), blocks);
  destroy(d);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
  EXPECT_EQ(xqk::livePools(), basePools);
}

TEST_F(NodeTreeTest, SettersAndGettersShareStorage) {
  Datastore* d = store();
  const DatastoreFP* op = d->ops;
  // The rows below share these six nodes and run in order, so a row may rely on a value set
  // earlier. Setting a float on the int64 node must leave -2147483649 from the row that last set
  // it; moving rows changes the expected values.
  Datanode* i32 = node(d, NID_INT32);
  Datanode* i64 = node(d, NID_INT64);
  Datanode* f32 = node(d, NID_FLOAT32);
  Datanode* f64 = node(d, NID_FLOAT64);
  Datanode* b = node(d, NID_BOOL);
  Datanode* s = node(d, NID_STRING);
  struct Row {
    const char* name;
    std::function<XQStatus()> set;
    std::function<XQStatus(std::string*)> get;
    XQStatus status;
    std::string value;
  };
  // A getter of one node that writes what it read as text; 7 stands for
  // "not written".
  auto getter = [&]<class T>(XQStatus (*get)(Datastore*, Datanode*, T*), Datanode* n) {
    // Captures by copy, since the getter and the node are parameters of the enclosing call and are
    // gone before the row runs.
    return [=](std::string* v) {
      T x = T(7);
      const XQStatus rc = get(d, n, &x);
      *v = std::isnan(double(x)) ? "nan" : std::to_string(x);
      return rc;
    };
  };
  auto getI32 = [&](Datanode* n) { return getter(op->getInt32, n); };
  auto getI64 = [&](Datanode* n) { return getter(op->getInt64, n); };
  auto getF32 = [&](Datanode* n) { return getter(op->getFloat32, n); };
  auto getF64 = [&](Datanode* n) { return getter(op->getFloat64, n); };
  auto getB = [&](Datanode* n) { return getter(op->getBool, n); };
  // The rows sit at the limits of the narrower types. -2147483648 still fits an int32, while one
  // less, or 2147483648, is refused and reads as 0. The largest float passes and 1e39 does not.
  // Infinity is refused like an overflow, but a NaN passes as a NaN.
  const Row rows[] = {
      {"int32 -5 read as int64", [&] { return op->setInt32(d, i32, -5); }, getI64(i32), 0, "-5"},
      {"int64 2^31 read as int32", [&] { return op->setInt64(d, i64, 2147483648ll); }, getI32(i64), DS_BAD_INT32, "0"},
      {"int64 -2^31 read as int32", [&] { return op->setInt64(d, i64, -2147483648ll); }, getI32(i64), 0,
       "-2147483648"},
      {"int64 -2^31-1 read as int32", [&] { return op->setInt64(d, i64, -2147483649ll); }, getI32(i64), DS_BAD_INT32,
       "0"},
      {"float64 1e39 read as float32", [&] { return op->setFloat64(d, f64, 1e39); }, getF32(f64), DS_BAD_FLOAT32,
       "0.000000"},
      {"float64 -1e39 read as float32", [&] { return op->setFloat64(d, f64, -1e39); }, getF32(f64), DS_BAD_FLOAT32,
       "0.000000"},
      {"float64 max float read as float32", [&] { return op->setFloat64(d, f64, 3.4028234663852886e+38); },
       getF32(f64), 0, std::to_string(3.4028234663852886e+38f)},
      {"float64 nan read as float32", [&] { return op->setFloat64(d, f64, NAN); }, getF32(f64), 0, "nan"},
      {"float64 infinity read as float32", [&] { return op->setFloat64(d, f64, INFINITY); }, getF32(f64),
       DS_BAD_FLOAT32, "0.000000"},
      {"float32 1.5 read as float64", [&] { return op->setFloat32(d, f32, 1.5f); }, getF64(f32), 0, "1.500000"},
      {"float64 on int64 leaves it", [&] { return op->setFloat64(d, i64, 2.0); }, getI64(i64), DS_BAD_TYPE,
       "-2147483649"},
      {"bool on int32 leaves it", [&] { return op->setBool(d, i32, 1); }, getI32(i32), DS_BAD_TYPE, "-5"},
      {"bool", [&] { return op->setBool(d, b, 1); }, getB(b), 0, "1"},
      {"int64 of a bool", [&] { return XQStatus(0); }, getI64(b), DS_BAD_TYPE, "0"},
      {"string of an int", [&] { return XQStatus(0); },
       [&](std::string* v) {
         XQU8String* x = reinterpret_cast<XQU8String*>(1);
         XQStatus rc = op->getString(d, i32, &x);
         *v = x ? "set" : "null";
         return rc;
       },
       DS_BAD_TYPE, "null"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const XQStatus setRc = r.set();
    std::string v;
    const XQStatus getRc = r.get(&v);
    // A failing setter decides the row's status, yet the getter has run as well, so the value
    // check shows that the refused set left the old value in place.
    EXPECT_EQ(setRc == 0 ? getRc : setRc, r.status);
    EXPECT_EQ(v, r.value);
  }
  // Nulls, and no journal in any case.
  EXPECT_EQ(op->setInt32(d, nullptr, 1), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(op->getInt64(d, i64, nullptr), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(op->setString(d, s, nullptr), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(op->getString(d, nullptr, nullptr), NESTED_NULL_ARGUMENT);
  xqk::clearCaptures();
  // 1 << 40 is 1099511627776, far outside an int32; the message must carry the full 64-bit value.
  op->setInt64(d, i64, 1ll << 40);
  int32_t x;
  op->getInt32(d, i64, &x);
  EXPECT_TRUE(logged(DS_BAD_INT32, "int 1099511627776"));
  for (Datanode* n : {i32, i64, f32, f64, b, s}) xq::releaseObject(n);
}

TEST_F(NodeTreeTest, SetStringCopiesEvenItsOwnText) {
  Datastore* d = store();
  const DatastoreFP* op = d->ops;
  Datanode* s = child(d, d->root, "s", NID_STRING);
  // Longer than a short inline buffer would hold, so that the text lies in memory a careless
  // replacement could free too early.
  ASSERT_EQ(op->setString(d, s, str("a text longer than any small-string buffer")), 0u);
  XQU8String* own = nullptr;
  ASSERT_EQ(op->getString(d, s, &own), 0u);
  // own is the string the node itself holds. The text survives only if it is copied before the old
  // string is released.
  EXPECT_EQ(op->setString(d, s, own), 0u);
  EXPECT_EQ(dump(d), "0|s|String|\"a text longer than any small-string buffer\"\n");
  // A copy that fails leaves the node without a string.
  XQU8String* x = str("x");
  // The next allocation fails, which is why x is made before this line: otherwise its own
  // allocation would take the fault.
  xqk::failAllocation(1);
  EXPECT_EQ(op->setString(d, s, x), XQS_NOMEM);
  xqk::clearFaults();
  EXPECT_TRUE(logged(NESTED_CREATE_FAILED, "create Datanode t_string"));
  // The old text is gone as well, and reading the node is not an error: the status is 0 and the
  // string is null.
  ASSERT_EQ(op->getString(d, s, &own), 0u);
  EXPECT_EQ(own, nullptr);
  EXPECT_EQ(dump(d), "0|s|String|null\n");
}

// Each allocation of building a small tree fails in turn: the step reports
// it and nothing is left once the datastore is gone.
TEST_F(NodeTreeTest, EveryAllocationFailureLeavesNothing) {
  // Made before the loop, so that the counted allocations begin with createDatastore and fall on
  // the same steps in each turn.
  XQU8String* keys[] = {str("a"), str("b"), str("text")};
  int failures = 0;
  // Each turn lets one more allocation through before the fault. The first turn that builds the
  // whole tree ends the loop; 60 is just an upper bound.
  for (int nth = 1; nth < 60; ++nth) {
    SCOPED_TRACE(nth);
    xqk::clearCaptures();
    XQJnl* j = journal("alloc");
    const size_t blocks = xqk::liveBlocks(), pools = xqk::livePools();
    xqk::failAllocation(nth);
    Datastore* d = nullptr;
    XQStatus rc = ops->createDatastore(ext, &d, nullptr, j);
    Datanode *s = nullptr, *l = nullptr, *t = nullptr;
    // Each step runs only if those before it succeeded, so rc holds the first failure. A node that
    // was made but not yet linked is left loose and has to go with the datastore.
    if (rc == 0) rc = d->ops->createNode(d, NID_STRUCT, &s, j);
    if (rc == 0) rc = d->ops->setField(d, d->root, keys[0], s, j);
    if (rc == 0) rc = d->ops->createNode(d, NID_LIST, &l, j);
    if (rc == 0) rc = d->ops->setField(d, s, keys[1], l, j);
    if (rc == 0) rc = d->ops->createNode(d, NID_STRING, &t, j);
    if (rc == 0) rc = d->ops->addElem(d, l, t, j);
    if (rc == 0) rc = d->ops->setString(d, t, keys[2]);
    // Cleared before anything else runs, so that a fault not yet used up cannot strike the destroy
    // or the checks.
    xqk::clearFaults();
    if (rc == 0) {
      destroy(adopt(d));
      break;
    }
    ++failures;
    EXPECT_EQ(rc, XQS_NOMEM);
    const auto statuses = statusesOf("alloc");
    if (!d) {
      // With no datastore the failure lies in the creation itself, and its own line must come
      // last, after the cause.
      EXPECT_EQ(statuses.back(), NESTED_CREATE_FAILED);
      EXPECT_EQ(linesOf("alloc").back().text, "create Datastore");
    } else {
      destroy(adopt(d));
    }
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    EXPECT_EQ(xqk::livePools(), pools);
  }
  // Guards against a loop that proves nothing: if the faults did not take effect, the first turn
  // would succeed and the count would stay at 0.
  EXPECT_GE(failures, 6);
}

TEST_F(NodeTreeTest, PoolAndTrackerFailuresOfCreation) {
  // Each fault strikes a different step of createDatastore: the first allocation is the handle,
  // the factory makes the pool, and the second allocation belongs to the root node. The root
  // leaves two pairs in the journal, one from the failed node and one from the failed datastore.
  struct Row {
    const char* name;
    std::function<void()> fault;
    XQStatus status;
    std::vector<XQStatus> journal;
  } rows[] = {
      {"handle", [] { xqk::failAllocation(1); }, XQS_NOMEM, {XQS_NOMEM, NESTED_CREATE_FAILED}},
      {"pool", [] { xqk::failFactory("xqPoolCreate"); }, XQS_NOMEM, {XQS_NOMEM, NESTED_CREATE_FAILED}},
      {"root", [] { xqk::failAllocation(2); }, XQS_NOMEM,
       {XQS_NOMEM, NESTED_CREATE_FAILED, XQS_NOMEM, NESTED_CREATE_FAILED}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    xqk::clearCaptures();
    XQJnl* j = journal(r.name);
    const size_t blocks = xqk::liveBlocks(), pools = xqk::livePools();
    r.fault();
    Datastore* d = reinterpret_cast<Datastore*>(1);
    EXPECT_EQ(ops->createDatastore(ext, &d, nullptr, j), r.status);
    xqk::clearFaults();
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(statusesOf(r.name), r.journal);
    // Whatever was made before the fault must be gone again, since the caller got no datastore to
    // destroy.
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    EXPECT_EQ(xqk::livePools(), pools);
  }
}

TEST_F(NodeTreeTest, StubsAreNotSupported) {
  // RTLD_NOLOAD returns a handle just when the extension is already loaded, so the test reaches
  // the same copy as the fixture and does not load another. The handle still has to be given back
  // with dlclose.
  void* lib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqnested.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  Datastore* d = store();
  for (const char* name :
       {"setNode", "getNode", "nodePathToken", "nodePath", "createNodeFromSchema", "validateNodeFromSchema"}) {
    // Looked up by plain name, so the functions have to stay exported with C linkage.
    auto fn = reinterpret_cast<XQStatus (*)(Datastore*, ...)>(dlsym(lib, name));
    ASSERT_NE(fn, nullptr) << name;
    EXPECT_EQ(fn(d, d->root, 1, nullptr), XQS_UNSUPPORTED) << name;
    // Even a null datastore gets the same status, so the stubs do not depend on their arguments.
    EXPECT_EQ(fn(nullptr), XQS_UNSUPPORTED) << name;
  }
  dlclose(lib);
}

// ------------------------------------------------------------------ walking

class WalkTest : public DatastoreTest {};

TEST_F(WalkTest, SamplePrintedLineByLine) {
  XQJnl* j = journal("print");
  Datastore* d = adopt(ops->sampleDatastore(ext, j));
  ASSERT_NE(d, nullptr);
  // Drops whatever the making of the sample captured, so that the journal holds the printed lines
  // alone.
  xqk::clearCaptures();
  // printNode has the signature of a walk callback and is passed straight to the walk, which gives
  // it the journal and the depth.
  EXPECT_EQ(d->ops->traverseDatastore(d, nullptr, d->ops->printNode, nullptr, nullptr, j), 0u);
  // Two dashes stand for one level: redSquare at depth 0 has none, shape at depth 1 has two and
  // color at depth 2 has four. Containers end after the colon and the blank.
  const std::vector<std::string> expected = {
      "[redSquare]: ",          "--[shape]: ",        "----[color]: \"red\"", "----[fill]: \"solid\"",
      "----[line_width]: 1",    "--[side1]: 5",       "--[side2]: 5",
  };
  EXPECT_EQ(textsOf("print"), expected);
  for (const auto& l : linesOf("print")) EXPECT_EQ(l.severity, XQ_SEV_NOTE);
  // The sample's values.
  const DatastoreFP* op = d->ops;
  Datanode *sq = nullptr, *shape = nullptr, *color = nullptr, *side1 = nullptr;
  ASSERT_EQ(op->getField(d, d->root, str("redSquare"), &sq, j), 0u);
  ASSERT_EQ(op->getField(d, sq, str("shape"), &shape, j), 0u);
  ASSERT_EQ(op->getField(d, shape, str("color"), &color, j), 0u);
  XQU8String* red = nullptr;
  ASSERT_EQ(op->getString(d, color, &red), 0u);
  EXPECT_EQ(std::string(red->text, size_t(red->length)), "red");
  ASSERT_EQ(op->getField(d, sq, str("side1"), &side1, j), 0u);
  int32_t side = 0;
  // The node is an Int64, as checked below; the 32-bit getter may read it because 5 fits.
  EXPECT_EQ(op->getInt32(d, side1, &side), 0u);
  EXPECT_EQ(side, 5);
  EXPECT_EQ(op->nodeID(side1), NID_INT64);
}

TEST_F(WalkTest, ContainersOnlyAndStops) {
  Datastore* d = adopt(ops->sampleDatastore(ext, nullptr));
  struct Seen {
    std::vector<std::string> nodes;
    int stopAt = 0;
  };
  auto cb = [](Datastore*, Datanode* n, int64_t depth, void* user, XQJnl*) -> XQStatus {
    Seen& s = *static_cast<Seen*>(user);
    s.nodes.push_back(label(n) + "@" + std::to_string(depth));
    // Returns a failure at the node numbered stopAt. With the default of 0 it does not stop, as
    // the count is at least 1 by then.
    return int(s.nodes.size()) == s.stopAt ? XQS_NOMEM : 0;
  };
  Seen containers;
  // Passed by address: false limits the callback to containers, while a null pointer, as used
  // further down, lets it see leaves as well.
  const bool no = false;
  EXPECT_EQ(d->ops->traverseDatastore(d, nullptr, cb, &containers, &no, nullptr), 0u);
  EXPECT_EQ(containers.nodes, std::vector<std::string>({"redSquare@0", "shape@1"}));

  Seen stopped;
  stopped.stopAt = 2;
  xqk::clearCaptures();
  XQJnl* j = journal();
  // The callback's own status comes back unchanged and ends the walk at once, so just two nodes
  // are seen. The journal gets three lines, from the callback's status outwards to
  // traverseDatastore; the line naming traverseHelper as the failed call is looked for in the log.
  EXPECT_EQ(d->ops->traverseDatastore(d, nullptr, cb, &stopped, nullptr, j), XQS_NOMEM);
  EXPECT_EQ(stopped.nodes.size(), 2u);
  EXPECT_EQ(textsOf("test jnl"), std::vector<std::string>({"traverseHelper: callback 0x803fc002",
                                                           "failed traverseHelper", "failed traverseDatastore"}));
  EXPECT_TRUE(logged(NESTED_CALL_FAILED, "traverseDatastore: traverseHelper 0x803fc002"));

  xqk::clearCaptures();
  EXPECT_EQ(d->ops->traverseDatastore(d, nullptr, nullptr, nullptr, nullptr, j), NESTED_NULL_ARGUMENT);
  EXPECT_EQ(statusesOf("test jnl"), std::vector<XQStatus>({NESTED_NULL_ARGUMENT, kStep}));

  // A walk from inside the tree stays inside it.
  Datanode *sq = nullptr, *shape = nullptr;
  d->ops->getField(d, d->root, str("redSquare"), &sq, nullptr);
  d->ops->getField(d, sq, str("shape"), &shape, nullptr);
  // The depth counts from the start node, so the children of shape are at 0 here and not at 2.
  // side1 and side2, which follow shape under the same parent, do not appear.
  EXPECT_EQ(dump(d, shape), "0|color|String|\"red\"\n0|fill|String|\"solid\"\n0|line_width|Int64|1\n");
}

TEST_F(WalkTest, EmptyLeafAndForeignStarts) {
  Datastore* d = store();
  Datastore* other = store();
  const DatastoreFP* op = d->ops;
  int calls = 0;
  auto count = [](Datastore*, Datanode*, int64_t, void* user, XQJnl*) -> XQStatus {
    ++*static_cast<int*>(user);
    return 0;
  };
  EXPECT_EQ(op->traverseDatastore(d, nullptr, count, &calls, nullptr, nullptr), 0u);
  EXPECT_EQ(calls, 0);
  Datanode* next = reinterpret_cast<Datanode*>(1);
  // A null container stands for the root and a null current node asks for its first child; for an
  // empty root that is a null node with status 0.
  EXPECT_EQ(op->nextNode(d, nullptr, nullptr, &next, nullptr), 0u);
  EXPECT_EQ(next, nullptr);

  Datanode* leaf = intField(d, d->root, "a", 1);
  Datanode* s = child(d, d->root, "s", NID_STRUCT);
  // Has the same key and value as leaf but lives in the other datastore, so the refusal rests on
  // where the node belongs and not on its name.
  Datanode* foreign = intField(other, other->root, "a", 1);
  struct Row {
    const char* name;
    Datanode* container;
    Datanode* current;
    XQStatus status;
  } rows[] = {
      {"a child of another container", s, leaf, DS_NOT_CHILD},
      {"a child of another datastore", d->root, foreign, DS_OTHER_DATASTORE},
      {"a leaf container", leaf, nullptr, DS_BAD_TYPE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    xqk::clearCaptures();
    XQJnl* j = journal(r.name);
    next = reinterpret_cast<Datanode*>(1);
    EXPECT_EQ(op->nextNode(d, r.container, r.current, &next, j), r.status);
    EXPECT_EQ(next, nullptr);
    EXPECT_EQ(statusesOf(r.name), std::vector<XQStatus>({r.status, kStep}));
    EXPECT_EQ(textsOf(r.name).back(), "failed nextNode");
  }
  xqk::clearCaptures();
  XQJnl* j = journal("leaf walk");
  // The walk reports success and makes no call when it starts at a leaf, but the refusal of the
  // leaf as a container is still in the journal.
  EXPECT_EQ(op->traverseDatastore(d, leaf, count, &calls, nullptr, j), 0u);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(statusesOf("leaf walk"), std::vector<XQStatus>({DS_BAD_TYPE, kStep}));
  EXPECT_EQ(op->nextNode(d, nullptr, nullptr, nullptr, j), NESTED_NULL_ARGUMENT);
}

TEST_F(WalkTest, PrintedLines) {
  Datastore* d = store();
  const DatastoreFP* op = d->ops;
  Datanode* l = child(d, d->root, "list", NID_LIST);
  for (int i = 0; i < 3; ++i) elem(d, l, NID_INT32);
  // Added after three other elements, hence the index 3 in its expected line.
  Datanode* t = elem(d, l, NID_BOOL);
  op->setBool(d, t, 1);
  Datanode* f = child(d, d->root, "f", NID_FLOAT32);
  op->setFloat32(d, f, 1.5f);
  Datanode* neg = intField(d, d->root, "neg", -42);
  // The key is UTF-8 given byte by byte. The literal is split before the e, because a hexadecimal
  // escape takes in each hex digit that follows it and would swallow that letter.
  Datanode* s = child(d, d->root, "gr\xC3\xBC\xC3\x9F" "e", NID_STRING);
  op->setString(d, s, str("\xE6\x97\xA5\xE6\x9C\xAC"));
  Datanode* nostr = child(d, d->root, "nostr", NID_STRING);
  XQU8String* lost = str("lost");
  // Leaves nostr without a string: the copy inside setString fails. printNode then writes null
  // between quotes, unlike dump, which leaves the quotes out.
  xqk::failAllocation(1);
  op->setString(d, nostr, lost);
  xqk::clearFaults();
  // Longer than the label can be in a printed line: 63 of its 70 characters appear.
  const std::string longKey(70, 'k');
  Datanode* longLabel = intField(d, d->root, longKey, 1);
  Datanode* longValue = child(d, d->root, "v", NID_STRING);
  op->setString(d, longValue, str(std::string(300, 'v')));
  // The depth rows show the limits of the dashes: 40 is cut to 31 levels, 62 dashes, and a
  // negative depth draws none. In the last two rows a text is cut and kFull returned, but the line
  // is still written. The long value keeps its opening quote and 254 of its 300 characters, 255 in
  // all, and loses the closing quote.
  struct Row {
    const char* name;
    Datanode* node;
    int64_t depth;
    XQStatus status;
    std::string line;
  } rows[] = {
      {"true under a list at index 3", t, 1, 0, "--[3]: true"},
      {"a float", f, 0, 0, "[f]: 1.500000"},
      {"a negative int", neg, 2, 0, "----[neg]: -42"},
      {"non-ASCII text", s, 0, 0, "[gr\xC3\xBC\xC3\x9F" "e]: \"\xE6\x97\xA5\xE6\x9C\xAC\""},
      {"a string that could not be made", nostr, 0, 0, "[nostr]: \"null\""},
      {"the root", d->root, 0, 0, "[]: "},
      {"a list", l, 1, 0, "--[list]: "},
      {"depth 40 draws 31 levels", neg, 40, 0, std::string(62, '-') + "[neg]: -42"},
      {"a negative depth", neg, -3, 0, "[neg]: -42"},
      {"a label past its buffer", longLabel, 0, kFull, "[" + std::string(63, 'k') + "]: 1"},
      {"a value past its buffer", longValue, 0, kFull, "[v]: \"" + std::string(254, 'v')},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    xqk::clearCaptures();
    XQJnl* j = journal(r.name);
    EXPECT_EQ(op->printNode(d, r.node, r.depth, nullptr, j), r.status);
    // Exactly one line is expected in each row, also where printNode returns a failure.
    EXPECT_EQ(textsOf(r.name), std::vector<std::string>({r.line}));
  }
  // Without a journal the line goes to the logger at level 4.
  xqk::setLoggerLevel("App.xq.NestedData", XQ_LOG_NOTICE);
  xqk::clearCaptures();
  EXPECT_EQ(op->printNode(d, t, 1, nullptr, nullptr), 0u);
  // Searches the captured events for the line and does not compare the whole list, as other log
  // lines may stand beside it.
  bool seen = false;
  for (const auto& e : xqk::logEvents()) seen |= e.level == XQ_LOG_NOTICE && e.text == "--[3]: true";
  EXPECT_TRUE(seen);
}

}  // namespace
