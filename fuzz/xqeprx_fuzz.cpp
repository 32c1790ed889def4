// libFuzzer target: the regular-expression extension's parsers that need no
// Perl. The first byte chooses what the rest is: a whole pattern text (taken
// apart, its body run through the pre-pass, its replacement compiled), a
// body for the pre-pass alone, or a replacement for the program builder.
#include <cstdlib>
#include <cstring>
#include <string>

#include "substpgm.h"
#include "translate.h"

namespace {

// A pool of the kernel's shape on malloc, counting its live blocks.
struct FuzzPool {
  void* word[8] = {};
  long live = 0;
};
FuzzPool g_pool;

void* poolAlloc(XQPool* p, size_t size, uint32_t flags) {
  void* b = (flags & xq::POOL_ZERO_FILL) ? std::calloc(1, size) : std::malloc(size);
  if (b) ++reinterpret_cast<FuzzPool*>(p)->live;
  return b;
}
void poolFree(XQPool* p, void* b) {
  if (!b) return;
  --reinterpret_cast<FuzzPool*>(p)->live;
  std::free(b);
}
void* poolRealloc(XQPool*, void* b, size_t size, uint32_t) { return std::realloc(b, size); }

XQPool* pool() {
  if (!g_pool.word[xq::POOL_ALLOC]) {
    g_pool.word[xq::POOL_ALLOC] = reinterpret_cast<void*>(poolAlloc);
    g_pool.word[xq::POOL_FREE] = reinterpret_cast<void*>(poolFree);
    g_pool.word[xq::POOL_REALLOC] = reinterpret_cast<void*>(poolRealloc);
  }
  return reinterpret_cast<XQPool*>(&g_pool);
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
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
  } else {
    const char delimiter = len > 0 && text[0] == '\'' ? '\'' : '/';
    program(text, len, delimiter);
    std::string trace(text, static_cast<size_t>(len));
    prxlogmv(trace.data(), len, trace.data());
  }
  std::free(text);
  if (g_pool.live != 0) std::abort();  // every block given back
  return 0;
}
