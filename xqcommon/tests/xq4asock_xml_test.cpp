// The socket appender's constants, its XML options, the blob stream, and the
// facility's XML configuration of socket and other appenders.
#include <functional>

#include "xq4asock_test_fixture.h"

namespace {

using AddConstantFn = XQStatus (*)(XQAppender*, uint8_t, const XQChar*, int64_t, const XQChar*, int64_t,
                                   const XQChar*, int64_t, const char*, int64_t, const char*, int64_t, const char*,
                                   int64_t);
using SetXmlFn = XQStatus (*)(XQAppender*, void*);

// Drives two exported entry points, xq4asockAppenderAddConstant and SocketAppenderSetXMLOption,
// fetched by name through fn<> with the signatures declared above. The helpers hand back the raw
// status, so a test can check a refusal as well as a success. Results are then read from the
// appender itself, through the fixture's constants(), layoutText() and priv().
class SocketXmlTest : public SocketAppenderTest {
 protected:
  // Fills only the wide half of the call; the UTF-8 half is null with length 0, so the function
  // has to make that form itself. An omitted default still goes in as a non-null pointer of length
  // 0.
  XQStatus addWide(XQAppender* a, bool validate, const std::u32string& name, const std::u32string& value,
                   const std::u32string& def = U"") {
    // The pointer refers to the caller's string and is good only while that string lives; the
    // reference parameters outlast the call, temporaries in the tests included.
    auto w = [](const std::u32string& s) { return reinterpret_cast<const XQChar*>(s.c_str()); };
    return fn<AddConstantFn>("xq4asockAppenderAddConstant")(a, validate, w(name), int64_t(name.size()), w(value),
                                                           int64_t(value.size()), w(def), int64_t(def.size()),
                                                           nullptr, 0, nullptr, 0, nullptr, 0);
  }
  // The mirror of addWide: the wide half is null and the lengths count bytes. "Ünï" goes in here
  // with length 5, but through addWide with length 3.
  XQStatus addUtf8(XQAppender* a, bool validate, const std::string& name, const std::string& value,
                   const std::string& def = "") {
    return fn<AddConstantFn>("xq4asockAppenderAddConstant")(a, validate, nullptr, 0, nullptr, 0, nullptr, 0,
                                                           name.data(), int64_t(name.size()), value.data(),
                                                           int64_t(value.size()), def.data(), int64_t(def.size()));
  }
  // The entry point takes the element as a plain void*, hence the cast that drops const.
  XQStatus setXml(XQAppender* a, const std::string& xmlText) {
    return fn<SetXmlFn>("SocketAppenderSetXMLOption")(a, const_cast<XQXmlNode*>(element(xmlText)));
  }
};

// An element tree as text: names, attributes with their namespaces,
// namespace declarations, texts and comments.
std::string dump(const XQXmlNode* n) {
  // A null text becomes an empty string, so an absent value and an empty one look the same in the
  // dump.
  auto t = [](const XQChar* s, int64_t len) { return s ? xqtest::utf8(s, size_t(len)) : std::string(); };
  // Text and comment nodes end here, as they have neither name nor children; any other kind is
  // rendered as an element.
  if (n->kind == XQXML_TEXT) return "text(" + t(n->text, n->textLen) + ")";
  if (n->kind == XQXML_COMMENT) return "comment(" + t(n->text, n->textLen) + ")";
  std::string out = "<" + t(n->name, n->nameLen);
  // Declarations are printed in the order they are stored, so two trees that differ only in that
  // order give different dumps. The same holds for the attributes below.
  for (int64_t i = 0; i < n->namespaceCount; ++i)
    out += " ns[" + t(n->namespaces[i].prefix, n->namespaces[i].prefixLen) + "=" +
           t(n->namespaces[i].uri, n->namespaces[i].uriLen) + "]";
  for (int64_t i = 0; i < n->attributeCount; ++i) {
    const XQXmlAttribute& a = n->attributes[i];
    // An attribute is identified by its namespace URI and not by its prefix: x:note="n" with x
    // bound to urn:x gives " urn:x|note=n", and an attribute in no namespace starts with a bare
    // bar.
    out += " " + t(a.nsUri, a.nsUriLen) + "|" + t(a.name, a.nameLen) + "=" + t(a.value, a.valueLen);
  }
  out += ">";
  // Children follow in document order, each rendered by the same function. The end mark carries no
  // name, so an element's own name occurs once, right after the opening bracket; the layout test
  // relies on this when it renames the root.
  for (int64_t i = 0; i < n->childCount; ++i) out += dump(n->children[i]);
  return out + "</>";
}

// ---------------------------------------------------------------- constants
TEST_F(SocketXmlTest, SameNameTwiceKeepsItsPlace) {
  XQAppender* a = make();
  EXPECT_EQ(addWide(a, true, U"A", U"%m", U"first"), 0u);
  EXPECT_EQ(addUtf8(a, true, "B", "%p"), 0u);
  EXPECT_EQ(addUtf8(a, true, "A", "%c"), 0u);
  // The list has its newest entry first, so B stands before A. Adding A again changed its value
  // where it stood, and the old default "first" is gone because the second call brought an empty
  // one.
  EXPECT_EQ(constants(a), (std::vector<std::string>{"B=%p()", "A=%c()"}));
  // Each text form alone makes the other; the name matches by its UTF-8 bytes.
  EXPECT_EQ(addUtf8(a, false, "Ünï", "%m", "dëf"), 0u);
  // Replaces the entry made from UTF-8 just before, default included, which is why "dëf" is
  // missing from the expected text below.
  EXPECT_EQ(addWide(a, false, U"Ünï", U"%p"), 0u);
  const SockConstant* c = priv(a)->constants;
  EXPECT_EQ(text(c->name, c->nameLen), "Ünï");
  // The length counts wide characters, 3, and not the 5 bytes of the UTF-8 form.
  EXPECT_EQ(c->nameLen, 3);
  EXPECT_EQ(std::string(c->nameUtf8), "Ünï");
  EXPECT_EQ(constants(a).front(), "Ünï=%p()");
  EXPECT_EQ(constants(a).size(), 3u);
}

// Adding a constant is all or nothing: after a failure the list reads as before and the count of
// live blocks is unchanged. The first part fails on a bad pattern, the second on each allocation
// in turn.
TEST_F(SocketXmlTest, RejectedPatternsAndAllocationFailuresChangeNothing) {
  XQAppender* a = make();
  ASSERT_EQ(addWide(a, true, U"Kept", U"%m"), 0u);
  struct Case {
    const char* name;
    std::function<XQStatus()> add;
    XQStatus status;
  };
  // A bad pattern is tried as the value and as the default of a new name, then as the new value of
  // an existing one, where the old entry has to survive.
  const Case cases[] = {
      {"value", [&] { return addWide(a, true, U"Bad", U"%Q"); }, XQS_INVALID},
      {"default", [&] { return addUtf8(a, true, "Bad", "%m", "%Q"); }, XQS_INVALID},
      {"replaced", [&] { return addWide(a, true, U"Kept", U"%Q"); }, XQS_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = xqk::liveBlocks();
    EXPECT_EQ(c.add(), c.status);
    EXPECT_EQ(constants(a), std::vector<std::string>{"Kept=%m()"});
    EXPECT_EQ(xqk::liveBlocks(), before);
  }
  // An allocation failure at each step, in both forms of the texts.
  for (bool utf8 : {false, true}) {
    // Taken anew for each form, because the round before ended with a successful add: the wide
    // round starts from Kept alone, the UTF-8 round from New and Kept.
    const std::vector<std::string> start = constants(a);
    // Fails the first allocation of the call, then the second, and so on. The loop ends once nth
    // exceeds the number of allocations the call makes, since the fault is then never hit and the
    // add succeeds.
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::to_string(nth) + (utf8 ? " utf8" : " wide"));
      const size_t before = xqk::liveBlocks();
      xqk::failAllocation(nth);
      const XQStatus rc = utf8 ? addUtf8(a, true, "Next", "%m", "%p") : addWide(a, true, U"New", U"%m", U"%p");
      // Must come before the checks: a fault that was not reached is still armed and would strike
      // a later allocation.
      xqk::clearFaults();
      if (rc == 0) {
        // Success at the third try or later proves that at least two allocations were made to
        // fail.
        EXPECT_GT(nth, 2);
        EXPECT_EQ(constants(a).front(), utf8 ? "Next=%m(%p)" : "New=%m(%p)");
        break;
      }
      EXPECT_EQ(rc, XQS_NOMEM);
      EXPECT_EQ(constants(a), start);
      EXPECT_EQ(xqk::liveBlocks(), before);
      // Bounds the loop should the call go on failing for some other reason.
      ASSERT_LT(nth, 20);
    }
  }
}

