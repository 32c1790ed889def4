// The GCS driver: names, listings with virtual directories, reads, object
// information, deletion and parameter duplication.
#include <gmock/gmock.h>

#include <dlfcn.h>

#include <map>
#include <set>

#include "ufs_fixture.h"

using namespace ufstest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Adds one helper to the shared fixture so that a whole listing can be compared as a list of
// strings; a wrong order, an extra entry or a wrong relative name then shows in a single failure
// message.
class GcsTest : public UfsTest {
 protected:
  // Entries as "name|relative name" with a leading "V " for virtual directories.
  static std::vector<std::string> rendered(const XQUFSDirectoryListing& l) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < l.count; ++i) {
      const XQUFSObjectInfo* e = l.entries[i];
      // The flag is tested as a bit, so other bits set in virtualDir do not change how an entry is
      // rendered.
      std::string s = (e->virtualDir & XQUFS_VIRTUAL_DIRECTORY) ? "V " : "";
      // A null relName renders like an empty one, as nothing after the bar, so tests that use this
      // helper cannot tell the two apart.
      s += std::string(e->name, e->nameLen) + "|" + (e->relName ? std::string(e->relName, e->relNameLen) : "");
      // Names carry a length and a terminator as well; the check reads the byte at nameLen, so a
      // name's buffer has to hold nameLen + 1 bytes.
      EXPECT_EQ(e->name[e->nameLen], '\0');
      out.push_back(s);
    }
    return out;
  }
};

TEST_F(GcsTest, TheRootAndThePathJoinIntoTheListedPrefix) {
  struct Case {
    std::string root, path, prefix;
  } cases[] = {
      {"data", "x", "data/x"}, {"data/", "x", "data/x"}, {"data", "/x", "data/x"},
      {"", "x", "x"},          {"data", "", "data"},     {"", "", ""},
  };
  // One separator is put in only where both parts have text and neither brings its own. "data"
  // with "x", "data/" with "x" and "data" with "/x" all ask for "data/x", while "data" with an
  // empty path asks for "data" and gains no slash.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + " + " + c.path);
    XQUFS* o = connected({.root = c.root});
    // The mark is taken after connecting, so call 0 from here on is the listing request and not
    // one of the calls that connect makes.
    const int64_t from = mark();
    XQUFSDirectoryListing l{};
    ASSERT_EQ(o->listDirectory(o, c.path.data(), c.path.size(), &l), 0u);
    EXPECT_EQ(calls(from).at(0).name, c.prefix);
    o->releaseDirectoryListing(o, &l);
    destroy(o);
  }
}

TEST_F(GcsTest, ListingsShowEachVirtualDirectoryOnceBeforeItsFirstObject) {
  struct Case {
    const char* what;
    std::string root, path;
    std::vector<std::string> items;
    std::vector<std::string> entries;
  } cases[] = {
      {"two levels", "", "", {"a/b/c.csv", "a/d.csv"},
       {"V a/|a/", "V a/b/|a/b/", "a/b/c.csv|a/b/c.csv", "a/d.csv|a/d.csv"}},
      {"a placeholder first", "", "", {"a/", "a/x"}, {"a/|a/", "a/x|a/x"}},
      {"root without separator", "data", "", {"data/x", "data/y/z"},
       {"V data/|/", "data/x|x", "V data/y/|/y/", "data/y/z|y/z"}},
      {"root with separator", "data/", "", {"data/x", "data/y/z"}, {"data/x|x", "V data/y/|y/", "data/y/z|y/z"}},
      {"deep nesting", "", "a", {"a/b/c/d/e", "ab"},
       {"V a/|a/", "V a/b/|a/b/", "V a/b/c/|a/b/c/", "V a/b/c/d/|a/b/c/d/", "a/b/c/d/e|a/b/c/d/e", "ab|ab"}},
      {"names that hash alike", "", "", {"a b/x", "ab/x"}, {"V a b/|a b/", "a b/x|a b/x", "V ab/|ab/", "ab/x|ab/x"}},
      {"a one-character object under a root with separator", "r/", "", {"r/a"}, {"r/a|a"}},
  };
  // The store holds flat names and the driver derives the directories. "a/b/c.csv" brings in "a/"
  // and "a/b/" ahead of itself, and "a/d.csv" then adds nothing because "a/" is already listed. A
  // stored object named "a/" counts as that directory. Under root "data" a directory keeps the
  // slash after the root ("/y/") but an object loses it ("x"); under "data/" neither has one, and
  // the root itself is not listed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store->reset();
    // The bucket is set up again after each reset because connect checks it before any listing can
    // run.
    store->setBucket("bkt", XQGCS_BUCKET_OK);
    for (const std::string& n : c.items) put(n);
    XQUFS* o = connected({.root = c.root});
    XQUFSDirectoryListing l{};
    ASSERT_EQ(o->listDirectory(o, c.path.data(), c.path.size(), &l), 0u);
    EXPECT_THAT(rendered(l), ElementsAreArray(c.entries));
    EXPECT_EQ(o->releaseDirectoryListing(o, &l), 0u);
    destroy(o);
  }
}

