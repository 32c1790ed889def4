// The client object frame: option strings, construction and its failures,
// accessors, last-error texts, "WithError" constructions and nested morphs.
#include <Python.h>

#include <algorithm>
#include <cstring>

#include "client_fixture.h"
#include "frame.h"
#include "xq/ext.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/services.h"

using namespace xq;

namespace {

class Frame : public zeltest::ClientTest {
 protected:
  // Matches at the start of an entry only, and keeps log order and duplicates, so callers can
  // check how often a call was made. An empty prefix returns the whole log.
  std::vector<std::string> calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : xqk::callLog())
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  // Null means that no kernel thread is current, which is the state a finished client call has to
  // leave behind when it began that way.
  XQThread* currentThread() const { return service<ThreadCurrentFn>(h, K_THREAD_CURRENT)(h); }
};

TEST(OptionString, FirstValueOfAKey) {
  // A key matches as a whole word and in its exact case, so xlocale, locales and Locale are passed
  // over. White space of any kind may surround the equals sign, which is why "locale= other=1"
  // yields "other=1" as the value. An equals sign with nothing after it gives an empty value, not
  // a missing one.
  const struct {
    const char* options;
    const char* key;
    const char* value;  // null: not there, or without a value
  } cases[] = {
      {"locale=fr_FR", "locale", "fr_FR"},
      {"locale =  fr_FR  other=1", "locale", "fr_FR"},
      {"locale =  fr_FR  other=1", "other", "1"},
      {"a=1\tlocale\n=\vde_DE\f\rb=2", "locale", "de_DE"},
      {"locale=de_DE locale=fr_FR", "locale", "de_DE"},
      {"locale= other=1", "locale", "other=1"},  // white space after "=" is skipped; no quoting
      {"locale=", "locale", ""},
      {"locale", "locale", nullptr},
      {"locale other=1 locale=fr", "locale", nullptr},  // the first occurrence has no value
      {"Locale=fr", "locale", nullptr},
      {"locales=fr", "locale", nullptr},
      {"xlocale=fr locale=it", "locale", "it"},
      {"", "locale", nullptr},
      {"  =x locale=pt", "locale", "pt"},
  };
  for (const auto& c : cases) {
    const char* value = nullptr;
    size_t len = 0;
    const bool found = zel::optionValue(c.options, c.key, &value, &len);
    EXPECT_EQ(found, c.value != nullptr) << c.options;
    if (found && c.value) {
      // The value points to a stretch of text with its own length, so it is compared through len
      // and not as a terminated string.
      EXPECT_EQ(std::string(value, len), c.value) << c.options;
    }
  }
  const char* value;
  size_t len;
  EXPECT_FALSE(zel::optionValue(nullptr, "locale", &value, &len));
}

