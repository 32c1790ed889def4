// The class path of a new class loader: the context's folders, the jar
// root's "/lib/base" and the installation's folders (the older build: the
// jar root's "/class" in their place), each element as it is when it is a
// plain file, or as its jar files when it is a folder.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "spark.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/pool_text.h"
#include "xq/status.h"

using namespace xq;

namespace {

// An element of the list and a jar's path: at most 1023 bytes (with their
// terminating zero, 1024) and 256 characters. A longer one is left off:
// cut, it would name another file.
constexpr size_t kPathBytes = 1024;
constexpr int64_t kPathChars = 256;

constexpr const char* kInstallFolders[] = {"/data-drivers/jdbc", "/opt/zov/zarn/home/lib64/accessclients/jdbc",
                                           "/opt/zov/zarn/home/ZOVFoundation/lib/indb"};
constexpr char kDocconvjars[] = "/opt/zov/zarn/home/ZOVFoundation/lib/docconvjars";
constexpr char kCps[] = "/opt/zov/zarn/home/ZOVFoundation/lib/cps";
// Only these jars are taken from the docconvjars and cps folders.
constexpr const char* kIncludeThisJarFile[] = {
    "/opt/zov/zarn/home/ZOVFoundation/lib/docconvjars/commons-codec",
    "/opt/zov/zarn/home/ZOVFoundation/lib/docconvjars/commons-logging",
    "/opt/zov/zarn/home/ZOVFoundation/lib/cps/accessors-smart",
    "/opt/zov/zarn/home/ZOVFoundation/lib/cps/json-smart",
    "/opt/zov/zarn/home/ZOVFoundation/lib/cps/httpclient",
    "/opt/zov/zarn/home/ZOVFoundation/lib/cps/httpcore",
};
constexpr uint32_t kListFlags = 11;
constexpr int64_t kFirstJars = 1024;

XQChar lower(XQChar c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Whether the text begins with the ASCII prefix, with or without regard to
// case.
bool beginsWith(const XQChar* text, int64_t length, const char* prefix, bool ignoreCase) {
  const auto n = int64_t(std::strlen(prefix));
  if (length < n) return false;
  for (int64_t i = 0; i < n; ++i) {
    const XQChar a = ignoreCase ? lower(text[i]) : text[i];
    const XQChar b = ignoreCase ? lower(XQChar(uint8_t(prefix[i]))) : XQChar(uint8_t(prefix[i]));
    if (a != b) return false;
  }
  return true;
}

bool isJarName(const XQChar* name, int64_t length) {
  static const char kJar[] = ".jar";
  return length >= 4 && beginsWith(name + length - 4, 4, kJar, true);
}

// Under the docconvjars and cps folders only the jars named by
// kIncludeThisJarFile are taken; the older build takes every jar.
bool includeThisJarFile(const XQChar* path, int64_t length) {
  if (kOlderBuild) return true;
  const bool filtered = (length > 40 && beginsWith(path, length, kCps, false)) ||
                        (length > 48 && beginsWith(path, length, kDocconvjars, false));
  if (!filtered) return true;
  for (const char* prefix : kIncludeThisJarFile)
    if (length > int64_t(std::strlen(prefix)) && beginsWith(path, length, prefix, true)) return true;
  return false;
}

// One walk of the list of elements.
class ClassPathBuilder {
 public:
  ClassPathBuilder(SparkExtension* ext, XQJnl* jnl) : ext_(ext), jnl_(jnl), result_(ext->pool) {}

  // Adds what the element contributes: false when the walk stops.
  bool add(const char* element, size_t length) {
    XQChar wide[kPathChars];
    int64_t chars = 0;
    if (!toXQChar(element, length, wide, &chars)) return true;  // left off
    XQIoeExt* ioe = ext_->ioe;
    static const XQIoeOpenParms kZeroed{};
    XQStatus status = 0;
    XQIoePath* ref = ioe->openPath(ioe, ext_->pool, wide, chars, &status, &kZeroed);
    if (!ref) return true;
    static const XQChar kIsDir[] = {'I', 'S', 'D', 'I', 'R'};
    XQIoePathAttribute* isDir = ref->attribute(ref, 0, 0, kIsDir, int64_t(sizeof kIsDir));
    bool go = true;
    if (isDir && isDir->value) {
      const uint32_t word = isDir->value[XQIOE_ISDIR_WORD];
      if (word == XQIOE_ISDIR_FILE)
        go = addContribution(element, length);
      else if (word & XQIOE_ISDIR_FOLDER)
        go = addFolder(element, length, wide, chars);
    }
    if (isDir) isDir->release(isDir);
    ref->release(ref);
    return go;
  }

  PoolText& result() { return result_; }

 private:
  bool toXQChar(const char* text, size_t length, XQChar* out, int64_t* chars) {
    if (length == 0 || length >= kPathBytes) return false;
    int64_t bytes = 0;
    XQTranscoder* tp = ext_->toXQChar;
    if (tp->transcode(tp, text, int64_t(length), out, int64_t(sizeof(XQChar)) * kPathChars, &bytes, nullptr) != 0)
      return false;
    *chars = bytes / int64_t(sizeof(XQChar));
    return true;
  }

  bool addContribution(const char* text, size_t length) {
    if (result_.appendElement(text, length)) return true;
    xqlStatusToJnl(jnl_, XQ_SEV_ERROR, XQS_NOMEM);
    return false;
  }

  // A folder contributes itself and its jars.
  bool addFolder(const char* element, size_t length, const XQChar* wide, int64_t chars) {
    XQIoeExt* ioe = ext_->ioe;
    const XQIoeListBlock block{jnl_, {}};
    int64_t count = 0;
    XQIoeListing* listing = ioe->listFolder(ioe, wide, chars, 0, kListFlags, &count, &block);
    if (!listing) {
      xqlStatusToJnl(jnl_, XQ_SEV_ERROR, XQS_NOMEM);
      return false;
    }
    // Room for the jars the listing announces, up to kFirstJars of them; a
    // larger folder's contribution grows as its jars come.
    PoolText folder(ext_->pool);
    const auto announced = size_t(std::clamp<int64_t>(count, 0, kFirstJars));
    bool go = folder.reserve(length + announced * (kPathBytes + 1)) && folder.append(element, length);
    while (go) {
      XQIoeListEntry* entry = listing->next(listing, XQIOE_LIST_NEXT, 0, 0);
      if (!entry) break;
      go = addJar(folder, entry);
      listing->releaseEntry(listing, 0, entry);
    }
    listing->release(listing);
    if (!go) {
      xqlStatusToJnl(jnl_, XQ_SEV_ERROR, XQSJZCLI_E_NOMEM_CLASSPATH);
      xqlStatusToJnl(jnl_, XQ_SEV_ERROR, XQS_NOMEM);
      return false;
    }
    return addContribution(folder.text(), folder.size());
  }

  // An entry that is a jar to take joins the folder's contribution: false
  // when there is no room for it.
  bool addJar(PoolText& folder, const XQIoeListEntry* entry) {
    // The entry's name is its full path.
    if (entry->type == XQIOE_ENTRY_FOLDER || !isJarName(entry->name, entry->length) ||
        !includeThisJarFile(entry->name, entry->length) || entry->length > kPathChars)
      return true;
    char utf8[kPathBytes];
    int64_t bytes = 0;
    XQTranscoder* tp = ext_->fromXQChar;
    if (tp->transcode(tp, entry->name, entry->length * int64_t(sizeof(XQChar)), utf8, int64_t(kPathBytes) - 1,
                      &bytes, nullptr) != 0)
      return true;  // left off: longer than its buffer
    return folder.appendElement(utf8, size_t(bytes));
  }

  SparkExtension* ext_;
  XQJnl* jnl_;
  PoolText result_;
};

}  // namespace

int32_t buildJavaClassPath(SparkExtension* ext, const char* folders, char** text, int64_t* length, uint8_t omit,
                           XQJnl* jnl) {
  *text = nullptr;
  *length = 0;
  int64_t rootLength = 0;
  char* root = jniJarRoot(ext->kernel, jnl, ext->pool, ext->fromXQChar, &rootLength);
  if (!root) return -1;
  // The list of elements, in order.
  PoolText list(ext->pool);
  bool listed = !folders || list.appendElement(folders, std::strlen(folders));
  listed = listed && (list.size() == 0 || list.append(":", 1)) && list.append(root, size_t(rootLength)) &&
           list.append("/lib/base", 9);
  // The older build's list ends with the jar root's "/class", and has
  // neither the installation's folders nor the docconvjars and cps ones.
  if (kOlderBuild) listed = listed && list.append(":", 1) && list.append(root, size_t(rootLength)) &&
                            list.append("/class", 6);
  slotFn<PoolFreeFn>(ext->pool, POOL_FREE)(ext->pool, root);
  if (!kOlderBuild) {
    for (const char* folder : kInstallFolders) listed = listed && list.appendElement(folder, std::strlen(folder));
  }
  if (!omit && !kOlderBuild) {
    for (const char* folder : {kDocconvjars, kCps}) listed = listed && list.appendElement(folder, std::strlen(folder));
  }
  if (!listed) return -1;

  ClassPathBuilder builder(ext, jnl);
  const char* at = list.text();
  const char* end = at + list.size();
  while (at < end) {
    const char* colon = static_cast<const char*>(std::memchr(at, ':', size_t(end - at)));
    const char* stop = colon ? colon : end;
    if (!builder.add(at, size_t(stop - at))) return -1;
    at = stop + 1;
  }
  *length = int64_t(builder.result().size());
  *text = builder.result().release();
  return 0;
}
