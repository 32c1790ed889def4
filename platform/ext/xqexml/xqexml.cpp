// The XML extension on libxml2: documents parsed from a caller's stream into
// node records, and temporary documents serialised through a writer.
//
// Outside text is parsed without network access, without loading a DTD and
// without substituting entities; the parser's own limits on entity
// amplification and nesting stay in force, and any external resource the
// parser would still ask for is refused by the loader installed here. A
// document type with an internal subset is refused: it is the only place
// entities could be declared, and an attribute value is read with its
// entity references expanded.
#include "xqexml.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "extension.h"
#include "objects.h"

namespace {

// Turns XML bytes into a libxml2 tree with a parallel set of plain records, and builds small
// documents that are written out again. Parsing drains the stream, lets libxml2 build the tree
// while a start-tag hook notes positions, then walks the tree once to make the records. Created
// documents work on the libxml2 tree alone and get no records. Both kinds are owned by one object
// reached through the public document's impl pointer, and stay valid until destroyDocument. Each
// operation but destroyDocument first checks its arguments and then a test option that can make it
// fail.
const char32_t kFaultOption[] = U"XQEXML.FAIL";
// The most bytes a stream may hand over for one document.
constexpr size_t kMaxInput = 64u << 20;

// Whether the test option names this operation.
bool fails(XQXmlExt* ext, const char* op) {
  auto h = static_cast<XQHndlp>(ext->hdr.parent);
  auto get = xq::service<xq::NameValueGetFn>(h, xq::K_NAME_VALUE_GET);
  if (!get) return false;
  XQChar text[32] = {};
  // The size goes in as the buffer's bytes and is read back as the value's bytes, hence the
  // division by the character size below.
  size_t size = sizeof text;
  const auto len = int64_t(std::char_traits<char32_t>::length(kFaultOption));
  // With no such option set, or one that can't be read, no operation fails on request.
  if (get(h, reinterpret_cast<const XQChar*>(kFaultOption), len, xq::NV_TEXT, text, &size) != 0) return false;
  return xqso::toUtf8(text, int64_t(size / sizeof(XQChar))) == op;
}

xmlParserInputPtr refuseExternal(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

std::once_flag gInit;
void initLibrary() {
  // The loader hook is global to the process, so other users of libxml2 in it are bound by it as
  // well. It is installed once, however many threads or extensions call this.
  std::call_once(gInit, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuseExternal);
  });
}