// ---------------------------------------------------------------- XML options
TEST_F(SocketXmlTest, ConstantsElement) {
  XQAppender* a = make();
  xqk::clearCaptures();
  EXPECT_EQ(setXml(a, "<constants>\n"
                      "  <!-- skipped -->text\n"
                      "  <constant value=\"v\"/>\n"
                      "    <constant name=\"   \" value=\"x\"/>\n"
                      "  <other name=\"O\" value=\"o\"/>\n"
                      "  <constant name=\"A\" value=\"%m\"/>\n"
                      "  <constant name=\"B  \" value=\"%p  \" default=\"d\"/>\n"
                      "</constants>"),
            0u);
  // The two complete constants are kept, newest first, and the trailing blanks of "B  " and "%p  "
  // are cut.
  EXPECT_EQ(constants(a), (std::vector<std::string>{"B=%p(d)", "A=%m()"}));
  // Line and column are those of the element's start within the text given: the constant without a
  // name follows two blanks on the third line. The one on the next line has a name of blanks only,
  // which counts as missing, and follows four blanks, hence column 5.
  EXPECT_EQ(logged("Skipping incomplete element definition found at line 3, column 3").size(), 1u);
  EXPECT_EQ(logged("Skipping incomplete element definition found at line 4, column 5").size(), 1u);
  EXPECT_EQ(logged("Skipping unrecognized element definition found at line 5, column 3").size(), 1u);

  // Comments and text alone add nothing.
  XQAppender* b = make("quiet");
  EXPECT_EQ(setXml(b, "<constants><!-- c -->text</constants>"), 0u);
  EXPECT_EQ(priv(b)->constants, nullptr);
  // The first failing constant ends it; those before stay.
  XQAppender* c = make("failing");
  EXPECT_EQ(setXml(c, "<constants><constant name=\"A\" value=\"%m\"/><constant name=\"B\" value=\"%Q\"/>"
                      "<constant name=\"C\" value=\"%m\"/></constants>"),
            XQS_INVALID);
  // B is refused for its pattern, and C, though valid, is not reached.
  EXPECT_EQ(constants(c), std::vector<std::string>{"A=%m()"});
}

