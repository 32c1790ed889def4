// The XML extension: outside text that asks for files, the network or
// unbounded expansion; node records and their positions; temporary
// documents serialised through a writer; failures on request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "kernel_fixture.h"
#include "xq/status.h"
#include "xqexml.h"
#include "xqk/host.h"

using namespace xq;

namespace {

// Feeds XML text to the extension from memory and checks the node records, status codes and
// serialised bytes that come back. The fixture loads the extension, and its parse helper wraps a
// string in a stream and remembers each document it gets, so that teardown can destroy it.
// Documents made with createDocument are not remembered, and the tests destroy those themselves.
// The stream and the sink both begin with the interface struct the extension sees, which lets the
// callbacks cast that pointer back to the whole object.
struct Stream {
  XQXmlStream methods;
  std::string text;
  XQStatus failure = 0;  // answered by the first read instead of the text
  bool done = false;
};
XQStatus none(XQXmlStream*) { return 0; }
// Hands over the whole text in one read and answers the next with the end status, which is what
// the parser takes as a complete document.
XQStatus readAll(XQXmlStream* s, const void** data, int64_t* length) {
  auto* st = reinterpret_cast<Stream*>(s);
  if (st->failure) return st->failure;
  if (st->done) return XQS_END;
  st->done = true;
  *data = st->text.data();
  *length = int64_t(st->text.size());
  return 0;
}

// A null text reads as an empty string, so absent names and values can be joined without a check.
std::string u8(const XQChar* t, int64_t n) { return t ? xqtest::utf8(t, size_t(n)) : std::string(); }

// Every text of a tree, joined.
std::string texts(const XQXmlNode* n) {
  // Names and text come first, then attributes, then each child in brackets: <r a="x"><c/></r>
  // gives "r a=x[c]".
  std::string out = u8(n->name, n->nameLen) + u8(n->text, n->textLen);
  for (int64_t i = 0; i < n->attributeCount; ++i)
    out += " " + u8(n->attributes[i].name, n->attributes[i].nameLen) + "=" +
           u8(n->attributes[i].value, n->attributes[i].valueLen);
  for (int64_t i = 0; i < n->childCount; ++i) out += "[" + texts(n->children[i]) + "]";
  return out;
}

class XmlExtensionTest : public xqtest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    static const char32_t kName[] = U"xqexml";
    xml = reinterpret_cast<XQXmlExt*>(
        service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, reinterpret_cast<const XQChar*>(kName), 6, nullptr));
    ASSERT_NE(xml, nullptr);
  }
  void TearDown() override {
    // Documents go before the extension, because destroying them is a call through it.
    for (XQXmlDocument* d : docs) xml->destroyDocument(xml, d);
    destroyObject(xml);
    KernelTest::TearDown();
  }
  XQStatus parse(const std::string& text, XQXmlDocument** doc, uint32_t flags = XQXML_PARSE_ALL,
                 XQStatus failure = 0) {
    Stream s{{none, none, readAll, none}, text, failure};
    *doc = nullptr;
    const XQStatus rc = xml->parse(xml, nullptr, 0, &s.methods, XQXML_ENC_UTF8, XQXML_ENC_XQCHAR, flags, doc);
    // Whatever is stored here is destroyed in teardown, so a test must not destroy a parsed
    // document itself.
    if (*doc) docs.push_back(*doc);
    return rc;
  }
  XQXmlExt* xml = nullptr;
  std::vector<XQXmlDocument*> docs;
};

