// Class loaders of call contexts: the class path scanned through xqioe, and
// the loader made by xqjni from it and kept in the module's tracker.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "jni_client.h"
#include "xq/log.h"
#include "xq/pool_text.h"
#include "xq/status.h"
#include "xqioe.h"

using namespace xq;

namespace {

void poolFree(XQPool* pool, void* block) {
  if (block) slotFn<PoolFreeFn>(pool, POOL_FREE)(pool, block);
}

// An entry name ending in ".jar", in any letter case, of 4 characters or more.
bool isJar(const XQChar* name, int64_t length) {
  if (length < 4) return false;
  const XQChar* tail = name + length - 4;
  auto lower = [](XQChar c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return tail[0] == '.' && lower(tail[1]) == 'j' && lower(tail[2]) == 'a' && lower(tail[3]) == 'r';
}

enum class Walk { NEXT, ABANDON };

// The segment after the class path so far, one ":" between them.
Walk appendSegment(const JniLoaderRequest& r, PoolText& classPath, std::string_view segment) {
  if ((classPath.size() == 0 || classPath.append(":")) && classPath.append(segment)) return Walk::NEXT;
  xqlStatusToJnl(r.journal, XQ_SEV_ERROR, XQS_NOMEM);
  return Walk::ABANDON;
}

// A folder's segment: the folder, ":", then each of its jars and ":".
Walk folderSegment(const JniModule& m, const JniLoaderRequest& r, XQIoeExt* ioe, std::string_view element,
                   const XQChar* path, int64_t chars, PoolText& classPath) {
  int64_t count = 0;
  const XQIoeListBlock block{r.journal, {}};
  XQIoeListing* listing = ioe->listFolder(ioe, path, chars, 0, 11, &count, &block);
  if (!listing) {
    xqlStatusToJnl(r.journal, XQ_SEV_ERROR, XQS_NOMEM);
    return Walk::ABANDON;
  }
  // Room for each entry's name and ":" at first, for at most
  // kFirstSegmentEntries of them: the count is the listing's word, and a
  // larger folder grows the block as its jars come.
  const size_t entries = size_t(std::clamp<int64_t>(count, 0, kFirstSegmentEntries));
  PoolText segment(m.pool, entries * (kElementBytes + 1) + element.size() + r.segmentSlack);
  Walk result = Walk::NEXT;
  if (!segment.made()) {
    xqlStatusToJnl(r.journal, XQ_SEV_ERROR, r.codes->noJarList);
    xqlStatusToJnl(r.journal, XQ_SEV_ERROR, XQS_NOMEM);
    result = Walk::ABANDON;
  } else {
    segment.append(element);
    segment.append(":");
    while (XQIoeListEntry* entry = listing->next(listing, XQIOE_LIST_NEXT, 0, 0)) {
      if (entry->type != XQIOE_ENTRY_FOLDER && isJar(entry->name, entry->length)) {
        if (!segment.reserve(kElementBytes + 1)) {
          listing->releaseEntry(listing, 0, entry);
          xqlStatusToJnl(r.journal, XQ_SEV_ERROR, XQS_NOMEM);
          result = Walk::ABANDON;
          break;
        }
        // A name longer than the limit once in UTF-8 is left out, not cut.
        int64_t written = 0;
        if (r.fromXQChar->transcode(r.fromXQChar, entry->name, entry->length * int64_t(sizeof(XQChar)), segment.end(),
                                    int64_t(kElementBytes), &written, nullptr) == 0) {
          segment.grew(size_t(written));
          segment.append(":");
        } else {
          *segment.end() = 0;
        }
      }
      listing->releaseEntry(listing, 0, entry);
    }
    if (result == Walk::NEXT) result = appendSegment(r, classPath, segment.view());
  }
  destroyObject(listing);
  return result;
}

// One element of the scan list: its segment appended to the class path.
Walk scanElement(const JniModule& m, const JniLoaderRequest& r, std::string_view element, PoolText& classPath) {
  auto* ioe = reinterpret_cast<XQIoeExt*>(r.ioe);
  if (element.size() > kElementBytes) return Walk::NEXT;
  XQChar path[kElementChars + 1];
  int64_t bytes = 0;
  if (m.toXQChar->transcode(m.toXQChar, element.data(), int64_t(element.size()), path,
                            int64_t(kElementChars * sizeof(XQChar)), &bytes, nullptr) != 0)
    return Walk::NEXT;
  const int64_t chars = bytes / int64_t(sizeof(XQChar));
  static const XQIoeOpenParms kZeroed{};
  XQStatus status = 0;
  XQIoePath* opened = ioe->openPath(ioe, m.pool, path, chars, &status, &kZeroed);
  if (!opened) return Walk::NEXT;
  static const XQChar kIsDir[] = {'I', 'S', 'D', 'I', 'R'};
  XQIoePathAttribute* attribute = opened->attribute(opened, 0, 0, kIsDir, int64_t(sizeof kIsDir));
  Walk result = Walk::NEXT;
  if (attribute && attribute->value) {
    const uint32_t kind = attribute->value[XQIOE_ISDIR_WORD];
    if (kind & 1) {
      result = folderSegment(m, r, ioe, element, path, chars, classPath);
    } else if (kind == XQIOE_ISDIR_FILE) {
      result = appendSegment(r, classPath, element);
    }
  }
  if (attribute) destroyObject(attribute);
  destroyObject(opened);
  return result;
}

}  // namespace

jobject jniTrackedLoader(XQTrack* tracker, const char* key, size_t keyLength) {
  XQTrackEntry* entry = slotFn<TrackByKeyFn>(tracker, TRACK_BY_KEY)(tracker, 0, 0, key, keyLength);
  return entry ? static_cast<jobject>(entry->resource) : nullptr;
}

char* jniBuildClassPath(const JniModule& m, const JniLoaderRequest& r) {
  int64_t rootLength = 0;
  char* root = jniJarRoot(r.kernel, r.rootJournal, m.pool, r.fromXQChar, &rootLength);
  if (!root) return nullptr;
  std::string scanList;
  if (r.folderList || r.folderListAlwaysFirst) (scanList = r.folderList ? r.folderList : "") += ":";
  const std::string_view rootText(root, size_t(rootLength));
  ((scanList += rootText) += "/lib/base:") += rootText;
  scanList += "/class";
  poolFree(m.pool, root);

  PoolText classPath(m.pool, 0);
  size_t at = 0;
  for (;;) {
    const size_t end = scanList.find(':', at);
    const std::string_view element(scanList.data() + at, (end == std::string::npos ? scanList.size() : end) - at);
    // An abandoned scan frees the class path built so far: none is used.
    if (scanElement(m, r, element, classPath) == Walk::ABANDON) return nullptr;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return classPath.release();
}

jobject jniMakeLoader(const JniModule& m, const JniLoaderRequest& r) {
  JniFrame frame;
  if (!jniRawFrameOpen(m, r.journal, frame)) return nullptr;
  JNIEnv* env = frame.env;
  char* classPath = jniBuildClassPath(m, r);
  jobject local = nullptr;
  jobject global = nullptr;
  auto failed = [&](XQStatus status) {
    if (status) xqlStatusToJnl(r.journal, XQ_SEV_ERROR, status);
    xqlStatusToJnl(r.journal, XQ_SEV_ERROR, r.codes->loaderSetupFailed);
  };
  if (m.jni->setClassPath(m.jni, env, classPath) != 0) {
    failed(0);
  } else if (!(local = m.jni->newClassLoader(m.jni, env))) {
    jniReportPending(m, env, r.journal);
    failed(r.codes->noLoader);
  } else if (!(global = env->NewGlobalRef(local))) {
    env->ExceptionClear();
    failed(r.codes->noLoaderRef);
  } else {
    XQStatus status = 0;
    XQTrackEntry* entry =
        slotFn<TrackInsertFn>(r.tracker, TRACK_INSERT)(r.tracker, 0, 0, global, nullptr, r.key, r.keyLength, &status);
    if (!entry) {
      // Nobody else holds the reference: it goes.
      env->DeleteGlobalRef(global);
      global = nullptr;
      failed(status);
    } else if (status != 0) {
      global = nullptr;  // the tracker holds it; the creation fails all the same
    }
  }
  if (local) env->DeleteLocalRef(local);
  poolFree(m.pool, classPath);
  jniFrameClose(m, frame);
  return global;
}
