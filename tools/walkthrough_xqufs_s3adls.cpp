// Walkthrough of the file-system extension's S3 and ADLS stores, each on its
// stand-in's in-memory store: an object written through a stream, its
// directory listed, the object read back, described and deleted. ADLS
// connects with a storage handle that signs in by itself.
#include <cstdio>
#include <string>

#include "../xqufs/src/xqufs.h"
#include "walkthrough.h"
#include "xq/status.h"
#include "xqazure.h"
#include "xqs3.h"

namespace {

// Runs the same write, list, read and delete sequence against an S3 store and then an ADLS store.
// Each store is first seeded with one object, so the listing should show that one beside the new
// one. The run creates and connects a file-system object for each store, passes it to the shared
// steps and destroys it before turning to the next. The store modules and the extension stay
// loaded until both are done.
int failures = 0;

void show(const char* step, const std::string& got, const std::string& expected) {
  if (!showStep(step, got, expected)) ++failures;
}

// Joins the names with spaces and marks directories with a final slash, unless the name already
// ends in one: a directory 2024 and a directory 2024/ both appear as "2024/".
std::string names(const XQUFSDirectoryListing& l) {
  std::string out;
  for (int64_t i = 0; i < l.count; ++i) {
    if (!out.empty()) out += " ";
    out += std::string(l.entries[i]->relName, l.entries[i]->relNameLen);
    if (l.entries[i]->isDirectory && out.back() != '/') out += "/";
  }
  return out;
}

// Gives a zeroed record from the object's own pool. The caller returns it with releaseObjectInfo
// on the same object, before that object is destroyed.
XQUFSObjectInfo* newInfo(XQUFS* o) {
  XQPool* pool = o->priv->ctx->pool;
  return static_cast<XQUFSObjectInfo*>(
      xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, sizeof(XQUFSObjectInfo), xq::POOL_ZERO_FILL));
}

// The steps both stores share, on a connected object.
void tour(XQUFS* o, const char* dir, const char* path, const std::string& expectedListing) {
  const std::string text = "region,total\nnorth,12\nsouth,30\n";
  const std::string p = path;
  XQUFSWriteStream stream{};
  show("open a stream", statusHex(o->openWriteStream(o, p.data(), p.size(), &stream, 0)), statusHex(0));
  show("write 31 bytes", statusHex(o->writeBytesToStream(o, &stream, text.data(), int64_t(text.size()))),
       statusHex(0));
  show("close the stream", statusHex(o->closeWriteStream(o, &stream)), statusHex(0));
  XQUFSDirectoryListing listing{};
  show("list the directory", statusHex(o->listDirectory(o, dir, std::string(dir).size(), &listing)), statusHex(0));
  show("entries", names(listing), expectedListing);
  o->releaseDirectoryListing(o, &listing);
  XQUFSObjectInfo* info = newInfo(o);
  show("object information", statusHex(o->objectInfo(o, p.data(), p.size(), info)), statusHex(0));
  show("size", std::to_string(info->size), "31");
  std::string back;
  XQStatus st = 0;
  // The reads below continue from the current position, so it is first set back to the start.
  o->rewind(o);
  while (st == 0) {
    char piece[16];
    int64_t len = sizeof piece;
    st = o->readBytes(o, info, piece, &len, XQUFS_CURRENT_POSITION);
    if (st == 0) back.append(piece, size_t(len));
    // The loop ends on a status other than 0, or on a successful read of no bytes, which would
    // otherwise repeat for ever. The 31 bytes arrive as 16 and then 15.
    if (st == 0 && len == 0) break;
  }
  show("read back in pieces of 16 bytes", back == text ? "as written" : "different", "as written");
  show("delete", statusHex(o->deleteObject(o, info)), statusHex(0));
  o->releaseObjectInfo(o, info);
}

int runStores(XQHndlp h) {
  failures = 0;
  auto* ext = loadExtension<XQUFSExt>(h, U"xqufs");
  auto* s3 = loadExtension<XQS3Ext>(h, U"xqs3");
  auto* azure = loadExtension<XQAzureExt>(h, U"xqazure");
  // Some of the three may have loaded although another did not, so all of them go through
  // destroyObject before the return.
  if (!ext || !s3 || !azure) {
    std::printf("  xqufs, the S3 stand-in or the Azure stand-in did not load\n");
    xq::destroyObject(azure);
    xq::destroyObject(s3);
    xq::destroyObject(ext);
    return 1;
  }
  s3->control->reset();
  s3->control->putObject("walk-bucket", "reports/2024/q1.csv", "q,1", 3, 1700000000, "STANDARD");
  azure->control->reset();
  azure->control->putFile("reports/2024/q1.csv", "q,1", 3, nullptr, "Mon, 01 Jan 2024 10:00:00 GMT");

  std::printf("  S3, on the in-memory store:\n");
  const std::string bucket = "walk-bucket", none;
  XQUFSS3Parms sp{};
  sp.conn1 = none.c_str();
  // The lengths given for conn2 and conn3 are counted by hand. Both literals have 11 characters,
  // and the numbers must change with them.
  sp.conn2 = "walk-key-id";
  sp.conn2Len = 11;
  sp.conn3 = "walk-secret";
  sp.conn3Len = 11;
  sp.bucket = bucket.c_str();
  sp.bucketLen = bucket.size();
  // No root is set, so the paths passed to the shared steps are full names that begin with
  // reports/.
  XQUFSParms parms{};
  parms.storeKind = XQUFS_STORE_S3;
  parms.driverParms = &sp;
  XQUFS* o = ext->create(ext, &parms, nullptr, "walkthrough s3");
  show("create (S3)", o ? "object" : "null", "object");
  // If the object cannot be created, only this store's steps are left out; the ADLS part still
  // runs.
  if (o) {
    show("connect", statusHex(o->connect(o)), statusHex(0));
    // S3 has no real directories and lists by key prefix, so the directory is given with its final
    // slash. The ADLS call further down names a real directory, without one.
    tour(o, "reports/2024/", "reports/2024/q2.csv", "reports/2024/q1.csv reports/2024/q2.csv");
    xq::destroyObject(o);
  }

  std::printf("  ADLS, on the in-memory file system:\n");
  XQUFSADLSParms ap{};
  ap.timeout = 30;
  // The same parameter block is used again. The kind and the driver parameters must change
  // together, because the kind tells which structure driverParms points to.
  parms.storeKind = XQUFS_STORE_ADLS;
  parms.driverParms = &ap;
  o = ext->create(ext, &parms, nullptr, "walkthrough adls");
  show("create (ADLS, no client id)", o ? "object" : "null", "object");
  if (o) {
    show("connect, the handle signs in", statusHex(o->connect(o)), statusHex(0));
    tour(o, "reports/2024", "reports/2024/q2.csv", "reports/2024/q1.csv reports/2024/q2.csv");
    xq::destroyObject(o);
  }
  xq::destroyObject(azure);
  xq::destroyObject(s3);
  xq::destroyObject(ext);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Cloud file system on the in-memory S3 and ADLS stores", runStores, 66);