TEST_F(XmlExtensionTest, OutsideTextReachesNoFileNetworkOrExpansion) {
  char dir[] = "/tmp/xqexml_testXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Both files really exist and hold marker words, so a parser that opened one of them would show
  // the marker in the tree.
  const std::string secret = std::string(dir) + "/secret.txt", dtd = std::string(dir) + "/defs.dtd";
  std::ofstream(secret) << "MARKER-FROM-DISK";
  std::ofstream(dtd) << "<!ENTITY e \"MARKER-FROM-DTD\"><!ATTLIST r a CDATA \"MARKER-DEFAULT\">";
  // Each level names the one below it ten times, so l9 would expand to 10^9 copies of "lol", three
  // billion characters.
  std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 9; ++i)
    laughs += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
      std::string refs;
      for (int k = 0; k < 10; ++k) refs += "&l" + std::to_string(i - 1) + ";";
      return refs;
    }() + "\">";
  laughs += "]><r>&l9;</r>";
  // One 20 KB entity referenced 2,000 times in an attribute value: 30 KB
  // that would read as a value of 40 million characters.
  std::string wide = "<!DOCTYPE r [<!ENTITY big \"" + std::string(20000, 'w') + "\">]><r a=\"";
  for (int i = 0; i < 2000; ++i) wide += "&big;";
  wide += "\"/>";
  struct Case {
    const char* name;
    std::string document;
    bool internalSubset;  // refused whatever it declares
  };
  const Case cases[] = {
      {"external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret + "\">]><r>&x;</r>", true},
      {"external entity by path", "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret + "\">]><r>&x;</r>", true},
      {"DTD naming a file", "<!DOCTYPE r SYSTEM \"" + dtd + "\"><r>&e;</r>", false},
      {"parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><r>&e;</r>", true},
      {"network entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><r>&x;</r>", true},
      {"nested expansion", laughs, true},
      {"entity expanded in an attribute", wide, true},
      {"entity in an attribute from a DTD naming a file", "<!DOCTYPE r SYSTEM \"" + dtd + "\"><r a=\"&e;\"/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XQXmlDocument* doc = nullptr;
    const auto start = std::chrono::steady_clock::now();
    const XQStatus rc = parse(c.document, &doc);
    // Runaway expansion would show as time even if the document were refused in the end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    if (c.internalSubset) {
      EXPECT_EQ(rc, XQXML_MALFORMED);
    }
    // Refused, or read with the reference left unexpanded.
    if (rc == 0) {
      const std::string all = texts(doc->root);
      EXPECT_EQ(all.find("MARKER"), std::string::npos) << all.substr(0, 200);
      // The size limit catches expansion that carries no marker, such as the repeated "lol" or "w"
      // text.
      EXPECT_LT(all.size(), 100u) << all.substr(0, 200);
    } else {
      EXPECT_EQ(rc, XQXML_MALFORMED);
    }
  }
  // A document type without an internal subset is read as before.
  XQXmlDocument* doc = nullptr;
  // The predefined &amp; and the character reference &#65; are still decoded, to "&" and "A". The
  // DTD's MARKER-DEFAULT does not appear, so its attribute default was not applied.
  ASSERT_EQ(parse("<!DOCTYPE r SYSTEM \"" + dtd + "\"><r a=\"x&amp;y&#65;\"><c/></r>", &doc), 0u);
  EXPECT_EQ(texts(doc->root), "r a=x&yA[c]");
  unlink(secret.c_str());
  unlink(dtd.c_str());
  rmdir(dir);
}

TEST_F(XmlExtensionTest, NodeRecordsAndPositions) {
  const std::string text = "<?xml version=\"1.0\" standalone=\"yes\"?>\n<r xmlns:p=\"urn:p\" p:a=\"1\" b='2'>\n"
                           "  <!-- note -->\n  <p:c>x&amp;y</p:c><d\n   e=\"é\"/>\n</r>";
  XQXmlDocument* doc = nullptr;
  ASSERT_EQ(parse(text, &doc), 0u);
  EXPECT_EQ(doc->settings.version, 10);
  EXPECT_EQ(doc->settings.standalone, 1);
  EXPECT_EQ(doc->settings.flags, XQXML_PARSE_ALL);
  const XQXmlNode* r = doc->root;
  EXPECT_EQ(r->document, doc);
  EXPECT_EQ(r->line, 2);
  EXPECT_EQ(r->column, 1);
  ASSERT_EQ(r->namespaceCount, 1);
  EXPECT_EQ(u8(r->namespaces[0].prefix, r->namespaces[0].prefixLen), "p");
  ASSERT_EQ(r->attributeCount, 2);
  EXPECT_EQ(u8(r->attributes[0].nsUri, r->attributes[0].nsUriLen), "urn:p");
  EXPECT_EQ(u8(r->attributes[0].name, r->attributes[0].nameLen), "a");
  std::vector<std::string> kinds;
  for (int64_t i = 0; i < r->childCount; ++i) {
    const XQXmlNode* c = r->children[i];
    // An entry reads kind, name and text, then line and column. The "x&y" inside p:c is missing
    // here because it belongs to a child record of p:c.
    kinds.push_back(std::to_string(c->kind) + ":" + u8(c->name, c->nameLen) + u8(c->text, c->textLen) + "@" +
                    std::to_string(c->line) + "," + std::to_string(c->column));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"3:\n  @0,0", "8: note @0,0", "3:\n  @0,0", "1:p:c@4,3", "1:d@4,21",
                                             "3:\n@0,0"}));
  // The length is 1 because it counts characters, although é takes two bytes in the UTF-8 input.
  EXPECT_EQ(u8(r->children[4]->attributes[0].value, 1), "é");
  // Without the flags: no comments, no blank text, no positions.
  ASSERT_EQ(parse(text, &doc, 0), 0u);
  // Three blank texts and the comment drop out of the six children, which leaves p:c and d.
  ASSERT_EQ(doc->root->childCount, 2);
  EXPECT_EQ(doc->root->children[0]->line, 0);
  // What is not a document.
  for (const char* bad : {"", "<r>", "<r></s>", "text", "<a/><b/>"}) EXPECT_EQ(parse(bad, &doc), XQXML_MALFORMED) << bad;
  // A status from the stream comes back unchanged, so a caller can recognise its own error.
  EXPECT_EQ(parse("<r/>", &doc, 0, 0x803FC777), 0x803FC777u);
  // The parse helper has fixed encodings, so this case builds its own stream.
  Stream s{{none, none, readAll, none}, "<r/>"};
  EXPECT_EQ(xml->parse(xml, nullptr, 0, &s.methods, XQXML_ENC_XQCHAR, XQXML_ENC_XQCHAR, 0, &doc), XQS_UNSUPPORTED);
}

