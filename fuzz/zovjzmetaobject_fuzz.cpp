// libFuzzer target: documents through the metadata-object module's readers.
// The first byte picks the reader: create a metadata object, populate a
// filled record, read an action, or populate a variable comment; the rest is
// the document. Every call ends with a status or a sound record: a created
// record's texts are terminated at their lengths and its arrays hold their
// counts; the JSON extension keeps no writer or parse object, and once the
// call's pool is destroyed the kernel's live blocks are where they were.
// Run with -max_len=1048576 so that inputs reach the depth and size limits.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "metadata_records.h"
#include "xq/ext.h"
#include "xq/kernel.h"
#include "xqk/host.h"
#include "zovjzmetaobject.h"

namespace {

struct Setup {
  XQHndlp h;
  ZovJzMetaObjectExt* ext;
  int64_t (*liveJson)();
};

const Setup& setup() {
  static const Setup s = [] {
    XQHndlp h = xqk::boot();
    xqextent(h);
    xqk::keepLogEvents(false);
    Setup out{h, reinterpret_cast<ZovJzMetaObjectExt*>(zovjzmetaobject(h, nullptr)), nullptr};
    void* json = dlopen("xqejson.so", RTLD_NOW | RTLD_NOLOAD);
    if (json) out.liveJson = reinterpret_cast<int64_t (*)()>(dlsym(json, "xqejsonLiveObjects"));
    if (!out.ext || !out.liveJson) std::abort();
    return out;
  }();
  return s;
}

void touch(const OQAText& t) {
  if (t.text && t.text[t.length] != '\0') std::abort();
}

void touch(const char* s) {
  if (s) static_cast<void>(std::strlen(s));
}

void touchLibrary(const MetadataLibrary& l) {
  for (const OQAText* t = &l.zelLibName; t <= &l.fileName; ++t) touch(*t);
}

// Every element reached, every text read to its terminator; a list's count
// never exceeds what its depth bound allows to be followed.
void touchParameters(const ActionParameter* list, int depth) {
  if (!list || depth > kMaxParameterNesting) return;
  for (int64_t i = 0; i < list->count; ++i) {
    const ActionParameter* e = list->value.list[i];
    touch(e->name);
    if (e->type == kParmString) touch(e->value.text);
    if (e->type == kParmList && e->count > 0) {
      ActionParameter nested{};
      nested.value.list = e->value.list;
      nested.count = e->count;
      touchParameters(&nested, depth + 1);
    }
  }
}

void touchAction(const ActionInfo& a) {
  for (const OQAText* t = &a.actionName; t <= &a.actionReflectName; ++t) touch(*t);
  for (const OQAText* t = &a.inputDatabaseName; t <= &a.outputTableKeys; ++t) touch(*t);
  for (const OQAText* t = &a.modelName; t <= &a.modelTableName; ++t) touch(*t);
  touch(a.forceOverwrite);
  touchLibrary(a.modelLibrary);
  touchParameters(a.parameters, 1);
  if (a.parameters && a.parameterCount != a.parameters->count) std::abort();
}

void touchVariables(const MetadataVariable* v, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    touch(v[i].name);
    touch(v[i].formatName);
    touch(v[i].inFormatName);
    touch(v[i].label);
  }
}

void touchRecord(const MetadataObject& o) {
  touch(o.comment);
  touch(o.zarn);
  for (const OQAText* t = &o.hashCode; t <= &o.userName; ++t) touch(*t);
  for (const OQAText* t = &o.metaTableName; t <= &o.program; ++t) touch(*t);
  touch(o.localeName);
  touchVariables(o.inputVariables, o.inputVariableCount);
  touchVariables(o.outputVariables, o.outputVariableCount);
  touchVariables(o.byVariables, o.byVariableCount);
  for (int64_t i = 0; i < o.formatLibraryCount; ++i) touchLibrary(o.formatLibrary[i]);
  for (int64_t i = 0; i < o.aStoreLibraryCount; ++i) touchLibrary(o.aStoreLibrary[i]);
  for (int64_t i = 0; i < o.jzPropertyCount; ++i) {
    touch(o.jzProperties[i].name);
    touch(o.jzProperties[i].value);
  }
  touchAction(o.actionInfo);
  if (o.locale) xq::destroyObject(o.locale);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Setup& s = setup();
  // The document alone in a block of its own, so that any read past it is seen.
  const size_t n = size - 1;
  char* text = static_cast<char*>(std::malloc(n ? n : 1));
  if (n) std::memcpy(text, data + 1, n);
  const size_t before = xqk::liveBlocks();
  XQPool* pool = xq::service<xq::PoolCreateFn>(s.h, xq::K_POOL_CREATE)(s.h, &poolParms, nullptr, "fuzz document");
  ZovJzMetaObjectExt* ext = s.ext;
  switch (data[0] % 4) {
    case 0: {
      MetadataObject* o = nullptr;
      if (ext->createMetadataObjectFromJSON(ext, pool, text, int64_t(n), &o) == 0) {
        if (!o) std::abort();
        touchRecord(*o);
      } else if (o) {
        std::abort();
      }
      break;
    }
    case 1: {
      // A filled record: what the document does not name stays.
      MetadataVariable var{};
      var.name = {const_cast<char*>("kept"), 4};
      MetadataObject o{};
      o.comment = {const_cast<char*>("comment"), 7};
      o.zarn = const_cast<char*>("4.0");
      o.inputVariables = &var;
      o.inputVariableCount = 1;
      o.actionInfo.modelName = {const_cast<char*>("model"), 5};
      ext->populateMetadataObjectFromJSON(ext, pool, text, int64_t(n), &o);
      touchRecord(o);
      break;
    }
    case 2: {
      ActionInfo a{};
      ext->getActionInfoFromJSON(ext, pool, text, int64_t(n), &a);
      touchAction(a);
      break;
    }
    default: {
      VariableComment c{};
      ext->populateVariableCommentFromJSON(ext, pool, text, int64_t(n), &c);
      touch(c.zarn);
      for (const OQAText* t = &c.format; t <= &c.label; ++t) touch(*t);
      touch(c.bType);
      touch(c.subtype);
      break;
    }
  }
  xq::destroyObject(pool);
  std::free(text);
  if (s.liveJson() != 0 || xqk::liveBlocks() != before) std::abort();
  return 0;
}