TEST_F(GcsTest, APrefixTheStoreDoesNotKnowLeavesTheListingUntouched) {
  store->setUnknownPrefix("zz");
  XQUFS* o = connected();
  // This address is only compared, never followed; together with the count of 42 it shows whether
  // a failed listing wrote to the caller's structure.
  auto** sentinel = reinterpret_cast<XQUFSObjectInfo**>(0x10);
  XQUFSDirectoryListing l{sentinel, 42};
  const size_t blocks = xqk::liveBlocks();
  EXPECT_EQ(o->listDirectory(o, "zz", 2, &l), XQUFS_PREFIX_UNKNOWN);
  EXPECT_EQ(l.entries, sentinel);
  EXPECT_EQ(l.count, 42);
  store->failOperation(XQGCS_OP_LIST, 1, XQGCS_STATUS_FAILED, false);
  EXPECT_EQ(o->listDirectory(o, "a", 1, &l), XQUFS_LIST_FAILED);
  EXPECT_EQ(l.entries, sentinel);
  // No release is called here, since the listing still holds the fake pointer. Both failed calls
  // therefore have to give back whatever they allocated themselves.
  EXPECT_EQ(xqk::liveBlocks(), blocks);
}

TEST_F(GcsTest, TenThousandNamesWithSharedPrefixesListEveryDirectoryOnce) {
  // The expected directories are worked out independently of the driver. 7 and 97 share no factor,
  // so 10000 names reach all 679 pairs; with the 7 top directories that makes 686, and the listing
  // should hold 10686 entries.
  std::set<std::string> dirs;
  for (int i = 0; i < 10000; ++i) {
    const std::string name = "d" + std::to_string(i % 7) + "/e " + std::to_string(i % 97) + "/f" + std::to_string(i);
    put(name);
    for (size_t k = 0; k + 1 < name.size(); ++k)
      if (name[k] == '/') dirs.insert(name.substr(0, k + 1));
  }
  XQUFS* o = connected();
  XQUFSDirectoryListing l{};
  ASSERT_EQ(o->listDirectory(o, "", 0, &l), 0u);
  EXPECT_EQ(l.count, 10000 + static_cast<int64_t>(dirs.size()));
  std::set<std::string> seen;
  for (int64_t i = 0; i < l.count; ++i) {
    const XQUFSObjectInfo* e = l.entries[i];
    const std::string name(e->name, e->nameLen);
    if (e->virtualDir & XQUFS_VIRTUAL_DIRECTORY) {
      // The insert reports false for a name already seen, which catches a directory listed twice.
      EXPECT_TRUE(seen.insert(name).second) << name;
    } else {
      for (size_t k = 0; k + 1 < name.size(); ++k) {
        if (name[k] == '/') {
          // Entries are walked in listing order, so a parent missing from the set at this point
          // was listed too late or not at all.
          EXPECT_TRUE(seen.count(name.substr(0, k + 1))) << name;
        }
      }
    }
  }
  EXPECT_EQ(seen, dirs);
  o->releaseDirectoryListing(o, &l);
}