std::string utf8(const XQChar* text, int64_t len) { return text && len > 0 ? xqso::toUtf8(text, len) : std::string(); }
// Borrows the string's buffer. A temporary lives until the end of the full expression, so
// x(utf8(...)) works as a call argument but must not be stored in a variable.
const xmlChar* x(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// A document: the libxml2 tree and the records made from it.
struct Doc {
  XQXmlDocument pub{};
  xmlDocPtr xml = nullptr;
  std::u32string name;
  // Records hold bare pointers into these containers. Adding at the end of a deque leaves existing
  // elements where they are; a vector would move them, and with them the characters of short
  // strings stored inside the string objects.
  std::deque<std::u32string> texts;
  std::deque<XQXmlNode> nodes;
  std::deque<std::vector<XQXmlNode*>> childLists;
  std::deque<std::vector<XQXmlAttribute>> attrLists;
  std::deque<std::vector<XQXmlNamespace>> nsLists;

  const XQChar* keep(const xmlChar* s, int64_t* len) {
    // An absent string stays null, so a missing prefix can be told from an empty text.
    if (!s) {
      *len = 0;
      return nullptr;
    }
    const char* c = reinterpret_cast<const char*>(s);
    texts.push_back(xqso::fromUtf8(c, int64_t(strlen(c))));
    *len = int64_t(texts.back().size());
    return reinterpret_cast<const XQChar*>(texts.back().c_str());
  }
};

Doc* docOf(XQXmlDocument* d) { return d ? static_cast<Doc*>(d->impl) : nullptr; }

// Null and the empty string count as blank.
bool blank(const xmlChar* s) {
  for (; s && *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return false;
  return true;
}

// The start tag's line and column, kept in the node's private word while
// parsing: line in the high 40 bits, column in the low 24.
void startElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nbNs,
                  const xmlChar** namespaces, int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
  // The standard handler has to run first, as it creates the element and makes it ctxt->node,
  // which is read below.
  xmlSAX2StartElementNs(ctx, localname, prefix, uri, nbNs, namespaces, nbAttributes, nbDefaulted, attributes);
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  xmlParserInputPtr in = ctxt->input;
  if (!ctxt->node || !in || !in->cur || !in->base) return;
  // The parser stands just past the start tag; a start tag holds no '<'
  // after its first character.
  const xmlChar* tag = in->cur;
  while (tag > in->base && *tag != '<') --tag;
  int64_t line = in->line, newlines = 0;
  for (const xmlChar* p = tag; p < in->cur; ++p) newlines += *p == '\n';
  line -= newlines;
  int64_t column = 1;
  // On a single line the tag's characters are taken off the parser's column; otherwise the
  // characters before the tag are counted back to the previous newline. Bytes of the form 10xxxxxx
  // continue a UTF-8 character and are not counted, so é moves the column by one.
  if (newlines == 0) {
    column = in->col;
    for (const xmlChar* p = tag; p < in->cur; ++p) column -= (*p & 0xC0) != 0x80;
  } else {
    for (const xmlChar* p = tag; p > in->base && p[-1] != '\n'; --p) column += (p[-1] & 0xC0) != 0x80;
  }
  if (line < 1 || column < 1) return;
  const uint64_t packed = (uint64_t(line) << 24) | (uint64_t(column) & 0xFFFFFF);
  ctxt->node->_private = reinterpret_cast<void*>(packed);
}

// Makes the record for a node, then those of its children by recursion, and returns a pointer that
// stays good while the document lives. The impl field keeps the libxml2 node, which appendChild
// later copies from.
XQXmlNode* record(Doc* d, xmlNodePtr n, uint32_t flags) {
  XQXmlNode& r = d->nodes.emplace_back();
  r.document = &d->pub;
  r.impl = n;
  if (n->type == XML_ELEMENT_NODE) {
    r.kind = XQXML_ELEMENT;
    // An element's name carries its prefix, as in "p:c", while an attribute keeps its local name
    // and its prefix apart.
    std::string qname = n->ns && n->ns->prefix ? std::string(reinterpret_cast<const char*>(n->ns->prefix)) + ":" : "";
    qname += reinterpret_cast<const char*>(n->name);
    r.name = d->keep(x(qname), &r.nameLen);
    if (flags & XQXML_PARSE_POSITIONS) {
      const auto packed = reinterpret_cast<uint64_t>(n->_private);
      r.line = int64_t(packed >> 24);
      r.column = int64_t(packed & 0xFFFFFF);
    }
    // The word holds a position and no pointer, so it is cleared even when positions were not
    // asked for, before anything could follow it.
    n->_private = nullptr;
    auto& nss = d->nsLists.emplace_back();
    for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
      XQXmlNamespace rec{};
      rec.prefix = d->keep(ns->prefix, &rec.prefixLen);
      rec.uri = d->keep(ns->href, &rec.uriLen);
      nss.push_back(rec);
    }
    // The address is taken once the list is complete, because adding to a vector can move its
    // contents. The attribute and child lists follow the same order.
    r.namespaces = nss.data();
    r.namespaceCount = int64_t(nss.size());
    auto& attrs = d->attrLists.emplace_back();
    for (xmlAttrPtr a = n->properties; a; a = a->next) {
      XQXmlAttribute rec{};
      rec.name = d->keep(a->name, &rec.nameLen);
      // A value can be spread over several nodes; this joins them into a new string, which keep()
      // copies before it is freed. An empty attribute can give null and is recorded as an empty
      // value.
      xmlChar* value = xmlNodeListGetString(n->doc, a->children, 1);
      rec.value = d->keep(value ? value : x(""), &rec.valueLen);
      xmlFree(value);
      if (a->ns) {
        rec.nsPrefix = d->keep(a->ns->prefix, &rec.nsPrefixLen);
        rec.nsUri = d->keep(a->ns->href, &rec.nsUriLen);
      }
      attrs.push_back(rec);
    }
    r.attributes = attrs.data();
    r.attributeCount = int64_t(attrs.size());
    auto& kids = d->childLists.emplace_back();
    for (xmlNodePtr c = n->children; c; c = c->next) {
      const bool text = c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE;
      // Text with a single non-blank character is kept whole, with the blanks around it.
      if (c->type == XML_ELEMENT_NODE || (text && ((flags & XQXML_PARSE_BLANKS) || !blank(c->content))) ||
          (c->type == XML_COMMENT_NODE && (flags & XQXML_PARSE_COMMENTS)))
        kids.push_back(record(d, c, flags));
      // Entity references stay unexpanded and are left out; so are
      // processing instructions.
    }
    r.children = kids.data();
    r.childCount = int64_t(kids.size());
  } else {
    // The child loop lets only text, CDATA and comments through to this branch, and the root is an
    // element.
    r.kind = n->type == XML_COMMENT_NODE ? XQXML_COMMENT : XQXML_TEXT;
    r.text = d->keep(n->content ? n->content : x(""), &r.textLen);
  }
  return &r;
}

