// Walkthrough of the file-system extension on the in-memory GCS store: an
// object connected with a key, an object written through an asynchronous
// stream, a listing with virtual directories, the object read back in
// pieces, its information, and its deletion.
#include <cstdio>
#include <string>

#include "../xqufs/src/xqufs.h"
#include "walkthrough.h"
#include "xq/status.h"
#include "xqgcs.h"

namespace {

// Writes a small object to a seeded in-memory store, finds it in a listing, reads it back in
// pieces and deletes it. Paths given to the file-system object start below its root, reports/,
// while full names include that root. A single information record, filled by objectInfo, ties the
// later steps together: the reads and the delete both work on it. It is given back before the
// object whose pool it came from is destroyed.
int failures = 0;

void show(const char* step, const std::string& got, const std::string& expected) {
  if (!showStep(step, got, expected)) ++failures;
}

// Returns the general extension type. The caller casts it to the type of the module it named, so
// name and cast must agree.
XQ_EXT_S* load(XQHndlp h, const std::u32string& name) { return loadExtension<XQ_EXT_S>(h, name); }

// Puts virtual directories in brackets and separates entries with a space, keeping the order of
// the listing. A virtual directory 2024/ followed by an object 2024/q1.csv gives "[2024/]
// 2024/q1.csv".
std::string listingText(const XQUFSDirectoryListing& l) {
  std::string out;
  for (int64_t i = 0; i < l.count; ++i) {
    const XQUFSObjectInfo* e = l.entries[i];
    if (!out.empty()) out += " ";
    out += (e->virtualDir & XQUFS_VIRTUAL_DIRECTORY) ? "[" : "";
    out += std::string(e->relName, e->relNameLen);
    out += (e->virtualDir & XQUFS_VIRTUAL_DIRECTORY) ? "]" : "";
  }
  return out;
}

int runUfs(XQHndlp h) {
  failures = 0;
  auto* ext = reinterpret_cast<XQUFSExt*>(load(h, U"xqufs"));
  auto* gcs = reinterpret_cast<XQGCSExt*>(load(h, U"xqgcs"));
  if (!ext || !gcs) {
    std::printf("  xqufs or the GCS stand-in did not load\n");
    xq::destroyObject(ext);
    xq::destroyObject(gcs);
    return 1;
  }
  const XQGCSControl* store = gcs->control;
  store->reset();
  store->setBucket("walk-bucket", XQGCS_BUCKET_OK);
  store->putObject("walk-bucket", "reports/2024/q1.csv", "q,1", 3, 1700000000, 1700000100);

  // The parameter blocks below hold pointers into these strings, so they are named variables that
  // last for the whole run and not temporaries.
  const std::string key = "walkthrough-key", bucket = "walk-bucket", root = "reports/";
  XQUFSGCSParms gp{key.data(), key.size(), nullptr, 0, bucket.data(), bucket.size()};
  XQUFSParms parms{};
  parms.storeKind = XQUFS_STORE_GCS;
  parms.root = root.data();
  parms.rootLen = root.size();
  parms.driverParms = &gp;
  XQUFS* o = ext->create(ext, &parms, nullptr, "walkthrough");
  show("create (GCS, root reports/)", o ? "object" : "null", "object");
  if (!o) {
    xq::destroyObject(gcs);
    xq::destroyObject(ext);
    return failures;
  }
  show("connect with a key", statusHex(o->connect(o)), statusHex(0));

  XQUFSWriteStream stream{};
  const std::string text = "region,total\nnorth,12\nsouth,30\n";
  // 11 is the length of the path and must change with it.
  show("open async stream 2024/q2.csv",
       statusHex(o->openWriteStream(o, "2024/q2.csv", 11, &stream, XQUFS_STREAM_ASYNC)), statusHex(0));
  show("write 31 bytes", statusHex(o->writeBytesToStream(o, &stream, text.data(), int64_t(text.size()))),
       statusHex(0));
  // An object in GCS appears only once its upload is finished, so the listing that expects q2.csv
  // has to follow the close.
  show("close the stream", statusHex(o->closeWriteStream(o, &stream)), statusHex(0));

  XQUFSDirectoryListing listing{};
  show("list the root", statusHex(o->listDirectory(o, "", 0, &listing)), statusHex(0));
  show("entries ([virtual directory])", listingText(listing), "[2024/] 2024/q1.csv 2024/q2.csv");
  o->releaseDirectoryListing(o, &listing);

  XQUFSObjectInfo* info = nullptr;
  {
    // The record is taken from the object's own pool because releaseObjectInfo later hands it back
    // through the same object. It starts zeroed, so no field is read uninitialised if objectInfo
    // fails.
    XQPool* pool = o->priv->ctx->pool;
    info = static_cast<XQUFSObjectInfo*>(xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(
        pool, sizeof(XQUFSObjectInfo), xq::POOL_ZERO_FILL));
  }
  show("object information 2024/q2.csv", statusHex(o->objectInfo(o, "2024/q2.csv", 11, info)), statusHex(0));
  show("name and size", std::string(info->name, info->nameLen) + " " + std::to_string(info->size),
       "reports/2024/q2.csv 31");
  std::string back;
  XQStatus st = 0;
  int reads = 0;
  while (st == 0) {
    char piece[8];
    // On entry len is the room in piece and on return the number of bytes read, so it is set again
    // on each pass. The 31 bytes arrive as 8, 8, 8 and 7; the fifth call returns XQS_END, which
    // ends the loop without being counted. Another error also ends it, and its status shows up in
    // the step below.
    int64_t len = sizeof piece;
    st = o->readBytes(o, info, piece, &len, XQUFS_CURRENT_POSITION);
    if (st == 0) {
      back.append(piece, static_cast<size_t>(len));
      ++reads;
    }
  }
  show("read back in pieces of 8 bytes", std::to_string(reads) + " reads, then " + statusHex(st),
       "4 reads, then " + statusHex(XQS_END));
  show("the bytes read back", back == text ? "as written" : "different", "as written");
  show("delete 2024/q2.csv", statusHex(o->deleteObject(o, info)), statusHex(0));
  // Only the status matters here, so no record is passed to be filled.
  show("information after the delete", statusHex(o->objectInfo(o, "2024/q2.csv", 11, nullptr)),
       statusHex(XQUFS_NOT_FOUND));
  o->releaseObjectInfo(o, info);
  xq::destroyObject(o);
  xq::destroyObject(gcs);
  xq::destroyObject(ext);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Cloud file system on the in-memory GCS store", runUfs, 65);
