// The JSON document writer on a generated document of about 10 MB of JSON
// text (nested dictionaries and arrays, strings with escapes and non-ASCII
// text, integers, doubles, Booleans): the whole rendering compact and
// pretty, and the stream with 64 KiB buffers, each against nlohmann-json's
// dump() or dump(3) of the same content built once as a json value.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "xq/ext.h"
#include "xqcjson.h"
#include "xqk/host.h"

using namespace xq;

namespace {

XQCJsonExt* gExt;
XQPool* gPool;
XQDictionaryObj* gRoot;
nlohmann::json gJson;
size_t gBytes;

template <class T>
T* load(XQHndlp h, const std::u32string& name) {
  return reinterpret_cast<T*>(service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
}

// Builds the document and its nlohmann twin: records of mixed members.
void build(XQStringExt* s, XQDictionaryExt* d, XQInstanceExt* in) {
  d->createEmpty(d, gPool, 1, &gRoot);
  gJson = nlohmann::json::object();
  auto str = [&](const std::string& t) {
    void* o = nullptr;
    s->u8FromU8(s, &o, gPool, t.data(), static_cast<int64_t>(t.size()), 1);
    return o;
  };
  auto set = [](XQDictionaryObj* dict, const std::string& k, void* v) {
    dict->setObject(dict, k.data(), static_cast<int64_t>(k.size()), v);
    xqobj::release(v);
  };
  for (int group = 0; group < 100; ++group) {
    XQArrayObj* records = nullptr;
    std::vector<void*> items;
    nlohmann::json jrecords = nlohmann::json::array();
    for (int i = 0; i < 300; ++i) {
      const int64_t id = int64_t(group) * 100000 + i;
      XQDictionaryObj* r = nullptr;
      d->createEmpty(d, gPool, 1, &r);
      nlohmann::json jr = nlohmann::json::object();
      void* v = nullptr;
      in->createInt64(in, gPool, id, &v);
      set(r, "id", v);
      jr["id"] = id;
      const std::string name = "Name \"" + std::to_string(id) + "\"\tcaf\xC3\xA9 \xE2\x82\xAC line\nend";
      set(r, "name", str(name));
      jr["name"] = name;
      in->createDouble(in, gPool, id * 0.37 + 0.125, &v);
      set(r, "score", v);
      jr["score"] = id * 0.37 + 0.125;
      in->createBoolean(in, gPool, i % 2, &v);
      set(r, "active", v);
      jr["active"] = i % 2 == 1;
      std::vector<void*> tags;
      nlohmann::json jtags = nlohmann::json::array();
      for (int t = 0; t < 4; ++t) {
        const std::string tag = "tag-" + std::to_string(t) + "/\xE4\xB8\xAD";
        tags.push_back(str(tag));
        jtags.push_back(tag);
      }
      XQArrayObj* a = nullptr;
      d->createArray(d, gPool, tags.data(), 4, &a);
      for (void* t : tags) xqobj::release(t);
      set(r, "tags", a);
      jr["tags"] = jtags;
      XQDictionaryObj* inner = nullptr;
      d->createEmpty(d, gPool, 1, &inner);
      in->createInt32(in, gPool, i, &v);
      set(inner, "count", v);
      in->createDouble(in, gPool, i / 8.0, &v);
      set(inner, "ratio", v);
      set(inner, "note", str("plain note text for the record"));
      set(r, "detail", inner);
      jr["detail"] = {{"count", i}, {"ratio", i / 8.0}, {"note", "plain note text for the record"}};
      items.push_back(r);
      jrecords.push_back(jr);
    }
    d->createArray(d, gPool, items.data(), static_cast<int64_t>(items.size()), &records);
    for (void* r : items) xqobj::release(r);
    set(gRoot, "group" + std::to_string(group), records);
    gJson["group" + std::to_string(group)] = jrecords;
  }
}

// A compact document works on a copy of the root (made before timing); a
// pretty one keeps the root.
JsonDoc* open(uint32_t flags) {
  JsonDocParms p{gRoot, flags, nullptr, nullptr, nullptr};
  JsonDoc* doc = nullptr;
  gExt->jsonDocInitialize(gExt, &p, &doc);
  return doc;
}

void Whole(benchmark::State& state, uint32_t flags) {
  JsonDoc* doc = open(flags);
  size_t bytes = 0;
  for (auto _ : state) {
    void* out = nullptr;
    if (doc->getBuffer(doc, gPool, JSONDOC_ENC_UTF8, &out) != 0) state.SkipWithError("rendering failed");
    bytes = static_cast<size_t>(static_cast<XQStringObj*>(out)->length);
    xqobj::release(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  doc->destroy(doc);
}

void Stream(benchmark::State& state) {
  JsonDoc* doc = open(0);
  std::vector<char> buffer(64 * 1024);
  size_t bytes = 0;
  for (auto _ : state) {
    JsonBufferStream* s = doc->getBufferStream(doc, 0);
    bytes = 0;
    for (;;) {
      int64_t n = static_cast<int64_t>(buffer.size());
      const XQStatus rc = s->getBuffer(s, buffer.data(), &n);
      bytes += static_cast<size_t>(n);
      if (rc != 0) break;
    }
    s->destroy(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  doc->destroy(doc);
}

void Dump(benchmark::State& state, int indent) {
  for (auto _ : state) {
    std::string text = gJson.dump(indent);
    benchmark::DoNotOptimize(text.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // nlohmann-json's text grows in blocks of the C library, which by default
  // maps blocks of megabytes afresh or from the heap depending on what the
  // process freed before, so its time changed up to threefold with the
  // allocations of the rest of the program. With a fixed threshold above
  // the text's size and no trimming, its blocks come from the heap every
  // time and it is measured at its best.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  int count = argc;
  benchmark::Initialize(&count, argv);
  XQHndlp h = xqk::boot();
  xqextent(h);
  gExt = load<XQCJsonExt>(h, U"xqcjson");
  auto* s = load<XQStringExt>(h, U"xqstring");
  auto* d = load<XQDictionaryExt>(h, U"xqdictionary");
  auto* in = load<XQInstanceExt>(h, U"xqinstance");
  if (!gExt || !s || !d || !in) {
    std::fprintf(stderr, "the modules did not load\n");
    return 1;
  }
  gPool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "bench pool");
  build(s, d, in);
  gBytes = gJson.dump().size();
  std::printf("document: %zu bytes of compact JSON (nlohmann-json)\n", gBytes);

  benchmark::RegisterBenchmark("WholeCompact", Whole, 0u)->Unit(benchmark::kMillisecond)->Repetitions(5);
  benchmark::RegisterBenchmark("WholePretty", Whole, uint32_t(JSONDOC_PRETTY | JSONDOC_READ_ONLY))->Unit(benchmark::kMillisecond)->Repetitions(5);
  benchmark::RegisterBenchmark("Stream64K", Stream)->Unit(benchmark::kMillisecond)->Repetitions(5);
  benchmark::RegisterBenchmark("NlohmannDump", Dump, -1)->Unit(benchmark::kMillisecond)->Repetitions(5);
  benchmark::RegisterBenchmark("NlohmannDump3", Dump, 3)->Unit(benchmark::kMillisecond)->Repetitions(5);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nSpeed relative to nlohmann-json (its time / ours), medians, at least 1.0:\n");
  const std::string r = "/repeats:5";
  reporter.printRatio("NlohmannDump" + r, "WholeCompact" + r, 26);
  reporter.printRatio("NlohmannDump3" + r, "WholePretty" + r, 26);
  reporter.printRatio("NlohmannDump" + r, "Stream64K" + r, 26);
  return 0;
}
