// The kernel's XML extension "xqexml": documents parsed from a caller's input
// stream into node records of XQChar text, and temporary documents built
// element by element and serialised through a caller's writer.
//
// The text it parses comes from outside: it never loads a DTD or an external
// entity, never touches the network, and leaves entity references it does
// not know unexpanded.
//
// Faults for tests: the kernel option "XQEXML.FAIL" (text) names one
// operation that then fails: "parse", "createDocument", "declareNamespace",
// "addAttribute", "appendChild" or "serialize".
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/ext.h"
#include "xq/status.h"

struct XQXmlExt;
struct XQXmlDocument;

// Encodings the extension reads and writes.
enum : int32_t { XQXML_ENC_UTF8 = 20, XQXML_ENC_XQCHAR = 27 };

// Parser flags. The set 0x84000200 keeps everything: comments, the line and
// column of every element, and text nodes of blanks only.
enum : uint32_t {
  XQXML_PARSE_COMMENTS = 0x80000000u,  // keep comment nodes
  XQXML_PARSE_POSITIONS = 0x04000000u, // record each element's line and column (else 0)
  XQXML_PARSE_BLANKS = 0x00000200u,    // keep text nodes of white space only
  XQXML_PARSE_ALL = 0x84000200u,
};

// Input stream: the parser calls open, then read until it answers
// 0x803FC064 (end of stream), then close. The caller's data follows the
// four methods. Resolve is never called: the parser resolves nothing.
struct XQXmlStream {
  XQStatus (*close)(XQXmlStream*);
  XQStatus (*open)(XQXmlStream*);
  XQStatus (*read)(XQXmlStream*, const void** data, int64_t* length);
  XQStatus (*resolve)(XQXmlStream*);
};
static_assert(sizeof(XQXmlStream) == 32);

// The four settings of a document: its XML version (10 for 1.0), the
// encoding it declares (20), whether it is standalone (-1 unsaid, 0, 1) and
// the parser flags it was read with.
struct XQXmlSettings {
  int32_t version;
  int32_t encoding;
  int32_t standalone;
  uint32_t flags;
};
static_assert(sizeof(XQXmlSettings) == 16);

enum XQXmlNodeKind : int32_t { XQXML_ELEMENT = 1, XQXML_TEXT = 3, XQXML_COMMENT = 8 };

// A namespace declaration of an element (a null prefix is the default namespace).
struct XQXmlNamespace {
  const XQChar* prefix;
  int64_t prefixLen;
  const XQChar* uri;
  int64_t uriLen;
};
static_assert(sizeof(XQXmlNamespace) == 32);

// An attribute, with the namespace it is in (both null when none).
struct XQXmlAttribute {
  const XQChar* name;
  int64_t nameLen;
  const XQChar* value;
  int64_t valueLen;
  const XQChar* nsPrefix;
  int64_t nsPrefixLen;
  const XQChar* nsUri;
  int64_t nsUriLen;
};
static_assert(sizeof(XQXmlAttribute) == 64);

// A node record. Texts are NUL-terminated XQChar, lengths in characters; an
// element's name is its local name with its prefix ("p:name") when it has one.
struct XQXmlNode {
  int32_t kind;
  int32_t pad;
  const XQChar* name;  // elements; null for text and comments
  int64_t nameLen;
  const XQChar* text;  // text and comments; null for elements
  int64_t textLen;
  XQXmlNode** children;
  int64_t childCount;
  XQXmlAttribute* attributes;
  int64_t attributeCount;
  XQXmlNamespace* namespaces;
  int64_t namespaceCount;
  int64_t line;    // 1-based; 0 when not recorded
  int64_t column;  // 1-based, in characters; 0 when not recorded
  XQXmlDocument* document;
  void* impl;      // the extension's own
};
static_assert(offsetof(XQXmlNode, children) == 40);
static_assert(offsetof(XQXmlNode, line) == 88);
static_assert(sizeof(XQXmlNode) == 120);

struct XQXmlDocument {
  XQXmlSettings settings;
  const XQChar* name;  // the name the document was made with
  int64_t nameLen;
  XQXmlNode* root;     // a parsed document's root element
  void* impl;
};
static_assert(sizeof(XQXmlDocument) == 48);

// Parameters of a temporary document: its settings, the name of its root
// element, and the pool its caller works in (kept, not allocated from).
struct XQXmlDocParms {
  XQXmlSettings settings;
  const XQChar* rootName;
  int64_t rootNameLen;
  XQPool* pool;
};
static_assert(sizeof(XQXmlDocParms) == 40);

// The writer a serialisation hands its bytes to, in pieces.
struct XQXmlWriter {
  XQStatus (*write)(XQXmlWriter* self, const uint8_t* bytes, int64_t count);
  void* context;
};
static_assert(sizeof(XQXmlWriter) == 16);

inline constexpr XQStatus XQXML_MALFORMED = 0x803FC003;  // the input is not well-formed XML

struct XQXmlExt {
  XQ_EXT_S hdr;
  // Reads a document from the stream: input encoding 20, document encoding
  // 27. 0x803FC003 when the text is not well-formed or names an external
  // resource the parser would have to read; the stream's own failure as it is.
  XQStatus (*parse)(XQXmlExt*, const XQChar* name, int64_t nameLen, XQXmlStream* input, int32_t inputEncoding,
                    int32_t documentEncoding, uint32_t flags, XQXmlDocument** out);
  // A temporary document holding one empty root element; null on failure.
  XQXmlDocument* (*createDocument)(XQXmlExt*, const XQChar* name, int64_t nameLen, const XQXmlDocParms* parms);
  // On the root element of a temporary document.
  XQStatus (*declareNamespace)(XQXmlExt*, XQXmlDocument*, const XQChar* prefix, int64_t prefixLen,
                               const XQChar* uri, int64_t uriLen);
  XQStatus (*addAttribute)(XQXmlExt*, XQXmlDocument*, const XQXmlAttribute* attribute);
  // Appends a deep copy of a node of any document.
  XQStatus (*appendChild)(XQXmlExt*, XQXmlDocument*, const XQXmlNode* node);
  // Writes the root element (no declaration) in encoding 20; a writer's
  // failure ends it with that status.
  XQStatus (*serialize)(XQXmlExt*, XQXmlDocument*, int32_t encoding, XQXmlWriter* writer);
  XQStatus (*destroyDocument)(XQXmlExt*, XQXmlDocument*);
};
static_assert(offsetof(XQXmlExt, parse) == 72);
static_assert(offsetof(XQXmlExt, destroyDocument) == 120);
