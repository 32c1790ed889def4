// The ADLS driver: signs in by the credential method the parameters choose,
// makes the Azure extension's storage handle, and maps listings, reads,
// write streams, deletion and object information onto the handle.
#include "adls_driver.h"

#include <cstring>

#include "adls.h"
#include "adls_signin.h"
#include "xq/chars.h"
#include "xq/log.h"
#include "xq/nls.h"
#include "xq/nlsnum.h"
#include "xq/services.h"
#include "xq/status.h"
#include "xq/transcoder.h"
#include "xq/utf8field.h"
#include "xq/utf8num.h"
#include "xqazure.h"
#include "xqefmt.h"

using namespace xq;

namespace {

// connectADLS hands this status to its caller unchanged, while a failed sign-in comes back as
// XQUFS_CONNECT_FAILED, so the two can be told apart.
constexpr XQStatus kPending = 0x97BFF811;
// Used for write streams when the timeout parameter is zero or negative; the other handle calls go
// through timeoutOf, which passes 0 instead.
constexpr int32_t kDefaultStreamTimeout = 300;
constexpr int64_t kBlockSize = 1048576;
constexpr char kDefaultPermissions[] = "rwxrwxrwx";
constexpr uint64_t kTimeTextMax = 128;  // bytes of XQChar output for a last-modified text

// The length counts characters without the terminator. The cast needs XQChar to be as wide as
// char32_t. Null comes back when there is no kernel handle or the load fails.
XQ_EXT_S* loadExtension(const char32_t* name, int64_t len, XQJnl* jnl) {
  XQHndlp h = Exported_XQHandle;
  return h ? service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(name), len, jnl)
           : nullptr;
}

// The context sits behind a slot that priv->driver points to. The slot is filled by createADLS and
// nulled by destroyADLS, so a null here also covers an object that is half built or already torn
// down.
XQUFSADLSContext* adlsOf(const XQUFS* o) {
  return o && o->priv && o->priv->driver ? static_cast<XQUFSADLSContext*>(*o->priv->driver) : nullptr;
}
XQAzureExt* azureOf(XQUFSADLSContext* a) { return reinterpret_cast<XQAzureExt*>(a->azure); }
XQAzureHandle* handleOf(XQUFSADLSContext* a) { return static_cast<XQAzureHandle*>(a->storageHandle); }

// Connected: the Azure extension is loaded and a storage handle made.
XQUFSADLSContext* connectedADLS(const XQUFS* o) {
  // After createADLS the extension and parameters are present but storageHandle is not, so this
  // gives null until connectADLS has succeeded once. Callers turn the null into
  // XQUFS_NOT_CONNECTED.
  XQUFSADLSContext* a = adlsOf(o);
  return a && a->azure && a->storageHandle && a->parms && ufs::contextOf(o) ? a : nullptr;
}

int64_t timeoutOf(const XQUFSADLSContext* a) { return a->parms->timeout < 0 ? 0 : a->parms->timeout; }

// The path as the handle wants it: a zero-filled copy one byte longer.
char* pathCopy(XQPool* pool, const char* path, uint64_t len) {
  // A null path of length 0 is accepted and yields an empty string; a null path with a length is
  // refused, which the callers report as XQS_NOMEM. The caller frees the copy.
  if (!path && len) return nullptr;
  auto* copy = static_cast<char*>(ufs::poolAlloc(pool, len + 1));
  // Only len bytes are copied, so the terminating zero is the one poolAlloc's zero filling left in
  // the extra byte.
  if (copy && len) std::memcpy(copy, path, len);
  return copy;
}

XQNumberServices* numberServices() {
  XQHndlp h = Exported_XQHandle;
  XQNLS* nls = h ? serviceData<XQNLS>(h, K_NLS) : nullptr;
  // The NLS object is read as an array of words, one of which holds the function that returns the
  // number services.
  auto fn = nls ? reinterpret_cast<NlsNumberServicesFn>(words(nls)[NLS_NUMBER_SERVICES]) : nullptr;
  return fn ? reinterpret_cast<XQNumberServices*>(fn(nls)) : nullptr;
}