TEST_F(GcsTest, AnAllocationFailureAnywhereInAListingIsReportedAndReleasable) {
  for (const char* n : {"a/b/c", "a/d", "e/f", "g"}) put(n);
  XQUFS* o = connected();
  const size_t blocks = xqk::liveBlocks();
  int failures = 0;
  // Each pass fails one allocation later than the pass before, until the listing needs fewer than
  // nth allocations and succeeds, which ends the loop. The check after the loop makes sure that
  // more than ten separate failure points were really visited.
  for (int nth = 1; nth < 100; ++nth) {
    XQUFSDirectoryListing l{};
    xqk::failAllocation(nth);
    const XQStatus st = o->listDirectory(o, "", 0, &l);
    xqk::clearFaults();
    // Release runs after failed passes too, so a listing that is still zero or only partly filled
    // must be accepted and must bring the block count back to its start.
    EXPECT_EQ(o->releaseDirectoryListing(o, &l), 0u);
    EXPECT_EQ(xqk::liveBlocks(), blocks) << nth;
    if (st == 0) break;
    EXPECT_EQ(st, XQS_NOMEM) << nth;
    ++failures;
  }
  EXPECT_GT(failures, 10);
}

TEST_F(GcsTest, ThePlainListerGivesOneEntryPerItem) {
  // RTLD_NOLOAD yields a handle only if the module is already in the process, so the function
  // comes from the same instance the fixture uses. The dlclose below drops just this extra
  // reference, and the pointer stays usable while the module remains loaded.
  void* lib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqufs.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto lister = reinterpret_cast<XQStatus (*)(XQUFS*, const char*, uint64_t, XQUFSDirectoryListing*)>(
      dlsym(lib, "XQUFSListDirectoryGCS"));
  dlclose(lib);
  ASSERT_NE(lister, nullptr);
  for (const char* n : {"data/x", "data/y/z"}) put(n);
  XQUFS* o = make({.root = "data"});
  XQUFSDirectoryListing l{};
  EXPECT_EQ(lister(o, "", 0, &l), XQUFS_NOT_CONNECTED);
  ASSERT_EQ(o->connect(o), 0u);
  const size_t blocks = xqk::liveBlocks();
  ASSERT_EQ(lister(o, "", 0, &l), 0u);
  // No directories are derived here, and the relative name is simply what follows the root:
  // "data/x" without the four characters of "data" leaves "/x", where listDirectory gives "x".
  EXPECT_THAT(rendered(l), ElementsAre("data/x|/x", "data/y/z|/y/z"));
  o->releaseDirectoryListing(o, &l);
  EXPECT_EQ(xqk::liveBlocks(), blocks);
}

TEST_F(GcsTest, TheStatusOfFreeingTheItemsIsPassedOn) {
  put("a/b");
  XQUFS* o = connected();
  // The fault hits the freeing of the store's items, when the entries are already built. The
  // caller gets that status together with a complete listing of "a/" and "a/b", and so has to
  // release it despite the error.
  store->failOperation(XQGCS_OP_FREE_ITEMS, 1, 0x8A3FC123, false);
  XQUFSDirectoryListing l{};
  EXPECT_EQ(o->listDirectory(o, "", 0, &l), 0x8A3FC123u);
  EXPECT_EQ(l.count, 2);
  o->releaseDirectoryListing(o, &l);
}

// ---------------------------------------------------------------------------
// Reading.

