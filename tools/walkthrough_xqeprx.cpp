// Walkthrough of the regular-expression extension: loaded by name, a
// pattern parsed into an id, matched with the positions of its groups in
// bytes and characters, and two substitutions.
#include <cstdio>
#include <cstring>
#include <string>

#include "../xqext/src/xqeprx.h"
#include "walkthrough.h"
#include "xq/utf8.h"

namespace {

// Counts the mismatches that show finds. It outlives a run, so runRegularExpressions sets it back
// to 0 at its start.
int failures = 0;

void show(const char* step, const std::string& got, const std::string& expected) {
  if (!showStep(step, got, expected)) ++failures;
}

// "at byte b (character c), b bytes (c characters)".
std::string where(const XQEPrxRequest& req) {
  return "byte " + std::to_string(req.matchPosBytes) + " (character " + std::to_string(req.matchPosChars) + "), " +
         std::to_string(req.matchLenBytes) + " bytes (" + std::to_string(req.matchLenChars) + " characters)";
}

// Runs one substitution from the pattern's text, without a parse call or an id. Gives the new text
// with the number of replacements, or a text with the status when the call fails, so that a
// failure shows up as a mismatch in the caller's step.
std::string substituted(XQEPrxExt* ext, const std::string& pattern, const std::string& subject) {
  XQEPrxRequest req{};
  req.pattern = pattern.data();
  req.patternBytes = static_cast<int64_t>(pattern.size());
  req.subject = subject.data();
  req.subjectBytes = static_cast<int64_t>(subject.size());
  char out[128];
  req.output = out;
  req.outputCap = sizeof out;
  // The field works in both directions: -1 going in sets no limit on the replacements, and the
  // call leaves the number made in it.
  req.replacements = -1;
  const XQStatus st = ext->ops->substitute(ext, nullptr, &req);
  if (st != 0) return "(failed " + statusHex(st) + ")";
  // The text is cut by the returned byte count and does not rely on a terminator in out.
  return std::string(out, static_cast<size_t>(req.outputBytes)) + "  [" + std::to_string(req.replacements) +
         " replaced]";
}

int runRegularExpressions(XQHndlp h) {
  failures = 0;
  const std::u32string name = U"xqeprx";
  auto* ext = loadExtension<XQEPrxExt>(h, name);
  if (!ext) {
    std::printf("  xqeprx did not load\n");
    return 1;
  }

  // Parse: the pattern text becomes an id.
  const std::string pattern = "m/(\\w+)@(\\w+(?:\\.\\w+)+)/i";
  XQEPrxRequest req{};
  req.pattern = pattern.data();
  req.patternBytes = static_cast<int64_t>(pattern.size());
  // A positive result is the id that the later calls use in place of the text; otherwise the
  // reason is in req.status.
  const int32_t id = ext->ops->parse(ext, nullptr, &req);
  show(("parse " + pattern).c_str(), id > 0 ? "id " + std::to_string(id) : "(failed " + statusHex(req.status) + ")",
       "id 1");

  // Match by id; positions count bytes and characters of the UTF-8 subject.
  const std::string subject = "Write to Ana\xC3\xAFs@\xC3\xA9t\xC3\xA9.example.org today";
  // The request is cleared so that the pattern text of the parse call does not stay in it beside
  // the id.
  req = XQEPrxRequest{};
  req.patternId = id;
  req.subject = subject.data();
  req.subjectBytes = static_cast<int64_t>(subject.size());
  const int32_t matched = ext->ops->match(ext, nullptr, &req);
  // Positions count from 1: nine bytes precede the match, so it starts at 10. The name has 6 bytes
  // but 5 characters, the @ one of each, and the domain 17 bytes but 15 characters, which gives 24
  // bytes and 21 characters.
  show("match", matched == 1 ? where(req) : "(no match)", "byte 10 (character 10), 24 bytes (21 characters)");
  show("last group", std::to_string(req.lastGroup), "2");
  const char* expected[] = {"byte 10 (character 10), 24 bytes (21 characters)",
                            "byte 10 (character 10), 6 bytes (5 characters)",
                            "byte 17 (character 16), 17 bytes (15 characters)"};
  // The requests carry the id and a group number but no subject, so info answers from the match
  // made just before with the same id. Group 0 is the whole match.
  for (int32_t group = 0; group <= 2; ++group) {
    XQEPrxRequest q{};
    q.patternId = id;
    q.groupNumber = group;
    const XQStatus st = ext->ops->info(ext, nullptr, &q);
    show(("  group " + std::to_string(group)).c_str(), st == 0 ? where(q) : "(failed " + statusHex(st) + ")",
         expected[group]);
  }
  XQEPrxRequest q{};
  q.patternId = id;
  // The pattern has two capturing groups, since the one opened with ?: does not count, so 3 is the
  // first number out of range.
  q.groupNumber = 3;
  show("  group 3", statusHex(ext->ops->info(ext, nullptr, &q)), statusHex(PRX_BAD_GROUP));
  // The id is given back after the last info call that needs it.
  ext->ops->free(ext, id);

  // Substitute every match; the replacement refers to the groups.
  show("s/(\\w+)@([\\w.]+)/$1 at $2/", substituted(ext, "s/(\\w+)@([\\w.]+)/$1 at $2/", subject),
       "Write to Ana\xC3\xAFs at \xC3\xA9t\xC3\xA9.example.org today  [1 replaced]");
  show("s/(\\w+)/\\u$1/", substituted(ext, "s/(\\w+)/\\u$1/", "hello wide world"),
       "Hello Wide World  [3 replaced]");
  // A pattern that can match nothing must still move on: it matches the empty text before a, b and
  // c and at the end, which makes four replacements.
  show("s/x*/-/", substituted(ext, "s/x*/-/", "abc"), "-a-b-c-  [4 replaced]");

  xq::destroyObject(ext);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Regular expressions", runRegularExpressions, 20);
