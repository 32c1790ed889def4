// Format names, table settings and the grouping tests.
#include <cstring>

#include "xq/log.h"
#include "xq/status.h"
#include "xq/utf8.h"
#include "zelz.h"
#include "zelz_kernel.h"

using namespace xq;

namespace {

// Counted in UTF-8 bytes. Each byte gives at most one XQChar, so an array of this many holds any
// accepted name.
constexpr int64_t MAX_FORMAT_NAME = 32;

bool namesEqualUpToCase(const char* a, int64_t na, const char* b, int64_t nb) {
  const int order = xqzsu8NormCompare(a ? a : "", na, b ? b : "", nb);
  // Results of -1 and 1 count as a match along with 0; only a larger difference makes the names
  // unequal.
  return order >= -1 && order <= 1;
}

bool sameFormat(const XQFormatDesc& a, const XQFormatDesc& b) {
  // Every field must agree. The name may differ in case, while formatName goes through the
  // equality test; null texts are compared as empty ones.
  return a.kind == b.kind && namesEqualUpToCase(a.name, a.nameLen, b.name, b.nameLen) && a.width == b.width &&
         a.decimals == b.decimals && a.value == b.value && a.formatNameLen == b.formatNameLen &&
         xqzsu8NormEqual(a.formatName ? a.formatName : "", a.formatNameLen, b.formatName ? b.formatName : "",
                         b.formatNameLen);
}

}  // namespace

extern "C" {

XQStatus zelzMakeFormat(const char* name, int64_t nameLen, int32_t width, int32_t decimals, char* buf, int64_t cap,
                        int64_t* outLen) {
  if (outLen) *outLen = 0;
  // Not an error: the status is 0 and buf is left unwritten, so a caller has to look at the length
  // before reading buf.
  if (nameLen <= 0 || nameLen > MAX_FORMAT_NAME || !name) return 0;
  XQChar wideName[MAX_FORMAT_NAME];
  int64_t n = 0;
  XQTranscoder* tp = zelz::fromUtf8();
  if (!tp) return XQS_UNAVAILABLE;
  XQStatus rc = tp->transcode(tp, name, nameLen, wideName, sizeof wideName, &n, nullptr);
  if (rc != 0) return rc;
  // The wide name has no terminator, so its character count is passed as the precision.
  const int chars = static_cast<int>(n / 4);
  const bool dollar = name[0] == '$';
  // Zero or negative means not given, and a "$" name never shows decimals. "best" with 12 and 2
  // gives "BEST12.2", with 0 and 2 "BEST.2"; "$char" with 8 and 2 gives "$CHAR8.".
  const bool hasWidth = width > 0, hasDecimals = decimals > 0 && !dollar;
  XQLocale* locale = xqzGetDefLocale();
  char rendered[256];
  int64_t len = 0;
  if (hasWidth && hasDecimals)
    rc = zelzFormatBuff(locale, wide(U"%U.*s%d.%d"), 0, rendered, sizeof rendered, &len, chars, wideName, width,
                        decimals);
  else if (hasWidth)
    rc = zelzFormatBuff(locale, wide(U"%U.*s%d."), 0, rendered, sizeof rendered, &len, chars, wideName, width);
  else if (hasDecimals)
    rc = zelzFormatBuff(locale, wide(U"%U.*s.%d"), 0, rendered, sizeof rendered, &len, chars, wideName, decimals);
  else
    rc = zelzFormatBuff(locale, wide(U"%U.*s."), 0, rendered, sizeof rendered, &len, chars, wideName);
  if (rc != 0) return rc;
  int64_t upper = 0;
  // Upper-casing can change the byte length, so the result has its own count; one byte of the
  // capacity is held back for the NUL.
  rc = xqzsu8Upper2(rendered, len, buf, cap > 0 ? cap - 1 : 0, &upper);
  if (rc != 0) return rc;
  buf[upper] = '\0';
  if (outLen) *outLen = upper;
  return 0;
}

int32_t zelzGetTabRepFactor(XQSessionContext* ctx, const XQTableSettings* tables, uint64_t packedIndex) {
  // The table's index is the upper half of the packed value: 0x0000000200000005 picks tables[2],
  // and the lower half plays no part here.
  const XQTableSettings& t = tables[packedIndex >> 32];
  if (t.flags & XQ_TABLE_REPLICATION_SET) return t.replication;
  int64_t value = 0;
  // The session default applies only to a table without a setting of its own; 0 is returned when
  // there is no option service.
  if (ctx && ctx->options && ctx->options->getInt) ctx->options->getInt(ctx->options, "DEFAULTTABLEREPLICATION", &value);
  return static_cast<int32_t>(value);
}

int zelzAreFormatsTheSame(const XQFormatDesc* a, const XQFormatDesc* b) {
  if (!a && !b) return 1;
  if (!a || !b) return 0;
  return sameFormat(*a, *b) ? 1 : 0;
}

int zelzAreVarsTheSame(const XQFormatDesc* a, const XQFormatDesc* b) { return zelzAreFormatsTheSame(a, b); }

int zelzIsGroupBySameAsPart(const XQGrouping* g) {
  if (!g || !g->partition) return 0;
  const XQPartition& p = *g->partition;
  // The formats must match in number and order, unlike the variables below, which may be just the
  // leading ones of the partition.
  if (g->nFormats != p.nFormats) return 0;
  for (int64_t i = 0; i < g->nFormats; ++i)
    if (!sameFormat(g->formats[i], p.formats[i])) return 0;
  // Also keeps p.vars[i] in range below. Grouping by a, b passes for a partition by a, b, c, but
  // not for one by a alone.
  if (p.nVars < g->nVars) return 0;
  for (int64_t i = 0; i < g->nVars; ++i) {
    const XQFormatDesc& gv = g->vars[i];
    // A descending grouping variable rules the match out even when the names agree.
    if (gv.descending || !namesEqualUpToCase(gv.name, gv.nameLen, p.vars[i].name, p.vars[i].nameLen)) return 0;
  }
  return 1;
}

int zelzIsGroupByBeginWithPart(const XQGrouping* g) {
  if (!g || !g->partition) return 0;
  const XQPartition& p = *g->partition;
  // The reverse direction: the partition's formats must lead the grouping's, so a partition a, b
  // fits a grouping a, b, c. One without formats never fits, and variables are not compared.
  if (p.nFormats <= 0 || g->nFormats < p.nFormats) return 0;
  for (int64_t i = 0; i < p.nFormats; ++i)
    if (!sameFormat(g->formats[i], p.formats[i])) return 0;
  return 1;
}

}  // extern "C"
