// The S3 driver: keys of a bucket through the S3 extension, and write
// streams through the file extension's "S3" engine. Paths are keys as the
// caller gives them; the root path is not joined to them.
#include "s3.h"

#include <cstring>

#include "xq/chars.h"
#include "xq/log.h"
#include "xq/nls.h"
#include "xq/status.h"
#include "xq/transcoder.h"
#include "xq/utf8.h"
#include "xq/utf8field.h"
#include "xqioe_s3.h"

using namespace xq;

namespace {

// Both permission texts are ten characters long and must stay equal in length, because
// fillFromItem sizes its block and copies either of them with sizeof kFilePermissions.
constexpr char kFilePermissions[] = "----------";
constexpr char kDirPermissions[] = "d---------";
constexpr char kPurpose[] = "publish s3";

// Null when the module has no handle. The length counts characters without the terminator, so the
// literal and the number at a call change together: U"xqs3" goes with 4.
XQ_EXT_S* loadExtension(const char32_t* name, int64_t len, XQJnl* jnl) {
  XQHndlp h = Exported_XQHandle;
  return h ? service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(name), len, jnl)
           : nullptr;
}

XQUFSS3Context* s3Of(const XQUFS* o) {
  return o && o->priv && o->priv->driver ? static_cast<XQUFSS3Context*>(*o->priv->driver) : nullptr;
}

// Connected: the S3 extension is loaded and a connect gave a connection.
XQUFSS3Context* connectedS3(const XQUFS* o) {
  XQUFSS3Context* s = s3Of(o);
  return s && s->s3 && s->connection && ufs::contextOf(o) ? s : nullptr;
}

// The record keeps the caller's pointer and takes no copy, so the bytes must stay valid for as
// long as the record is used.
XQS3Text* newText(XQPool* pool, const char* text, uint64_t len) {
  auto* t = static_cast<XQS3Text*>(ufs::poolAlloc(pool, sizeof(XQS3Text)));
  if (t) {
    t->text = text;
    t->length = len;
  }
  return t;
}

// A terminated copy of len bytes from the pool.
char* terminatedCopy(XQPool* pool, const char* src, uint64_t len) {
  auto* copy = static_cast<char*>(ufs::poolAlloc(pool, len + 1, false));
  if (!copy) return nullptr;
  if (len) std::memcpy(copy, src, len);
  copy[len] = 0;
  return copy;
}

// What an item gives an info: its key as the relative name, its size and
// time, the permissions and, when it has one, its detail text.
struct ItemTexts {
  const char* key;
  uint64_t keyLen;
  const char* detail;
  uint64_t detailLen;
  bool directory;
};

// The texts returned point into the item, so they hold only while its listing is alive;
// fillFromItem copies them out. An absent or empty detail stays null, which fillFromItem tests.
ItemTexts textsOf(const XQS3Item& item) {
  ItemTexts t{};
  t.key = item.key && item.key->text ? item.key->text : "";
  t.keyLen = item.key && item.key->text ? static_cast<uint64_t>(UTF8_BLENB(t.key, int64_t(item.key->length))) : 0;
  if (item.detail && item.detail->text && item.detail->length) {
    t.detail = item.detail->text;
    t.detailLen = item.detail->length;
  }
  // The flag follows the key as the store gave it, not its cut-back copy.
  t.directory = item.key && item.key->text && item.key->length > 0 && item.key->text[item.key->length - 1] == '/';
  return t;
}

