// Paths opened for their attributes and folders listed entry by entry, as
// the engine clients' class paths walk them (operations 13 and 17).
#include "folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "text32.h"
#include "xq/kernel.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Opens paths for their attributes and lists folders, and logs both kinds of request. openPath
// stats the path once and keeps its kind in a pool object that answers attribute calls, while
// listFolder reads the whole folder up front into a sorted Listing that nextEntry hands out entry
// by entry. Virtual folders from the hooks are translated just before the system call, so the log
// and the entry names keep the caller's path. g_logMu guards g_log, which xqioePathLog copies out.
std::mutex g_logMu;
std::string g_log;  // "open <path>" and "list <path>" lines

void note(const char* what, const std::string& path) {
  std::lock_guard<std::mutex> g(g_logMu);
  g_log += what;
  g_log += path;
  g_log += '\n';
}

bool take(int& counter) {
  if (counter <= 0) return false;
  --counter;
  return true;
}

// The path as UTF-8; false for the empty path and one that does not convert.
bool utf8Path(const XQChar* path, int64_t length, std::string* out) {
  if (!path || length <= 0) return false;
  // The system calls take C strings and would stop at an embedded NUL, reaching another path than
  // the one logged.
  return xqstandin::toUtf8(std::u32string(reinterpret_cast<const char32_t*>(path), size_t(length)), out) &&
         out->find('\0') == std::string::npos;
}

// Where a path lies on disk: under the real folder a test laid its
// virtual folder onto, else where it says.
std::string onDisk(const std::string& path) {
  const XQIoeTestHooks& hooks = xqioeHooks();
  for (int i = 0; i < XQIOE_MAPPED_FOLDERS; ++i) {
    const char* from = hooks.virtualFolders[i];
    const char* to = hooks.realFolders[i];
    // An empty virtual name would match in front of any path that starts with a slash.
    if (!from || !to || !*from) continue;
    const size_t n = std::strlen(from);
    // The match must end at a path boundary: with /data laid onto /tmp/t, /data/a becomes /tmp/t/a
    // but /database stays as it is.
    if (path.compare(0, n, from) == 0 && (path.size() == n || path[n] == '/')) return to + path.substr(n);
  }
  return path;
}

// ------------------------------------------------------------ opened paths

struct Attribute : XQIoePathAttribute {
  uint32_t words[8] = {};
};

XQStatus releaseAttribute(void* a) {
  delete static_cast<Attribute*>(a);
  return 0;
}

// Lives in zero-filled pool memory and is neither constructed nor destroyed, so it must have no
// member that needs a constructor or destructor.
struct OpenedPath : XQIoePath {
  XQPool* pool;
  uint32_t kind;  // XQIOE_ISDIR_*
};

XQStatus releasePath(void* p) {
  auto* path = static_cast<OpenedPath*>(p);
  slotFn<PoolFreeFn>(path->pool, POOL_FREE)(path->pool, path);
  return 0;
}

XQIoePathAttribute* attribute(XQIoePath* p, uint64_t, uint64_t, const XQChar* name, int64_t bytes) {
  static const XQChar kIsDir[] = {'I', 'S', 'D', 'I', 'R'};
  // The length here is in bytes, unlike the character counts of paths: five four-byte characters
  // make 20.
  if (!name || bytes != int64_t(sizeof kIsDir) || !std::equal(name, name + 5, kIsDir)) return nullptr;
  auto* a = new (std::nothrow) Attribute();
  if (!a) return nullptr;
  a->release = releaseAttribute;
  a->words[XQIOE_ISDIR_WORD] = static_cast<OpenedPath*>(p)->kind;
  a->value = a->words;
  return a;
}

XQIoePath* openPath(void*, XQPool* pool, const XQChar* path, int64_t length, XQStatus* status, const void*) {
  XQStatus ignored;
  if (!status) status = &ignored;
  std::string p;
  const bool converted = utf8Path(path, length, &p);
  // Logged and counted before the checks, so a refused path leaves a line too, an empty one if it
  // did not convert.
  note("open ", converted ? p : std::string());
  ++xqioeHooks().pathOpens;
  if (!converted || !pool) {
    *status = XQIOE_BAD_PATH;
    return nullptr;
  }
  struct stat st;
  // stat follows links: a link to a folder counts as a folder, a dangling one as not found.
  if (stat(onDisk(p).c_str(), &st) != 0) {
    *status = XQIOE_NOT_FOUND;
    return nullptr;
  }
  auto* opened = static_cast<OpenedPath*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, sizeof(OpenedPath), POOL_ZERO_FILL));
  if (!opened) {
    *status = XQS_NOMEM;
    return nullptr;
  }
  opened->release = releasePath;
  opened->attribute = attribute;
  opened->pool = pool;
  opened->kind = S_ISDIR(st.st_mode) ? XQIOE_ISDIR_FOLDER : S_ISREG(st.st_mode) ? XQIOE_ISDIR_FILE : XQIOE_ISDIR_OTHER;
  *status = 0;
  return opened;
}

