// Locales of the stand-in kernel's national-language object: the current
// locale, locale names as XQChar text and their check, the look-up by name
// answering only locales that ICU has data for, the encodings' bytes per
// character, and the session encoding in the option store.
#include <gtest/gtest.h>

#include <string>

#include "kernel_fixture.h"
#include "xq/kernel.h"
#include "xq/nls.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Drives the locale slots of the national-language object in both directions: a locale turned into
// its name, and a name turned into a locale or only checked for its form. The helpers fetch the
// object for each call and hide the casts between char32_t text and XQChar. A locale got by name
// is destroyed by the test, while the current one and those from xqk::locale are left alone. The
// last test sets encoding records beside the session encoding kept as an option.
class NlsLocales : public xqtest::KernelTest {
 protected:
  XQNLS* nls() const { return nlsObject(h); }
  template <class F>
  F slot(int n) const {
    return slotFn<F>(nls(), n);
  }
  std::string nameOf(XQLocale* l) const {
    const XQChar* name = nullptr;
    int64_t len = -1;
    // A failed call yields a text that no expected name equals, so the comparison fails without
    // reading the unset name.
    if (slot<NlsLocaleNameFn>(NLS_LOCALE_NAME)(nls(), l, &name, &len) != 0) return "(none)";
    return xqtest::utf8(name, size_t(len));
  }
  XQLocale* byName(const std::u32string& name) const {
    // The length counts characters, not bytes: U"fr_FR" passes 5.
    return slot<NlsLocaleByNameFn>(NLS_LOCALE_BY_NAME)(nls(), reinterpret_cast<const XQChar*>(name.data()),
                                                       int64_t(name.size()), h);
  }
};

TEST_F(NlsLocales, CurrentLocaleAndNamesOfLocales) {
  XQLocale* current = slot<NlsCurrentLocaleFn>(NLS_CURRENT_LOCALE)(nls());
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current, xqk::locale("en_US"));
  EXPECT_EQ(nameOf(current), "en_US");
  XQLocale* copy = byName(U"fr_FR");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(nameOf(copy), "fr_FR");
  destroyObject(copy);
  EXPECT_EQ(nameOf(xqk::locale("sr_Latn_RS")), "sr_Latn_RS");
  const XQChar* name = nullptr;
  int64_t len = 0;
  EXPECT_EQ(slot<NlsLocaleNameFn>(NLS_LOCALE_NAME)(nls(), nullptr, &name, &len), XQS_INVALID);
  uint64_t notALocale[128] = {};  // id 0: no locale of the kernel
  EXPECT_EQ(slot<NlsLocaleNameFn>(NLS_LOCALE_NAME)(nls(), reinterpret_cast<XQLocale*>(notALocale), &name, &len),
            XQS_LOCALE_NOT_FOUND);
}

TEST_F(NlsLocales, LookUpAnswersOnlyLocalesIcuHasDataFor) {
  for (const char32_t* known : {U"en_US", U"de_DE", U"tr_TR", U"en"}) {
    XQLocale* l = byName(known);
    EXPECT_NE(l, nullptr);
    destroyObject(l);
  }
  // The match is exact: en-US is built like sr-Latn-RS, which the name check accepts, yet it is
  // not found, and EN_us differs from a known name in case alone.
  for (const char32_t* unknown : {U"xx_YY", U"en-US", U"EN_us", U"C", U""})
    EXPECT_EQ(byName(unknown), nullptr);
}

TEST_F(NlsLocales, NameCheckOfTheForm) {
  // The rows fix the limits: 60 characters pass and 61 do not, and a well-formed name is still
  // refused when flags is 0.
  const struct {
    std::u32string name;
    int32_t flags;
    XQStatus status;
  } cases[] = {
      {U"en_US", NLS_NAME_CHECK_FORM, 0},
      {U"sr-Latn-RS", NLS_NAME_CHECK_FORM, 0},
      {U"xx_YY", NLS_NAME_CHECK_FORM, 0},  // the form only: the look-up decides whether it is known
      {std::u32string(60, U'a'), NLS_NAME_CHECK_FORM, 0},
      {std::u32string(61, U'a'), NLS_NAME_CHECK_FORM, XQS_INVALID},
      {U"", NLS_NAME_CHECK_FORM, XQS_INVALID},
      {U"_US", NLS_NAME_CHECK_FORM, XQS_INVALID},
      {U"en US", NLS_NAME_CHECK_FORM, XQS_INVALID},
      {U"fr_FR\u00e9", NLS_NAME_CHECK_FORM, XQS_INVALID},
      {U"en_US", 0, XQS_INVALID},
  };
  auto check = slot<NlsLocaleNameCheckFn>(NLS_LOCALE_NAME_CHECK);
  for (const auto& c : cases)
    EXPECT_EQ(check(nls(), reinterpret_cast<const XQChar*>(c.name.data()), int64_t(c.name.size()), c.flags), c.status)
        << xqtest::utf8(reinterpret_cast<const XQChar*>(c.name.data()), c.name.size());
}

TEST_F(NlsLocales, EncodingRecordsAndTheSessionEncodingOption) {
  auto describe = slot<NlsEncodingDescriptionFn>(NLS_ENCODING_DESCRIPTION);
  ASSERT_NE(describe(nls(), XQ_ENC_UTF8), nullptr);
  EXPECT_EQ(describe(nls(), XQ_ENC_UTF8)->maxBytesPerChar, 4);
  EXPECT_EQ(describe(nls(), XQ_ENC_XQCHAR)->maxBytesPerChar, 4);
  EXPECT_EQ(describe(nls(), XQ_ENC_LATIN1), nullptr);
  EXPECT_EQ(xqk::optionInt64("XQNLS.LQX_SESSION_CEI"), XQ_ENC_UTF8);
  // Latin-1 has no description record, as checked above, yet it can be the session encoding; the
  // second reading shows that the option follows the change.
  xqk::setSessionEncoding(XQ_ENC_LATIN1);
  EXPECT_EQ(xqk::optionInt64("XQNLS.LQX_SESSION_CEI"), XQ_ENC_LATIN1);
}

}  // namespace