// Fills the info from the item; the texts go into one block of the pool
// after the name bytes given (a copy of the path, or none).
bool fillFromItem(XQPool* pool, XQUFSObjectInfo* info, const XQS3Item& item, const char* name, uint64_t nameLen,
                  bool withDirectoryFlag) {
  const ItemTexts t = textsOf(item);
  // Adds up the texts written below with their terminators: a 5-byte key without name or detail
  // needs 0 + 6 + 11 + 1 = 18 bytes, and a 3-byte name adds 4. A text added below must be added to
  // this sum too.
  const uint64_t bytes = (name ? nameLen + 1 : 0) + t.keyLen + 1 + sizeof kFilePermissions + t.detailLen + 1;
  char* cursor = ufs::infoTextBlock(pool, info, bytes);
  if (!cursor) return false;
  if (name) {
    info->name = ufs::putText(cursor, name, nameLen);
    info->nameLen = nameLen;
  }
  info->relName = ufs::putText(cursor, t.key, t.keyLen);
  info->relNameLen = t.keyLen;
  info->size = item.size;
  info->modified = item.time;
  if (withDirectoryFlag) info->isDirectory = t.directory ? 1 : 0;
  const bool dirPermissions = withDirectoryFlag && t.directory;
  info->permissions = ufs::putText(cursor, dirPermissions ? kDirPermissions : kFilePermissions,
                                   sizeof kFilePermissions - 1);
  if (t.detail) {
    info->detail1 = cursor;
    xqzsu8Copy(t.detail, int64_t(t.detailLen), cursor, int64_t(t.detailLen));
    cursor[t.detailLen] = 0;
    cursor += t.detailLen + 1;
    info->detail1Len = t.detailLen;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The slots.

XQStatus connectS3(XQUFS* o) {
  // A later connect finds the extension in s->s3 and goes straight to opening a connection with
  // the options that createS3 stored.
  XQUFSContext* ctx = ufs::contextOf(o);
  XQUFSS3Context* s = s3Of(o);
  if (!ctx || !s) return XQS_UNAVAILABLE;
  XQJnl* jnl = ufs::journalOf(o);
  if (!s->s3) {
    s->s3 = reinterpret_cast<XQS3Ext*>(loadExtension(U"xqs3", 4, jnl));
    if (!s->s3) {
      if (jnl) xqlMessageToJnl(jnl, XQ_SEV_ERROR, wide(U"XQUFSConnectS3: Could not load XQS3 extension"), 0);
      return XQS_UNAVAILABLE;
    }
  }
  const XQUFSS3Options* opt = s->options;
  XQStatus st = 0;
  s->connection = s->s3->connect(s->s3, ctx->pool, opt->flag == 1 ? 1 : 0, 0, opt->number, opt->conn1, opt->conn2,
                                 opt->conn3, &st);
  // A connect that gives no connection is a failed one, whatever it says.
  if (!s->connection && st == 0) return XQUFS_CONNECT_FAILED;
  return st;
}

// The path length is ignored, so the path must be terminated. When an item fails midway, the error
// is returned with the entries made so far still in the listing, and releaseDirectoryListing frees
// them.
XQStatus listDirectoryS3(XQUFS* o, const char* path, uint64_t, XQUFSDirectoryListing* listing) {
  XQUFSS3Context* s = connectedS3(o);
  if (!s) return XQUFS_NOT_CONNECTED;
  if (!path || !listing) return XQS_INVALID;
  XQUFSContext* ctx = ufs::contextOf(o);
  XQS3Connection* c = s->connection;
  uint8_t isDir = 0;
  XQStatus st = c->isDirectory(c, s->bucket, path, &isDir);
  if (st != 0) return st;
  if (!isDir) return XQUFS_NOT_A_DIRECTORY;
  XQS3Listing* l = nullptr;
  st = c->list(c, s->bucket, path, &l);
  if (st != 0) return st;
  if (!l) return XQUFS_LIST_FAILED;
  if (l->count <= 0) {
    l->destroy(l);
    return XQUFS_DIRECTORY_EMPTY;
  }
  auto** entries = static_cast<XQUFSObjectInfo**>(
      ufs::poolAlloc(ctx->pool, sizeof(XQUFSObjectInfo*) * static_cast<uint64_t>(l->count)));
  if (!entries) {
    l->destroy(l);
    return XQS_NOMEM;
  }
  listing->entries = entries;
  // The count is raised after an entry is complete, so it covers just the slots that hold a filled
  // info, wherever the loop stops.
  listing->count = 0;
  for (int64_t i = 0; i < l->count; ++i) {
    const XQS3Item* item = l->items[i];
    if (!item) {
      st = XQUFS_LIST_FAILED;
      break;
    }
    auto* info = static_cast<XQUFSObjectInfo*>(ufs::poolAlloc(ctx->pool, sizeof(XQUFSObjectInfo)));
    if (!info) {
      st = XQS_NOMEM;
      break;
    }
    if (!fillFromItem(ctx->pool, info, *item, nullptr, 0, true)) {
      ufs::poolFree(ctx->pool, info);
      st = XQS_NOMEM;
      break;
    }
    entries[listing->count++] = info;
  }
  // Reached after success and after a break alike. The listing can go now because the infos hold
  // their own copies of its texts.
  l->destroy(l);
  return st;
}

// Reads up to *length bytes and returns the number got in *length. With XQUFS_CURRENT_POSITION it
// starts at ctx->readPos and moves it: at 100, a read that gets 20 bytes leaves 120. An explicit
// offset leaves readPos alone.
XQStatus readBytesS3(XQUFS* o, XQUFSObjectInfo* info, void* dest, int64_t* length, uint64_t offset) {
  XQUFSS3Context* s = connectedS3(o);
  if (!s) return XQUFS_NOT_CONNECTED;
  XQUFSContext* ctx = ufs::contextOf(o);
  if (!info) info = ctx->current;
  if (!info) return XQUFS_NOT_FOUND;
  if (!length || *length < 0 || !info->relName) return XQS_INVALID;
  const bool atCurrent = offset == XQUFS_CURRENT_POSITION;
  const uint64_t start = atCurrent ? ctx->readPos : offset;
  // Remembered so that a later call may pass no info. The info must stay alive until
  // releaseObjectInfo, which clears this pointer.
  ctx->current = info;
  char* key = terminatedCopy(ctx->pool, info->relName, info->relNameLen);
  if (!key) return XQS_NOMEM;
  // Starts at 0 so that a read which fails without setting it reports no bytes and leaves readPos
  // where it was.
  int64_t got = 0;
  const XQStatus st = s->connection->read(s->connection, s->bucket, key, dest, start, *length, &got);
  ufs::poolFree(ctx->pool, key);
  *length = got;
  if (atCurrent) ctx->readPos = start + static_cast<uint64_t>(got);
  return st;
}

XQStatus writeBytesS3(XQUFS*) { return XQS_UNSUPPORTED; }

// Asks first whether the path is a directory. If it is not, the key is listed and the first item
// must match it exactly.
XQStatus objectInfoS3(XQUFS* o, const char* path, uint64_t pathLen, XQUFSObjectInfo* info) {
  XQUFSS3Context* s = connectedS3(o);
  if (!s) return XQUFS_NOT_CONNECTED;
  if (!info || (!path && pathLen)) return XQS_INVALID;
  XQUFSContext* ctx = ufs::contextOf(o);
  XQS3Connection* c = s->connection;
  char* key = terminatedCopy(ctx->pool, path, pathLen);
  if (!key) return XQS_NOMEM;
  uint8_t isDir = 0;
  XQStatus st = c->isDirectory(c, s->bucket, key, &isDir);
  if (st == 0 && isDir) {
    // The path is stored twice, as name and as relName, each with a terminator: a 3-byte path
    // takes 2 * 4 = 8 bytes.
    char* cursor = ufs::infoTextBlock(ctx->pool, info, 2 * (pathLen + 1));
    if (!cursor) {
      st = XQS_NOMEM;
    } else {
      info->name = ufs::putText(cursor, path, pathLen);
      info->nameLen = pathLen;
      info->relName = ufs::putText(cursor, path, pathLen);
      info->relNameLen = pathLen;
      info->isDirectory = 1;
    }
  } else if (st == 0) {
    XQS3Listing* l = nullptr;
    st = c->list(c, s->bucket, key, &l);
    if (st == 0) {
      // The listing of a key begins with the key itself when it is there;
      // a first item of another name is another object.
      const XQS3Item* first = l && l->count > 0 ? l->items[0] : nullptr;
      // Leading slashes are left out of the comparison with the listed key: "/a/b" is compared as
      // "a/b", with a length of 3.
      const char* want = key;
      while (*want == '/') ++want;
      const uint64_t wantLen = std::strlen(want);
      // Lengths are compared before bytes, so "log" does not match a first item "log2", and memcmp
      // stays within the listed key's length.
      if (!first || !first->key || first->key->length != wantLen ||
          (wantLen && std::memcmp(first->key->text, want, wantLen) != 0)) {
        st = XQUFS_NOT_FOUND;
      } else if (!fillFromItem(ctx->pool, info, *first, path, pathLen, false)) {
        st = XQS_NOMEM;
      } else {
        info->isDirectory = 0;
      }
    }
    if (l) l->destroy(l);
  }
  ufs::poolFree(ctx->pool, key);
  return st;
}

XQStatus deleteObjectS3(XQUFS* o, XQUFSObjectInfo* info) {
  XQUFSS3Context* s = connectedS3(o);
  if (!s) return XQUFS_NOT_CONNECTED;
  if (!info) return XQS_INVALID;
  XQUFSContext* ctx = ufs::contextOf(o);
  // A listing entry has no name: its relative name is its key.
  const char* name = info->name && info->nameLen ? info->name : info->relName;
  const uint64_t nameLen = info->name && info->nameLen ? info->nameLen : info->relNameLen;
  if (!name || nameLen == 0) return XQS_INVALID;
  const bool slash = name[0] == '/';
  // The two extra bytes are for a leading slash and the terminator: "a/b" becomes "/a/b" and fills
  // all 5, while "/a/b" keeps its own slash and uses 5 of 6.
  auto* key = static_cast<char*>(ufs::poolAlloc(ctx->pool, nameLen + 2, false));
  if (!key) return XQS_NOMEM;
  char* p = key;
  if (!slash) *p++ = '/';
  std::memcpy(p, name, nameLen);
  p[nameLen] = 0;
  XQS3Connection* c = s->connection;
  uint8_t flag = 0;
  XQStatus st;
  // The flag that the listing or objectInfoS3 put into the info picks the call. A directory's
  // result object is destroyed unread; the status alone is returned.
  if (info->isDirectory) {
    XQS3Result* result = nullptr;
    st = c->deleteDirectory(c, s->bucket, key, 0, &flag, 1, &result);
    if (result) result->destroy(result);
  } else {
    st = c->deleteObject(c, s->bucket, key, 0, 0, &flag);
  }
  ufs::poolFree(ctx->pool, key);
  return st;
}

// The stream gets the state only once the file is open. The flags are ignored, so no asynchronous
// stream is made here and later writes go straight to the file.
XQStatus openWriteStreamS3(XQUFS* o, const char* path, uint64_t pathLen, XQUFSWriteStream* stream, uint32_t) {
  XQUFSS3Context* s = connectedS3(o);
  if (!s) return XQUFS_NOT_CONNECTED;
  if (!stream || (!path && pathLen)) return XQS_INVALID;
  XQUFSContext* ctx = ufs::contextOf(o);
  auto* state = static_cast<XQUFSS3Stream*>(ufs::poolAlloc(ctx->pool, sizeof(XQUFSS3Stream)));
  if (!state) return XQS_NOMEM;

  XQIoeS3OpenRecord rec{};
  std::memcpy(rec.engine, XQIOE_S3_ENGINE, sizeof rec.engine);
  rec.access = 2;
  rec.disposition = 1;
  rec.callerValue = stream->callerValue;
  rec.recordFormat = 1;
  rec.reserved0 = 0;
  rec.flags = XQIOE_S3_PUBLISH;
  rec.connection = s->connection;
  rec.bucket = s->bucket;

  XQHndlp h = Exported_XQHandle;
  auto* nls = h ? serviceData<XQNLS>(h, K_NLS) : nullptr;
  XQTranscoder* tp =
      nls ? slotFn<NlsTPCreateToXQCharFn>(nls, NLS_TP_CREATE_TO_XQCHAR)(nls, XQ_ENC_UTF8, 0, ctx->jnl) : nullptr;
  XQStatus st;
  XQChar* wpath = nullptr;
  if (!tp) {
    // Without a transcoder the path cannot be given to the file extension.
    st = XQS_UNSUPPORTED;
  } else if (pathLen == 0) {
    st = XQUFS_LIST_FAILED;
  } else if (!(wpath = static_cast<XQChar*>(ufs::poolAlloc(ctx->pool, 4 * pathLen)))) {
    st = XQS_NOMEM;
  } else {
    // The block has four bytes for each path byte, enough because a UTF-8 character takes at least
    // one byte and becomes one XQChar. outBytes counts bytes: a three-letter path gives 12, which
    // the division below turns into 3 characters.
    int64_t outBytes = 0;
    st = tp->transcode(tp, path, int64_t(pathLen), wpath, int64_t(4 * pathLen), &outBytes, nullptr);
    if (st == 0) {
      XQIoeParms extra{};
      state->file = s->ioe->openRead(s->ioe, wpath, outBytes / int64_t(sizeof(XQChar)),
                                     reinterpret_cast<const XQIoeOpenParms*>(&rec), nullptr, nullptr, kPurpose,
                                     &st, &extra);
      if (st == 0 && state->file) {
        stream->s3Stream = state;
      } else if (st == 0) {
        st = XQS_UNAVAILABLE;
      }
    }
  }
  // The one place where a failed open is undone: s3Stream equals state just when the steps above
  // worked. A file that came with an error status is closed here too.
  if (stream->s3Stream != state) {
    if (state->file) state->file->close(state->file);
    ufs::poolFree(ctx->pool, state);
  }
  ufs::poolFree(ctx->pool, wpath);
  destroyObject(tp);
  return st;
}

XQStatus writeBytesToStreamS3(XQUFS* o, XQUFSWriteStream* stream, const void* bytes, int64_t length) {
  if (!connectedS3(o)) return XQUFS_NOT_CONNECTED;
  auto* state = stream ? static_cast<XQUFSS3Stream*>(stream->s3Stream) : nullptr;
  if (!state || !state->file) return XQS_INVALID;
  XQIoeParms extra{};
  return state->file->write(state->file, static_cast<const char*>(bytes), length, nullptr, nullptr, &extra);
}

// Closing a stream that is not open returns 0, where the GCS driver returns an error. The state is
// freed even when the file's close fails, so that failure is reported once and a second close
// returns 0.
XQStatus closeWriteStreamS3(XQUFS* o, XQUFSWriteStream* stream) {
  if (!connectedS3(o)) return XQUFS_NOT_CONNECTED;
  auto* state = stream ? static_cast<XQUFSS3Stream*>(stream->s3Stream) : nullptr;
  if (!state) return 0;
  const XQStatus st = state->file ? state->file->close(state->file) : 0;
  ufs::poolFree(ufs::contextOf(o)->pool, state);
  stream->s3Stream = nullptr;
  return st;
}

// Also serves a context that createS3 left half made, which is why options may be null. The text
// records are freed, but not the bytes they point to, which this driver did not allocate.
void freeS3Context(XQPool* pool, XQUFSS3Context* s) {
  if (!s) return;
  if (XQUFSS3Options* opt = s->options) {
    ufs::poolFree(pool, opt->conn1);
    ufs::poolFree(pool, opt->conn2);
    ufs::poolFree(pool, opt->conn3);
    ufs::poolFree(pool, opt);
  }
  ufs::poolFree(pool, s->bucket);
  ufs::poolFree(pool, s->further);
  destroyObject(s->s3);
  destroyObject(s->ioe);
  ufs::poolFree(pool, s);
}

// The connection is left open: it lives as long as the context's pool.
XQStatus destroyS3(void* obj) {
  auto* o = static_cast<XQUFS*>(obj);
  if (!o) return 0;
  XQUFSContext* ctx = ufs::contextOf(o);
  if (ctx && o->priv->driver) {
    // Must come before destroyCommon, which frees both the module context that supplies the pool
    // and the holder that leads here.
    freeS3Context(ctx->pool, s3Of(o));
    *o->priv->driver = nullptr;
  }
  return ufs::destroyCommon(o);
}

}  // namespace

namespace ufs {

// The slots are set first because create destroys the object when this call fails: destroyS3 must
// be in place by then to free whatever was made. For that reason the failure returns below clean
// nothing up.
XQStatus createS3(XQUFS* o, const XQUFSParms* parms, XQUFSContext* ctx) {
  o->destroy = destroyS3;
  o->connect = connectS3;
  o->listDirectory = listDirectoryS3;
  o->readBytes = readBytesS3;
  o->writeBytes = writeBytesS3;
  o->deleteObject = deleteObjectS3;
  o->objectInfo = objectInfoS3;
  o->openWriteStream = openWriteStreamS3;
  o->writeBytesToStream = writeBytesToStreamS3;
  o->closeWriteStream = closeWriteStreamS3;
  o->dupParms = nullptr;
  const auto* p = static_cast<const XQUFSS3Parms*>(parms->driverParms);
  if (!p) return XQS_INVALID;
  XQPool* pool = ctx->pool;
  auto* s = static_cast<XQUFSS3Context*>(poolAlloc(pool, sizeof(XQUFSS3Context)));
  if (!s) return XQS_NOMEM;
  *o->priv->driver = s;
  // The driver context is in the holder by now, so destroyS3 finds it if this or a later step
  // fails. The S3 extension waits for the first connect.
  s->ioe = reinterpret_cast<XQIoeExt*>(loadExtension(U"xqioe", 5, nullptr));
  if (!s->ioe) return XQS_NOMEM;
  s->bucket = newText(pool, p->bucket, p->bucketLen);
  s->further = newText(pool, p->further, p->furtherLen);
  s->options = static_cast<XQUFSS3Options*>(poolAlloc(pool, sizeof(XQUFSS3Options)));
  if (!s->bucket || !s->further || !s->options) return XQS_NOMEM;
  XQUFSS3Options* opt = s->options;
  opt->conn1 = newText(pool, p->conn1, p->conn1Len);
  opt->conn2 = newText(pool, p->conn2, p->conn2Len);
  opt->conn3 = newText(pool, p->conn3, p->conn3Len);
  if (!opt->conn1 || !opt->conn2 || !opt->conn3) return XQS_NOMEM;
  opt->number = p->number;
  opt->flag = p->flag;
  return 0;
}

}  // namespace ufs
