// The host program: boots the stand-in kernel, loads every module of the
// build by name, and prints what each says of its versions. Walkthroughs of
// the subsystems follow, for the modules that have one.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "walkthrough.h"
#include "xq/ext.h"
#include "xqk/host.h"

// The child role of the socket appender's walkthrough.
int xq4asockWalkthroughChild(XQHndlp h);

namespace {

std::vector<std::string> modulesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) {
        n.resize(n.size() - 3);
        if (n != "xqmk" && n != "xqmkd" && n != "xqdef" && n != "kvix") names.push_back(n);
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

XQ_EXT_S* load(XQHndlp h, const std::string& name) {
  std::u32string n(name.begin(), name.end());
  auto fn = reinterpret_cast<XQ_EXT_S* (*)(XQHndlp, const XQChar*, int64_t, XQJnl*)>(h->slot[xq::K_EXTENSION_LOAD]);
  return fn(h, reinterpret_cast<const XQChar*>(n.data()), static_cast<int64_t>(n.size()), nullptr);
}

bool versionRecord(const std::string& dir, const std::string& name, XQVersionRecord& rec) {
  void* lib = dlopen((dir + "/" + name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!lib) return false;
  auto verdx = reinterpret_cast<XQStatus (*)(void*)>(dlsym(lib, "xqverdx1"));
  const bool ok = verdx && verdx(&rec) == 0;
  dlclose(lib);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = XQ_DEFAULT_MODULE_DIR;
  if (argc > 1) dir = argv[1];
  xqk::BootOptions options;
  options.searchPath = {dir};
  XQHndlp h = xqk::boot(options);
  xqextent(h);  // the host calls the runtime library itself
  // The GPU reservation module finds or starts its daemon when it loads; the
  // stand-in daemon is in the build's program folder.
  xqk::setProgramSearchPath({XQ_PROGRAM_DIR});
  // The JNI modules start a Java VM from the stand-in jars; the VM keeps the
  // kernel's fault handlers, which must be there before it starts.
  xqk::armFaultSignals();
  setenv("ZOV_JAR_ROOT", XQ_JAR_ROOT, 0);
  // The stand-in DBFS client's root, which the VM reads when it starts.
  const std::string dbfsRoot = std::filesystem::temp_directory_path() / ("xqhost_dbfs_" + std::to_string(getpid()));
  setenv("XQ_DBFS_ROOT", dbfsRoot.c_str(), 0);
  // A walkthrough may start the host program again as a child in a role of
  // its own, named by XQHOST_CHILD_ROLE; the child plays that role and ends.
  if (const char* role = std::getenv("XQHOST_CHILD_ROLE")) {
    int rc = 1;
    if (std::string(role) == "xq4asock-producer") rc = xq4asockWalkthroughChild(h);
    xqk::shutdown();
    return rc;
  }
  std::printf("XQ stand-in kernel booted; modules from %s\n\n", dir.c_str());
  int failures = 0;
  for (const std::string& name : modulesIn(dir)) {
    XQ_EXT_S* ext = load(h, name);
    if (!ext) {
      std::printf("%-20s did not load\n", name.c_str());
      ++failures;
      continue;
    }
    uint64_t r[3] = {}, v[3] = {};
    if (ext->getReqVersion) ext->getReqVersion(ext, &r[0], &r[1], &r[2]);
    if (ext->getVersion) ext->getVersion(ext, &v[0], &v[1], &v[2]);
    std::printf("%s\n  requires kernel %llu.%llu.%llu, version %llu.%llu.%llu\n", name.c_str(),
                (unsigned long long)r[0], (unsigned long long)r[1], (unsigned long long)r[2],
                (unsigned long long)v[0], (unsigned long long)v[1], (unsigned long long)v[2]);
    XQVersionRecord rec;
    if (versionRecord(dir, name, rec)) {
      std::printf("  release %s, build area %s, product group %s, source project %s,\n"
                  "  platform %s, built %s\n",
                  rec.release, rec.buildArea, rec.productGroup, rec.sourceProject, rec.platform, rec.buildDate);
    }
    xq::destroyObject(ext);
  }
  for (const Walkthrough& w : walkthroughs()) {
    std::printf("\n== %s ==\n", w.title);
    if (w.run(h) != 0) ++failures;
  }
  xqk::shutdown();
  return failures == 0 ? 0 : 1;
}
