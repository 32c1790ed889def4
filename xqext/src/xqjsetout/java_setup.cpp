// The Java set-up of a JNI module's entry: the VM's start options, the VM
// from xqjni, and the class-loader tracker kept in the option store.
#include <cstring>
#include <string_view>

#include "xq/log.h"
#include "xq/status.h"
#include "xqjsetout.h"

using namespace xq;

namespace {

// Each suffix begins with "/", so it is appended straight to the jar root. buildStartOptions runs
// over this array once to add up the lengths and once to write, so a new entry needs no other
// change, and the order here is the order of the class path.
constexpr std::string_view kJarSuffixes[] = {"/lib/base/base-xqjni.jar", "/lib/base/xqjava.jar",
                                             "/lib/base/xqjava.nls.jar", "/class/base-xqjni.jar",
                                             "/class/xqjava.jar",        "/class/xqjava.nls.jar"};
// The class path comes last, so the path can follow these bytes directly. The "(" opened here is
// closed by the ")" that buildStartOptions writes as the value's final byte.
constexpr std::string_view kOptionsHead = "(-Dfile.encoding=UTF-8 -Djava.class.path=";

int64_t nameLength(const char32_t* name) { return int64_t(std::char_traits<char32_t>::length(name)); }

// Blocks of the entry's pool that go back to it on every way out.
class PoolBlocks {
 public:
  explicit PoolBlocks(XQPool* pool) : pool_(pool) {}
  ~PoolBlocks() {
    for (void* b : blocks_)
      if (b) slotFn<PoolFreeFn>(pool_, POOL_FREE)(pool_, b);
  }
  // Returns a block owned by this object, or null. A fifth block is handed straight back to the
  // pool and reported as null, just like a failed allocation. buildStartOptions needs exactly four
  // (root, its UTF-8 form, path, value), so one more block there means enlarging blocks_.
  void* take(size_t bytes) {
    void* b = slotFn<PoolAllocFn>(pool_, POOL_ALLOC)(pool_, bytes, POOL_ZERO_FILL);
    for (void*& slot : blocks_)
      if (!slot) return slot = b;
    if (b) slotFn<PoolFreeFn>(pool_, POOL_FREE)(pool_, b);
    return nullptr;
  }

 private:
  XQPool* pool_;
  void* blocks_[4] = {};
};

enum class Read { FOUND, ABSENT, UNREADABLE };

// An option's XQChar text when the option is present (only a first answer
// 0x803FC268 counts), in a zero-filled block of the pool.
Read readText(XQHndlp h, XQJnl* jnl, const char32_t* name, PoolBlocks& blocks, XQChar** text, int64_t* chars) {
  auto get = service<NameValueGetFn>(h, K_NAME_VALUE_GET);
  size_t size = 0;
  // A call without a buffer asks only for the size. The too-small answer therefore proves that the
  // option exists and fills size for the allocation.
  if (get(h, wide(name), nameLength(name), NV_TEXT, nullptr, &size) != XQS_BUFFER_SMALL) return Read::ABSENT;
  *text = static_cast<XQChar*>(blocks.take(size));
  if (!*text) {
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_NOMEM);
    return Read::UNREADABLE;
  }
  if (get(h, wide(name), nameLength(name), NV_TEXT, *text, &size) != 0) return Read::UNREADABLE;
  *chars = int64_t(size / sizeof(XQChar));
  return Read::FOUND;
}

// Builds the start options from the jar root and stores them: 0, or the
// status that failed (journaled).
XQStatus buildStartOptions(XQHndlp h, XQJnl* jnl, XQPool* pool, XQTranscoder* fromXQChar,
                           const JniStatusFamily& codes) {
  PoolBlocks blocks(pool);
  XQChar* root = nullptr;
  int64_t chars = 0;
  Read read = readText(h, jnl, U"OSENV.ZOV_JAR_ROOT", blocks, &root, &chars);
  // Only an absent first option leads to the second one. A first option that exists but cannot be
  // read ends in noJarRoot, so a broken setting is not silently replaced by the other root. As
  // ABSENT is answered before any block is taken, at most one root block is in use.
  if (read == Read::ABSENT) read = readText(h, jnl, U"OSENV.ZOVROOT", blocks, &root, &chars);
  // The root goes into a text that the VM splits at blanks and reads between
  // parentheses: a root holding either is no usable root.
  auto* utf8 = read == Read::FOUND ? static_cast<char*>(blocks.take(size_t(chars) + 1)) : nullptr;
  if (read == Read::FOUND && !utf8) xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_NOMEM);
  int64_t rootLength = 0;
  // The order of the tests matters: transcode sets rootLength, which bounds the three searches,
  // and a null utf8 stops the chain before anything is read through it.
  const bool usable = utf8 &&
                      fromXQChar->transcode(fromXQChar, root, chars * int64_t(sizeof(XQChar)), utf8, chars + 1,
                                            &rootLength, nullptr) == 0 &&
                      !std::memchr(utf8, ' ', size_t(rootLength)) && !std::memchr(utf8, '(', size_t(rootLength)) &&
                      !std::memchr(utf8, ')', size_t(rootLength));
  if (!usable) {
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, codes.noJarRoot);
    return codes.noJarRoot;
  }

  // Starts with the five colons between six entries. The suffixes add 127 bytes, so a root of 6
  // bytes such as "/opt/x" gives 5 + 6 * 6 + 127 = 168. No byte is reserved for a terminator, as
  // the path is used with its length.
  size_t pathLength = std::size(kJarSuffixes) - 1;
  for (std::string_view suffix : kJarSuffixes) pathLength += size_t(rootLength) + suffix.size();
  auto* path = static_cast<char*>(blocks.take(pathLength));
  if (!path) {
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, XQS_NOMEM);
    return XQS_NOMEM;
  }
  char* at = path;
  for (std::string_view suffix : kJarSuffixes) {
    // A colon goes before each entry but the first, which matches the count that pathLength began
    // with. A different rule here would overrun the block or leave zero bytes in it.
    if (at != path) *at++ = ':';
    std::memcpy(at, utf8, size_t(rootLength));
    std::memcpy(at + rootLength, suffix.data(), suffix.size());
    at += size_t(rootLength) + suffix.size();
  }

  // Head, path and the closing parenthesis: with the 168-byte path above, 41 + 168 + 1 = 210. The
  // value carries no terminator either; its length is passed along when it is stored.
  const size_t valueLength = kOptionsHead.size() + pathLength + 1;
  auto* value = static_cast<char*>(blocks.take(valueLength));
  if (!value) {
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, codes.noMemoryForOptions);
    return codes.noMemoryForOptions;
  }
  std::memcpy(value, kOptionsHead.data(), kOptionsHead.size());
  std::memcpy(value + kOptionsHead.size(), path, pathLength);
  value[valueLength - 1] = ')';
  auto set = service<NameValueSetFn>(h, K_NAME_VALUE_SET);
  if (set(h, wide(kJreOptionsName), nameLength(kJreOptionsName), 1, NV_POINTER, value, valueLength, 0, 0) != 0) {
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, codes.optionsNotStored);
    return codes.optionsNotStored;
  }
  return 0;
}

}  // namespace

