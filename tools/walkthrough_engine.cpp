// Walkthrough of the engine clients on the Java VM: the Hadoop client loads
// the Databricks client, which starts the VM from the stand-in jars; the
// Databricks client loads again under its second name; both report their
// versions, and the Hadoop client's text operations turn a text into UTF-8
// and back.
#include <dlfcn.h>

#include <string>

#include "hdjzcli_extension.h"
#include "walkthrough.h"
#include "xq/kernel.h"

namespace {

std::string versionOf(XQ_EXT_S* ext) {
  uint64_t v[3] = {};
  ext->getVersion(ext, &v[0], &v[1], &v[2]);
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}

// The component its version record names.
std::string componentOf(const char* module) {
  const std::string path = std::string(XQ_DEFAULT_MODULE_DIR) + "/" + module + ".so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  auto verdx = lib ? reinterpret_cast<XQStatus (*)(void*)>(dlsym(lib, "xqverdx1")) : nullptr;
  XQVersionRecord record{};
  const std::string component = verdx && verdx(&record) == 0 ? record.sourceProject : "(none)";
  if (lib) dlclose(lib);
  return component;
}

int runEngineClients(XQHndlp h) {
  int failures = 0;
  auto show = [&](const char* step, const std::string& got, const std::string& expected) {
    if (!showStep(step, got, expected)) ++failures;
  };
  XQJnl* jnl = xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL);
  auto* hd = loadExtension<HdjzcliExtension>(h, U"zovjzcli_hd", jnl);
  show("load zovjzcli_hd (and zovjzcli_dbrix)", hd ? "loaded" : "(null)", "loaded");
  auto* xqdbrix = loadExtension<XQ_EXT_S>(h, U"xqdbrix", jnl);
  show("load xqdbrix", xqdbrix ? "loaded" : "(null)", "loaded");
  if (!hd || !xqdbrix) {
    xq::destroyObject(xqdbrix);
    xq::destroyObject(hd);
    return failures + 1;
  }
  show("a Java VM", hd->vm ? "running" : "(none)", "running");
  show("zovjzcli_hd version", versionOf(&hd->hdr), "9.1.1");
  show("zovjzcli_dbrix version", versionOf(hd->dbrix), "9.1.1");
  show("xqdbrix version", versionOf(xqdbrix), "9.1.1");
  show("zovjzcli_hd component", componentOf("zovjzcli_hd"), "xqindbcli");
  show("zovjzcli_dbrix component", componentOf("zovjzcli_dbrix"), "xqindbcli");
  show("xqdbrix component", componentOf("xqdbrix"), "xqext");

  // Operation 35 turns UTF-8 into XQChar text, 34 back into a block of a
  // byte a character and one more: ASCII fits, "€" does not.
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, jnl, "walkthrough pool");
  const struct {
    std::string text;
    uint64_t chars;
    XQStatus back;
  } texts[] = {{"Hadoop client", 13, 0}, {"5 \xE2\x82\xAC", 3, 0x803FE807}};
  for (const auto& t : texts) {
    XQChar* chars = nullptr;
    uint64_t bytes = 0;
    const XQStatus toChars = hd->ops.transcodeCharToXQChar(hd, pool, t.text.data(), t.text.size(), &chars, &bytes);
    show(("35: \"" + t.text + "\" to XQChar text").c_str(), statusHex(toChars) + ", " + std::to_string(bytes),
         statusHex(0) + ", " + std::to_string(4 * t.chars));
    char* back = nullptr;
    uint64_t length = 0;
    const XQStatus toUtf8 = hd->ops.transcodeXQCharToChar(hd, pool, chars, bytes, &back, &length);
    show("34: and back to UTF-8", statusHex(toUtf8) + (back ? " \"" + std::string(back, length) + "\"" : ""),
         statusHex(t.back) + (t.back ? "" : " \"" + t.text + "\""));
  }
  xq::destroyObject(pool);
  xq::destroyObject(xqdbrix);
  xq::destroyObject(hd);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Engine clients on the Java VM", runEngineClients, 72);