struct Sink {
  XQXmlWriter writer;
  std::string bytes;
  int pieces = 0;
  XQStatus answer = 0;
};
XQStatus sinkWrite(XQXmlWriter* w, const uint8_t* b, int64_t n) {
  auto* s = reinterpret_cast<Sink*>(w);
  // A refused write stores nothing, and the serializer has to pass this status on.
  if (s->answer) return s->answer;
  s->bytes.append(reinterpret_cast<const char*>(b), size_t(n));
  ++s->pieces;
  return 0;
}

TEST_F(XmlExtensionTest, TemporaryDocuments) {
  XQXmlDocument* source = nullptr;
  ASSERT_EQ(parse("<s xmlns:q=\"urn:q\"><q:k v=\"1\">t</q:k><!-- c --></s>", &source), 0u);
  // The calls below take bare pointers into these strings with lengths written by hand, so
  // changing a string means changing its length there too.
  const std::u32string root = U"layout", prefix = U"q", uri = U"urn:q", attr = U"mode", value = U"a<b";
  const XQXmlDocParms parms{{10, 20, -1, 0}, reinterpret_cast<const XQChar*>(root.data()), 6, nullptr};
  auto make = [&] { return xml->createDocument(xml, nullptr, 0, &parms); };
  // Stops at the first failing step and returns its status. The children belong to another
  // document, and appendChild copies them, so the source stays whole and can be used for each
  // build.
  auto build = [&](XQXmlDocument* d) -> XQStatus {
    XQStatus rc = xml->declareNamespace(xml, d, reinterpret_cast<const XQChar*>(prefix.data()), 1,
                                        reinterpret_cast<const XQChar*>(uri.data()), 5);
    const XQXmlAttribute a{reinterpret_cast<const XQChar*>(attr.data()), 4, reinterpret_cast<const XQChar*>(value.data()),
                           3, nullptr, 0, nullptr, 0};
    if (!rc) rc = xml->addAttribute(xml, d, &a);
    for (int64_t i = 0; !rc && i < source->root->childCount; ++i) rc = xml->appendChild(xml, d, source->root->children[i]);
    return rc;
  };
  XQXmlDocument* d = make();
  ASSERT_NE(d, nullptr);
  // The settings passed in come back as given.
  EXPECT_EQ(d->settings.standalone, -1);
  ASSERT_EQ(build(d), 0u);
  Sink sink{{sinkWrite, nullptr}};
  EXPECT_EQ(xml->serialize(xml, d, XQXML_ENC_UTF8, &sink.writer), 0u);
  // The prefix q is declared once, on the root; the copied q:k does not repeat it. The '<' in the
  // attribute value is escaped.
  EXPECT_EQ(sink.bytes, "<layout xmlns:q=\"urn:q\" mode=\"a&lt;b\"><q:k v=\"1\">t</q:k><!-- c --></layout>");
  EXPECT_EQ(xml->serialize(xml, d, XQXML_ENC_XQCHAR, &sink.writer), XQS_UNSUPPORTED);
  sink.answer = 0x803FC777;
  EXPECT_EQ(xml->serialize(xml, d, XQXML_ENC_UTF8, &sink.writer), 0x803FC777u);
  EXPECT_EQ(xml->destroyDocument(xml, d), 0u);

  // Each operation fails when asked to.
  for (const char* op : {"createDocument", "declareNamespace", "addAttribute", "appendChild", "serialize", "parse"}) {
    SCOPED_TRACE(op);
    xqk::setOptionText("XQEXML.FAIL", op);
    // The createDocument case has no document to prepare, as making one is the step that has to
    // fail.
    XQXmlDocument* t = std::string(op) == "createDocument" ? nullptr : [&] {
      xqk::clearOption("XQEXML.FAIL");
      XQXmlDocument* made = make();
      xqk::setOptionText("XQEXML.FAIL", op);
      return made;
    }();
    XQStatus rc = 0;
    if (std::string(op) == "createDocument") {
      EXPECT_EQ(make(), nullptr);
      // createDocument answers with a null pointer and no status, so the expected one is set here
      // for the shared check below.
      rc = XQS_NOMEM;
    } else if (std::string(op) == "serialize") {
      // The sink still answers 0x803FC777 from above, so getting XQS_NOMEM shows that the fault is
      // raised before the writer is called.
      rc = xml->serialize(xml, t, XQXML_ENC_UTF8, &sink.writer);
    } else if (std::string(op) == "parse") {
      XQXmlDocument* p = nullptr;
      rc = parse("<r/>", &p);
    } else {
      // The earlier steps succeed and the named one fails: for "appendChild" the namespace and the
      // attribute are added first.
      rc = build(t);
    }
    EXPECT_EQ(rc, XQS_NOMEM);
    xqk::clearOption("XQEXML.FAIL");
    if (t) xml->destroyDocument(xml, t);
  }
}

}  // namespace