TEST_F(Frame, LocaleFromTheOptionString) {
  // Names are cut to eight characters, not bytes: yue_Hans_CN is asked for as yue_Hans, and nine
  // two-byte letters become eight, which is 16 bytes. In the stored options trailing blanks go,
  // while inner runs stay. A null in stored skips that comparison.
  const struct {
    const char* options;
    const char* stored;
    const char* locale;  // asked for by name, or null for the kernel's shared default
    bool known;          // the kernel has a locale of that name
  } cases[] = {
      {"locale =  fr_FR  other=1   ", "locale =  fr_FR  other=1", "fr_FR", true},
      {"locale=yue_Hans_CN", "locale=yue_Hans_CN", "yue_Hans", true},
      {"locale=abcdefghij", "locale=abcdefghij", "abcdefgh", false},
      {"locale=\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", nullptr,
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", false},
      {"locale=", "locale=", nullptr, false},
      {"other=1", "other=1", nullptr, false},
      {"", nullptr, nullptr, false},
      {nullptr, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    // Drops the calls of the previous row, so that the locale.get and locale.destroy counts below
    // belong to this row alone.
    xqk::clearCaptures();
    ZELError* e = zelErrorCreate(c.options);
    ASSERT_NE(e, nullptr) << takeException();
    if (c.stored) {
      EXPECT_STREQ(zelErrorGetSOptions(e), c.stored);
    }
    if (!c.options || !c.options[0]) {
      EXPECT_EQ(e->hdr.options, nullptr);
    }
    const auto asked = calls("locale.get ");
    if (c.locale) {
      // Comparing the whole list also proves that a name is asked for exactly once, with no second
      // try when the kernel does not know it.
      EXPECT_EQ(asked, std::vector<std::string>{std::string("locale.get ") + c.locale}) << c.options;
    } else {
      EXPECT_TRUE(asked.empty()) << c.options;
    }
    zelErrorDestroy(e);
    // only a locale got by name is destroyed; the shared default stays
    EXPECT_EQ(calls("locale.destroy ").size(), c.known ? 1u : 0u);
    EXPECT_EQ(xqk::livePools(), poolsBefore);
    EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
  }
}

TEST_F(Frame, ObjectHeader) {
  ZELError* e = zelErrorCreate("locale=de_DE");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(zelErrorGetTypeName(e), "error");
  EXPECT_STREQ(zelErrorGetLastErrorMessage(e), "");
  EXPECT_NE(e->hdr.pool, nullptr);
  EXPECT_NE(e->hdr.jnl, nullptr);
  EXPECT_NE(e->hdr.io, nullptr);
  // Taken before the object is destroyed. The loop checks that the three creations happened, not
  // their order.
  const auto made = calls("");
  for (const char* call : {"pool.create ZELError IO", "jnl.create ZELError", "pool.create ZELError pool"})
    EXPECT_NE(std::find(made.begin(), made.end(), call), made.end()) << call;
  // the journal prints through the object's device into Python
  xqlMessageToJnl(e->hdr.jnl, XQ_SEV_ERROR, wide(U"to stderr %d"), 0, 7);
  xqlMessageToJnl(e->hdr.jnl, XQ_SEV_NOTE, wide(U"to stdout"), 0);
  // The severity picks the stream, errors to stderr and notes to stdout, and the line end arrives
  // as a separate write.
  EXPECT_EQ(stderrWrites(), (std::vector<std::string>{"to stderr 7", "\n"}));
  EXPECT_EQ(stdoutWrites(), (std::vector<std::string>{"to stdout", "\n"}));
  zelErrorDestroy(e);
  // the morph of each call is undone
  EXPECT_EQ(currentThread(), nullptr);
}

TEST_F(Frame, ConstructionFailures) {
  // Rows follow the order of construction, each failing one step later. The first three fail
  // before a journal exists and so raise a Python exception; the others can write to the journal.
  // The locale is obtained between device and journal, hence localeMade from the third row on. The
  // number given to a fault picks the occurrence: the second xqPoolCreate is the object's pool,
  // since the first serves the device.
  const struct {
    const char* what;
    std::function<void()> inject;
    const char* exception;  // raised into Python, or
    XQStatus status;        // written to the journal with the insert
    const char* insert;
    bool localeMade;
  } cases[] = {
      {"morph", [] { xqk::failFactory("xqThreadMorph"); }, "RuntimeError: Morphing of XQ thread failed", 0, nullptr,
       false},
      {"device", [] { xqk::failFactory("xqPoolCreate"); }, "RuntimeError: Could not create IO device", 0, nullptr,
       false},
      {"journal", [] { xqk::failFactory("xqJnlCreate"); }, "RuntimeError: Could not create a journal", 0, nullptr,
       true},
      {"pool", [] { xqk::failFactory("xqPoolCreate", 2); }, nullptr, ZEL_POOL_CREATE, "ZELError", true},
      {"object", [] { xqk::failAllocation(2); }, nullptr, ZEL_NOMEM, "ZELError", true},
      {"options", [] { xqk::failAllocation(3); }, nullptr, ZEL_NOMEM, "soptions", true},
  };
  xqk::addMessage(ZEL_POOL_CREATE, "pool for [%Us]");
  xqk::addMessage(ZEL_NOMEM, "memory for [%Us]");
  for (const auto& c : cases) {
    xqk::clearCaptures();
    // Fresh recorders, so that stderrWrites below sees only this row's output.
    PyRun_SimpleString("sys.stdout = Recorder()\nsys.stderr = Recorder()\n");
    c.inject();
    EXPECT_EQ(zelErrorCreate("locale=it_IT other"), nullptr) << c.what;
    // Faults are lifted before the checks, which call into Python and the kernel themselves.
    xqk::clearFaults();
    if (c.exception) {
      EXPECT_EQ(takeException(), c.exception) << c.what;
    } else {
      EXPECT_EQ(takeException(), "") << c.what;
      const auto lines = xqk::journalLines();
      // Has to stop the test on failure, because lines[0] is read next.
      ASSERT_EQ(lines.size(), 1u) << c.what;
      EXPECT_EQ(lines[0].journal, "ZELError");
      EXPECT_EQ(lines[0].status, c.status) << c.what;
      EXPECT_EQ(lines[0].severity, 4);
      EXPECT_EQ(lines[0].text, std::string(c.status == ZEL_POOL_CREATE ? "pool" : "memory") + " for [" + c.insert + "]");
      EXPECT_EQ(stderrWrites(), (std::vector<std::string>{lines[0].text, "\n"})) << c.what;
    }
    // Whatever was built before the failing step must be undone: the locale destroyed once, pools
    // and blocks back at their starting counts, and no thread left current.
    EXPECT_EQ(calls("locale.destroy ").size(), c.localeMade ? 1u : 0u) << c.what;
    EXPECT_EQ(xqk::livePools(), poolsBefore) << c.what;
    EXPECT_EQ(xqk::liveBlocks(), blocksBefore) << c.what;
    EXPECT_EQ(currentThread(), nullptr) << c.what;
  }
}

TEST_F(Frame, AccessorsOnNoObject) {
  EXPECT_STREQ(zelErrorGetTypeName(nullptr), "none");
  EXPECT_STREQ(zelErrorGetSOptions(nullptr), "");
  EXPECT_STREQ(zelErrorGetLastErrorMessage(nullptr), "Object has already been destroyed");
  EXPECT_EQ(zelErrorIsNULL(nullptr), 1);
  zelErrorDestroy(nullptr);
  zelStringDestroy(nullptr);
  // A zeroed header names no kind and is reported like a null object.
  ZELHeader blank{};
  EXPECT_STREQ(zel::typeName(&blank), "none");
}

TEST_F(Frame, LastErrorTextIsClearedAndNeverCutInsideACharacter) {
  ZELError* e = zelErrorCreate(nullptr);
  ASSERT_NE(e, nullptr);
  xqk::addMessage(0x89FFF814, "Index %d is outside %d to %d: %hs");
  const std::string filler(180, 'f');
  zel::setLastError(&e->hdr, 0x89FFF814, 12, 0, 3, (filler + "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac").c_str());
  // Copied at once, because by the last read below the object reports an empty text.
  const std::string text = zelErrorGetLastErrorMessage(e);
  EXPECT_LE(text.size(), 199u);
  EXPECT_EQ(text.rfind("Index 12 is outside 0 to 3: ", 0), 0u);
  // Strict decoding rejects an incomplete sequence, so a null result would mean that the text
  // ended inside a character.
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
  EXPECT_NE(decoded, nullptr) << "the text is valid UTF-8";
  Py_XDECREF(decoded);
  // A failed decode leaves a Python exception pending, which must not reach the calls that follow.
  PyErr_Clear();
  EXPECT_EQ(zelErrorIsNULL(e), 0);
  EXPECT_STREQ(zelErrorGetLastErrorMessage(e), "");
  zelErrorDestroy(e);
}

TEST_F(Frame, WithErrorConstruction) {
  xqk::addMessage(0x89FFF80A, "no server at %Us:%d");
  // Stands in for a constructor's body that gives up: it records the error, releases the parts
  // already in the frame and returns null. Without the release, the pool and block counts at the
  // end would not match.
  auto failing = [](zel::Frame& frame, ZELHeader* error) -> void* {
    zel::setLastError(error, 0x89FFF80A, wide(U"db1,db2"), 8591);
    zel::releaseParts(frame);
    return nullptr;
  };
  // Given an error object: the failure goes into its text, nothing is printed.
  ZELError* error = zelErrorCreate(nullptr);
  ASSERT_NE(error, nullptr);
  // Old text that the failed construction has to replace.
  std::strcpy(error->hdr.lastError, "stale");
  EXPECT_EQ(zel::constructWithError(zel::kErrorKind, nullptr, error, failing), nullptr);
  EXPECT_STREQ(zelErrorGetLastErrorMessage(error), "no server at db1,db2:8591");
  EXPECT_TRUE(stderrWrites().empty());
  zelErrorDestroy(error);
  // Without one: a temporary error object prints it to standard error.
  EXPECT_EQ(zel::constructWithError(zel::kErrorKind, "locale=fr_FR", nullptr, failing), nullptr);
  EXPECT_EQ(stderrWrites(), (std::vector<std::string>{"no server at db1,db2:8591", "\n"}));
  EXPECT_EQ(takeException(), "");
  EXPECT_EQ(xqk::livePools(), poolsBefore);
  EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
  // A construction that succeeds hands its object back.
  auto making = [](zel::Frame& frame, ZELHeader* error) -> void* {
    return zel::finish(zel::kErrorKind, "k=v", sizeof(ZELError), frame, error);
  };
  auto* made = static_cast<ZELError*>(zel::constructWithError(zel::kErrorKind, "k=v", nullptr, making));
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(zelErrorGetSOptions(made), "k=v");
  zelErrorDestroy(made);
  EXPECT_EQ(xqk::livePools(), poolsBefore);
  EXPECT_EQ(currentThread(), nullptr);
}

TEST_F(Frame, MorphsNestAndLeaveTheCallersKernelThread) {
  {
    zel::Morph a(h), b(h), c(h);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    EXPECT_NE(currentThread(), nullptr);
  }
  EXPECT_EQ(currentThread(), nullptr);
  // From here a thread is already current before the first morph, so leaving the morphs must
  // restore that thread and not null.
  XQThread* caller = xqk::adoptThread("caller");
  {
    // The outer morph is still alive when b and c end, in reverse order of construction, and the
    // caller's thread has to be current even then.
    zel::Morph a(h);
    {
      zel::Morph b(h);
      zel::Morph c(h);
    }
    EXPECT_EQ(currentThread(), caller);
  }
  EXPECT_EQ(currentThread(), caller);
  xqk::releaseThread();
}

TEST_F(Frame, StringDestroyFreesAKernelBlockOnce) {
  XQPool* pool = service<PoolCreateFn>(h, K_POOL_CREATE)(h, &poolParms, nullptr, "texts");
  char* text = static_cast<char*>(slotFn<PoolAllocFn>(pool, POOL_ALLOC)(pool, 16, 0));
  // Counted after the allocation, so that the destroy must lower it by exactly one.
  const size_t blocks = xqk::liveBlocks();
  zelStringDestroy(text);
  EXPECT_EQ(xqk::liveBlocks(), blocks - 1);
  destroyObject(pool);  // the pool no longer holds the freed block
  EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
  EXPECT_STRNE(XQVersion(), "");
}

}  // namespace

namespace {

TEST_F(Frame, JournalLocaleIsTheNamedOneOrTheKernelsDefault) {
  ZELError* named = zelErrorCreate("locale=tr_TR");
  ZELError* plain = zelErrorCreate(nullptr);
  ASSERT_TRUE(named && plain);
  XQLocale* locale = nullptr;
  xqlGetLocale(named->hdr.jnl, &locale);
  // Pointers are compared, so the journal must hand out the very locale stored in the header, or
  // for the plain object the kernel's shared default, and not an equal copy.
  EXPECT_EQ(locale, named->hdr.locale);
  xqlGetLocale(plain->hdr.jnl, &locale);
  EXPECT_EQ(locale, xqzGetDefLocale());
  zelErrorDestroy(named);
  zelErrorDestroy(plain);
}

}  // namespace