Doc* newDoc(const XQChar* name, int64_t nameLen) {
  auto* d = new (std::nothrow) Doc;
  if (!d) return nullptr;
  // The name is copied, so the caller's buffer may go. The public name points into this string,
  // which must not change afterwards; without a name it is empty and not null.
  if (name && nameLen > 0) d->name.assign(reinterpret_cast<const char32_t*>(name), size_t(nameLen));
  d->pub.name = reinterpret_cast<const XQChar*>(d->name.c_str());
  d->pub.nameLen = int64_t(d->name.size());
  d->pub.impl = d;
  return d;
}

void freeDoc(Doc* d) {
  if (!d) return;
  if (d->xml) xmlFreeDoc(d->xml);
  delete d;
}

XQStatus parse(XQXmlExt* ext, const XQChar* name, int64_t nameLen, XQXmlStream* input, int32_t inEnc, int32_t docEnc,
               uint32_t flags, XQXmlDocument** out) {
  if (!out) return XQS_INVALID;
  *out = nullptr;
  if (!input || !input->read) return XQS_INVALID;
  if (inEnc != XQXML_ENC_UTF8 || docEnc != XQXML_ENC_XQCHAR) return XQS_UNSUPPORTED;
  if (fails(ext, "parse")) return XQS_NOMEM;
  std::string text;
  // open and close are optional. A failed open skips the reading, yet close is still called, as it
  // is after a failed read.
  XQStatus rc = input->open ? input->open(input) : 0;
  while (rc == 0) {
    const void* data = nullptr;
    int64_t length = 0;
    rc = input->read(input, &data, &length);
    if (rc != 0) break;
    // The total is checked before the bytes are added, so the buffer does not grow past 64 MiB. A
    // negative length is ruled out first, since the cast would turn it into a huge size.
    if (length < 0 || (length > 0 && !data) || text.size() + size_t(length) > kMaxInput) {
      rc = XQS_INVALID;
      break;
    }
    text.append(static_cast<const char*>(data), size_t(length));
  }
  if (input->close) input->close(input);
  // Only the end status means that the document is complete; any other is returned to the caller.
  if (rc != XQS_END) return rc == 0 ? XQS_INVALID : rc;
  if (text.size() > size_t(INT32_MAX)) return XQS_INVALID;

  initLibrary();
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return XQS_NOMEM;
  // This handler table belongs to the one context, so other parses are unaffected.
  ctxt->sax->startElementNs = startElement;
  // Messages are silenced because the outcome is reported by status. CDATA sections arrive merged
  // into ordinary text.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  xmlDocPtr xml = xmlCtxtReadMemory(ctxt, text.data(), int(text.size()), nullptr, "UTF-8", options);
  // The flag has to be read before the context is freed; the tree outlives the context.
  const bool wellFormed = ctxt->wellFormed != 0;
  xmlFreeParserCtxt(ctxt);
  // <!DOCTYPE r SYSTEM "x"> gives a subset without children and passes. An entity declared between
  // the brackets becomes a child and the document is refused.
  const xmlDtdPtr subset = xml ? xmlGetIntSubset(xml) : nullptr;
  if (!xml || !wellFormed || !xmlDocGetRootElement(xml) || (subset && subset->children)) {
    if (xml) xmlFreeDoc(xml);
    return XQXML_MALFORMED;
  }
  Doc* d = newDoc(name, nameLen);
  if (!d) {
    xmlFreeDoc(xml);
    return XQS_NOMEM;
  }
  // From here the Doc owns the tree, and freeDoc releases both.
  d->xml = xml;
  d->pub.settings = {10, XQXML_ENC_UTF8, xml->standalone, flags};
  d->pub.root = record(d, xmlDocGetRootElement(xml), flags);
  *out = &d->pub;
  return 0;
}

