// Simple case mapping of one code point: ASCII by the library's tables,
// every other character by the kernel's national-language object, or by the
// XQChar case tables when the kernel has none.
#pragma once

#include "xq/chars.h"
#include "xq/ext.h"
#include "xq/nls.h"
#include "xq/utf8.h"

namespace xq::utf {

class SimpleCase {
 public:
  explicit SimpleCase(bool upper)
      : nls_(nlsObject(Exported_XQHandle)),
        fn_(nls_ ? slotFn<NlsCaseFn>(nls_, upper ? NLS_TO_UPPER : NLS_TO_LOWER) : nullptr),
        table_(upper ? ansi_upcasetable : ansi_lowcasetable),
        upper_(upper) {}

  uint8_t ascii(uint8_t b) const { return table_[b]; }

  uint32_t map(uint32_t cp) const {
    if (cp < 0x80) return table_[cp];
    if (fn_) return fn_(nls_, cp, 1);
    if (nls_) return cp;  // the object offers no case mapping
    XQChar c = cp;
    upper_ ? xqzstup(&c, 1) : xqzstlo(&c, 1);
    return c;
  }

  XQNLS* nls() const { return nls_; }

 private:
  XQNLS* nls_;
  NlsCaseFn fn_;
  const uint8_t* table_;
  bool upper_;
};

}  // namespace xq::utf
