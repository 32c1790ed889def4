// The kernel image's C interface for tests that boot the image (through
// ctypes, say): what the boot received, what modules wrote, the call log,
// live pools and blocks, and fault injection. Texts returned stay valid
// until the next call of the same function.
#include <sstream>

#include "boot_host.h"

using namespace xqk::image;

namespace {

const char* keep(std::string& place, std::string text) {
  place = std::move(text);
  return place.c_str();
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += s + "\n";
  return out;
}

}  // namespace

extern "C" {

XQK_IMAGE_EXPORT const char* xqkt_image_build() { return XQK_IMAGE_NAME; }
XQK_IMAGE_EXPORT int xqkt_boots() { return g_boot.boots; }
XQK_IMAGE_EXPORT int xqkt_booted() { return xqk::handle() != nullptr; }
XQK_IMAGE_EXPORT int xqkt_image_kind() { return g_boot.kind; }

XQK_IMAGE_EXPORT const char* xqkt_image_name() {
  static std::string s;
  return keep(s, g_boot.imageName);
}

// One line per string of the boot's argument vector, then of its flags.
XQK_IMAGE_EXPORT const char* xqkt_boot_args() {
  static std::string s;
  return keep(s, joined(g_boot.args));
}

XQK_IMAGE_EXPORT const char* xqkt_boot_flags() {
  static std::string s;
  return keep(s, joined(g_boot.flags));
}

// One line per journal line: journal, severity, status (hex) and text,
// separated by tabs.
XQK_IMAGE_EXPORT const char* xqkt_journal_lines() {
  static std::string s;
  std::ostringstream out;
  if (xqk::handle())
    for (const auto& l : xqk::journalLines())
      out << l.journal << '\t' << l.severity << '\t' << std::hex << l.status << std::dec << '\t' << l.text << '\n';
  return keep(s, out.str());
}

// One line per log event: logger, level, status (hex), source line, text.
XQK_IMAGE_EXPORT const char* xqkt_log_events() {
  static std::string s;
  std::ostringstream out;
  if (xqk::handle())
    for (const auto& e : xqk::logEvents())
      out << e.logger << '\t' << e.level << '\t' << std::hex << e.status << std::dec << '\t' << e.line << '\t'
          << e.text << '\n';
  return keep(s, out.str());
}

XQK_IMAGE_EXPORT const char* xqkt_call_log() {
  static std::string s;
  return keep(s, xqk::handle() ? joined(xqk::callLog()) : std::string());
}

// The operations the dispatcher (service slot 33) received, one a line.
XQK_IMAGE_EXPORT const char* xqkt_dispatch_ops() {
  static std::string s;
  std::string out;
  if (xqk::handle())
    for (const auto& call : xqk::dispatchCalls()) out += std::to_string(call.op) + "\n";
  return keep(s, out);
}

XQK_IMAGE_EXPORT long xqkt_live_pools() { return xqk::handle() ? static_cast<long>(xqk::livePools()) : -1; }
XQK_IMAGE_EXPORT long xqkt_live_blocks() { return xqk::handle() ? static_cast<long>(xqk::liveBlocks()) : -1; }

XQK_IMAGE_EXPORT void xqkt_clear_captures() {
  if (xqk::handle()) xqk::clearCaptures();
}
XQK_IMAGE_EXPORT void xqkt_fail_factory(const char* service, int nth) {
  if (xqk::handle()) xqk::failFactory(service, nth);
}
XQK_IMAGE_EXPORT void xqkt_fail_allocation(int nth) {
  if (xqk::handle()) xqk::failAllocation(nth);
}
XQK_IMAGE_EXPORT void xqkt_fail_extension(const char* name) {
  if (xqk::handle()) xqk::failExtensionLoad(name);
}
XQK_IMAGE_EXPORT void xqkt_clear_faults() {
  if (xqk::handle()) xqk::clearFaults();
}

}  // extern "C"