// Gives null for bad arguments as well as for a failed allocation. The public root pointer stays
// null; the functions below find the root through the libxml2 tree.
XQXmlDocument* createDocument(XQXmlExt* ext, const XQChar* name, int64_t nameLen, const XQXmlDocParms* parms) {
  if (!parms || !parms->rootName || parms->rootNameLen <= 0) return nullptr;
  if (fails(ext, "createDocument")) return nullptr;
  initLibrary();
  Doc* d = newDoc(name, nameLen);
  if (!d) return nullptr;
  d->xml = xmlNewDoc(x("1.0"));
  xmlNodePtr root = d->xml ? xmlNewDocNode(d->xml, nullptr, x(utf8(parms->rootName, parms->rootNameLen)), nullptr)
                           : nullptr;
  if (!root) {
    // Copes with both failures, as freeDoc skips a tree that was not created.
    freeDoc(d);
    return nullptr;
  }
  xmlDocSetRootElement(d->xml, root);
  d->pub.settings = parms->settings;
  return &d->pub;
}

xmlNodePtr rootOf(XQXmlDocument* doc) {
  Doc* d = docOf(doc);
  return d && d->xml ? xmlDocGetRootElement(d->xml) : nullptr;
}

XQStatus declareNamespace(XQXmlExt* ext, XQXmlDocument* doc, const XQChar* prefix, int64_t prefixLen,
                          const XQChar* uri, int64_t uriLen) {
  xmlNodePtr root = rootOf(doc);
  if (!root || !uri) return XQS_INVALID;
  if (fails(ext, "declareNamespace")) return XQS_NOMEM;
  const std::string p = utf8(prefix, prefixLen);
  // An empty prefix declares the default namespace. libxml2 gives null when the root already
  // declares this prefix, which is reported as invalid.
  return xmlNewNs(root, x(utf8(uri, uriLen)), p.empty() ? nullptr : x(p)) ? 0 : XQS_INVALID;
}

XQStatus addAttribute(XQXmlExt* ext, XQXmlDocument* doc, const XQXmlAttribute* a) {
  xmlNodePtr root = rootOf(doc);
  if (!root || !a || !a->name || a->nameLen <= 0) return XQS_INVALID;
  if (fails(ext, "addAttribute")) return XQS_NOMEM;
  xmlNsPtr ns = nullptr;
  if (a->nsUri && a->nsUriLen > 0) {
    const std::string uri = utf8(a->nsUri, a->nsUriLen), prefix = utf8(a->nsPrefix, a->nsPrefixLen);
    // A namespace already declared for this URI is reused and the caller's prefix then has no
    // effect; only an unknown URI adds a declaration.
    ns = xmlSearchNsByHref(root->doc, root, x(uri));
    if (!ns) ns = xmlNewNs(root, x(uri), prefix.empty() ? nullptr : x(prefix));
    if (!ns) return XQS_INVALID;
  }
  return xmlNewNsProp(root, ns, x(utf8(a->name, a->nameLen)), x(utf8(a->value, a->valueLen))) ? 0 : XQS_NOMEM;
}

// Visits the siblings after n as well as everything below it, so the starting node decides how
// much of the tree changes.
void renameNamespace(xmlNodePtr n, xmlNsPtr from, xmlNsPtr to) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (n->ns == from) n->ns = to;
    for (xmlAttrPtr a = n->properties; a; a = a->next)
      if (a->ns == from) a->ns = to;
    renameNamespace(n->children, from, to);
  }
}

