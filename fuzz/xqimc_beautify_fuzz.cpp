// The beautifier on arbitrary bytes: it never reads or writes out of bounds,
// and its output differs from its input only in blanks and tabs.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqimc_beautify_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqimc_beautify_fuzz
#include <cstdint>
#include <cstdlib>
#include <string>

#include "broker.h"
#include "xq/kernel.h"
#include "xqimc_fuzz.h"

namespace {

std::string withoutBlanks(const std::string& s) {
  std::string out;
  for (char ch : s)
    if (ch != ' ' && ch != '\t') out += ch;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XQHndlp h = xqimcFuzzKernel();
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "fuzz pool");
  xqimc_compiler_private c{};
  c.pool = pool;
  const std::string in(reinterpret_cast<const char*>(data), size);
  c.source = new xqimcText(in);
  imc::beautify(&c);
  if (withoutBlanks(*c.source) != withoutBlanks(in)) std::abort();
  delete c.source;
  xq::destroyObject(pool);
  return 0;
}