// The format extension, its services and the informat "ANYDTDTM", released
// together. The extension record and the services object each come in two
// shapes: with the "XQFM" eye-catcher they are called through their tables.
struct DateReader {
  // Each member comes from the one before: the extension gives the services, and the services give
  // the informat. The number services and the transcoder are borrowed and not released here.
  XQ_EXT_S* ext = nullptr;
  XQFmtServices* services = nullptr;
  XQInformat* informat = nullptr;
  XQNumberServices* numbers = nullptr;
  XQTranscoder* toXQChar = nullptr;  // the kernel's

  // The shape is tested for the extension and the services separately, since one does not settle
  // the other. ops() may be used only after this test has held for services.
  static bool tableShaped(const void* p) { return xqefmtIsTableRecord(p); }
  const XQFmtServicesOps* ops() const { return reinterpret_cast<XQFmtTableServices*>(services)->ops; }

  // On failure the members obtained so far stay set and the destructor releases them, so a caller
  // simply returns. Every failure is reported as XQS_NOMEM.
  XQStatus open() {
    numbers = numberServices();
    toXQChar = static_cast<XQTranscoder*>(xqzGetTpFromUTF8(Exported_XQHandle));
    ext = loadExtension(U"xqefmt", 6, nullptr);
    if (!ext || !numbers || !toXQChar) return XQS_NOMEM;
    // A table-shaped extension may have a null table; get is then null and the open fails below
    // instead of calling through it.
    XQGetServicesFn get = tableShaped(ext)
                              ? (reinterpret_cast<XQEfmtTableExt*>(ext)->ops
                                     ? reinterpret_cast<XQEfmtTableExt*>(ext)->ops->getServices
                                     : nullptr)
                              : reinterpret_cast<XQEfmtExt*>(ext)->getServices;
    services = get ? get(ext) : nullptr;
    if (!services) return XQS_NOMEM;
    static const char32_t kName[] = U"ANYDTDTM";
    const auto* name = reinterpret_cast<const XQChar*>(kName);
    XQStatus st;
    if (tableShaped(services)) {
      // The locale is set before the informat is asked for; if that fails, informat stays null and
      // the open fails. The 8 is the length of ANYDTDTM in characters.
      st = ops()->setLocale(services, numbers);
      if (st == 0) informat = ops()->getInformat(services, name, 8, numbers, 2, 0);
    } else {
      st = services->setLocale(services, numbers);
      if (st == 0) informat = services->getInformat(services, name, 8, numbers, 2, 0);
    }
    return st == 0 && informat ? 0 : XQS_NOMEM;
  }
  ~DateReader() {
    // Released in the reverse of the order of open: the informat while its services still exist,
    // and the services while their extension is still loaded.
    destroyObject(informat);
    if (services) {
      if (tableShaped(services))
        ops()->release(services);
      else
        destroyObject(services);
    }
    if (ext) {
      if (tableShaped(ext)) {
        auto* rec = reinterpret_cast<XQEfmtTableExt*>(ext);
        if (rec->destroy) rec->destroy(rec);
      } else {
        destroyObject(ext);
      }
    }
  }

