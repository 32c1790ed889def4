// The launch extension: the inherited handle a name designates.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kernel_fixture.h"
#include "xq/kernel.h"
#include "xq/status.h"
#include "xqcls.h"

using namespace xq;

namespace {

// Loads the launch extension afresh for each test and asks it for the handle named by an
// environment variable. The tests put a descriptor number or some other text in that variable,
// call inherited, and check both the status and the handle written. TearDown unsets the variable
// so that no value reaches the next test, and destroys the extension before the kernel fixture
// goes down.
class XqclsTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    const std::u32string name = U"xqcls";
    cls = reinterpret_cast<XQClsExt*>(
        service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(name.c_str()), 5, nullptr));
    ASSERT_NE(cls, nullptr);
  }
  void TearDown() override {
    unsetenv(kVariable);
    destroyObject(cls);
    KernelTest::TearDown();
  }
  XQStatus inherited(int64_t* handle, const std::u32string& name = U"XQCLS_TEST_HANDLE") {
    return cls->inheritedHandle(cls, reinterpret_cast<const XQChar*>(name.c_str()), int64_t(name.size()), handle);
  }
  static constexpr const char* kVariable = "XQCLS_TEST_HANDLE";
  XQClsExt* cls = nullptr;
};

TEST_F(XqclsTest, StreamSocketIsHandedOut) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  setenv(kVariable, std::to_string(pair[1]).c_str(), 1);
  int64_t handle = 0;
  EXPECT_EQ(inherited(&handle), 0u);
  EXPECT_EQ(handle, pair[1]);
  // The extension hands out the same descriptor number, not a duplicate, so closing the pair here
  // is enough.
  close(pair[0]);
  close(pair[1]);
}

TEST_F(XqclsTest, AnythingButAnOpenStreamSocketIsRefused) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const int datagram = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(datagram, 0);
  int closed[2];
  // Opened last and closed at once: nothing later in this test opens a descriptor, so the number
  // stays unused.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, closed), 0);
  close(closed[0]);
  close(closed[1]);
  struct Case {
    const char* name;
    std::string value;  // empty text: the variable is unset
  };
  const Case cases[] = {
      {"unset", ""},
      {"not a number", "seven"},
      {"trailing text", "3x"},
      {"negative", "-1"},
      {"too large", "99999999999"},
      {"a pipe", std::to_string(pipeFds[0])},
      {"a datagram socket", std::to_string(datagram)},
      {"a closed descriptor", std::to_string(closed[0])},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value.empty())
      unsetenv(kVariable);
    else
      setenv(kVariable, c.value.c_str(), 1);
    // Starts at 0 so that the -1 below proves the refusal wrote it.
    int64_t handle = 0;
    EXPECT_EQ(inherited(&handle), XQS_INVALID);
    EXPECT_EQ(handle, -1);
  }
  int64_t handle = 0;
  // Both calls are refused before the environment is read, so the value left by the last case does
  // not matter.
  EXPECT_EQ(inherited(&handle, U""), XQS_INVALID);
  EXPECT_EQ(inherited(nullptr), XQS_INVALID);
  close(pipeFds[0]);
  close(pipeFds[1]);
  close(datagram);
}

}  // namespace