TEST_F(SocketXmlTest, ProducerLayoutIsStoredAsOneLayoutElement) {
  XQAppender* a = make();
  const std::string source =
      "<producerLayout xmlns:x=\"urn:x\" x:note=\"n\" class=\"PatternLayout\">"
      "<param name=\"ConversionPattern\" value=\"[%p] &lt;%m&gt;\"/><!-- c --><x:extra>t</x:extra>"
      "</producerLayout>";
  EXPECT_EQ(setXml(a, source), 0u);
  const std::string stored = layoutText(a);
  EXPECT_EQ(stored.rfind("<layout", 0), 0u) << stored;
  // Parsed back through the blob stream, it is the same tree under the new name.
  std::string expected = dump(element(source));
  // Position 1 is just past the opening bracket, so only the root's name is swapped; namespaces,
  // attributes and children have to match as they are.
  expected.replace(1, std::string("producerLayout").size(), "layout");
  EXPECT_EQ(dump(element(stored)), expected);

  // A second one replaces the first.
  EXPECT_EQ(setXml(a, "<producerLayout class=\"JsonLayout\"><!-- j --></producerLayout>"), 0u);
  // The comment alone is enough of a child for the element to be stored; compare the childless
  // element that follows.
  EXPECT_EQ(layoutText(a), "<layout class=\"JsonLayout\"><!-- j --></layout>");
  // Attributes without children: ignored, the buffer left alone.
  EXPECT_EQ(setXml(a, "<producerLayout class=\"PatternLayout\" ConversionPattern=\"%m\"/>"), 0u);
  EXPECT_EQ(layoutText(a), "<layout class=\"JsonLayout\"><!-- j --></layout>");
  // Elements that make no layout.
  for (const char* bad : {"<producerLayout><param name=\"Colour\" value=\"red\"/></producerLayout>",
                          "<producerLayout><other/></producerLayout>",
                          "<producerLayout class=\"XmlLayout\"><!-- x --></producerLayout>",
                          "<producerLayout><param name=\"ConversionPattern\" value=\"%Q\"/></producerLayout>"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(setXml(a, bad), XQS_INVALID);
    EXPECT_EQ(layoutText(a), "<layout class=\"JsonLayout\"><!-- j --></layout>");
  }
}

TEST_F(SocketXmlTest, ProducerLayoutFailures) {
  XQAppender* a = make();
  const std::string source =
      "<producerLayout xmlns:x=\"urn:x\" x:note=\"n\"><param name=\"ConversionPattern\" value=\"%m\"/>"
      "</producerLayout>";
  // Parsed once, before any fault is set, so that the faults below can strike only the option call
  // itself.
  const XQXmlNode* e = element(source);
  auto setXmlOption = fn<SetXmlFn>("SocketAppenderSetXMLOption");
  struct Case {
    const char* step;  // the XML extension's operation that fails, or "load"
    XQStatus status;
    const char* trace;
  };
  // The cases follow the order of the work. The source has a namespace declaration, an attribute
  // and a child so that each of these steps is really reached.
  const Case cases[] = {
      {"load", XQS_NOMEM, "Failed to loadxqexml."},
      {"createDocument", XQS_NOMEM, "Failed to create temporary layout document"},
      {"declareNamespace", XQS_NOMEM, "Failed to create layout element namespace"},
      {"addAttribute", XQS_NOMEM, "Failed to create layout element attribute"},
      {"appendChild", XQS_NOMEM, "Failed to append child to layout element"},
      {"serialize", XQS_NOMEM, "Failed to serialize layout element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // Loading is failed through the kernel's own fault; the other steps are failed by the XML
    // extension, which is told the step's name in an option.
    if (std::string(c.step) == "load")
      xqk::failExtensionLoad("xqexml");
    else
      xqk::setOptionText("XQEXML.FAIL", c.step);
    xqk::clearCaptures();
    EXPECT_EQ(setXmlOption(a, const_cast<XQXmlNode*>(e)), c.status);
    EXPECT_EQ(logged(c.trace).size(), 1u);
    // Both kinds of fault are cleared whichever was set, so the next case starts with its own
    // alone.
    xqk::clearFaults();
    xqk::clearOption("XQEXML.FAIL");
    const auto calls = xqk::callLog();
    // Once loaded, the extension has to be destroyed on the failing path too; when the load itself
    // failed there is nothing to destroy.
    if (std::string(c.step) != "load")
      EXPECT_NE(std::find(calls.begin(), calls.end(), "ext.destroy xqexml"), calls.end());
    // No partly written layout may remain in the buffer after a failure.
    EXPECT_EQ(priv(a)->layoutUsed, 0);
  }
  // A serialiser that cannot grow the buffer hands back its status.
  xqk::failReallocation(1);
  EXPECT_EQ(setXmlOption(a, const_cast<XQXmlNode*>(e)), XQS_NOMEM);
  xqk::clearFaults();
  // The same call on the same appender succeeds once the fault is gone, so the failures before it
  // left nothing that blocks a later try.
  EXPECT_EQ(setXmlOption(a, const_cast<XQXmlNode*>(e)), 0u);
  EXPECT_GT(priv(a)->layoutUsed, 0);
}

TEST_F(SocketXmlTest, OtherElementsAndTheBlobStream) {
  XQAppender* a = make();
  xqk::clearCaptures();
  // Only an element with content is an unknown option; the same element with attributes alone is
  // logged and passed over with status 0.
  EXPECT_EQ(setXml(a, "<filters><filter/></filters>"), SOCK_UNKNOWN_OPTION);
  EXPECT_TRUE(statusLogged(SOCK_UNKNOWN_OPTION));
  EXPECT_EQ(setXml(a, "<filters level=\"x\"/>"), 0u);
  EXPECT_EQ(logged("Ignoring empty filters element").size(), 1u);

  const std::string data = "<x/>";
  SockBlobStream blob = blobOf(data);
  const void* out = nullptr;
  int64_t length = 0;
  EXPECT_EQ(blob.methods.open(&blob.methods), 0u);
  EXPECT_EQ(blob.methods.read(&blob.methods, &out, &length), 0u);
  // The stream hands out the caller's own bytes without a copy, so the string must outlive the
  // stream.
  EXPECT_EQ(out, data.data());
  EXPECT_EQ(length, 4);
  // The first read gave all four bytes in one piece; the next one reports the end.
  EXPECT_EQ(blob.methods.read(&blob.methods, &out, &length), XQS_END);
  EXPECT_EQ(blob.methods.resolve(&blob.methods), 0u);
  EXPECT_EQ(blob.methods.close(&blob.methods), 0u);
}

// ---------------------------------------------------------------- configuration
TEST_F(SocketXmlTest, ConfigurationOfSocketAndRabbitAppenders) {
  const std::string document = R"(<?xml version="1.0"?>
<configuration>
  <appender name="sock" class="SocketAppender">
    <param name="runMode" value="consumer"/>
    <param name="port" value="6200"/>
    <param name="threshold" value="WARN"/>
    <param name="SslCaList" value="/etc/ca.pem"/>
    <layout class="PatternLayout"><param name="ConversionPattern" value="%c %m"/></layout>
    <constants><constant name="Host" value="%S{OSENV.HOSTNAME|x}" default="none"/></constants>
    <producerLayout><param name="ConversionPattern" value="[%p] %m"/></producerLayout>
  </appender>
  <appender name="rabbit" class="RabbitmqAppender">
    <param name="Exchange" value="logs"/>
    <param name="Port" value="5673"/>
  </appender>
  <logger name="App.one" level="DEBUG"><appender-ref ref="sock"/></logger>
  <root><appender-ref ref="rabbit"/></root>
</configuration>)";
  // The RabbitMQ appender's module keeps its own pool from its first use.
  ASSERT_NE(xqk::appenderExtension("RabbitmqAppender"), nullptr);
  // The baselines are taken again now that the module has made its pool, so that the pool does not
  // show up as a difference when the counts are compared.
  blocks = xqk::liveBlocks();
  pools = xqk::livePools();
  xqk::ConfigureOptions noActivation;
  // The options can then be checked on appenders that are configured but not started: both
  // activation counts stay 0.
  noActivation.activate = false;
  ASSERT_EQ(xqk::configureLogging(document, noActivation), 0u);
  XQAppender* sock = xqk::configuredAppender("sock");
  ASSERT_NE(sock, nullptr);
  EXPECT_EQ(priv(sock)->runMode, 1u);
  EXPECT_EQ(priv(sock)->port, 6200);
  // The level's name is turned into its number; WARN is 5.
  EXPECT_EQ(common(sock)->threshold, 5);
  EXPECT_EQ(common(sock)->sslCaListLen, 11);
  EXPECT_NE(common(sock)->layout, nullptr);
  EXPECT_EQ(constants(sock), std::vector<std::string>{"Host=%S{OSENV.HOSTNAME|x}(none)"});
  // The element is stored under the name layout and without a class attribute, since the source
  // gave none.
  EXPECT_EQ(layoutText(sock), "<layout><param name=\"ConversionPattern\" value=\"[%p] %m\"/></layout>");
  XQAppender* rabbit = xqk::configuredAppender("rabbit");
  ASSERT_NE(rabbit, nullptr);
  EXPECT_EQ(common(rabbit)->activation, 0);
  EXPECT_EQ(common(sock)->activation, 0);

  // Activated, the socket appender's consumer is refused its first tracker:
  // the configuration fails whole and leaves nothing behind; the one before
  // stays.
  const size_t live = xqk::liveAppenders();
  xqk::failFactory("xqTrackCreate");
  // Without options the appenders are activated, which is what reaches the refused factory.
  EXPECT_EQ(xqk::configureLogging(document), XQS_NOMEM);
  xqk::clearFaults();
  EXPECT_EQ(xqk::liveAppenders(), live);
  EXPECT_EQ(xqk::configuredAppender("sock"), sock);
  // The RabbitMQ module keeps its appenders' copies in its own pool until
  // the module goes; only the pools themselves are compared here.
  xqk::releaseConfiguration();
  EXPECT_EQ(xqk::livePools(), pools);
  // Moves the block baseline up to what the module still holds after the release.
  blocks = xqk::liveBlocks();
}

TEST_F(SocketXmlTest, ConfigurationFailuresLeaveNoAppender) {
  // Stands first in each document that has elements, so a failure further on must also take back
  // an appender that was good in itself.
  const std::string memory = "<appender name=\"m\" class=\"MemoryAppender\"/>";
  struct Case {
    const char* name;
    std::string document;
    XQStatus status;
  };
  const Case cases[] = {
      {"malformed", "<configuration>" + memory, XQXML_MALFORMED},
      {"not XML", "log everything", XQXML_MALFORMED},
      {"unknown class", "<configuration>" + memory + "<appender name=\"f\" class=\"FileAppender\"/></configuration>",
       XQS_INVALID},
      {"unknown option",
       "<configuration>" + memory +
           "<appender name=\"s\" class=\"SocketAppender\"><param name=\"colour\" value=\"red\"/></appender>"
           "</configuration>",
       SOCK_UNKNOWN_OPTION},
      {"refused XML option",
       "<configuration>" + memory +
           "<appender name=\"s\" class=\"SocketAppender\"><filters><f/></filters></appender></configuration>",
       SOCK_UNKNOWN_OPTION},
      {"bad layout",
       "<configuration>" + memory + "<appender name=\"s\" class=\"SocketAppender\"><layout/></appender></configuration>",
       XQS_INVALID},
      {"unknown reference", "<configuration>" + memory + "<root><appender-ref ref=\"x\"/></root></configuration>",
       XQS_INVALID},
      {"bad level", "<configuration>" + memory + "<logger name=\"a\" level=\"LOUD\"/></configuration>",
       XQS_INVALID_OPTION},
      {"other root", "<logging>" + memory + "</logging>", XQS_INVALID},
  };
  const size_t live = xqk::liveAppenders();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xqk::configureLogging(c.document), c.status);
    EXPECT_EQ(xqk::liveAppenders(), live);
    // The good appender must not be found by name either, since a configuration takes effect whole
    // or not at all.
    EXPECT_EQ(xqk::configuredAppender("m"), nullptr);
  }
}

