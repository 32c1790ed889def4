// Stand-in for the kernel's JDBC URL extension: a URL of its own making from
// the fields of the record that are set, sized first and built second, and
// the last record it received kept for tests.
#include <cstring>
#include <mutex>
#include <string>

#include "fault_option.h"
#include "objects.h"
#include "xqejdbcu.h"

namespace {

// Builds a URL from the set fields of a caller's record and remembers the last record for tests. A
// call to build without a buffer answers with the size, and a second call with a buffer of that
// size receives the text; both first pass the record to keep. lastRecord reads that copy back, and
// one mutex guards it between the two.
constexpr size_t kTextCount = sizeof kJdbcTextFields / sizeof kJdbcTextFields[0];

// The last record received, with copies of its texts.
struct LastCall {
  std::mutex mu;
  bool any = false;
  JdbcUserProps props{};
  // One owned copy per text field, in the order of kJdbcTextFields; the pointers in props lead
  // here.
  std::string texts[kTextCount];
  int32_t selector = 0;
  int32_t setting = 0;
};
LastCall& last() {
  static LastCall l;
  return l;
}

void keep(const JdbcUserProps& props, int32_t selector, int32_t setting) {
  LastCall& l = last();
  std::lock_guard<std::mutex> g(l.mu);
  // This copies the caller's pointers too, so the loop must redirect each one to the owned text.
  // Null stays null, which keeps an unset field distinct from an empty one.
  l.props = props;
  for (size_t i = 0; i < kTextCount; ++i) {
    const JdbcText& t = props.*kJdbcTextFields[i].field;
    l.texts[i].assign(t.text ? t.text : "", t.text && t.length > 0 ? size_t(t.length) : 0);
    (l.props.*kJdbcTextFields[i].field).text = t.text ? l.texts[i].c_str() : nullptr;
  }
  l.selector = selector;
  l.setting = setting;
  l.any = true;
}

std::string urlOf(const JdbcUserProps& p, int32_t selector, int32_t setting) {
  std::string url = "jdbc:xqejdbcu:" + std::to_string(selector) + ":" + std::to_string(setting);
  auto add = [&](const char* name, const std::string& value) { url += std::string(";") + name + "=" + value; };
  for (const JdbcTextField& f : kJdbcTextFields) {
    const JdbcText& t = p.*f.field;
    // The length decides how much is taken, so the text needs no terminator. A null or empty field
    // is left out of the URL.
    if (t.text && t.length > 0) add(f.key, std::string(t.text, size_t(t.length)));
  }
  // Zero means "not set" for the numbers, so a port of 0 does not appear.
  if (p.port) add("port", std::to_string(p.port));
  if (p.hasZooKeeperQuorum) add("hasZooKeeperQuorum", "1");
  if (p.zooKeeperPort) add("zooKeeperPort", std::to_string(p.zooKeeperPort));
  if (p.loginTimeout) add("loginTimeout", std::to_string(p.loginTimeout));
  if (p.dbmaxText) add("dbmaxText", std::to_string(p.dbmaxText));
  if (p.dbmaxBinary) add("dbmaxBinary", std::to_string(p.dbmaxBinary));
  return url;
}

XQStatus build(XQEjdbcuExt* ext, const JdbcUserProps* props, int32_t selector, char* buffer, int64_t* needed,
               int64_t* written, int32_t setting, int64_t, XQJnl*) {
  if (!props || !needed || !written) return XQS_INVALID;
  const auto h = static_cast<XQHndlp>(ext->hdr.parent);
  try {
    // The record is kept before any fault or size check, so tests can see it even when the call
    // then fails.
    keep(*props, selector, setting);
    if (!buffer) {
      if (xqso::countdownHits(h, U"XQEJDBCU.FAIL_SIZE")) return XQEJDBCU_FAILED;
      *written = 0;
      // needed is left untouched in this case.
      if (xqso::optionIsOne(h, U"XQEJDBCU.SIZE_ZERO")) return 0;
      *needed = int64_t(urlOf(*props, selector, setting).size());
      return XQS_FORMAT_BUFFER_SMALL;
    }
    if (xqso::countdownHits(h, U"XQEJDBCU.FAIL_BUILD")) return XQEJDBCU_FAILED;
    const std::string url = urlOf(*props, selector, setting);
    // needed holds the buffer's capacity on entry; a short buffer is not written to and the caller
    // learns the size to bring.
    if (*needed < int64_t(url.size())) {
      *needed = int64_t(url.size());
      return XQS_FORMAT_BUFFER_SMALL;
    }
    // No terminator is written; the caller must go by *written.
    std::memcpy(buffer, url.data(), url.size());
    *written = int64_t(url.size());
    return 0;
  } catch (const std::bad_alloc&) {
    return XQS_NOMEM;
  }
}

XQStatus lastRecord(XQEjdbcuExt*, JdbcUserProps* props, int32_t* selector, int32_t* setting) {
  LastCall& l = last();
  std::lock_guard<std::mutex> g(l.mu);
  if (!l.any) return XQS_UNSUPPORTED;
  // The copied record still points at the kept texts, so its pointers hold only until the next
  // build call replaces them.
  if (props) *props = l.props;
  if (selector) *selector = l.selector;
  if (setting) *setting = l.setting;
  return 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqejdbcu(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQEjdbcuExt>(h, "xqejdbcu");
  if (!ext) return nullptr;
  ext->build = build;
  ext->lastRecord = lastRecord;
  return &ext->hdr;
}
