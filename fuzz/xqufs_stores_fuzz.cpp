// S3 and ADLS listings over what the stores supply. The first byte picks the
// store; the rest is lines of fields split by tabs.
// - S3: "key<TAB>size<TAB>detail<TAB>time" objects under "d/" in the
//   in-memory S3 store; the listing of "d/" must have one entry per object
//   directly under it and per directory below it (its key, cut back to a
//   whole last character), each object with its size and time, each
//   directory flagged.
// - ADLS: "name<TAB>permissions<TAB>content length<TAB>last modified", and an
//   empty line ends a page; the listing must hold every entry in order, the
//   size read as a leading integer (0 when none or too large) and the time
//   set exactly when the last-modified text is longer than 10 bytes, unless
//   the listing failed on a time that does not read.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqufs_stores_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqufs_stores_fuzz
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "xqazure.h"
#include "xqk/host.h"
#include "xqs3.h"
#include "xqufs.h"

extern "C" XQ_EXT_S* xqufs(XQHndlp h, XQJnl* jnl);

namespace {

struct Env {
  XQHndlp h = nullptr;
  XQUFSExt* ext = nullptr;
  XQS3Ext* s3 = nullptr;
  XQAzureExt* azure = nullptr;
  XQUFS* s3Object = nullptr;
  XQUFS* adlsObject = nullptr;
};

template <class T>
T* load(XQHndlp h, const std::u32string& name) {
  return reinterpret_cast<T*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
}

XQUFSS3Parms gS3Parms{};
XQUFSADLSParms gAdlsParms{};

Env& env() {
  static Env e = [] {
    Env v;
    v.h = xqk::boot();
    xqextent(v.h);
    v.ext = reinterpret_cast<XQUFSExt*>(xqufs(v.h, nullptr));
    v.s3 = load<XQS3Ext>(v.h, U"xqs3");
    v.azure = load<XQAzureExt>(v.h, U"xqazure");
    if (!v.ext || !v.s3 || !v.azure) std::abort();
    gS3Parms.conn1 = gS3Parms.conn2 = gS3Parms.conn3 = "";
    gS3Parms.bucket = "bkt";
    gS3Parms.bucketLen = 3;
    XQUFSParms p{};
    p.storeKind = XQUFS_STORE_S3;
    p.driverParms = &gS3Parms;
    v.s3Object = v.ext->create(v.ext, &p, nullptr, "fuzz s3");
    p.storeKind = XQUFS_STORE_ADLS;
    p.driverParms = &gAdlsParms;
    v.adlsObject = v.ext->create(v.ext, &p, nullptr, "fuzz adls");
    if (!v.s3Object || v.s3Object->connect(v.s3Object) != 0 || !v.adlsObject ||
        v.adlsObject->connect(v.adlsObject) != 0)
      std::abort();
    return v;
  }();
  return e;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

void check(bool ok) {
  if (!ok) std::abort();
}

void fuzzS3(const std::vector<std::string>& lines) {
  Env& e = env();
  const XQS3Control* store = e.s3->control;
  store->reset();
  std::map<std::string, std::pair<int64_t, double>> objects;
  for (size_t i = 0; i < lines.size() && i < 64; ++i) {
    std::vector<std::string> f = split(lines[i], '\t');
    f.resize(4);
    if (f[0].empty() || f[0].size() > 256) continue;
    const std::string key = "d/" + f[0];
    const std::string data(size_t(std::strtoul(f[1].c_str(), nullptr, 10) % 4096), 'x');
    const double time = double(std::strtol(f[3].c_str(), nullptr, 10));
    store->putObject("bkt", key.c_str(), data.data(), int64_t(data.size()), time, f[2].c_str());
    objects[key] = {int64_t(data.size()), time};
  }
  // What the listing of "d/" should hold, in key order.
  std::map<std::string, bool> expected;  // name -> directory
  for (const auto& [key, info] : objects) {
    if (key == "d/") continue;
    const size_t slash = key.find('/', 2);
    if (slash == std::string::npos)
      expected[key] = false;
    else
      expected[key.substr(0, slash + 1)] = true;
  }
  XQUFS* o = e.s3Object;
  XQUFSDirectoryListing l{};
  const XQStatus st = o->listDirectory(o, "d/", 2, &l);
  if (objects.empty()) {
    check(st == XQUFS_NOT_A_DIRECTORY);
  } else if (expected.empty()) {
    check(st == XQUFS_DIRECTORY_EMPTY);
  } else {
    check(st == 0 && l.count == int64_t(expected.size()));
    int64_t i = 0;
    for (const auto& [name, dir] : expected) {
      const XQUFSObjectInfo* en = l.entries[i++];
      // The relative name is the key cut back to its last whole character.
      check(en->relNameLen <= name.size() && name.compare(0, en->relNameLen, en->relName, en->relNameLen) == 0);
      check(en->isDirectory == (dir ? 1 : 0));
      if (!dir) {
        check(en->size == objects[name].first && en->modified == objects[name].second);
        check(std::strcmp(en->permissions, "----------") == 0);
      } else {
        check(std::strcmp(en->permissions, "d---------") == 0);
      }
    }
  }
  o->releaseDirectoryListing(o, &l);
}

// The size the listing must give: a leading integer after blanks, else 0.
int64_t expectedSize(const std::string& t) {
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  size_t j = i;
  if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
  const size_t digits = j;
  while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
  if (j == digits) return 0;
  errno = 0;
  const long long v = std::strtoll(t.substr(i, j - i).c_str(), nullptr, 10);
  return errno == ERANGE ? 0 : v;
}

void fuzzAdls(const std::vector<std::string>& lines) {
  Env& e = env();
  const XQAzureControl* store = e.azure->control;
  store->reset();
  std::vector<std::vector<std::vector<std::string>>> pages(1);
  size_t entries = 0;
  for (const std::string& line : lines) {
    if (line.empty()) {
      if (pages.size() < 32) pages.emplace_back();
      continue;
    }
    if (entries >= 64) break;
    std::vector<std::string> f = split(line, '\t');
    f.resize(4);
    pages.back().push_back(f);
    ++entries;
  }
  std::vector<std::vector<XQAzureEntry>> raw(pages.size());
  std::vector<XQAzurePage> script;
  std::vector<const std::vector<std::string>*> order;
  for (size_t p = 0; p < pages.size(); ++p) {
    for (const auto& f : pages[p]) {
      raw[p].push_back({"o", "g", "e", f[1] == "-" ? nullptr : f[1].c_str(), f[2].c_str(), f[3].c_str(),
                        f[0].c_str(), static_cast<uint8_t>(f[0].size() % 2)});
      order.push_back(&f);
    }
    script.push_back({raw[p].data(), int64_t(raw[p].size()),
                      p + 1 < pages.size() ? XQAZURE_MORE_ENTRIES : XQStatus(0)});
  }
  store->scriptPages(script.data(), int32_t(script.size()));
  XQUFS* o = e.adlsObject;
  XQUFSDirectoryListing l{};
  const XQStatus st = o->listDirectory(o, "d", 1, &l);
  if (st == XQUFS_LIST_FAILED) {
    bool unreadable = false;
    for (const auto* f : order) unreadable |= (*f)[3].size() > 10;
    check(unreadable && l.entries == nullptr);
    return;
  }
  check(st == 0 && l.count == int64_t(order.size()));
  for (int64_t i = 0; i < l.count; ++i) {
    const auto& f = *order[size_t(i)];
    const XQUFSObjectInfo* en = l.entries[i];
    check(std::string(en->relName, en->relNameLen) == std::string(f[0].c_str()));
    check(en->size == expectedSize(f[2].c_str()));
    check(std::strcmp(en->permissions, f[1] == "-" ? "rwxrwxrwx" : f[1].c_str()) == 0);
    const std::string lm = f[3].c_str();
    const bool ascii = std::all_of(lm.begin(), lm.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (lm.size() <= 10)
      check(en->modified == 0);
    else if (ascii && lm.size() <= 32)  // converted whole: it read as a time after the start of dates
      check(en->modified > 0);
    else
      check(en->modified >= 0);
  }
  o->releaseDirectoryListing(o, &l);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  const std::vector<std::string> lines = split(text, '\n');
  if (data[0] & 1)
    fuzzAdls(lines);
  else
    fuzzS3(lines);
  return 0;
}