TEST_F(SocketXmlTest, ConfiguredLoggersReachTheirAppenders) {
  ASSERT_EQ(xqk::configureLogging(R"(<configuration>
    <appender name="mem" class="MemoryAppender">
      <layout><param name="ConversionPattern" value="%p:%m"/></layout>
    </appender>
    <logger name="App.cfg" level="INFO"><appender-ref ref="mem"/></logger>
  </configuration>)"),
            0u);
  XQAppender* mem = xqk::configuredAppender("mem");
  ASSERT_NE(mem, nullptr);
  // At level 4, INFO, the event just meets the logger's level. The child logger has no settings
  // and uses its parent's appender; App.other has no appender here, so its event must not appear
  // despite the higher level.
  xqk::emitEvent("App.cfg", 4, "shown");
  xqk::emitEvent("App.cfg.child", 5, "inherited");
  xqk::emitEvent("App.other", 6, "elsewhere");
  std::vector<std::string> lines;
  for (const auto& r : xqk::memoryRecords(mem)) lines.insert(lines.end(), r.lines.begin(), r.lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"INFO:shown", "WARN:inherited"}));
  // The file form of the same configuration.
  char path[] = "/tmp/xq4asock_configXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string file = "<configuration><appender name=\"f\" class=\"MemoryAppender\"/></configuration>";
  ASSERT_EQ(write(fd, file.data(), file.size()), ssize_t(file.size()));
  close(fd);
  // The file form goes through the facility's own configure slot and not through the helper used
  // above.
  void* facility = serviceData<void>(h, K_LOG_FACILITY);
  const std::u32string wpath = xqtest::u32(path);
  // The block only points at the path's characters, so wpath has to live until the call returns;
  // the length counts wide characters.
  XQLogConfigBlock block{};
  block.text = reinterpret_cast<const XQChar*>(wpath.c_str());
  block.length = wpath.size();
  EXPECT_EQ(slotFn<LogConfigureFn>(facility, LOG_FACILITY_CONFIGURE)(facility, &block), 0u);
  EXPECT_NE(xqk::configuredAppender("f"), nullptr);
  EXPECT_EQ(xqk::configuredAppender("mem"), nullptr);  // replaced
  unlink(path);
}

}  // namespace
