// The stand-in kernel booted for an engine benchmark, its fault handlers
// armed and its log events not kept, with the Hadoop client loaded on a VM
// started from the stand-in jars.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "hdjzcli_extension.h"
#include "xqk/host.h"

// The loaded client, or null (after a line on standard error).
inline HdjzcliExtension* bootHadoopClient(XQHndlp* h, const char* vmOptions) {
  setenv("ZOV_JAR_ROOT", XQ_JAR_ROOT, 0);
  xqk::BootOptions options;
  options.searchPath = {XQ_DEFAULT_MODULE_DIR};
  *h = xqk::boot(options);
  xqextent(*h);
  xqk::armFaultSignals();
  xqk::keepLogEvents(false);
  xqk::setOptionText("XQJNI.EXTRAOPTIONS", vmOptions);
  auto* hd = reinterpret_cast<HdjzcliExtension*>(xq::service<xq::ExtensionLoadFn>(*h, xq::K_EXTENSION_LOAD)(
      *h, reinterpret_cast<const XQChar*>(U"zovjzcli_hd"), 11, nullptr));
  if (!hd) std::fprintf(stderr, "zovjzcli_hd did not load\n");
  return hd;
}
