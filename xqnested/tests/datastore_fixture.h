// Datastores made through the loaded extension, with a text dump of a tree
// that tests compare against.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "datastore.h"
#include "nested_fixture.h"

namespace xqtest {

// Gives the datastore statuses short texts, so that tests can compare whole lines. The conversions
// must fit the arguments in number and type: DS_BAD_INDEX with index 0 and length 0 reads "index 0
// of 0".
inline void addDatastoreMessages() {
  const std::pair<XQStatus, const char*> rows[] = {
      {xqn::DS_NO_ANNOTATION, "no annotation"},
      {xqn::DS_BAD_FLOAT32, "float %f"},
      {xqn::DS_BAD_INT32, "int %lld"},
      {xqn::DS_BAD_TYPE, "type %d"},
      {xqn::DS_BAD_INDEX, "index %llu of %lld"},
      {xqn::DS_NO_FIELD, "no field %.*hs"},
      {xqn::DS_NOT_CHILD, "not a child"},
      {xqn::DS_LINKED, "linked"},
      {xqn::DS_OTHER_CONTAINER, "other container"},
      {xqn::DS_NOT_DELETABLE, "not deletable"},
      {xqn::DS_OTHER_DATASTORE, "other datastore"},
      {xqn::DS_RESERVED_FIELD, "reserved field %.*hs"},
      {xqn::ION_NO_NODE_TYPE, "ion type %d"},
  };
  for (const auto& [status, format] : rows) xqk::addMessage(status, format);
}

// The texts of the lines the kernel wrote to the named journal.
inline std::vector<std::string> textsOf(const std::string& journal) {
  std::vector<std::string> out;
  for (const auto& l : linesOf(journal)) out.push_back(l.text);
  return out;
}

class DatastoreTest : public NestedTest {
 protected:
  // The baselines are taken after the base set-up and the messages, so what those allocate does
  // not count as a leak.
  void SetUp() override {
    NestedTest::SetUp();
    addDatastoreMessages();
    baseBlocks = xqk::liveBlocks();
    basePools = xqk::livePools();
  }
  // The order matters: datastores and strings go first, then the counts are compared, and the base
  // tear-down comes last because its own frees would change the counts.
  void TearDown() override {
    for (Datastore* d : stores_) EXPECT_EQ(d->destroy(d), 0u);
    stores_.clear();
    releaseStrings();
    EXPECT_EQ(xqk::liveBlocks(), baseBlocks);
    EXPECT_EQ(xqk::livePools(), basePools);
    NestedTest::TearDown();
  }

  // A datastore destroyed at the end of the test.
  Datastore* store(NestedID root = NID_STRUCT) {
    // The leading 1 is the options version; with version 0 the root type would be ignored and a
    // list root could not be asked for.
    DatastoreOptions o{1, 0, 0, root, 0};
    Datastore* d = nullptr;
    EXPECT_EQ(ops->createDatastore(ext, &d, &o, nullptr), 0u);
    if (d) stores_.push_back(d);
    return d;
  }
  // Takes over a datastore made by another route, such as sampleDatastore. Null is passed through
  // unrecorded, so the caller still has to check it.
  Datastore* adopt(Datastore* d) {
    if (d) stores_.push_back(d);
    return d;
  }
  // Taken off the list first, or TearDown would destroy it a second time.
  void destroy(Datastore* d) {
    std::erase(stores_, d);
    EXPECT_EQ(d->destroy(d), 0u);
  }
  // The node comes back unlinked with one reference held by the caller, who links it, releases it,
  // or leaves it to go with the datastore.
  Datanode* node(Datastore* d, NestedID type) {
    Datanode* n = nullptr;
    EXPECT_EQ(d->ops->createNode(d, type, &n, nullptr), 0u);
    return n;
  }
  // A leaf linked under a struct, holding an integer or a string.
  Datanode* intField(Datastore* d, Datanode* parent, const std::string& key, int64_t v) {
    Datanode* n = node(d, NID_INT64);
    // The value is set while the node is still loose; the reference then passes to the parent, so
    // the returned pointer must not be released.
    d->ops->setInt64(d, n, v);
    EXPECT_EQ(d->ops->setField(d, parent, str(key), n, nullptr), 0u);
    return n;
  }
  Datanode* child(Datastore* d, Datanode* parent, const std::string& key, NestedID type) {
    Datanode* n = node(d, type);
    EXPECT_EQ(d->ops->setField(d, parent, str(key), n, nullptr), 0u);
    return n;
  }
  Datanode* elem(Datastore* d, Datanode* list, NestedID type) {
    Datanode* n = node(d, type);
    EXPECT_EQ(d->ops->addElem(d, list, n, nullptr), 0u);
    return n;
  }

  // One line per node in walk order: depth|label|type|value.
  static std::string dump(Datastore* d, Datanode* start = nullptr) {
    std::string out;
    // Captures nothing, so that it converts to the plain callback pointer; the output string
    // travels through the user argument instead. The start node itself is not listed, and its
    // children have depth 0, so an integer field of the root prints as "0|s|Int64|9".
    auto cb = [](Datastore* ds, Datanode* n, int64_t depth, void* user, XQJnl*) -> XQStatus {
      std::string& o = *static_cast<std::string*>(user);
      o += std::to_string(depth) + "|" + label(n) + "|" + xqn::NestedEnumStr[n->type] + "|" + value(ds, n) + "\n";
      return 0;
    };
    d->ops->traverseDatastore(d, start, cb, &out, nullptr, nullptr);
    return out;
  }
  static std::string label(Datanode* n) {
    if (!n->parent) return "";
    if (n->parent->type == NID_LIST) return std::to_string(n->link.index);
    XQU8String* k = n->ds->ops->nodeField(n);
    return k ? std::string(k->text, size_t(k->length)) : "?";
  }
  static std::string value(Datastore* d, Datanode* n) {
    char buf[64];
    switch (n->type) {
      case NID_STRING: {
        // A missing string prints as null without quotes, which keeps it apart from a string
        // holding the text null.
        XQU8String* s = nullptr;
        d->ops->getString(d, n, &s);
        return s ? "\"" + std::string(s->text, size_t(s->length)) + "\"" : "null";
      }
      case NID_INT32:
      case NID_INT64: {
        // The 64-bit getter reads both integer types, so one branch serves them.
        int64_t v = 0;
        d->ops->getInt64(d, n, &v);
        return std::to_string(v);
      }
      case NID_FLOAT32:
      case NID_FLOAT64: {
        double v = 0;
        d->ops->getFloat64(d, n, &v);
        // 17 significant digits are enough to tell any two doubles apart.
        std::snprintf(buf, sizeof buf, "%.17g", v);
        return buf;
      }
      case NID_BOOL: {
        uint8_t v = 0;
        d->ops->getBool(d, n, &v);
        return v ? "true" : "false";
      }
      default:
        return "";
    }
  }

  size_t baseBlocks = 0, basePools = 0;

 private:
  std::vector<Datastore*> stores_;
};

}  // namespace xqtest
