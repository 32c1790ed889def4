// What the nested data store takes from the stand-in kernel: the "ZEL"
// handle, its integer conversion, and the kernel thread's parameter wait.
#include <gtest/gtest.h>

#include <string>

#include "kernel_fixture.h"
#include "xq/nls.h"
#include "xq/status.h"

using namespace xq;

namespace {

// Calls kernel services straight from their slots and checks both status and outputs. The first
// test gets a handle by name from the object that nls() fetches, then passes it with the number
// services to the text-to-integer conversion. The second adopts a thread first, since the wait is
// a slot of the thread, and releases it at the end.
class NestedServicesTest : public xqtest::KernelTest {
 protected:
  XQNLS* nls() { return serviceData<XQNLS>(h, K_NLS); }
};

TEST_F(NestedServicesTest, ZelHandleAndConversion) {
  // Starts nonzero so that the later check for 0 proves the look-up wrote it.
  XQStatus rc = 1;
  auto lookUp = slotFn<NlsGetZelSmhFn>(nls(), NLS_GET_ZEL_SMH);
  EXPECT_EQ(slotPtr(nls(), NLS_ZEL_HANDLE), nullptr);
  void* zel = lookUp(nls(), "ZEL", 3, &rc);
  ASSERT_NE(zel, nullptr);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(lookUp(nls(), "ZEX", 3, &rc), nullptr);
  EXPECT_EQ(rc, XQS_INVALID);

  XQNumberServices* num = slotFn<NlsNumberServicesFn>(nls(), NLS_NUMBER_SERVICES)(nls());
  auto convert = slotFn<NlsStringToIntmaxFn>(nls(), NLS_STRING_TO_INTMAX);
  struct Case {
    std::string text;
    XQStatus status;
    intmax_t value;
    int32_t indicator;
  } cases[] = {
      {"0", 0, 0, 1},
      {" -42 ", 0, -42, 1},
      {"+7", 0, 7, 1},
      {"9223372036854775807", 0, INTMAX_MAX, 1},
      {"-9223372036854775808", 0, INTMAX_MIN, 1},
      {"9223372036854775808", XQS_NUMBER_TOO_LARGE, 0, 0},
      {"", XQS_NO_NUMBER, 0, 0},
      {"12a", XQS_NO_NUMBER, 0, 0},
      {"1 2", XQS_NO_NUMBER, 0, 0},
      {"\xFF", XQS_NO_NUMBER, 0, 0},
  };
  for (const Case& c : cases) {
    // No row expects 99 or 9, so a failed conversion must write its outputs too:
    // 9223372036854775808 is one above INTMAX_MAX and has to give 0 and 0.
    intmax_t v = 99;
    int32_t ind = 9;
    EXPECT_EQ(convert(zel, num, c.text.data(), int64_t(c.text.size()), 0, &v, &ind), c.status) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(ind, c.indicator) << c.text;
  }
  intmax_t v;
  int32_t ind;
  EXPECT_EQ(convert(nullptr, num, "1", 1, 0, &v, &ind), XQS_INVALID);
}

TEST_F(NestedServicesTest, ParameterWaitPausesOrFails) {
  XQThread* t = xqk::adoptThread("test");
  auto wait = slotFn<ThreadWaitParmsFn>(t, THREAD_WAIT_PARMS);
  XQWaitParms parms{};
  parms.word[WAIT_PARMS_KIND] = 1;
  parms.word[WAIT_PARMS_LENGTH] = 4;
  EXPECT_EQ(wait(t, &parms), 0u);
  // Set after one wait has succeeded, so that with the same thread and parameters only the
  // requested failure can change the answer.
  xqk::failFactory("xqtWaitParms");
  EXPECT_EQ(wait(t, &parms), XQS_UNAVAILABLE);
  xqk::releaseThread();
}

}  // namespace
