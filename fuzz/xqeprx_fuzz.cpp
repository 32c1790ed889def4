// libFuzzer target: the regular-expression extension's parsers that need no
// Perl. The first byte chooses what the rest is: a whole pattern text (taken
// apart, its body run through the pre-pass, its replacement compiled), a
// body for the pre-pass alone, a replacement for the program builder, or a
// replacement and a subject whose program is run into a room of a given
// size.
//
// Run, from a build folder configured with -DXQ_FUZZ=ON and clang (new
// inputs go to the folder corpus; the seeds are only read):
//   mkdir -p corpus && fuzz/xqeprx_fuzz -max_len=1048576 corpus <source>/fuzz/seeds/xqeprx_fuzz
#include <cstdlib>
#include <cstring>
#include <string>

#include "replace.h"
#include "substpgm.h"
#include "translate.h"
#include "fuzz_pool.h"

namespace {

using fuzz::g_pool;
using fuzz::pool;

// Every literal of a program from well-formed text is well-formed.
void checkProgram(const SubstNode* n, bool wellFormedInput) {
  for (; n; n = n->next) {
    if (n->type == SUBST_LITERAL && wellFormedInput && !prxWellFormed(n->text, n->value)) std::abort();
    if (n->type != SUBST_LITERAL && n->type != SUBST_GROUP && n->type != SUBST_GROUP_BS) checkProgram(n->child, wellFormedInput);
  }
}

void program(char* text, int64_t len, char delimiter) {
  const bool wellFormed = prxWellFormed(text, len);
  SubstNode* root = nullptr;
  const int err = build_substpgm(pool(), text, text + len, delimiter, &root);
  if (err == 0) {
    if (!root) std::abort();
    checkProgram(root, wellFormed);
  }
  free_substpgm(pool(), root);
}

// The pre-pass as the compiler runs it: in place, then in a doubled buffer.
void prePass(char* body, int64_t len) {
  const bool wellFormed = prxWellFormed(body, len);
  int64_t newLen = 0;
  XQStatus status = 0;
  int64_t needed = prepattern(pool(), body, len, len, &newLen, &status);
  std::string doubled;
  char* text = body;
  if (status == 0 && needed > 0) {
    doubled.assign(body, static_cast<size_t>(len));
    doubled.resize(static_cast<size_t>(needed > 2 * len ? needed : 2 * len));
    text = doubled.data();
    needed = prepattern(pool(), text, len, static_cast<int64_t>(doubled.size()), &newLen, &status);
    if (status == 0 && needed > 0) std::abort();  // the needed room always suffices
  }
  if (status == 0 && wellFormed && !prxWellFormed(text, newLen)) std::abort();
}

// The program of a replacement run against a subject whose groups are runs
// of its characters (group 5 takes no part), into room bytes: it never
// writes beyond the room, its output is well-formed when its input is, and
// without overflow it equals the output of a run with room to spare.
void runProgram(const char* text, int64_t len, int64_t room) {
  const char* nul = static_cast<const char*>(std::memchr(text, '\0', static_cast<size_t>(len)));
  const int64_t replLen = nul ? nul - text : len;
  std::string repl(text, static_cast<size_t>(replLen));
  const char* subject = nul ? nul + 1 : text + len;
  const int64_t subjectLen = text + len - subject;
  SubstNode* root = nullptr;
  if (build_substpgm(pool(), repl.data(), repl.data() + replLen, '/', &root) != 0) {
    free_substpgm(pool(), root);
    return;
  }
  constexpr int kGroups = 9;
  int64_t offsets[(kGroups + 1) * 3] = {0, subjectLen, 0};
  int64_t at = 0;
  for (int g = 1; g <= kGroups; ++g) {
    offsets[3 * g] = at;
    // One character more per group, as far as the subject goes.
    for (int k = 0; k < g && at < subjectLen; ++k) {
      ++at;
      while (at < subjectLen && (static_cast<unsigned char>(subject[at]) & 0xC0) == 0x80) ++at;
    }
    offsets[3 * g + 1] = at;
  }
  offsets[15] = offsets[16] = -1;
  const bool wellFormed = prxWellFormed(repl.data(), replLen) && prxWellFormed(subject, subjectLen);

  auto run = [&](char* out, int64_t cap, bool* overflow) {
    const TreeRun tree{nullptr, subject, offsets, kGroups, overflow};
    int64_t roomLeft = cap;
    int64_t written = 0;
    xqeprxExeTree(tree, root, out, &roomLeft, &written);
    if (written < 0 || written > (cap > 0 ? cap : 0) || roomLeft != cap - written) std::abort();
    return written;
  };
  // Every two bytes of replacement may name a group as long as the subject;
  // each level of quoting at most doubles.
  int quotes = 0;
  for (int64_t i = 0; i + 1 < replLen; ++i) quotes += repl[i] == '\\' && repl[i + 1] == 'Q';
  const int64_t base = 2 * replLen + (replLen / 2 + 1) * subjectLen + 16;
  if (quotes > 12 || (base << quotes) > (int64_t{8} << 20)) {
    free_substpgm(pool(), root);
    return;
  }
  const int64_t spare = base << quotes;
  std::string full(static_cast<size_t>(spare), '\0');
  bool fullOverflow = false;
  const int64_t fullLen = run(full.data(), spare, &fullOverflow);
  if (fullOverflow) std::abort();
  char* out = static_cast<char*>(std::malloc(room > 0 ? static_cast<size_t>(room) : 1));
  bool overflow = false;
  const int64_t n = run(out, room, &overflow);
  if (wellFormed && (!prxWellFormed(out, n) || !prxWellFormed(full.data(), fullLen))) std::abort();
  if (!overflow && (n != fullLen || std::memcmp(out, full.data(), static_cast<size_t>(n)) != 0)) std::abort();
  std::free(out);
  free_substpgm(pool(), root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 4;
  // An exact-size copy, so that any read past the end is caught.
  char* text = static_cast<char*>(std::malloc(size - 1 ? size - 1 : 1));
  std::memcpy(text, data + 1, size - 1);
  const int64_t len = static_cast<int64_t>(size - 1);

  if (mode == 0) {
    XQEPrxRequest req{};
    PrxPattern pat;
    const XQStatus status = prxSplitPattern(pool(), text, len, &pat, &req);
    if (req.insertBytes < 0 || req.insertBytes > static_cast<int32_t>(PRX_INSERT_AREA)) std::abort();
    if (status == 0) {
      if (pat.bodyLen > len) std::abort();
      prePass(pat.body, pat.bodyLen);
      if (pat.substitution) program(pat.repl, pat.replLen, pat.replDelimiter);
    }
    prxReleasePattern(pool(), &pat);
  } else if (mode == 1) {
    prePass(text, len);
  } else if (mode == 2) {
    const char delimiter = len > 0 && text[0] == '\'' ? '\'' : '/';
    program(text, len, delimiter);
    std::string trace(text, static_cast<size_t>(len));
    prxlogmv(trace.data(), len, trace.data());
  } else if (len > 0) {
    // The next byte is the room, from -8 to 247.
    runProgram(text + 1, len - 1, static_cast<int64_t>(static_cast<unsigned char>(text[0])) - 8);
  }
  std::free(text);
  if (g_pool.live != 0) std::abort();  // every block given back
  return 0;
}
