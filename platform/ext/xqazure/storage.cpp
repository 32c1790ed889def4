// The Azure stand-in's in-memory file system.
#include "storage.h"

#include <cstring>
#include <new>

#include "xq/status.h"

namespace storage {

// Keeps files in a sorted map keyed by slash-trimmed path and answers listings, reads and removals
// from it; a directory exists only as a prefix of file keys. A listing call fills the owned texts,
// then points the public entries at them, and the same Listing passed back in continues at its
// saved index. A writer gathers bytes in its own buffer, which reaches the map only when it is
// finished with keep set. This counter rises for each listing or writer made and falls when one is
// freed.
std::atomic<int64_t> liveObjects{0};

namespace {

// Map keys are stored and looked up in this form, so "/a/b", "//a/b" and "a/b" reach the same
// file. "/" becomes the empty name, which stands for the root; trailing slashes stay.
std::string nameOf(const std::string& path) {
  size_t i = 0;
  while (i < path.size() && path[i] == '/') ++i;
  return path.substr(i);
}

// A null f means a directory, which gets fixed texts. For a file, etag and length come from the
// byte count: 12 bytes give "0x12E" and "12".
EntryTexts entryOf(const std::string& name, const File* f) {
  EntryTexts e;
  e.name = name;
  e.hasName = true;
  e.owner = "owner-1";
  e.group = "group-1";
  e.hasOwner = e.hasGroup = e.hasLength = e.hasModified = e.hasEtag = true;
  if (f) {
    e.etag = "0x" + std::to_string(f->data.size()) + "E";
    e.contentLength = std::to_string(f->data.size());
    e.lastModified = f->lastModified;
    e.hasPermissions = f->hasPermissions;
    e.permissions = f->permissions;
  } else {
    e.etag = "0xD";
    e.contentLength = "0";
    e.lastModified = "Mon, 01 Jan 2024 00:00:00 GMT";
    e.hasPermissions = true;
    e.permissions = "rwxr-x---";
    e.isDirectory = true;
  }
  return e;
}

// p must be the Listing address that was stored in *result, since it is cast straight back from
// void*.
XQStatus releaseListing(void* p) {
  delete static_cast<Listing*>(p);
  --liveObjects;
  return 0;
}

const char* textOrNull(const std::string& s, bool present) { return present ? s.c_str() : nullptr; }

// Points the public entries at the texts.
void publish(Listing* l) {
  // The entries hold raw pointers into texts, so this must run after texts changes and before the
  // listing is handed out. An absent text becomes null, not "".
  l->storage.resize(l->texts.size());
  for (size_t i = 0; i < l->texts.size(); ++i) {
    const EntryTexts& t = l->texts[i];
    l->storage[i] = {textOrNull(t.owner, t.hasOwner),
                     textOrNull(t.group, t.hasGroup),
                     textOrNull(t.etag, t.hasEtag),
                     textOrNull(t.permissions, t.hasPermissions),
                     textOrNull(t.contentLength, t.hasLength),
                     textOrNull(t.lastModified, t.hasModified),
                     textOrNull(t.name, t.hasName),
                     static_cast<uint8_t>(t.isDirectory ? 1 : 0)};
  }
  l->count = static_cast<int64_t>(l->storage.size());
  l->entries = l->storage.empty() ? nullptr : l->storage.data();
}

// Reusing the previous listing keeps its next index, but the entries of its last page are
// replaced. A new listing starts at index 0.
Listing* listingFor(Listing* previous) {
  if (previous) return previous;
  auto* l = new (std::nothrow) Listing();
  if (!l) return nullptr;
  l->eyecatcher = XQ_EYECATCHER;
  l->name = "xqazure listing";
  l->release = releaseListing;
  ++liveObjects;
  return l;
}

std::string copyText(const char* s, bool* present) {
  *present = s != nullptr;
  return s ? s : "";
}

// The casts back from XQAzureWriter* rely on the object having been made by newWriter.
struct Writer : XQAzureWriter {
  std::string path;
  std::string data;
};

}  // namespace

// Copies the texts, so the caller's page need not outlive the call. The has flags keep a null text
// apart from an empty one.
ScriptedPage copyPage(const XQAzurePage& page) {
  ScriptedPage out;
  out.status = page.status;
  for (int64_t i = 0; i < page.count; ++i) {
    const XQAzureEntry& e = page.entries[i];
    EntryTexts t;
    t.owner = copyText(e.owner, &t.hasOwner);
    t.group = copyText(e.group, &t.hasGroup);
    t.etag = copyText(e.etag, &t.hasEtag);
    t.permissions = copyText(e.permissions, &t.hasPermissions);
    t.contentLength = copyText(e.contentLength, &t.hasLength);
    t.lastModified = copyText(e.lastModified, &t.hasModified);
    t.name = copyText(e.name, &t.hasName);
    t.isDirectory = e.isDirectory != 0;
    out.entries.push_back(std::move(t));
  }
  return out;
}

void putFile(Files& files, const std::string& path, const void* data, int64_t length, const char* permissions,
             const char* lastModified) {
  File& f = files[nameOf(path)];
  f.data.assign(static_cast<const char*>(data), length > 0 ? size_t(length) : 0);
  f.hasPermissions = permissions != nullptr;
  f.permissions = permissions ? permissions : "";
  f.lastModified = lastModified ? lastModified : "Mon, 01 Jan 2024 10:00:00 GMT";
}

bool getFile(const Files& files, const std::string& path, void* buffer, int64_t capacity, int64_t* length) {
  auto it = files.find(nameOf(path));
  if (it == files.end()) return false;
  // Reports the full size even when the buffer is smaller, so a call with a null buffer can ask
  // for the size first.
  if (length) *length = static_cast<int64_t>(it->second.data.size());
  if (buffer && capacity > 0) std::memcpy(buffer, it->second.data.data(), std::min(size_t(capacity), it->second.data.size()));
  return true;
}

XQStatus answerPage(Listing* previous, std::vector<EntryTexts> entries, XQStatus status, void** result) {
  Listing* l = listingFor(previous);
  if (!l) return XQS_NOMEM;
  l->texts = std::move(entries);
  publish(l);
  *result = l;
  return status;
}

XQStatus listFiles(const Files& files, const std::string& path, uint64_t flags, int64_t pageSize, Listing* previous,
                   void** result) {
  const std::string name = nameOf(path);
  // Every entry of the listing, in name order; a page is taken from it.
  std::vector<EntryTexts> all;
  auto file = files.find(name);
  // A path that names a file lists just that file, unless its children are asked for. flags is
  // compared as a whole value, not as a bit.
  if (flags != XQAZURE_LIST_CHILDREN && file != files.end()) {
    all.push_back(entryOf(file->first, &file->second));
  } else {
    // The added slash keeps "a" from matching "ab/c". The root's empty prefix matches every key.
    const std::string dir = name.empty() || name.back() == '/' ? name : name + "/";
    std::string lastDir;
    for (auto it = files.lower_bound(dir); it != files.end() && it->first.compare(0, dir.size(), dir) == 0; ++it) {
      const size_t slash = it->first.find('/', dir.size());
      if (slash == std::string::npos) {
        all.push_back(entryOf(it->first, &it->second));
      } else if (it->first.substr(0, slash) != lastDir) {
        // Keys under one subdirectory are adjacent in the map, so comparing with the last one is
        // enough to list it once: "a/b/x" and "a/b/y" give a single "a/b".
        lastDir = it->first.substr(0, slash);
        all.push_back(entryOf(lastDir, nullptr));
      }
    }
    // An empty root is a valid empty listing; any other name without entries does not exist.
    if (all.empty() && !name.empty()) return XQAZURE_PATH_NOT_FOUND;
  }
  Listing* l = listingFor(previous);
  if (!l) return XQS_NOMEM;
  const size_t from = l->next;
  // With 2500 entries and pages of 1000, to becomes 1000, 2000, then 2500, and the last page
  // returns 0. The clamp on from below covers files removed between two pages.
  const size_t to = std::min(all.size(), from + size_t(pageSize));
  l->texts.assign(all.begin() + long(std::min(from, all.size())), all.begin() + long(to));
  l->next = to;
  publish(l);
  *result = l;
  return to < all.size() ? XQAZURE_MORE_ENTRIES : 0;
}

XQStatus readFile(const Files& files, const std::string& path, void* buffer, int64_t* count, uint64_t offset) {
  auto it = files.find(nameOf(path));
  if (it == files.end()) {
    *count = 0;
    return XQAZURE_PATH_NOT_FOUND;
  }
  const std::string& d = it->second.data;
  if (offset >= d.size()) {
    *count = 0;
    return XQS_END;
  }
  // Cuts the read at the end of the data: 8 bytes asked at offset 6 of 10 give 4. The check above
  // keeps the subtraction from wrapping.
  const size_t n = std::min(size_t(*count), d.size() - size_t(offset));
  std::memcpy(buffer, d.data() + offset, n);
  *count = int64_t(n);
  return 0;
}

XQStatus removePath(Files& files, const std::string& path, int32_t recursive) {
  const std::string name = nameOf(path);
  // An exact file match is removed whatever recursive says; the flag matters only for a prefix.
  if (files.erase(name) > 0) return 0;
  const std::string dir = name.empty() || name.back() == '/' ? name : name + "/";
  auto it = files.lower_bound(dir);
  if (it == files.end() || it->first.compare(0, dir.size(), dir) != 0) return XQAZURE_PATH_NOT_FOUND;
  if (recursive != 1) return XQS_INVALID;
  while (it != files.end() && it->first.compare(0, dir.size(), dir) == 0) it = files.erase(it);
  return 0;
}

XQAzureWriter* newWriter(const std::string& path, XQStatus (*close)(void*),
                         XQStatus (*write)(XQAzureWriter*, const void*, int64_t*), XQStatus* status) {
  auto* w = new (std::nothrow) Writer();
  if (!w) {
    *status = XQS_NOMEM;
    return nullptr;
  }
  w->eyecatcher = XQ_EYECATCHER;
  w->name = "xqazure writer";
  w->close = close;
  w->write = write;
  w->path = nameOf(path);
  ++liveObjects;
  *status = 0;
  return w;
}

XQStatus writerAppend(XQAzureWriter* xw, const void* bytes, int64_t count) {
  auto* w = static_cast<Writer*>(xw);
  try {
    // A failed append leaves the data gathered so far as it was, so the writer can still be
    // finished.
    w->data.append(static_cast<const char*>(bytes), size_t(count));
  } catch (const std::bad_alloc&) {
    return XQS_NOMEM;
  }
  return 0;
}

XQStatus writerFinish(Files& files, XQAzureWriter* xw, bool keep) {
  auto* w = static_cast<Writer*>(xw);
  // Replaces any file already at that path; without keep the gathered bytes are dropped with the
  // writer.
  if (keep) {
    File& f = files[w->path];
    f.data = std::move(w->data);
    f.hasPermissions = true;
    f.permissions = "rw-r-----";
    f.lastModified = "Mon, 01 Jan 2024 10:00:00 GMT";
  }
  delete w;
  --liveObjects;
  return keep ? 0 : XQS_INVALID;
}

}  // namespace storage
