// GCS listings over names that the store supplies. The input is lines: the
// root, the listed path, then object names (NUL bytes dropped, at most 64
// names of at most 512 bytes). The listing must show every virtual
// directory once, before the first object under it, and as many entries as
// there are objects under the prefix and directories that are no object.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqufs_listing_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqufs_listing_fuzz
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "xqgcs.h"
#include "xqk/host.h"
#include "xqufs.h"

extern "C" XQ_EXT_S* xqufs(XQHndlp h, XQJnl* jnl);

namespace {

struct Env {
  XQHndlp h = nullptr;
  XQUFSExt* ext = nullptr;
  XQGCSExt* gcs = nullptr;
};

XQ_EXT_S* load(XQHndlp h, const std::u32string& name) {
  return xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr);
}

Env& env() {
  static Env e = [] {
    Env v;
    v.h = xqk::boot();
    xqextent(v.h);
    v.ext = reinterpret_cast<XQUFSExt*>(xqufs(v.h, nullptr));
    v.gcs = reinterpret_cast<XQGCSExt*>(load(v.h, U"xqgcs"));
    if (!v.ext || !v.gcs) std::abort();
    return v;
  }();
  return e;
}

std::string join(const std::string& root, const std::string& path) {
  if (root.empty()) return path;
  if (path.empty()) return root;
  if (root.back() == '/' || path.front() == '/') return root + path;
  return root + "/" + path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Env& e = env();
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      if (lines.size() == 66) break;
      lines.emplace_back();
    } else if (data[i] != 0 && lines.back().size() < 512) {
      lines.back().push_back(static_cast<char>(data[i]));
    }
  }
  while (lines.size() < 2) lines.emplace_back();
  const std::string root = lines[0], path = lines[1];
  const XQGCSControl* store = e.gcs->control;
  store->reset();
  store->setBucket("bkt", XQGCS_BUCKET_OK);
  store->setLogging(false);
  for (size_t i = 2; i < lines.size(); ++i) store->putObject("bkt", lines[i].c_str(), "", 0, 1, 2);

  const std::string bucket = "bkt", key = "k";
  XQUFSGCSParms gp{key.data(), key.size(), nullptr, 0, bucket.data(), bucket.size()};
  XQUFSParms p{};
  p.storeKind = XQUFS_STORE_GCS;
  p.root = root.data();
  p.rootLen = root.size();
  p.driverParms = &gp;
  XQUFS* o = e.ext->create(e.ext, &p, nullptr, nullptr);
  if (!o || o->connect(o) != 0) std::abort();
  XQUFSDirectoryListing l{};
  if (o->listDirectory(o, path.data(), path.size(), &l) != 0) std::abort();

  // What the store holds under the prefix, and the directories its names reveal.
  const std::string prefix = join(root, path);
  std::set<std::string> items, dirs;
  for (size_t i = 2; i < lines.size(); ++i)
    if (lines[i].compare(0, prefix.size(), prefix) == 0) items.insert(lines[i]);
  for (const std::string& n : items)
    for (size_t k = prefix.size(); k + 1 < n.size(); ++k)
      if (n[k] == '/' && !items.count(n.substr(0, k + 1))) dirs.insert(n.substr(0, k + 1));
  if (l.count != static_cast<int64_t>(items.size() + dirs.size())) std::abort();

  std::set<std::string> listedDirs, listedObjects;
  for (int64_t i = 0; i < l.count; ++i) {
    const XQUFSObjectInfo* info = l.entries[i];
    const std::string name(info->name, info->nameLen);
    if (info->name[info->nameLen] != 0) std::abort();
    if (info->relName && (info->relName < info->name || info->relName + info->relNameLen != info->name + info->nameLen))
      std::abort();
    if (info->virtualDir & XQUFS_VIRTUAL_DIRECTORY) {
      if (!listedDirs.insert(name).second || !dirs.count(name)) std::abort();
      for (const std::string& earlier : listedObjects)
        if (earlier.size() > name.size() && earlier.compare(0, name.size(), name) == 0) std::abort();
    } else {
      if (!items.count(name)) std::abort();
      listedObjects.insert(name);
    }
  }
  if (listedDirs != dirs) std::abort();
  o->releaseDirectoryListing(o, &l);
  xq::destroyObject(o);
  return 0;
}