// ---------------------------------------------------------------- listings

struct Listing : XQIoeListing {
  std::vector<std::u32string> names;  // full paths, in order
  std::vector<int32_t> types;
  size_t at = 0;
};

// Owns its text, so an entry stays valid after the listing is released.
struct Entry : XQIoeListEntry {
  std::u32string text;
};

XQStatus releaseListing(void* l) {
  delete static_cast<Listing*>(l);
  return 0;
}

XQIoeListEntry* nextEntry(XQIoeListing* l, uint32_t, uint64_t, uint64_t) {
  auto* listing = static_cast<Listing*>(l);
  if (listing->at >= listing->names.size()) return nullptr;
  auto* e = new (std::nothrow) Entry();
  if (!e) return nullptr;
  e->text = std::move(listing->names[listing->at]);
  e->name = reinterpret_cast<const XQChar*>(e->text.c_str());
  e->length = int64_t(e->text.size());
  e->type = listing->types[listing->at];
  // Moves on only once the entry exists, so a call that ran out of memory can be repeated without
  // losing a name.
  ++listing->at;
  return e;
}

XQStatus releaseEntry(XQIoeListing*, uint64_t, XQIoeListEntry* e) {
  delete static_cast<Entry*>(e);
  return 0;
}

XQIoeListing* listFolder(void*, const XQChar* path, int64_t length, uint64_t, int32_t, int64_t* count,
                         const XQIoeListBlock*) {
  if (count) *count = 0;
  std::string folder;
  const bool converted = utf8Path(path, length, &folder);
  note("list ", converted ? folder : std::string());
  ++xqioeHooks().listings;
  // The order matters: a path that did not convert uses up no steered failure.
  if (!converted || take(xqioeHooks().failListings)) return nullptr;
  DIR* dir = opendir(onDisk(folder).c_str());
  if (!dir) return nullptr;
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  std::vector<std::pair<std::string, int32_t>> found;
  while (const dirent* d = readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    bool folderEntry = d->d_type == DT_DIR;
    // Without a type from readdir, or for a link, the target decides; a dangling link is listed as
    // a plain entry.
    if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
      struct stat st;
      folderEntry = fstatat(dirfd(dir), d->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    found.emplace_back(prefix + name, folderEntry ? XQIOE_ENTRY_FOLDER : 0);
  }
  closedir(dir);
  // readdir promises no order; sorting the pairs keeps each type with its name.
  std::sort(found.begin(), found.end());
  auto* listing = new (std::nothrow) Listing();
  if (!listing) return nullptr;
  for (auto& [name, type] : found) {
    std::u32string wide;
    if (!xqstandin::fromUtf8(name, &wide)) continue;  // a name that is not UTF-8 is no entry here
    listing->names.push_back(std::move(wide));
    listing->types.push_back(type);
  }
  listing->release = releaseListing;
  listing->next = nextEntry;
  listing->releaseEntry = releaseEntry;
  if (count) *count = int64_t(listing->names.size());
  return listing;
}

XQStatus notOffered(void*) { return XQS_UNSUPPORTED; }

}  // namespace

void xqioeAddFolderOperations(XQIoeExt* ext) {
  ext->openPath = openPath;
  for (XQIoeNotOfferedFn& op : ext->notOffered) op = notOffered;
  ext->listFolder = listFolder;
}

extern "C" XQ_EXPORT const char* xqioePathLog(int clear) {
  // The returned pointer stays good until the same thread calls again or ends, whatever other
  // threads log meanwhile.
  static thread_local std::string copy;
  std::lock_guard<std::mutex> g(g_logMu);
  copy = g_log;
  if (clear) g_log.clear();
  return copy.c_str();
}