TEST_F(GcsTest, ReadsAtTheCurrentPositionWalkTheObjectToItsEnd) {
  put("ten", "0123456789");
  XQUFS* o = connected();
  XQUFSObjectInfo* info = newInfo(o);
  ASSERT_EQ(o->objectInfo(o, "ten", 3, info), 0u);
  // Ten bytes read four at a time start at positions 0, 4, 8 and 10. The short third read still
  // succeeds with two bytes; the end status comes only from a read that starts at the end.
  const std::pair<XQStatus, std::string> want[] = {{0, "0123"}, {0, "4567"}, {0, "89"}, {XQS_END, ""}};
  for (const auto& [status, bytes] : want) {
    char buf[4] = {};
    // The length is the buffer's capacity on the way in and the number of bytes read on the way
    // out, so it is set anew for each read.
    int64_t len = 4;
    EXPECT_EQ(o->readBytes(o, info, buf, &len, XQUFS_CURRENT_POSITION), status);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), bytes);
  }
  // An explicit offset leaves the position alone; a null info reads the current object.
  char buf[4] = {};
  int64_t len = 3;
  EXPECT_EQ(o->readBytes(o, info, buf, &len, 1), 0u);
  EXPECT_EQ(std::string(buf, 3), "123");
  EXPECT_EQ(o->priv->ctx->readPos, 10u);
  EXPECT_EQ(o->rewind(o), 0u);
  len = 2;
  EXPECT_EQ(o->readBytes(o, nullptr, buf, &len, XQUFS_CURRENT_POSITION), 0u);
  EXPECT_EQ(std::string(buf, 2), "01");
  // The logged request shows that the rewound read went to the store as start 0 and length 2,
  // under the name of the current object.
  const Call last = calls().back();
  EXPECT_EQ(last.op, XQGCS_OP_READ);
  EXPECT_EQ(last.name, "ten");
  EXPECT_EQ(last.start, 0u);
  EXPECT_EQ(last.length, 2);
  o->releaseObjectInfo(o, info);
}

TEST_F(GcsTest, AReadOfAMissingObjectPassesTheStoresFailureOn) {
  XQUFS* o = connected();
  XQUFSObjectInfo info{};
  info.name = const_cast<char*>("gone");
  info.nameLen = 4;
  char buf[4];
  int64_t len = 4;
  EXPECT_EQ(o->readBytes(o, &info, buf, &len, 0), XQGCS_CALL_FAILED);
  // A read can leave its info as the context's current object. This one lives on the stack, so the
  // pointer is dropped before it would dangle.
  o->priv->ctx->current = nullptr;
}

// ---------------------------------------------------------------------------
// Object information, deletion, duplication.