  // The modified time of a last-modified text: 0 for a text of 10 bytes or
  // fewer or one that does not convert; false when the date and time it
  // holds (the text without its first 5 and last 4 characters) do not read
  // as a time after the start of the kernel's dates.
  bool modified(const char* text, double* out) const {
    *out = 0;
    // For "Wed, 21 Oct 2015 07:28:00 GMT" the length is 29; skipping 5 characters and dropping 4
    // leaves the 20 characters "21 Oct 2015 07:28:00" for the informat.
    const uint64_t len = text ? std::strlen(text) : 0;
    // A missing or short text is no error: the entry is kept with a modified time of 0. A false
    // return is harsher, as fillFromEntry then fails and a listing fails with it.
    if (len <= 10) return true;
    XQChar wide[kTimeTextMax / sizeof(XQChar)];
    int64_t outBytes = 0;
    if (toXQChar->transcode(toXQChar, text, int64_t(len), wide, int64_t(kTimeTextMax), &outBytes, nullptr) != 0)
      return true;
    const int64_t chars = outBytes / int64_t(sizeof(XQChar));
    // The first length test counted UTF-8 bytes, and multibyte text has fewer characters than
    // bytes. This second test keeps chars - 9 at 1 or more.
    if (chars <= 9) return false;
    double value = 0;
    // One informat serves every entry of a listing, and here it is pointed at this call's local
    // buffer and value. Both pointers are cleared after the run so that none outlives the call.
    informat->text = wide + 5;
    informat->length = chars - 9;
    informat->value = &value;
    informat->run(informat);
    informat->text = nullptr;
    informat->value = nullptr;
    // value starts at 0, so a run that stores nothing is rejected here. The negated comparison
    // also rejects a NaN, which a test for value <= 0 would let through.
    if (!(value > 0)) return false;
    *out = value;
    return true;
  }
};

uint64_t textLen(const char* s) { return s ? std::strlen(s) : 0; }

