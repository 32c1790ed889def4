// The CUDA back end's entry and extension record, its compiler objects and
// the CUDA.NVCC and CUDA.LIBCUDART settings they find or store.
#include <cstring>
#include <new>

#include "nvtools.h"
#include "xq/kernel.h"
#include "xq/nls.h"

using namespace xq;

namespace nvt {

namespace {

// Sets up the extension record and, through its chooseInstance entry, hands out CUDA compiler
// objects. The record and each compiler live in a pool of their own, while the compiler's texts
// and the record's lock come from new, so both destroy functions release those first and the pool
// last. A compiler is given out only when the nvcc and libcudart settings both exist or could be
// stored from the default paths. The transcoding helpers use the two converters that the entry
// function put in the record.
constexpr XQPoolParms kPoolParms{};
constexpr char32_t kDefaultNvcc[] = U"/usr/local/cuda/bin/nvcc";
constexpr char kDefaultCudart[] = "/usr/local/cuda/lib64/libcudart.so";

// Counts characters without the terminator; a byte size needs a further factor of sizeof(XQChar).
int64_t length(const char32_t* text) { return static_cast<int64_t>(std::char_traits<char32_t>::length(text)); }
const XQChar* xqText(const char32_t* text) { return reinterpret_cast<const XQChar*>(text); }

bool settingExists(XQHndlp h, const char32_t* name) {
  return service<NameValueExistsFn>(h, K_NAME_VALUE_EXISTS)(h, xqText(name), length(name)) != 0;
}

bool fileExists(xqimc_extension_private* rec, const char32_t* path) {
  XQIoeExt* io = ioe(rec);
  // pathExists reports success as 0, so the test turns a status into a yes or no.
  return io->pathExists(io, xqText(path), length(path), nullptr) == 0;
}

// Also cleans up after a half-finished set-up: the record starts zero-filled, so a text not yet
// made is null and its delete does nothing.
void freeTexts(xqimc_compiler_private& p) {
  delete p.externs;
  delete p.prologue;
  delete p.source;
  delete p.macros;
  p.externs = nullptr;
  p.prologue = p.source = p.macros = nullptr;
}

XQStatus destroyCompiler(xqimc_compiler* c) {
  auto* p = reinterpret_cast<xqimc_compiler_private*>(c);
  // p lies in the pool destroyed next, so its heap objects must go while their pointers can still
  // be read.
  freeTexts(*p);
  destroyObject(p->pool);
  return 0;
}

xqimc_compiler* cudaNvccInstance(xqimc_extension_private* rec, xqimcCompilerParms* parms) {
  XQHndlp h = Exported_XQHandle;
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &kPoolParms, parms ? parms->jnl : nullptr,
                                                        "xqimcCompiler pool");
  if (!pool) return nullptr;
  auto* p = static_cast<xqimc_compiler_private*>(alloc(pool, sizeof(xqimc_compiler_private)));
  if (!p) {
    destroyObject(pool);
    return nullptr;
  }
  p->parent = rec;
  p->pool = pool;
  p->options.slot[XQIMC_OPT_SLOT3] = 1;
  try {
    // A hook installed in the record takes over making the prologue and source; without one both
    // start empty. A bad_alloc from either way ends in the catch below.
    if (rec->initializeSource) {
      rec->initializeSource(p);
    } else {
      p->prologue = new xqimcText();
      p->source = new xqimcText();
    }
    p->macros = new xqimcText();
    p->externs = new xqimcExternMap();
  } catch (const std::bad_alloc&) {
    freeTexts(*p);
    destroyObject(pool);
    return nullptr;
  }
  p->ops.compile = compileCode;
  p->ops.destroy = destroyCompiler;

  bool haveNvcc = settingExists(h, kNvccSetting);
  bool haveCudart = settingExists(h, kCudartSetting);
  // An existing setting wins over the default path. A store that fails leaves haveNvcc false and
  // so counts as no installation.
  if (!haveNvcc && fileExists(rec, kDefaultNvcc)) {
    haveNvcc = service<NameValueSetFn>(h, K_NAME_VALUE_SET)(h, xqText(kNvccSetting), length(kNvccSetting), 1, NV_TEXT,
                                                           kDefaultNvcc, length(kDefaultNvcc) * sizeof(XQChar), 0,
                                                           0) == 0;
  }
  // The library is looked for only once nvcc is settled, so without nvcc no libcudart setting is
  // stored.
  if (haveNvcc && !haveCudart && fileExists(rec, U"/usr/local/cuda/lib64/libcudart.so")) {
    // This value is a narrow string stored with its terminator, 34 + 1 = 35 bytes, whereas the
    // nvcc path is 24 XQChars stored without one.
    haveCudart = service<NameValueSetFn>(h, K_NAME_VALUE_SET)(h, xqText(kCudartSetting), length(kCudartSetting), 1,
                                                             NV_POINTER, kDefaultCudart, sizeof kDefaultCudart, 0,
                                                             0) == 0;
  }
  if (haveNvcc && haveCudart) return &p->ops;
  if (rec->logMessage) rec->logMessage(parms, XQ_SEV_ERROR, "Could not find cuda installation", 0);
  destroyCompiler(&p->ops);
  return nullptr;
}

xqimc_compiler* chooseInstance(xqimc_extension_private* rec, xqimcCompilerParms* parms, int32_t type) {
  if (!rec || (type != XQIMC_TYPE_DEFAULT && type != XQIMC_TYPE_CUDA)) return nullptr;
  return cudaNvccInstance(rec, parms);
}

XQStatus xqnvtoolsRealDestroy(void* r) {
  // r is taken as the address of the whole NvToolsExt, though xqnvtools hands out &rec.hdr; the
  // two agree only while base and hdr come first in their structures.
  auto* e = static_cast<NvToolsExt*>(r);
  xqimc_extension_private& rec = e->base;
  destroyObject(e->els);
  // Either converter can be null here, because xqnvtools also calls this for a record whose set-up
  // stopped early.
  if (rec.fromEnc29) rec.fromEnc29->destroy(rec.fromEnc29);
  if (rec.toEnc29) rec.toEnc29->destroy(rec.toEnc29);
  destroyObject(rec.xqioe);
  delete e->archLock;
  destroyObject(rec.pool);  // frees the record
  return 0;
}

}  // namespace

