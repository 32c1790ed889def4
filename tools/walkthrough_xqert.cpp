// Walkthrough of release toggles: one toggle enabled, queried, disabled and
// queried again.
#include <string>

#include "../xqert/src/xqert.h"
#include "walkthrough.h"
#include "xq/kernel.h"

namespace {

// Takes one toggle through its states in order, so each query depends on the enable or disable
// before it. Gives the number of failed steps; a failed load has already been counted by show when
// the function returns early.
int runReleaseToggles(XQHndlp h) {
  int failures = 0;
  auto show = [&](const char* step, const std::string& got, const std::string& expected) {
    if (!showStep(step, got, expected)) ++failures;
  };
  XQJnl* jnl = xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL);
  auto* ext = loadExtension<ert::ErtExtension>(h, U"xqert", jnl);
  show("load xqert", ext ? "loaded" : "(null)", "loaded");
  if (!ext) return failures;
  const auto* name = reinterpret_cast<const XQChar*>(U"xqert_demo_1");
  show("enable xqert_demo_1", statusHex(ext->enableReleaseToggle(ext, name, jnl)), statusHex(0));
  show("is it enabled", std::to_string(ext->releaseToggleIsEnabled(ext, name, jnl)), "1");
  // The name is passed with its length of 12 characters and in upper case, though it was enabled
  // in lower case: the look-up is expected to ignore case.
  show("counted query of XQERT_DEMO_1",
       std::to_string(ext->releaseToggleIsEnabledN(ext, reinterpret_cast<const XQChar*>(U"XQERT_DEMO_1"), 12)), "1");
  show("disable it", statusHex(ext->disableReleaseToggle(ext, name, jnl)), statusHex(0));
  show("is it enabled", std::to_string(ext->releaseToggleIsEnabled(ext, name, jnl)), "0");
  // A name that belongs to a kernel option is expected to be refused with this status and not
  // taken as a toggle.
  show("enable a kernel option's name", statusHex(ext->enableReleaseToggle(
                                            ext, reinterpret_cast<const XQChar*>(U"osenv.path"), jnl)),
       statusHex(0x803FC003));
  xq::destroyObject(ext);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Release toggles", runReleaseToggles, 71);
