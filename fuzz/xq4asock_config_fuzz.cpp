// libFuzzer target: arbitrary text read as the logging facility's XML
// configuration whose appenders may be socket and memory appenders. Their
// options, layouts and XML options ("constants", "producerLayout") are
// applied, nothing is activated, so nothing listens or connects; then
// everything is released and every pool block given back.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xq4asock_config_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xq4asock_config_fuzz
#include <cstdlib>
#include <string>

#include "xq/ext.h"
#include "xqk/appenders.h"
#include "xqk/host.h"
#include "xqk/logconfig.h"

namespace {

bool boot() {
  xqk::BootOptions options;
  options.searchPath = {XQ4ASOCK_FUZZ_MODULES, XQ4ASOCK_MODULES};
  XQHndlp h = xqk::boot(options);
  xqextent(h);
  xqk::adoptThread("fuzz");
  // The traces run too, so that every text they show is formatted.
  xqk::setLoggerLevel("Logging.Appender.Socket", 2);
  // What stays loaded from the first use on: the module's extension and the
  // XML extension's library.
  if (!xqk::appenderExtension("SocketAppender")) std::abort();
  // The XML extension stays loaded too: the facility loads and releases it
  // for each document, and its coverage counters must stay mapped.
  static const char32_t kXml[] = U"xqexml";
  if (!xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(kXml), 6, nullptr))
    std::abort();
  xqk::ConfigureOptions configure;
  configure.activate = false;
  if (xqk::configureLogging("<configuration><appender name=\"s\" class=\"SocketAppender\"><producerLayout>"
                            "<param name=\"ConversionPattern\" value=\"%m\"/></producerLayout></appender>"
                            "</configuration>",
                            configure) != 0)
    std::abort();
  xqk::releaseConfiguration();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool booted = boot();
  (void)booted;
  const size_t blocks = xqk::liveBlocks(), pools = xqk::livePools(), appenders = xqk::liveAppenders();
  xqk::ConfigureOptions options;
  options.activate = false;
  options.classes = {"SocketAppender", "MemoryAppender"};
  xqk::configureLogging(std::string(reinterpret_cast<const char*>(data), size), options);
  xqk::releaseConfiguration();
  xqk::clearCaptures();
  if (xqk::liveBlocks() != blocks || xqk::livePools() != pools || xqk::liveAppenders() != appenders) std::abort();
  return 0;
}
