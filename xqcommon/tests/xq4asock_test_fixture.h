// The socket appender's test fixture: a booted kernel, appenders made by
// class and released after each test, what the appender logged, XML
// elements parsed through the XML extension, and the pools' live blocks
// checked when the test's appenders are gone.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernel_fixture.h"
#include "xq/ext.h"
#include "xq/status.h"
#include "xq4asock.h"
#include "xqexml.h"
#include "xqk/appenders.h"
#include "xqk/logconfig.h"

using namespace xq;

// Also the common start of the consumer's and producer's logger names, which lets logged() select
// all three by prefix.
inline const char* kSockLogger = "Logging.Appender.Socket";

class SocketAppenderTest : public xqtest::KernelTest {
 protected:
  // The base class goes first because it boots the kernel and supplies the handle h used below.
  void SetUp() override {
    KernelTest::SetUp();
    // Activation reads these variables, so a value from the surrounding shell would change the
    // outcome of the precedence tests.
    for (const char* v : {"SOCKET_APPENDER_PORT", "SOCKET_APPENDER_AUTHKEY", "SOCKET_APPENDER_LISTEN_ON_HOST",
                          "SOCKET_APPENDER_HOSTNAME"})
      unsetenv(v);
    for (const char* suffix : {"", ".Consumer", ".Producer"}) xqk::setLoggerLevel(kSockLogger + std::string(suffix), 2);
    ext = reinterpret_cast<SockExt*>(xqk::appenderExtension("SocketAppender"));
    ASSERT_NE(ext, nullptr);
    static const char32_t kXml[] = U"xqexml";
    xml = reinterpret_cast<XQXmlExt*>(
        service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(kXml), 6, nullptr));
    ASSERT_NE(xml, nullptr);
    // The baseline is taken after both extensions are loaded; what they hold is not counted
    // against the test.
    blocks = xqk::liveBlocks();
    pools = xqk::livePools();
  }
  // Appenders, configuration and documents must all be released before the counts are compared.
  // The XML extension has to outlive its documents, and it goes after the comparison because the
  // baseline includes it.
  void TearDown() override {
    for (XQAppender* a : made) xqk::releaseAppender(a);
    xqk::releaseConfiguration();
    for (XQXmlDocument* d : docs) xml->destroyDocument(xml, d);
    xqk::clearFaults();
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    EXPECT_EQ(xqk::livePools(), pools);
    destroyObject(xml);
    KernelTest::TearDown();
  }

  // The appender is listed for release in TearDown, so tests must not release it themselves. On
  // failure the test is marked failed and null is returned.
  XQAppender* make(const std::string& name = "sock") {
    XQAppender* a = xqk::createAppender("SocketAppender", name);
    EXPECT_NE(a, nullptr);
    if (a) made.push_back(a);
    return a;
  }
  static SocketAppender* priv(XQAppender* a) { return sockOf(a); }
  static XQStatus set(XQAppender* a, const std::string& n, const std::string& v) {
    return xqk::setAppenderOption(a, n, v);
  }
  static std::string text(const XQChar* t, int64_t n) { return t ? xqtest::utf8(t, size_t(n)) : std::string(); }

  // Searches for a part of the text in the socket loggers only. Callers compare the number of
  // matches, so a message logged twice is noticed.
  static std::vector<std::string> logged(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& e : xqk::logEvents())
      if (e.logger.rfind(kSockLogger, 0) == 0 && e.text.find(text) != std::string::npos) out.push_back(e.text);
    return out;
  }
  // Looks at every logger and the journal, without the prefix filter of logged(), because a leaked
  // value counts wherever it appears.
  static bool anywhere(const std::string& secret) {
    for (const auto& e : xqk::logEvents())
      if (e.text.find(secret) != std::string::npos) return true;
    for (const auto& l : xqk::journalLines())
      if (l.text.find(secret) != std::string::npos) return true;
    return false;
  }
  static bool statusLogged(XQStatus status, int level = 6) {
    for (const auto& e : xqk::logEvents())
      if (e.status == status && e.level == level) return true;
    return false;
  }

  // An operation the module exports, by name.
  template <class F>
  static F fn(const char* name) {
    // RTLD_NOLOAD returns a handle only if the module is already loaded, so the function belongs
    // to the instance the kernel uses. The handle still adds a reference, which the dlclose below
    // gives back.
    void* module = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xq4asock.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    F f = module ? reinterpret_cast<F>(dlsym(module, name)) : nullptr;
    if (module) dlclose(module);  // the kernel keeps it loaded
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  // The stream points into the given text and does not copy it, so the string must live until
  // reading ends.
  static SockBlobStream blobOf(const std::string& text) {
    using StreamFn = XQStatus (*)(XQXmlStream*);
    using ReadFn = XQStatus (*)(XQXmlStream*, const void**, int64_t*);
    return SockBlobStream{{fn<StreamFn>("XMLBlobStreamClose"), fn<StreamFn>("XMLBlobStreamOpen"),
                           fn<ReadFn>("XMLBlobStreamRead"), fn<StreamFn>("XMLBlobStreamResolve")},
                          text.data(), int64_t(text.size()), 0};
  }

  // The root element of a parsed document, kept until the test ends.
  const XQXmlNode* element(const std::string& xmlText) {
    // The stream is local and is used only during the parse. The document is kept in docs, so the
    // returned root stays valid until TearDown.
    SockBlobStream blob = blobOf(xmlText);
    XQXmlDocument* doc = nullptr;
    const XQStatus rc = xml->parse(xml, nullptr, 0, &blob.methods, XQXML_ENC_UTF8, XQXML_ENC_XQCHAR, XQXML_PARSE_ALL,
                                   &doc);
    EXPECT_EQ(rc, 0u) << xmlText;
    if (!doc) return nullptr;
    docs.push_back(doc);
    return doc->root;
  }
  // The layout is measured by layoutUsed and not by a terminator; the capacity behind it may be
  // larger.
  static std::string layoutText(XQAppender* a) {
    const SocketAppender* s = sockOf(a);
    return std::string(reinterpret_cast<const char*>(s->layout), size_t(s->layoutUsed));
  }
  // The constants of an appender, newest first, as "name=value(default)".
  static std::vector<std::string> constants(XQAppender* a) {
    std::vector<std::string> out;
    // Value and default may be null, and both then appear as empty text, as in
    // "Producer.Pid=%S{pid}()".
    for (const SockConstant* c = sockOf(a)->constants; c; c = c->next)
      out.push_back(std::string(c->nameUtf8, size_t(c->nameUtf8Len)) + "=" +
                    (c->value ? std::string(c->value, size_t(c->valueLen)) : "") + "(" +
                    (c->defaultValue ? std::string(c->defaultValue, size_t(c->defaultLen)) : "") + ")");
    return out;
  }

  SockExt* ext = nullptr;
  XQXmlExt* xml = nullptr;
  std::vector<XQAppender*> made;
  std::vector<XQXmlDocument*> docs;
  size_t blocks = 0, pools = 0;
};