// The zero fill is part of the contract: new records rely on null pointers, and copyText relies on
// it for its terminator.
void* alloc(XQPool* pool, size_t size) { return slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, size, POOL_ZERO_FILL); }

XQChar* copyText(XQPool* pool, const std::u32string& text) {
  auto* out = static_cast<XQChar*>(alloc(pool, (text.size() + 1) * sizeof(XQChar)));
  // Only the characters are copied; the extra element allocated above stays zero and ends the
  // text.
  if (out) std::memcpy(out, text.data(), text.size() * sizeof(XQChar));
  return out;
}

char* copyText(XQPool* pool, const std::string& text) {
  auto* out = static_cast<char*>(alloc(pool, text.size() + 1));
  if (out) std::memcpy(out, text.data(), text.size());
  return out;
}

namespace {
bool transcode(XQTranscoder* tp, const void* src, int64_t bytes, std::string* out) {
  if (!tp) return false;
  int64_t need = 0;
  // Measures first, so that the buffer can be sized before the real conversion. A need of 0 is a
  // success with an empty result.
  if (tp->measure(tp, src, bytes, &need) != 0 || need < 0) return false;
  out->assign(static_cast<size_t>(need), '\0');
  int64_t written = 0;
  if (need > 0 && tp->transcode(tp, src, bytes, out->data(), need, &written, nullptr) != 0) return false;
  // Cuts the buffer to the bytes really written, which may be fewer than measured.
  out->resize(static_cast<size_t>(need > 0 ? written : 0));
  return true;
}
}  // namespace

bool toEnc29(xqimc_extension_private* rec, const std::u32string& text, std::string* out) {
  return transcode(rec->toEnc29, text.data(), static_cast<int64_t>(text.size() * sizeof(XQChar)), out);
}

bool fromEnc29(xqimc_extension_private* rec, const std::string& text, std::u32string* out) {
  std::string bytes;
  if (!transcode(rec->fromEnc29, text.data(), static_cast<int64_t>(text.size()), &bytes)) return false;
  // The converter counts bytes, so the count is divided back into characters. On failure out is
  // left as it was.
  out->assign(reinterpret_cast<const char32_t*>(bytes.data()), bytes.size() / sizeof(XQChar));
  return true;
}

bool nvccPath(std::u32string* out) {
  XQHndlp h = Exported_XQHandle;
  std::u32string buf(kNvccPathMax / sizeof(XQChar), U'\0');
  // Bytes on the way in (the room in buf) and bytes on the way out (the length of the value).
  size_t size = kNvccPathMax;
  if (service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, xqText(kNvccSetting), length(kNvccSetting), NV_TEXT, buf.data(),
                                                   &size) != 0)
    return false;
  buf.resize(size / sizeof(XQChar));
  *out = buf;
  return true;
}

}  // namespace nvt

using namespace nvt;

extern "C" XQ_EXPORT XQ_EXT_S* xqnvtools(XQHndlp h, XQJnl*) {
  if (!h) return nullptr;
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &kPoolParms, nullptr, "xqnvtools pool");
  if (!pool) return nullptr;
  auto* e = static_cast<NvToolsExt*>(alloc(pool, sizeof(NvToolsExt)));
  if (!e) {
    destroyObject(pool);
    return nullptr;
  }
  xqimc_extension_private& rec = e->base;
  rec.pool = pool;
  rec.hdr.eyecatcher = XQ_EYECATCHER;
  rec.hdr.getReqVersion = xqGetReqVersion;  // 9.1.1
  rec.hdr.getVersion = xqGetReqVersion;
  rec.hdr.realDestroy = xqnvtoolsRealDestroy;
  rec.chooseInstance = chooseInstance;
  e->archLock = new (std::nothrow) std::mutex();
  XQNLS* nls = nlsObject(h);
  if (nls) {
    rec.fromEnc29 = slotFn<NlsTPCreateFn>(nls, NLS_TP_CREATE)(nls, XQ_ENC_HOST, XQ_ENC_XQCHAR, 0, nullptr);
    rec.toEnc29 = slotFn<NlsTPCreateFromXQCharFn>(nls, NLS_TP_CREATE_FROM_XQCHAR)(nls, XQ_ENC_HOST, 0, nullptr);
  }
  auto load = service<ExtensionLoadFn>(h, K_EXTENSION_LOAD);
  // Each step needs the one before, so e->els ends up set only if the converters, the lock and
  // xqioe are all there. That makes the single test of e->els below enough.
  if (rec.fromEnc29 && rec.toEnc29 && e->archLock) {
    rec.xqioe = load(h, xqText(U"xqioe"), 5, nullptr);
    if (rec.xqioe) e->els = reinterpret_cast<XQElsExt*>(load(h, xqText(U"xqels"), 5, nullptr));
  }
  if (!e->els) {
    xqnvtoolsRealDestroy(e);
    return nullptr;
  }
  return &rec.hdr;
}