// True when the option is present or has just been built and stored. On failure the journal gets
// the particular status first and javaSetupFailed after it.
bool jniEnsureStartOptions(XQHndlp h, XQJnl* jnl, XQPool* pool, XQTranscoder* fromXQChar,
                           const JniStatusFamily& codes) {
  size_t size = 0;
  const XQStatus rc = service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, wide(kJreOptionsName), nameLength(kJreOptionsName),
                                                                  NV_POINTER, nullptr, &size);
  if (rc == XQS_BUFFER_SMALL) return true;  // set by someone already: it stays
  if (rc == XQS_NAME_NOT_FOUND) {
    if (buildStartOptions(h, jnl, pool, fromXQChar, codes) == 0) return true;
  } else {
    // Any other answer leaves it unknown whether options exist, so nothing is built that could
    // replace them.
    xqlStatusToJnl(jnl, XQ_SEV_ERROR, rc);
  }
  xqlStatusToJnl(jnl, XQ_SEV_ERROR, codes.javaSetupFailed);
  return false;
}

// Both outputs are written on every path. After false, *jni may still be set: that is the case
// where xqjni was loaded but gave no VM, and it selects noJavaVM instead of jniNotLoaded.
bool jniObtainVM(XQJnl* jnl, const JniStatusFamily& codes, XQJniExt** jni, JavaVM** vm) {
  XQHndlp h = Exported_XQHandle;
  *jni = h ? reinterpret_cast<XQJniExt*>(service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, wide(U"xqjni"), 5, jnl))
           : nullptr;
  *vm = *jni ? (*jni)->javaVM(*jni, nullptr, nullptr, 1) : nullptr;
  if (*vm) return true;
  xqlStatusToJnl(jnl, XQ_SEV_ERROR, *jni ? codes.noJavaVM : codes.jniNotLoaded);
  xqlStatusToJnl(jnl, XQ_SEV_ERROR, codes.javaSetupFailed);
  return false;
}

XQTrack* jniClassLoaderTracker(XQHndlp h, XQJnl* jnl, const char32_t* optionName, const char* trackerName,
                               XQStatus trackerFailed) {
  XQTrack* tracker = nullptr;
  size_t size = sizeof tracker;
  XQStatus rc = service<NameValueGetFn>(h, K_NAME_VALUE_GET)(h, wide(optionName), nameLength(optionName), NV_POINTER,
                                                             &tracker, &size);
  // The stored value is accepted only if it is exactly one pointer wide and not null, since the
  // caller will use it as a tracker.
  if (rc == 0 && size == sizeof tracker && tracker) return tracker;
  if (rc == XQS_NAME_NOT_FOUND) {
    // First word 1, third word 1, flags 0x20000000; the rest zero.
    const uint64_t attributes[8] = {1, 0, 1, 0x20000000};
    tracker = service<TrackCreateFn>(h, K_TRACK_CREATE)(h, attributes, jnl, trackerName);
    if (tracker) {
      // What is stored is the pointer itself, hence the address of the variable and its size. The
      // look-up above reads it back in the same form.
      rc = service<NameValueSetFn>(h, K_NAME_VALUE_SET)(h, wide(optionName), nameLength(optionName), 4, NV_POINTER,
                                                        &tracker, sizeof tracker, 0, 0);
      if (rc == 0) return tracker;
      // A tracker that could not be stored would not be found by a later call, so it is destroyed
      // here and not returned.
      destroyObject(tracker);
    } else {
      // Drops the "name not found" status, which was only the reason for creating a tracker and
      // would mislead as the cause of the failure. Just trackerFailed is journaled below.
      rc = 0;
    }
  } else if (rc == 0) {
    rc = XQS_INVALID;  // a value that is no tracker
  }
  if (rc) xqlStatusToJnl(jnl, XQ_SEV_ERROR, rc);
  xqlStatusToJnl(jnl, XQ_SEV_ERROR, trackerFailed);
  return nullptr;
}
