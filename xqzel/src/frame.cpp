// The client object frame and the error object.
#include "frame.h"

#include <cstring>

#include "plov_host.h"
#include "xq/ext.h"
#include "xq/log.h"
#include "xq/nls.h"
#include "xq/nlsnum.h"
#include "xq/status.h"
#include "zelz.h"
#include "zelz_kernel.h"

using namespace xq;

namespace zel {

// Builds and takes down the header that client objects start with: a journal, an IO device, a
// locale and the pool that holds the object itself. begin fills a Frame with the first three on a
// morphed thread, finish creates the pool and moves the parts into a zero-filled header, and
// destroy releases them with the pool last. The error object is made with these same steps.
const Kind kErrorKind = {"error", "ZELError", U"ZELError", "ZELError IO", "ZELError pool"};

namespace {

constexpr size_t LOCALE_NAME_CHARS = 8;

XQLocale* sharedDefault(XQHndlp h) {
  XQNLS* nls = nlsObject(h);
  if (!nls) return nullptr;
  auto fn = reinterpret_cast<NlsNumberServicesFn>(words(nls)[NLS_NUMBER_SERVICES]);
  return fn ? reinterpret_cast<XQLocale*>(fn(nls)) : nullptr;
}

}  // namespace

Morph::Morph(XQHndlp h) : h_(h) {
  ok_ = h && service<ThreadMorphFn>(h, K_THREAD_MORPH)(h, &ctx_, 0, "plov thread") == 0;
}

bool Morph::okOrRaise() const {
  if (!ok_) plov_error(MORPH_FAILED, -1, PLOV_RUNTIME_ERROR);
  return ok_;
}

Morph::~Morph() {
  if (ok_) service<ThreadUnmorphFn>(h_, K_THREAD_UNMORPH)(h_, &ctx_);
}

XQLocale* chooseLocale(XQHndlp h, const char* options, bool* owned) {
  *owned = false;
  const char* value = nullptr;
  size_t len = 0;
  XQNLS* nls = nlsObject(h);
  if (nls && optionValue(options, "locale", &value, &len) && len > 0) {
    XQChar name[LOCALE_NAME_CHARS];
    int64_t bytes = 0;
    if (XQTranscoder* tp = zelz::fromUtf8()) {
      const XQStatus rc = tp->transcode(tp, value, static_cast<int64_t>(len), name, sizeof name, &bytes, nullptr);
      // A name that does not fit still counts: the buffer takes 8 characters, so a longer locale
      // option is looked up by its leading part. A failed transcoding or lookup falls through to
      // the shared default.
      if (rc == 0 || rc == XQS_UTF8_TARGET_SMALL || rc == XQS_UTF8_REPLACED) {
        auto byName = reinterpret_cast<NlsLocaleByNameFn>(words(nls)[NLS_LOCALE_BY_NAME]);
        if (XQLocale* l = byName ? byName(nls, name, bytes / 4, h) : nullptr) {
          *owned = true;
          return l;
        }
      }
    }
  }
  return sharedDefault(h);
}

XQLocale* formatLocale(const ZELHeader* hdr) {
  return hdr->locale == sharedDefault(Exported_XQHandle) ? nullptr : hdr->locale;
}

// Ownership is told by comparing with the shared default, which must not be destroyed here. Any
// other locale is taken as the holder's own.
void releaseLocale(XQHndlp h, XQLocale* locale) {
  if (locale && locale != sharedDefault(h)) destroyObject(locale);
}

void releaseParts(Frame& frame) {
  releaseLocale(frame.h, frame.locale);
  destroyObject(frame.jnl);
  if (frame.io) slotFn<DestroyFn>(frame.io, IO_DESTROY)(frame.io);
  frame.locale = nullptr;
  frame.jnl = nullptr;
  frame.io = nullptr;
}

// The caller holds morph so that the thread stays morphed through finish as well. The device and
// the locale come before the journal because its attributes point to both.
bool begin(const Kind& kind, const char* options, Frame& frame, Morph& morph) {
  frame.h = Exported_XQHandle;
  if (!morph.okOrRaise()) return false;
  frame.io = xqio_to_plovout(frame.h, kind.ioName);
  if (!frame.io) {
    plov_error(NO_IO_DEVICE, -1, PLOV_RUNTIME_ERROR);
    return false;
  }
  bool owned = false;
  frame.locale = chooseLocale(frame.h, options, &owned);
  void* attr[JNL_ATTR_WORDS] = {};
  attr[JNL_ATTR_IO] = frame.io;
  attr[JNL_ATTR_LOCALE] = frame.locale;
  frame.jnl = service<JnlCreateFn>(frame.h, K_JNL_CREATE)(frame.h, attr, nullptr, kind.name);
  if (!frame.jnl) {
    releaseParts(frame);
    plov_error(NO_JOURNAL, -1, PLOV_RUNTIME_ERROR);
    return false;
  }
  return true;
}

// size is that of the whole client object, whose first member has to be the ZELHeader returned
// here. A failure releases the frame's parts, so the caller has nothing left to free.
ZELHeader* finish(const Kind& kind, const char* options, size_t size, Frame& frame, ZELHeader* report) {
  auto fail = [&](XQStatus status, const char32_t* insert) -> ZELHeader* {
    // The message has to go out before releaseParts, since without a report it is written to the
    // very journal that is about to be destroyed.
    if (report)
      setLastError(report, status, wide(insert));
    else
      xqlStatusToJnl(frame.jnl, XQ_SEV_ERROR, status, wide(insert));
    releaseParts(frame);
    return nullptr;
  };
  XQPool* pool = service<PoolCreateFn>(frame.h, K_POOL_CREATE)(frame.h, &poolParms, frame.jnl, kind.poolName);
  if (!pool) return fail(ZEL_POOL_CREATE, kind.wideName);
  auto* hdr = static_cast<ZELHeader*>(zelz::poolAlloc(pool, size, POOL_ZERO_FILL));
  if (!hdr) {
    destroyObject(pool);
    return fail(ZEL_NOMEM, kind.wideName);
  }
  if (options && options[0]) {
    size_t len = std::strlen(options);
    while (len > 0 && options[len - 1] == ' ') --len;
    char* copy = static_cast<char*>(zelz::poolAlloc(pool, len + 1));
    if (!copy) {
      destroyObject(pool);
      return fail(ZEL_NOMEM, U"soptions");
    }
    std::memcpy(copy, options, len);
    copy[len] = '\0';
    hdr->options = copy;
  }
  hdr->typeName = kind.typeName;
  hdr->pool = pool;
  hdr->jnl = frame.jnl;
  hdr->io = frame.io;
  hdr->locale = frame.locale;
  // The header owns the parts from here on, and the emptied frame keeps a later releaseParts from
  // freeing them twice.
  frame = Frame{};
  return hdr;
}

void destroy(ZELHeader* hdr) {
  if (!hdr) return;
  XQHndlp h = Exported_XQHandle;
  Morph morph(h);
  if (!morph.okOrRaise()) return;
  releaseLocale(h, hdr->locale);
  destroyObject(hdr->jnl);
  if (hdr->io) slotFn<DestroyFn>(hdr->io, IO_DESTROY)(hdr->io);
  // hdr lies inside this pool, so the pointer is saved before the header is zeroed, and the pool
  // goes last.
  XQPool* pool = hdr->pool;
  std::memset(static_cast<void*>(hdr), 0, sizeof *hdr);
  destroyObject(pool);
}

// Destroys nothing but the pool: the journal, device and locale in the header are only forgotten.
// size covers the whole object, so fields after the header are zeroed too.
void destroyPoolOwner(ZELHeader* hdr, size_t size) {
  if (!hdr) return;
  Morph morph(Exported_XQHandle);
  if (!morph.okOrRaise()) return;
  XQPool* pool = hdr->pool;
  std::memset(static_cast<void*>(hdr), 0, size);
  destroyObject(pool);
}

void reportLost(ZELHeader* hdr) {
  Morph morph(Exported_XQHandle);
  setLastError(hdr, ZEL_LOST_OBJECT);
}

void setLastErrorV(ZELHeader* hdr, XQStatus status, va_list ap) {
  int64_t n = 0;
  // One byte is held back so that the terminator fits even when the text fills the buffer.
  zelzStatusToBufV(hdr->jnl, status, hdr->lastError, ZEL_LAST_ERROR_SIZE - 1, &n, ap);
  hdr->lastError[n] = '\0';
}

void setLastError(ZELHeader* hdr, XQStatus status, ...) {
  va_list ap;
  va_start(ap, status);
  setLastErrorV(hdr, status, ap);
  va_end(ap);
}

const char* typeName(const ZELHeader* hdr) { return hdr && hdr->typeName && hdr->typeName[0] ? hdr->typeName : "none"; }
const char* options(const ZELHeader* hdr) { return hdr && hdr->options ? hdr->options : ""; }
const char* lastError(const ZELHeader* hdr) { return hdr ? hdr->lastError : "Object has already been destroyed"; }

// Besides testing the pointer, this empties the last-error text of a live object, so read the
// message before calling it.
int isNull(ZELHeader* hdr) {
  if (!hdr) return 1;
  hdr->lastError[0] = '\0';
  return 0;
}

void reportToJournal(ZELError* error) {
  const char* text = error->hdr.lastError;
  if (!text[0]) return;
  XQChar* wideText = nullptr;
  int64_t n = 0;
  if (zelzCvtToXQChar(error->hdr.pool, text, static_cast<int64_t>(std::strlen(text)), &wideText, &n) != 0) return;
  Morph morph(Exported_XQHandle);
  // The text is passed as an insert, not as the format, so a percent sign in it is not taken for a
  // directive.
  xqlMessageToJnl(error->hdr.jnl, XQ_SEV_ERROR, wide(U"%Us"), 0, wideText);
}

}  // namespace zel

