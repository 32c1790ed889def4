// The regular-expression extension loaded by name through the stand-in
// kernel, on the real libperl, with the calls the tests make of it.
#pragma once

#include <string>
#include <string_view>

#include "kernel_fixture.h"
#include "xq/log.h"
#include "xqeprx.h"

namespace xqtest {

// A null insert turns into the text "<null>", so a test can tell an absent insert from an empty
// one and no std::string is built from a null pointer.
inline std::string insert(const char* p) { return p ? std::string(p) : std::string("<null>"); }

// The three inserts are held as copies, so a result stays readable after its request is reused or
// gone.
struct Parsed {
  int32_t id;
  XQStatus status;
  uint32_t flags;
  std::string detail1, detail2, pattern;
};

// A match's outcome: the result and the request's position fields.
struct Matched {
  int32_t result;
  XQStatus status;
  int64_t posBytes, posChars, lenBytes, lenChars;
  int32_t lastGroup;
  // Compares all seven fields, so an expected value spells out each one: {0, 0, 16, 12, 2, 2, 1}
  // is position 16 in bytes and 12 in characters, both counted from 1, a length of 2 in both
  // units, and last group 1.
  bool operator==(const Matched&) const = default;
};

struct Substituted {
  XQStatus status;
  std::string output;  // the bytes written
  int32_t count;
  bool operator==(const Substituted&) const = default;
};

class XqeprxTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ext = load();
    ASSERT_NE(ext, nullptr);
  }
  void TearDown() override {
    // Null when loading failed or when a test destroyed the extension itself and cleared the
    // pointer. The extension goes before the kernel it was loaded through.
    if (ext) xq::destroyObject(ext);
    KernelTest::TearDown();
  }

  // Each successful call gives an extension the caller must destroy; only the one stored in ext is
  // destroyed by TearDown. The length passed is in characters, 6 for this name, not in bytes.
  XQEPrxExt* load(XQJnl* jnl = nullptr) {
    const std::u32string name = U"xqeprx";
    return reinterpret_cast<XQEPrxExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), jnl));
  }

  // The caller owns the request and may set debug or trace fields first; only the pattern fields
  // are overwritten here.
  static Parsed parseWith(XQEPrxExt* e, XQEPrxRequest& req, const char* text, int64_t len,
                          XQEPrxInstance* inst = nullptr) {
    req.pattern = text;
    req.patternBytes = len;
    const int32_t id = e->ops->parse(e, inst, &req);
    return {id, req.status, req.modifierFlags, insert(req.detailInsert1), insert(req.detailInsert2),
            insert(req.patternInsert)};
  }
  // Parses and frees at once: the outcome of compiling the text.
  Parsed parse(const std::string& text, XQEPrxInstance* inst = nullptr, bool debug = false) {
    XQEPrxRequest req{};
    req.debug = debug;
    Parsed p = parseWith(ext, req, text.data(), static_cast<int64_t>(text.size()), inst);
    // The returned id still shows whether compiling succeeded, but it no longer holds a pattern.
    if (p.id > 0) ext->ops->free(ext, p.id);
    return p;
  }
  // Parses and keeps the id.
  int32_t hold(const std::string& text, XQEPrxInstance* inst = nullptr, bool debug = false) {
    XQEPrxRequest req{};
    req.debug = debug;
    return parseWith(ext, req, text.data(), static_cast<int64_t>(text.size()), inst).id;
  }

  // Fills a request for a pattern given by id (id > 0) or by text. The
  // request points into both texts.
  static void aim(XQEPrxRequest& req, int32_t id, std::string_view pattern, std::string_view subject) {
    req.patternId = id;
    // With an id the pattern fields keep their former values, null in a fresh request.
    if (id == 0) {
      req.pattern = pattern.data();
      req.patternBytes = static_cast<int64_t>(pattern.size());
    }
    req.subject = subject.data();
    req.subjectBytes = static_cast<int64_t>(subject.size());
  }
  static Matched outcome(const XQEPrxRequest& req, int32_t result) {
    return {result,           req.status,        req.matchPosBytes, req.matchPosChars,
            req.matchLenBytes, req.matchLenChars, req.lastGroup};
  }
  Matched match(int32_t id, const std::string& pattern, const std::string& subject,
                XQEPrxInstance* inst = nullptr) {
    XQEPrxRequest req{};
    aim(req, id, pattern, subject);
    return outcome(req, ext->ops->match(ext, inst, &req));
  }
  Matched match(const std::string& pattern, const std::string& subject, XQEPrxInstance* inst = nullptr) {
    return match(0, pattern, subject, inst);
  }
  Matched info(int32_t id, int32_t group) {
    XQEPrxRequest req{};
    req.patternId = id;
    req.groupNumber = group;
    const XQStatus st = ext->ops->info(ext, nullptr, &req);
    Matched m = outcome(req, 0);
    // The status comes from the operation's return value, not from the request as for a match;
    // result is fixed at 0.
    m.status = st;
    return m;
  }

  Substituted substitute(int32_t id, const std::string& pattern, const std::string& subject, int32_t most = -1,
                         int32_t cap = 256, XQEPrxInstance* inst = nullptr) {
    XQEPrxRequest req{};
    aim(req, id, pattern, subject);
    std::string out(static_cast<size_t>(cap > 0 ? cap : 0), '\x7f');
    req.output = out.data();
    req.outputCap = cap;
    // This field goes in as the limit, negative for no limit, and comes back as the number of
    // replacements made.
    req.replacements = most;
    const XQStatus st = ext->ops->substitute(ext, inst, &req);
    // Only the reported bytes are kept: s/a/b/ on "banana" with cap 3 gives "bbn", not the filler.
    return {st, out.substr(0, static_cast<size_t>(req.outputBytes)), req.replacements};
  }
  Substituted substitute(const std::string& pattern, const std::string& subject, int32_t most = -1,
                         int32_t cap = 256) {
    return substitute(0, pattern, subject, most, cap);
  }

  // The record an id names (the tests look inside the cache), or null.
  XQEPrxInfo* record(int32_t id) const {
    // Ids start at 1 and tracker indices at 0, so id 0 would wrap to the largest index.
    if (id <= 0) return nullptr;
    XQTrackEntry* e = xq::slotFn<xq::TrackByIndexFn>(ext->track, xq::TRACK_BY_INDEX)(
        ext->track, 0, 0, static_cast<uint32_t>(id - 1));
    return e ? static_cast<XQEPrxInfo*>(e->resource) : nullptr;
  }
  // Records tracked.
  int tracked() const {
    int n = 0;
    // Only ids up to 2000 are looked at; records beyond that are not counted.
    for (int32_t id = 1; id <= 2000; ++id) n += record(id) != nullptr;
    return n;
  }
  // 1 when the record is in the cache queue.
  int queued(const XQEPrxInfo* rec) const {
    // queueSlot is one-based, so 3 means slots[2], and 0 means not queued. The slot must also
    // point back to this record.
    return rec->queueSlot > 0 && ext->queue.slots[rec->queueSlot - 1].record == rec ? 1 : 0;
  }
  static int listed(const PrxInterp* interp) {
    int n = 0;
    for (const XQEPrxInfo* r = interp->records; r; r = r->next) ++n;
    return n;
  }

  XQEPrxExt* ext = nullptr;
};

}  // namespace xqtest
