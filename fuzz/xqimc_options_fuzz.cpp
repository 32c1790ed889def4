// Option words on arbitrary text, from a call and through the environment
// option XQIMC_OPTIONS: every slot stays a value the option table allows.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqimc_options_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqimc_options_fuzz
#include <cstdint>
#include <cstdlib>
#include <string>

#include "broker.h"
#include "xq/kernel.h"
#include "xq/nls.h"
#include "xqimc_fuzz.h"

namespace {

void check(const xqimcInternalOptions& block, int32_t unset) {
  for (int s = 0; s < XQIMC_OPT_SLOTS; ++s) {
    const int32_t v = block.slot[s];
    if (v != unset && v != 0 && v != 1) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XQHndlp h = xqimcFuzzKernel();
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));

  xqimcInternalOptions block{};
  xqimcCompilerParms parms{};
  parms.jnl = xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL);
  imc::setOptionStringInternal(&block, &parms, text.c_str());
  check(block, 0);

  xqimc_extension_private rec{};
  rec.pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "fuzz pool");
  XQNLS* nls = xq::nlsObject(h);
  rec.toEnc29 = xq::slotFn<xq::NlsTPCreateFromXQCharFn>(nls, xq::NLS_TP_CREATE_FROM_XQCHAR)(nls, XQ_ENC_HOST, 0,
                                                                                           nullptr);
  setenv("XQIMC_OPTIONS", text.c_str(), 1);
  imc::checkForEnvOptions(&rec);
  if (rec.options) check(*rec.options, -1);
  rec.toEnc29->destroy(rec.toEnc29);
  xq::destroyObject(rec.pool);
  xqk::clearCaptures();
  return 0;
}
