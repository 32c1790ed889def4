// Stand-in of the outside extension xqdictionary: its record hands out the
// string, array and instance (dictionary) services.
#include "containers.h"
#include "xq/module.h"

namespace {

struct DictExt {
  XQ_EXT_S hdr;
  void* reserved[3];
  XQStringService* strings;
  XQArrayService* arrays;
  XQInstanceService* instances;
  const XQBaseObjectServices* base;
  XQStringService stringService;
  XQArrayService arrayService;
  XQInstanceService instanceService;
  xq::Module mod;
};
static_assert(offsetof(DictExt, strings) == offsetof(XQDictionaryExt, strings));
static_assert(offsetof(DictExt, base) == offsetof(XQDictionaryExt, base));

XQStatus fill(DictExt* ext, xq::Module&) {
  ext->stringService = {xqdict::createU8String, xqdict::initEmptyU8String, xqdict::splitStart};
  ext->strings = &ext->stringService;
  xqdict::fillArrayService(&ext->arrayService);
  ext->arrays = &ext->arrayService;
  xqdict::fillInstanceService(&ext->instanceService);
  ext->instances = &ext->instanceService;
  ext->base = xqdict::baseServices();
  return 0;
}

const xq::ModuleSpec kSpec = {"xqdictionary", "xqdictionary", "xqdictionary ext Pool", nullptr, nullptr,
                              0x9A0FF001, true};

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqdictionary(XQHndlp h, XQJnl* jnl) {
  return xq::enterModule<DictExt>(h, jnl, kSpec, fill);
}