// A copied node declares the namespaces it uses; those the root declares
// alike are taken from the root instead.
void dropRedundantNamespaces(xmlNodePtr root, xmlNodePtr copy) {
  // link is the address of the pointer that leads to the current entry, so the first entry and
  // later ones are unlinked in the same way.
  xmlNsPtr* link = &copy->nsDef;
  while (xmlNsPtr ns = *link) {
    // The search starts at the root, because from the copy it would find the copy's own
    // declaration.
    xmlNsPtr outer = xmlSearchNs(root->doc, root, ns->prefix);
    // Prefix and URI must both match. A copy's q for "urn:q" goes when the root has the same pair,
    // but stays when the root binds q to another URI.
    if (outer && ns->href && outer->href && xmlStrEqual(outer->href, ns->href)) {
      // Elements and attributes are moved to the root's entry first; otherwise they would point to
      // the freed one.
      renameNamespace(copy, ns, outer);
      *link = ns->next;
      ns->next = nullptr;
      xmlFreeNs(ns);
    } else {
      link = &ns->next;
    }
  }
}

XQStatus appendChild(XQXmlExt* ext, XQXmlDocument* doc, const XQXmlNode* node) {
  xmlNodePtr root = rootOf(doc);
  if (!root || !node || !node->impl) return XQS_INVALID;
  if (fails(ext, "appendChild")) return XQS_NOMEM;
  // The copy is deep and made for the target document, so the source node and its document are
  // left as they were.
  xmlNodePtr copy = xmlDocCopyNode(static_cast<xmlNodePtr>(node->impl), root->doc, 1);
  if (!copy) return XQS_NOMEM;
  if (!xmlAddChild(root, copy)) {
    xmlFreeNode(copy);
    return XQS_NOMEM;
  }
  dropRedundantNamespaces(root, copy);
  return 0;
}

struct WriteState {
  XQXmlWriter* writer;
  XQStatus status;
};

int writeBytes(void* ctx, const char* buffer, int len) {
  auto* s = static_cast<WriteState*>(ctx);
  // After one failure the writer is not called again, so the first status is the one that is kept.
  if (s->status != 0) return -1;
  if (len <= 0) return 0;
  s->status = s->writer->write(s->writer, reinterpret_cast<const uint8_t*>(buffer), len);
  return s->status == 0 ? len : -1;
}

XQStatus serialize(XQXmlExt* ext, XQXmlDocument* doc, int32_t encoding, XQXmlWriter* writer) {
  xmlNodePtr root = rootOf(doc);
  if (!root || !writer || !writer->write) return XQS_INVALID;
  if (encoding != XQXML_ENC_UTF8) return XQS_UNSUPPORTED;
  if (fails(ext, "serialize")) return XQS_NOMEM;
  WriteState state{writer, 0};
  // The output starts at the root element, without an XML declaration. There is no close callback,
  // as the writer stays the caller's.
  xmlSaveCtxtPtr save = xmlSaveToIO(writeBytes, nullptr, &state, "UTF-8", XML_SAVE_NO_DECL);
  if (!save) return XQS_NOMEM;
  const long written = xmlSaveTree(save, root);
  // libxml2 buffers its output and closing flushes the rest, so a writer may fail only at this
  // point. That is why the status is looked at afterwards, and ahead of libxml2's own results.
  const int closed = xmlSaveClose(save);
  if (state.status != 0) return state.status;
  return written < 0 || closed < 0 ? XQS_NOMEM : 0;
}

XQStatus destroyDocument(XQXmlExt*, XQXmlDocument* doc) {
  if (!doc) return XQS_INVALID;
  // The public document and its records live inside the Doc, so pointers to them end here too.
  freeDoc(docOf(doc));
  return 0;
}

}  // namespace

extern "C" XQ_EXPORT XQ_EXT_S* xqexml(XQHndlp h, XQJnl*) {
  auto* ext = xqso::newExtension<XQXmlExt>("xqexml", h);
  if (!ext) return nullptr;
  initLibrary();
  ext->parse = parse;
  ext->createDocument = createDocument;
  ext->declareNamespace = declareNamespace;
  ext->addAttribute = addAttribute;
  ext->appendChild = appendChild;
  ext->serialize = serialize;
  ext->destroyDocument = destroyDocument;
  return &ext->hdr;
}