using namespace zel;

extern "C" {

// InitializeXQ runs before begin, which takes its handle from Exported_XQHandle. finish gets no
// report here, so its failures go to the journal.
ZELError* zelErrorCreate(const char* options) {
  XQHndlp h = InitializeXQ(nullptr);
  if (!h) {
    plov_error(NO_HANDLE, -1, PLOV_RUNTIME_ERROR);
    return nullptr;
  }
  Morph morph(h);
  Frame frame;
  if (!begin(kErrorKind, options, frame, morph)) return nullptr;
  return reinterpret_cast<ZELError*>(finish(kErrorKind, options, sizeof(ZELError), frame, nullptr));
}

void zelErrorDestroy(ZELError* error) { destroy(error ? &error->hdr : nullptr); }
int zelErrorIsNULL(ZELError* error) { return isNull(error ? &error->hdr : nullptr); }
const char* zelErrorGetTypeName(ZELError* error) { return typeName(error ? &error->hdr : nullptr); }
const char* zelErrorGetSOptions(ZELError* error) { return options(error ? &error->hdr : nullptr); }
const char* zelErrorGetLastErrorMessage(ZELError* error) { return lastError(error ? &error->hdr : nullptr); }

// Frees one returned string early. Strings from a formatter's pool go away with that pool, so call
// this before the formatter is destroyed.
void zelStringDestroy(char* text) {
  if (!text) return;
  XQHndlp h = Exported_XQHandle;
  Morph morph(h);
  if (!morph.okOrRaise()) return;
  service<FreeFn>(h, K_FREE)(h, text);
}

const char* XQVersion(void) { return XQZEL_BUILD_ID; }

}  // extern "C"