TEST_F(GcsTest, ObjectInformationGivesNamesRelativeToTheRoot) {
  put("data/x.csv", "abc", 11, 22);
  struct Case {
    std::string root, path, rel;
  } cases[] = {{"", "data/x.csv", "data/x.csv"}, {"data", "x.csv", "x.csv"}, {"data/", "x.csv", "x.csv"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    XQUFS* o = connected({.root = c.root});
    // A null info turns the call into a plain existence check; a missing name, or no name at all,
    // gives the not-found status.
    EXPECT_EQ(o->objectInfo(o, c.path.data(), c.path.size(), nullptr), 0u);
    EXPECT_EQ(o->objectInfo(o, "nope", 4, nullptr), XQUFS_NOT_FOUND);
    EXPECT_EQ(o->objectInfo(o, nullptr, 0, nullptr), XQUFS_NOT_FOUND);
    XQUFSObjectInfo* info = newInfo(o);
    ASSERT_EQ(o->objectInfo(o, c.path.data(), c.path.size(), info), 0u);
    EXPECT_STREQ(info->name, "data/x.csv");
    EXPECT_EQ(info->nameLen, 10u);
    EXPECT_EQ(std::string(info->relName, info->relNameLen), c.rel);
    EXPECT_EQ(info->relName[info->relNameLen], '\0');
    EXPECT_EQ(info->size, 3);
    // The two times are stored with different values, 11 and 22, so a mix-up between the fields
    // would show.
    EXPECT_EQ(info->modified, 22.0);
    EXPECT_EQ(info->time2, 11.0);
    EXPECT_EQ(info->objectKind, XQUFS_KIND_OBJECT);
    o->releaseObjectInfo(o, info);
    destroy(o);
  }
}

TEST_F(GcsTest, DeletingAVirtualDirectoryAsksNothingOfTheStore) {
  put("a/b");
  XQUFS* o = connected();
  XQUFSDirectoryListing l{};
  ASSERT_EQ(o->listDirectory(o, "", 0, &l), 0u);
  ASSERT_EQ(l.count, 2);
  // Entry 0 is the directory "a/", which has no object behind it, so its deletion succeeds while
  // the store's call log stays where it was.
  const int64_t from = mark();
  EXPECT_EQ(o->deleteObject(o, l.entries[0]), 0u);
  EXPECT_EQ(mark(), from);
  EXPECT_EQ(o->deleteObject(o, nullptr), XQS_UNAVAILABLE);
  EXPECT_EQ(o->deleteObject(o, l.entries[1]), 0u);
  EXPECT_EQ(object("a/b"), "<missing>");
  // The entry outlives its object, so a second deletion does reach the store and its failure is
  // passed on.
  EXPECT_EQ(o->deleteObject(o, l.entries[1]), XQGCS_CALL_FAILED);
  o->releaseDirectoryListing(o, &l);
}

TEST_F(GcsTest, DuplicatedParametersAreCopiesInTheGivenPool) {
  XQUFS* o = make();
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "dup pool");
  std::string key = "key", bucket = "bkt", root = "root/";
  XQUFSGCSParms gp{key.data(), key.size(), nullptr, 0, bucket.data(), bucket.size()};
  XQUFSParms src{};
  src.storeKind = XQUFS_STORE_GCS;
  // The journal pointer is only carried over and compared, never used, so any recognisable value
  // will do.
  src.jnl = reinterpret_cast<XQJnl*>(0x20);
  src.root = root.data();
  src.rootLen = root.size();
  src.driverParms = &gp;
  src.options = 7;
  XQUFSParms dst{};
  ASSERT_EQ(o->dupParms(o, &src, &dst, pool), 0u);
  // The source texts are overwritten with others of equal length; a duplicate that had merely kept
  // the pointers would now read "KEY" in place of "key".
  key = "KEY";
  bucket = "BKT";
  root = "ROOT/";
  const auto* d = static_cast<const XQUFSGCSParms*>(dst.driverParms);
  EXPECT_EQ(dst.pool, pool);
  EXPECT_EQ(dst.jnl, src.jnl);
  EXPECT_EQ(dst.options, 7u);
  EXPECT_EQ(std::string(dst.root, dst.rootLen), "root/");
  EXPECT_EQ(std::string(d->key, d->keyLen), "key");
  EXPECT_EQ(d->authDomain, nullptr);
  EXPECT_EQ(d->authDomainLen, 0u);
  EXPECT_EQ(std::string(d->bucket, d->bucketLen), "bkt");

  src.storeKind = XQUFS_STORE_S3;
  XQUFSParms other{};
  EXPECT_EQ(o->dupParms(o, &src, &other, pool), XQS_UNAVAILABLE);
  src.storeKind = XQUFS_STORE_GCS;
  // Each of the first three allocations is failed in turn, and driverParms must stay null so that
  // the caller never sees a half-built copy.
  for (int nth = 1; nth <= 3; ++nth) {
    XQUFSParms failed{};
    xqk::failAllocation(nth);
    EXPECT_EQ(o->dupParms(o, &src, &failed, pool), XQS_NOMEM) << nth;
    xqk::clearFaults();
    EXPECT_EQ(failed.driverParms, nullptr);
  }
  xq::destroyObject(pool);
}

}  // namespace