// Fills the info from an entry: the name as the relative name, the size,
// the permissions, the modified time, the directory flag and the detail
// texts (the third text only, or all three in reverse order). Every text
// goes into one block of the pool, zero-terminated.
XQStatus fillFromEntry(XQPool* pool, const DateReader& dates, const XQAzureEntry& e, XQUFSObjectInfo* info,
                       bool allDetails) {
  // The time is read before anything is allocated, so a bad date leaves the info untouched.
  double modified = 0;
  if (!dates.modified(e.lastModified, &modified)) return XQUFS_LIST_FAILED;
  const char* perm = e.permissions ? e.permissions : kDefaultPermissions;
  const char* details[3] = {e.etag, allDetails ? e.group : nullptr, allDetails ? e.owner : nullptr};
  // Each text takes its length plus a terminator, and an absent detail still counts one byte. A
  // 3-byte name, the default permissions of 9 and a 4-byte etag alone need 4 + 10 + 5 + 1 + 1 = 21
  // bytes.
  uint64_t bytes = textLen(e.name) + 1 + textLen(perm) + 1;
  for (const char* d : details) bytes += textLen(d) + 1;
  char* cursor = ufs::infoTextBlock(pool, info, bytes);
  if (!cursor) return XQS_NOMEM;
  info->relNameLen = textLen(e.name);
  info->relName = ufs::putText(cursor, e.name, info->relNameLen);
  info->permissions = ufs::putText(cursor, perm, textLen(perm));
  intmax_t size = 0;
  const char* cl = e.contentLength ? e.contentLength : "";
  // A missing or unreadable content length gives size 0 rather than failing the entry.
  if (xqzsu8ToIntmax(dates.numbers, cl, int64_t(std::strlen(cl)), 0, &size, nullptr) != 0) size = 0;
  info->size = static_cast<int64_t>(size);
  info->modified = modified;
  info->isDirectory = e.isDirectory;
  char** detailText[3] = {&info->detail1, &info->detail2, &info->detail3};
  uint64_t* detailLen[3] = {&info->detail1Len, &info->detail2Len, &info->detail3Len};
  for (int i = 0; i < 3; ++i) {
    // For an absent detail this loop leaves the info's pointer and length alone and the cursor
    // where it is.
    if (!details[i]) continue;
    const uint64_t n = textLen(details[i]);
    *detailText[i] = cursor;
    xqzsu8Copy(details[i], int64_t(n), cursor, int64_t(n));
    cursor[n] = 0;
    cursor += n + 1;
    *detailLen[i] = n;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The slots.

XQStatus connectADLS(XQUFS* o) {
  XQUFSContext* ctx = ufs::contextOf(o);
  XQUFSADLSContext* a = adlsOf(o);
  if (!ctx || !a || !a->parms) return XQS_UNAVAILABLE;
  XQJnl* jnl = ufs::journalOf(o);
  // createADLS normally loads the extension already; this loads it only if it is still absent, and
  // a later connect reuses it.
  if (!a->azure) {
    a->azure = loadExtension(U"xqazure", 7, ctx->jnl);
    if (!a->azure) {
      if (jnl) xqlMessageToJnl(jnl, XQ_SEV_ERROR, wide(U"XQUFSConnectADLS(Init): Could not load XQAZURE extension"), 0);
      return XQS_UNAVAILABLE;
    }
  }
  const XQUFSADLSParms* p = a->parms;
  // Zero-initialised so that accessToken stays null for the methods that do not set it. The
  // connection values are borrowed pointers into the parameters.
  adlsParms ap{};
  ap.connValue1 = p->connValue1;
  ap.connValue2 = p->connValue2;
  ap.connValue3 = p->connValue3;
  ap.journal = ctx->jnl;
  // Unlike jnl, which is tested before each use, the context's own journal is required, because it
  // goes to the handle through ap.
  if (!ctx->jnl) return XQUFS_CONNECT_FAILED;
  // Self sign-in is the one method that can do without a tenant.
  if (!p->tenantId && p->method != XQUFS_ADLS_SELF_SIGN_IN) return XQUFS_CONNECT_FAILED;

  XQAzureExt* azure = azureOf(a);
  XQAzureHandle* handle = nullptr;
  XQStatus st = 0;
  switch (p->method) {
    case XQUFS_ADLS_CLIENT_CREDENTIALS: {
      auto* token = static_cast<ADLSTokenRecord*>(ufs::poolAlloc(ctx->pool, sizeof(ADLSTokenRecord)));
      if (!token) {
        st = XQS_NOMEM;
        break;
      }
      st = azureGetAccessTokenRBAC(a, ctx, &token);
      if (st == 0) {
        ap.accessToken = token->accessToken;
        handle = azure->createHandle(azure, &ap);
      }
      // The token goes once the handle has it.
      if (token->accessToken) {
        // This also runs when the sign-in failed. It has to follow createHandle, because
        // ap.accessToken points at this same text, and the text is overwritten before its block
        // returns to the pool.
        std::memset(token->accessToken, 0, std::strlen(token->accessToken));
        ufs::poolFree(ctx->pool, token->accessToken);
      }
      ufs::poolFree(ctx->pool, token);
      break;
    }
    case XQUFS_ADLS_SELF_SIGN_IN:
      handle = azure->createHandle(azure, &ap);
      break;
    case XQUFS_ADLS_DEVICE_CODE: {
      XQJnl* signInJnl = a->deviceCodeJournal;
      XQJnl* fake = nullptr;
      // The caller's journal is used if createADLS was given one. Otherwise a temporary journal
      // serves this one sign-in and is destroyed after it; with a caller's journal, fake stays
      // null and nothing is destroyed.
      if (!signInJnl) {
        XQHndlp h = Exported_XQHandle;
        uint64_t attrs[8] = {};
        fake = h ? service<JnlCreateFn>(h, K_JNL_CREATE)(h, attrs, nullptr, "ADLS fake jnl") : nullptr;
        signInJnl = fake;
      }
      ap.journal = signInJnl;
      st = createADLS2HandleForDeviceCode(azure, ctx->pool, &ap, p->clientId, p->resource, p->scope, p->tenantId,
                                          p->cacheLocation, &handle);
      destroyObject(fake);
      break;
    }
    default:
      return XQUFS_CONNECT_FAILED;
  }
  // A success without a handle counts as a failure, so storageHandle is never set to null by a
  // connect that returns 0.
  if (st == 0 && !handle) st = XQS_NOMEM;
  // Returning here, or on the failure below, leaves a->storageHandle alone, so an object that was
  // connected before keeps its earlier handle. The old handle goes only once a new one exists.
  if (st == kPending) {
    if (jnl) xqlStatusToJnl(jnl, XQ_SEV_ERROR, st);
    return st;
  }
  if (st != 0) {
    destroyObject(handle);
    return XQUFS_CONNECT_FAILED;
  }
  // A connect of a connected object replaces its handle.
  destroyObject(handleOf(a));
  a->storageHandle = handle;
  return 0;
}

// Collects the pages of the store into one growing array of infos from the pool. The caller's
// listing is written only on full success; an empty directory succeeds with a null array and a
// count of 0.
XQStatus listDirectoryADLS(XQUFS* o, const char* path, uint64_t pathLen, XQUFSDirectoryListing* listing) {
  XQUFSADLSContext* a = connectedADLS(o);
  if (!a) return XQUFS_NOT_CONNECTED;
  if (!listing) return XQS_INVALID;
  XQUFSContext* ctx = ufs::contextOf(o);
  XQPool* pool = ctx->pool;
  DateReader dates;
  if (dates.open() != 0) return XQS_NOMEM;
  char* p = pathCopy(pool, path, pathLen);
  if (!p) return XQS_NOMEM;
  XQAzureHandle* handle = handleOf(a);
  void* result = nullptr;
  XQUFSObjectInfo** entries = nullptr;
  int64_t total = 0;
  int emptyPages = 0;
  XQStatus st;
  for (;;) {
    // The same result variable goes into each call, and the object is destroyed once, after the
    // loop. XQAZURE_MORE_ENTRIES means that another call is needed, and 0 marks the last page,
    // whose entries are still taken.
    const XQStatus page = handle->list(handle, p, XQAZURE_LIST_CHILDREN, 0, timeoutOf(a), &result);
    if (page != 0 && page != XQAZURE_MORE_ENTRIES) {
      st = XQUFS_LIST_FAILED;
      break;
    }
    const auto* l = static_cast<const XQAzureListing*>(result);
    const int64_t n = l && l->entries ? l->count : 0;
    st = 0;
    if (n > 0) {
      // The limit applies to empty pages in an unbroken run, so a page with entries starts the
      // count again.
      emptyPages = 0;
      // The array grows to the exact new size: after a page of 100 entries, a page of 50 allocates
      // 150 pointers, copies the first 100 and frees the old array.
      auto** grown = static_cast<XQUFSObjectInfo**>(
          ufs::poolAlloc(pool, sizeof(XQUFSObjectInfo*) * static_cast<uint64_t>(total + n)));
      if (!grown) {
        st = XQS_NOMEM;
        break;
      }
      if (total) std::memcpy(grown, entries, sizeof(XQUFSObjectInfo*) * static_cast<uint64_t>(total));
      ufs::poolFree(pool, entries);
      entries = grown;
      for (int64_t i = 0; i < n && st == 0; ++i) {
        auto* info = static_cast<XQUFSObjectInfo*>(ufs::poolAlloc(pool, sizeof(XQUFSObjectInfo)));
        if (!info) {
          st = XQS_NOMEM;
          break;
        }
        // The info is counted before it is filled, so that if the filling fails the cleanup below
        // releases this one too.
        entries[total++] = info;
        st = fillFromEntry(pool, dates, l->entries[i], info, false);
      }
      if (st != 0) break;
    } else if (page == XQAZURE_MORE_ENTRIES && ++emptyPages > ufs::kAdlsEmptyPageLimit) {
      // A store that keeps answering empty pages would keep the caller here.
      st = XQUFS_LIST_FAILED;
      break;
    }
    if (page == 0) break;
  }
  destroyObject(result);
  ufs::poolFree(pool, p);
  if (st != 0) {
    // The entries made so far go with the array.
    XQUFSDirectoryListing partial{entries, total};
    o->releaseDirectoryListing(o, &partial);
    // Releasing the entries and freeing the array are separate steps. The array is freed through
    // partial, so the value used is the one the release left there.
    ufs::poolFree(pool, partial.entries);
    return st;
  }
  listing->entries = entries;
  listing->count = total;
  return 0;
}

// A null info means the current object, and whichever object is used becomes the current one.
// Without either, the result is XQUFS_NOT_FOUND.
XQStatus readBytesADLS(XQUFS* o, XQUFSObjectInfo* info, void* dest, int64_t* length, uint64_t offset) {
  XQUFSADLSContext* a = connectedADLS(o);
  if (!a) return XQUFS_NOT_CONNECTED;
  XQUFSContext* ctx = ufs::contextOf(o);
  if (!info) info = ctx->current;
  if (!info) return XQUFS_NOT_FOUND;
  if (!length || *length < 0) return XQS_INVALID;
  // XQUFS_CURRENT_POSITION is a marker, not an offset. With readPos at 100, a read at the marker
  // that yields 50 bytes moves it to 150; a read at an explicit offset neither uses nor moves
  // readPos.
  const bool atCurrent = offset == XQUFS_CURRENT_POSITION;
  const uint64_t start = atCurrent ? ctx->readPos : offset;
  ctx->current = info;
  char* p = pathCopy(ctx->pool, info->relName, info->relNameLen);
  if (!p) return XQS_NOMEM;
  XQAzureHandle* handle = handleOf(a);
  // length carries the wanted count in, and the count the handle leaves there is what advances
  // readPos.
  const XQStatus st = handle->read(handle, p, dest, length, start, timeoutOf(a));
  ufs::poolFree(ctx->pool, p);
  if (atCurrent) ctx->readPos = start + static_cast<uint64_t>(*length);
  return st;
}

// Objects are written through the stream slots instead: open, write to the stream, then close.
XQStatus writeBytesADLS(XQUFS*) { return XQS_UNSUPPORTED; }

// Makes a stream record that holds the extension's writer and hangs it on the caller's stream.
// Until that last step a failure frees the record here; afterwards closeWriteStreamADLS has to
// free it.
XQStatus openWriteStreamADLS(XQUFS* o, const char* path, uint64_t pathLen, XQUFSWriteStream* stream, uint32_t) {
  XQUFSADLSContext* a = connectedADLS(o);
  if (!a) return XQUFS_NOT_CONNECTED;
  if (!stream) return XQS_INVALID;
  XQPool* pool = ufs::contextOf(o)->pool;
  auto* s = static_cast<XQUFSADLSStream*>(ufs::poolAlloc(pool, sizeof(XQUFSADLSStream)));
  if (!s) return XQS_NOMEM;
  s->timeout = a->parms->timeout > 0 ? a->parms->timeout : kDefaultStreamTimeout;
  s->blockSize = kBlockSize;
  char* p = pathCopy(pool, path, pathLen);
  if (!p) {
    ufs::poolFree(pool, s);
    return XQS_NOMEM;
  }
  XQAzureHandle* handle = handleOf(a);
  XQStatus st = 0;
  // The upload options are not a separate object: they are read in place from the stream record,
  // starting at its zero field. The record must therefore be filled before this call, and its
  // layout from there on must match XQAzureUploadOptions.
  XQAzureWriter* w =
      handle->openWriteStream(handle, p, reinterpret_cast<const XQAzureUploadOptions*>(&s->zero), &st);
  ufs::poolFree(pool, p);
  if (!w) {
    ufs::poolFree(pool, s);
    // A null writer is a failure even when the handle reports status 0, which is then replaced so
    // that the caller does not take it for success.
    return st != 0 ? st : XQS_UNAVAILABLE;
  }
  s->writer = w;
  stream->adlsStream = s;
  return st;
}

XQStatus writeBytesToStreamADLS(XQUFS*, XQUFSWriteStream* stream, const void* bytes, int64_t length) {
  auto* s = stream ? static_cast<XQUFSADLSStream*>(stream->adlsStream) : nullptr;
  if (!s || !s->writer) return XQS_INVALID;
  auto* w = static_cast<XQAzureWriter*>(s->writer);
  // The writer takes the length by address, so it gets a local copy.
  int64_t n = length;
  return w->write(w, bytes, &n);
}

XQStatus closeWriteStreamADLS(XQUFS* o, XQUFSWriteStream* stream) {
  if (!connectedADLS(o)) return XQUFS_NOT_CONNECTED;
  auto* s = stream ? static_cast<XQUFSADLSStream*>(stream->adlsStream) : nullptr;
  // The slot is nulled at the end of a close, so closing the same stream again, or one that was
  // never opened, succeeds and does nothing while the object is connected.
  if (!s) return 0;
  // The file is stored by the close: its failure is the stream's.
  const XQStatus st = s->writer ? destroyObject(s->writer) : 0;
  ufs::poolFree(ufs::contextOf(o)->pool, s);
  stream->adlsStream = nullptr;
  return st;
}

XQStatus deleteObjectADLS(XQUFS* o, XQUFSObjectInfo* info) {
  XQUFSADLSContext* a = connectedADLS(o);
  if (!a) return XQUFS_NOT_CONNECTED;
  // Unlike readBytesADLS, a null info does not fall back on the current object, so a deletion must
  // name its target.
  if (!info) return XQS_INVALID;
  XQPool* pool = ufs::contextOf(o)->pool;
  char* p = pathCopy(pool, info->relName, info->relNameLen);
  if (!p) return XQS_NOMEM;
  XQAzureHandle* handle = handleOf(a);
  const XQStatus st = handle->remove(handle, p, 1, timeoutOf(a));
  ufs::poolFree(pool, p);
  return st;
}

// Looks the path up and accepts the answer only if it is a single entry with exactly the name
// asked for. The info then gets all three detail texts, where a listing fills only the first.
XQStatus objectInfoADLS(XQUFS* o, const char* path, uint64_t pathLen, XQUFSObjectInfo* info) {
  XQUFSADLSContext* a = connectedADLS(o);
  if (!a) return XQUFS_NOT_CONNECTED;
  if (!info) return XQS_INVALID;
  XQPool* pool = ufs::contextOf(o)->pool;
  DateReader dates;
  if (dates.open() != 0) return XQS_NOMEM;
  char* p = pathCopy(pool, path, pathLen);
  if (!p) return XQS_NOMEM;
  XQAzureHandle* handle = handleOf(a);
  void* result = nullptr;
  XQStatus st = handle->list(handle, p, XQAZURE_LIST_LOOKUP, 0, timeoutOf(a), &result);
  ufs::poolFree(pool, p);
  // Only this status is translated; other failures of the handle reach the caller as they are.
  if (st == XQAZURE_PATH_NOT_FOUND) {
    st = XQUFS_NOT_FOUND;
  } else if (st == 0) {
    const auto* l = static_cast<const XQAzureListing*>(result);
    const char* want = path;
    uint64_t wantLen = pathLen;
    // One leading slash is dropped for the comparison, so "/data/a.csv" matches an entry named
    // "data/a.csv", with a wantLen of 10 instead of 11.
    if (wantLen && want[0] == '/') {
      ++want;
      --wantLen;
    }
    const XQAzureEntry* e = l && l->count == 1 && l->entries ? &l->entries[0] : nullptr;
    if (!e || textLen(e->name) != wantLen || (wantLen && std::memcmp(e->name, want, wantLen) != 0)) {
      // Here the name is the caller's own path, not a copy from the pool, so it is valid only as
      // long as that path is.
      info->relName = const_cast<char*>(path);
      info->relNameLen = pathLen;
      st = XQUFS_PATH_AMBIGUOUS;
    } else {
      st = fillFromEntry(pool, dates, *e, info, true);
    }
  }
  // The entry points into the result, so the result must live until fillFromEntry has copied the
  // texts.
  destroyObject(result);
  return st;
}

// Accepts a context at any stage of createADLS. The handle is destroyed before the extension that
// made it. Of the parameters only the record is freed, since the texts it points to were not
// copied, and deviceCodeJournal stays the caller's.
void freeADLSContext(XQPool* pool, XQUFSADLSContext* a) {
  if (!a) return;
  ufs::poolFree(pool, a->parms);
  destroyObject(handleOf(a));
  destroyObject(a->azure);
  ufs::poolFree(pool, a);
}

XQStatus destroyADLS(void* obj) {
  auto* o = static_cast<XQUFS*>(obj);
  if (!o) return 0;
  XQUFSContext* ctx = ufs::contextOf(o);
  // The driver's part goes first, while the context and its pool still exist; destroyCommon then
  // finishes the object.
  if (ctx && o->priv->driver) {
    freeADLSContext(ctx->pool, adlsOf(o));
    *o->priv->driver = nullptr;
  }
  return ufs::destroyCommon(o);
}

// The credential method follows from which texts the caller gave.
uint32_t methodFor(const XQUFSADLSParms& p) {
  // Client credentials need both a secret and a client id, and self sign-in needs both absent.
  // Just one of them, such as a client id without a secret, leads to the device code.
  if (p.clientSecretLen && p.clientIdLen) return XQUFS_ADLS_CLIENT_CREDENTIALS;
  if (!p.clientSecretLen && !p.clientIdLen) return XQUFS_ADLS_SELF_SIGN_IN;
  return XQUFS_ADLS_DEVICE_CODE;
}

}  // namespace

namespace ufs {

XQStatus createADLS(XQUFS* o, const XQUFSParms* parms, XQUFSContext* ctx) {
  // The slots are set before the first step that can fail, so destroyADLS is in place even for an
  // object whose creation stops halfway.
  o->destroy = destroyADLS;
  o->connect = connectADLS;
  o->listDirectory = listDirectoryADLS;
  o->readBytes = readBytesADLS;
  o->writeBytes = writeBytesADLS;
  o->deleteObject = deleteObjectADLS;
  o->objectInfo = objectInfoADLS;
  o->openWriteStream = openWriteStreamADLS;
  o->writeBytesToStream = writeBytesToStreamADLS;
  o->closeWriteStream = closeWriteStreamADLS;
  o->dupParms = nullptr;
  const auto* src = static_cast<const XQUFSADLSParms*>(parms->driverParms);
  if (!src) return XQS_INVALID;
  // The context is stored in the driver slot as soon as it exists. The later failures just return
  // and leave what was made to destroyADLS.
  auto* a = static_cast<XQUFSADLSContext*>(poolAlloc(ctx->pool, sizeof(XQUFSADLSContext)));
  if (!a) return XQS_NOMEM;
  *o->priv->driver = a;
  a->azure = loadExtension(U"xqazure", 7, ctx->jnl);
  if (!a->azure) return XQS_UNAVAILABLE;
  a->parms = static_cast<XQUFSADLSParms*>(poolAlloc(ctx->pool, sizeof(XQUFSADLSParms)));
  if (!a->parms) return XQS_UNAVAILABLE;
  *a->parms = *src;
  // The copy above takes the record but not its texts, which must stay valid for later connects. A
  // method set by the caller is overwritten with the one the texts imply.
  a->parms->method = methodFor(*src);
  a->deviceCodeJournal = parms->jnl;
  return 0;
}

}  // namespace ufs
