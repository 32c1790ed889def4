// The socket appender's constants, its XML options "constants" and
// "producerLayout", and the blob stream through which layout text is parsed
// back from memory.
#include <cstring>
#include <string>

#include "xq/chars.h"
#include "xq/kernel.h"
#include "xq/log.h"
#include "xq/services.h"
#include "xq/status.h"
#include "xq/transcoder.h"
#include "xq4asock.h"

using namespace xq;

namespace {

const char32_t kConversionPattern[] = U"ConversionPattern";

// UTF-8 bytes as XQChar text in a new pool block (4 bytes per UTF-8 byte).
XQStatus fromUtf8(XQAppender* a, const char* src, int64_t bytes, XQChar** out, int64_t* outLen) {
  // The output arguments are written on success alone, so after a failure the caller's pointer is
  // still null and its cleanup has nothing to free twice.
  auto* tp = static_cast<XQTranscoder*>(xqzGetTpFromUTF8(sockKernel(sockExtOf(a))));
  if (!tp) return XQS_UNAVAILABLE;
  // A UTF-8 byte yields at most one character, so one unit per byte plus one for the terminating
  // zero is enough. A two-byte letter, for example, fills one unit and leaves one spare.
  auto* buffer = static_cast<XQChar*>(sockAlloc(a, size_t(bytes + 1) * sizeof(XQChar)));
  if (!buffer) return XQS_NOMEM;
  int64_t written = 0;
  // Sizes here are in bytes, not characters: the room leaves out the terminator's unit, and the
  // written count is divided by the unit size afterwards.
  const XQStatus rc = tp->transcode(tp, src, bytes, buffer, bytes * int64_t(sizeof(XQChar)), &written, nullptr);
  if (rc != 0) {
    sockFree(a, buffer);
    return rc;
  }
  *outLen = written / int64_t(sizeof(XQChar));
  buffer[*outLen] = 0;
  *out = buffer;
  return 0;
}

// XQChar text as NUL-terminated UTF-8 in a new pool block.
XQStatus toUtf8(XQAppender* a, const XQChar* src, int64_t chars, char** out, int64_t* outLen) {
  auto* tp = static_cast<XQTranscoder*>(xqzGetTpToUTF8(sockKernel(sockExtOf(a))));
  if (!tp) return XQS_UNAVAILABLE;
  int64_t size = 0;
  // Measures first, since a character can take several UTF-8 bytes. The measured size leaves out
  // the terminator, hence the one extra byte in the allocation.
  XQStatus rc = tp->measure(tp, src, chars * int64_t(sizeof(XQChar)), &size);
  if (rc != 0) return rc;
  auto* buffer = static_cast<char*>(sockAlloc(a, size_t(size) + 1));
  if (!buffer) return XQS_NOMEM;
  int64_t written = 0;
  rc = tp->transcode(tp, src, chars * int64_t(sizeof(XQChar)), buffer, size, &written, nullptr);
  if (rc != 0) {
    sockFree(a, buffer);
    return rc;
  }
  buffer[written] = 0;
  *out = buffer;
  *outLen = written;
  return 0;
}

// Returns null when memory runs out, which the caller turns into XQS_NOMEM.
char* copyBytes(XQAppender* a, const char* src, int64_t bytes) {
  auto* copy = static_cast<char*>(sockAlloc(a, size_t(bytes) + 1));
  if (copy) std::memcpy(copy, src, size_t(bytes));
  return copy;
}

// A pattern layout made to validate one pattern; the caller destroys it.
XQStatus validatingLayout(XQAppender* a, const XQChar* pattern, int64_t len, bool isDefault, XQLayout** layout) {
  // Nothing is formatted with this layout: a pattern is valid if the option can be set and the
  // layout then activated. On failure the layout may still be set in the caller's pointer, and the
  // caller's cleanup destroys it.
  SockExt* ext = sockExtOf(a);
  XQLogger* lg = ext->logger;
  // The same pointer serves first for the value and then for the default, so the layout of the
  // first check is destroyed before it is overwritten.
  if (*layout) {
    destroyObject(*layout);
    *layout = nullptr;
  }
  *layout = slotFn<XQLogCreateLayoutFn>(ext->facility, LOGF_CREATE_LAYOUT)(ext->facility, LAYOUT_KIND_PATTERN);
  if (!*layout) {
    XQ_LOG(lg, XQ_LOG_TRACE, "%hs", isDefault ? "   Failed to create constant default layout"
                                              : "   Failed to create constant value layout");
    return XQS_NOMEM;
  }
  // The 17 is the length of "ConversionPattern". The option goes in before activation, so that
  // activation works on the given pattern.
  XQStatus rc = slotFn<LayoutSetOptionFn>(*layout, LAYOUT_SET_OPTION)(*layout, wide(kConversionPattern), 17, pattern,
                                                                       len);
  if (rc != 0) {
    XQ_LOG(lg, XQ_LOG_TRACE, "%hs", isDefault ? "   Failed to set layout constant default conversionpattern"
                                              : "   Failed to set layout constant value conversionpattern");
    return rc;
  }
  rc = slotFn<LayoutActivateFn>(*layout, LAYOUT_ACTIVATE)(*layout);
  if (rc != 0)
    XQ_LOG(lg, XQ_LOG_TRACE, "%hs", isDefault ? "   Failed to activate constant default layout"
                                              : "   Failed to activate constant value layout");
  return rc;
}

// Compares by length and then by exact characters, so the node's name needs no terminating zero
// and case matters.
bool named(const XQXmlNode* n, const char32_t* name) {
  const int64_t len = int64_t(std::char_traits<char32_t>::length(name));
  return n->name && n->nameLen == len && std::memcmp(n->name, name, size_t(len) * sizeof(XQChar)) == 0;
}

// The value of the named attribute without trailing blanks, or null.
const XQChar* attribute(const XQXmlNode* n, const char32_t* name, int64_t* len) {
  // The result points into the node and is not copied, so it lives no longer than the node.
  // Trailing blanks are left out of the length while the text stays unchanged. An attribute
  // without a value gives null, the same as a missing one.
  const int64_t want = int64_t(std::char_traits<char32_t>::length(name));
  for (int64_t i = 0; i < n->attributeCount; ++i) {
    const XQXmlAttribute& at = n->attributes[i];
    if (at.nameLen == want && std::memcmp(at.name, name, size_t(want) * sizeof(XQChar)) == 0) {
      *len = at.value ? xqzstrp(at.value, at.valueLen) : 0;
      return at.value;
    }
  }
  *len = 0;
  return nullptr;
}

// Adds the constants in document order and stops at the first that fails; those added before it
// stay. Unknown or incomplete elements are logged and skipped, so they do not fail the option.
XQStatus setConstants(XQAppender* a, const XQXmlNode* element) {
  XQLogger* lg = sockExtOf(a)->logger;
  for (int64_t i = 0; i < element->childCount; ++i) {
    const XQXmlNode* c = element->children[i];
    // Text and other nodes between the elements are passed over without a log line.
    if (c->kind != XQXML_ELEMENT) continue;
    if (!named(c, U"constant")) {
      XQ_LOG(lg, XQ_LOG_TRACE, "Skipping unrecognized element definition found at line %lld, column %lld",
             static_cast<long long>(c->line), static_cast<long long>(c->column));
      continue;
    }
    int64_t nameLen = 0, valueLen = 0, defLen = 0;
    const XQChar* name = attribute(c, U"name", &nameLen);
    const XQChar* value = attribute(c, U"value", &valueLen);
    const XQChar* def = attribute(c, U"default", &defLen);
    // Name and value are required. As trailing blanks do not count, a value of nothing but blanks
    // is treated as missing. The default may be absent or empty.
    if (!name || nameLen == 0 || !value || valueLen == 0) {
      XQ_LOG(lg, XQ_LOG_TRACE, "Skipping incomplete element definition found at line %lld, column %lld",
             static_cast<long long>(c->line), static_cast<long long>(c->column));
      continue;
    }
    // Passes the wide forms alone and asks for validation, so a bad pattern fails here, when the
    // options are set.
    const XQStatus rc = xq4asockAppenderAddConstant(a, 1, name, nameLen, value, valueLen, def, def ? defLen : 0,
                                                    nullptr, 0, nullptr, 0, nullptr, 0);
    if (rc != 0) return rc;
  }
  return 0;
}

// Turns the producerLayout element into UTF-8 XML text held by the appender. Its namespaces,
// attributes and children are put into a temporary document whose root is named "layout", and that
// document is serialized through SocketAppenderSerializeXML.
XQStatus serializeLayout(XQAppender* a, const XQXmlNode* element) {
  SockExt* ext = sockExtOf(a);
  XQLogger* lg = ext->logger;
  // Built just to prove that the element describes a usable layout, then destroyed. A bad element
  // ends here, before the stored text is touched.
  XQLayout* check = slotFn<XQLogLayoutFromXmlFn>(ext->facility, LOGF_LAYOUT_FROM_XML)(ext->facility, element);
  if (!check) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to parse producerLayout");
    return XQS_INVALID;
  }
  destroyObject(check);
  XQHndlp h = sockKernel(ext);
  static const char32_t kXml[] = U"xqexml";
  auto* xml = reinterpret_cast<XQXmlExt*>(service<ExtensionLoadFn>(h, K_EXTENSION_LOAD)(h, wide(kXml), 6, nullptr));
  if (!xml) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to loadxqexml.");
    return XQS_NOMEM;
  }
  static const char32_t kDocName[] = U"Temporary layout doc";
  static const char32_t kRoot[] = U"layout";
  XQXmlDocParms parms{};
  // Carries over the settings of the source document, if the element belongs to one.
  if (element->document) parms.settings = element->document->settings;
  parms.rootName = wide(kRoot);
  parms.rootNameLen = 6;
  parms.pool = common(a)->pool;
  XQStatus rc = 0;
  XQXmlDocument* doc = xml->createDocument(xml, wide(kDocName), 20, &parms);
  if (!doc) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to create temporary layout document");
    rc = XQS_NOMEM;
  }
  // Namespaces come before attributes and children, since those may use their prefixes. The loops
  // here also test rc, so the first failure, a missing document included, skips the rest and goes
  // on to the cleanup.
  for (int64_t i = 0; rc == 0 && i < element->namespaceCount; ++i) {
    const XQXmlNamespace& ns = element->namespaces[i];
    if (xml->declareNamespace(xml, doc, ns.prefix, ns.prefixLen, ns.uri, ns.uriLen) != 0) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to create layout element namespace");
      rc = XQS_NOMEM;
    }
  }
  for (int64_t i = 0; rc == 0 && i < element->attributeCount; ++i)
    if (xml->addAttribute(xml, doc, &element->attributes[i]) != 0) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to create layout element attribute");
      rc = XQS_NOMEM;
    }
  for (int64_t i = 0; rc == 0 && i < element->childCount; ++i)
    if (xml->appendChild(xml, doc, element->children[i]) != 0) {
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to append child to layout element");
      rc = XQS_NOMEM;
    }
  if (rc == 0) {
    // Restarts the layout text from the beginning, so a second producerLayout does not add to the
    // first. Failures before this point leave the earlier text as it was.
    sockOf(a)->layoutUsed = 0;
    XQXmlWriter writer{SocketAppenderSerializeXML, a};
    rc = xml->serialize(xml, doc, XQXML_ENC_UTF8, &writer);
    if (rc != 0) XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to serialize layout element");
  }
  // The document goes first, because destroying it needs the extension that made it.
  if (doc) xml->destroyDocument(xml, doc);
  destroyObject(xml);
  return rc;
}

}  // namespace

extern "C" {

// Adds a constant or replaces the one with the same name. Name, value and default may each come as
// wide text, as UTF-8 or both; they are stored as UTF-8, the name also in wide form. The list is
// changed after everything that can fail has succeeded, so an error leaves the existing constants
// as they were.
XQ_EXPORT XQStatus xq4asockAppenderAddConstant(XQAppender* a, uint8_t validate, const XQChar* name, int64_t nameLen,
                                               const XQChar* value, int64_t valueLen, const XQChar* def,
                                               int64_t defLen, const char* nameUtf8, int64_t nameUtf8Len,
                                               const char* valueUtf8, int64_t valueUtf8Len, const char* defUtf8,
                                               int64_t defUtf8Len) {
  if (!a) return XQS_INVALID;
  SocketAppender* s = sockOf(a);
  XQLogger* lg = s->ext->logger;
  XQ_LOG(lg, XQ_LOG_TRACE, ">> xq4asockAppenderAddConstant(0x%p)", static_cast<void*>(a));
  // A null pointer gets length 0 whatever the caller passed, so the tests below need to look at
  // lengths alone.
  if (!name) nameLen = 0;
  if (!value) valueLen = 0;
  if (!def) defLen = 0;
  if (!nameUtf8) nameUtf8Len = 0;
  if (!valueUtf8) valueUtf8Len = 0;
  if (!defUtf8) defUtf8Len = 0;

  XQChar *tempName = nullptr, *tempValue = nullptr, *tempDef = nullptr;
  char *tempNameUtf8 = nullptr, *valueCopy = nullptr, *defCopy = nullptr;
  int64_t valueCopyLen = 0, defCopyLen = 0;
  XQLayout* layout = nullptr;
  SockConstant* made = nullptr;
  XQStatus rc = 0;

  // Returns true to go on. Otherwise it stores the status in rc and logs it, and the caller breaks
  // out to the shared cleanup.
  auto step = [&](XQStatus status, const char* failure, const char* text, int64_t textLen) {
    if (status == 0) return true;
    rc = status;
    if (status == XQS_NOMEM)
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to allocate given constant %hs '%.*hs'", failure, int(textLen),
             text ? text : "");
    else
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to transcode constant %hs, rc=0x%x", failure, status);
    return false;
  };
  // Does the same for wide text, which needs another format in the log line.
  auto stepWide = [&](XQStatus status, const char* failure, const XQChar* text, int64_t textLen) {
    if (status == 0) return true;
    rc = status;
    if (status == XQS_NOMEM)
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to allocate given constant %hs '%.*s'", failure, int(textLen), text);
    else
      XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to transcode constant %hs, rc=0x%x", failure, status);
    return false;
  };

  // Runs once; each break leads to the cleanup below, which works from the pointers set so far.
  do {
    // The wide name wins if it is given; otherwise it is made from the UTF-8 name. With neither
    // there is nothing to store under, and the result is XQS_INVALID.
    if (nameLen == 0) {
      if (nameUtf8Len == 0) {
        rc = XQS_INVALID;
        break;
      }
      if (!step(fromUtf8(a, nameUtf8, nameUtf8Len, &tempName, &nameLen), "name", nameUtf8, nameUtf8Len)) break;
      name = tempName;
    }
    // Layouts take wide text, so UTF-8 patterns are converted just for this check; without
    // validation the conversion is skipped. If both forms are given, the wide one is checked and
    // the UTF-8 one is stored, so they have to say the same.
    if (validate) {
      if (valueLen == 0 && valueUtf8Len > 0) {
        if (!step(fromUtf8(a, valueUtf8, valueUtf8Len, &tempValue, &valueLen), "pattern", valueUtf8, valueUtf8Len))
          break;
        value = tempValue;
      }
      if (defLen == 0 && defUtf8Len > 0) {
        if (!step(fromUtf8(a, defUtf8, defUtf8Len, &tempDef, &defLen), "default", defUtf8, defUtf8Len)) break;
        def = tempDef;
      }
      if ((rc = validatingLayout(a, value, valueLen, false, &layout)) != 0) break;
      if (defLen > 0 && (rc = validatingLayout(a, def, defLen, true, &layout)) != 0) break;
    }
    // The UTF-8 name is needed in any case, as the search below compares by it.
    if (nameUtf8Len == 0) {
      if (!stepWide(toUtf8(a, name, nameLen, &tempNameUtf8, &nameUtf8Len), "name", name, nameLen)) break;
      nameUtf8 = tempNameUtf8;
    }
    // UTF-8 given by the caller is copied as it is; wide text is converted. With neither, the copy
    // stays null and the constant ends up without a value.
    if (valueUtf8Len > 0) {
      valueCopy = copyBytes(a, valueUtf8, valueUtf8Len);
      if (!step(valueCopy ? 0 : XQS_NOMEM, "pattern", valueUtf8, valueUtf8Len)) break;
      valueCopyLen = valueUtf8Len;
    } else if (valueLen > 0) {
      if (!stepWide(toUtf8(a, value, valueLen, &valueCopy, &valueCopyLen), "pattern", value, valueLen)) break;
    }
    if (defUtf8Len > 0) {
      defCopy = copyBytes(a, defUtf8, defUtf8Len);
      if (!step(defCopy ? 0 : XQS_NOMEM, "default", defUtf8, defUtf8Len)) break;
      defCopyLen = defUtf8Len;
    } else if (defLen > 0) {
      if (!stepWide(toUtf8(a, def, defLen, &defCopy, &defCopyLen), "default", def, defLen)) break;
    }
    // Two names are the same if their UTF-8 bytes are.
    SockConstant* found = s->constants;
    while (found && !(found->nameUtf8Len == nameUtf8Len &&
                      std::memcmp(found->nameUtf8, nameUtf8, size_t(nameUtf8Len)) == 0))
      found = found->next;
    if (!found) {
      // One block holds the structure, the wide name and the UTF-8 name, with one spare unit after
      // each name. For a name of 3 ASCII letters and 4-byte characters that is 16 + 4 = 20 bytes
      // beyond the structure. The wide name comes first because it needs the stricter alignment.
      const size_t bytes = sizeof(SockConstant) + size_t(nameLen + 1) * sizeof(XQChar) + size_t(nameUtf8Len) + 1;
      made = static_cast<SockConstant*>(sockAlloc(a, bytes));
      if (!made) {
        XQ_LOG(lg, XQ_LOG_TRACE, "   Failed to allocate constant definition");
        rc = XQS_NOMEM;
        break;
      }
      made->name = reinterpret_cast<XQChar*>(made + 1);
      std::memcpy(made->name, name, size_t(nameLen) * sizeof(XQChar));
      made->nameLen = nameLen;
      made->nameUtf8 = reinterpret_cast<char*>(made->name + nameLen + 1);
      std::memcpy(made->nameUtf8, nameUtf8, size_t(nameUtf8Len));
      made->nameUtf8Len = nameUtf8Len;
      made->next = s->constants;
      s->constants = made;
      found = made;
    } else {
      // The new texts exist by now, so the old ones can go. The entry keeps its name and its place
      // in the list.
      sockFree(a, found->value);
      sockFree(a, found->defaultValue);
    }
    // The constant now owns both copies. No step after this can fail, so the cleanup leaves them
    // alone.
    found->value = valueCopy;
    found->valueLen = valueCopy ? valueCopyLen : 0;
    found->defaultValue = defCopy;
    found->defaultLen = defCopy ? defCopyLen : 0;
  } while (false);

  // The conversions were needed during this call alone and go on success as well as on failure.
  sockFree(a, tempName);
  sockFree(a, tempValue);
  sockFree(a, tempDef);
  sockFree(a, tempNameUtf8);
  // On failure the copies never reached a constant, so they are freed here.
  if (rc != 0) {
    sockFree(a, valueCopy);
    sockFree(a, defCopy);
  }
  if (layout) destroyObject(layout);
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=xq4asockAppenderAddConstant(0x%p)", rc, static_cast<void*>(a));
  return rc;
}

// Passes an XML element to the option it names.
XQ_EXPORT XQStatus SocketAppenderSetXMLOption(XQAppender* a, void* node) {
  auto* element = static_cast<const XQXmlNode*>(node);
  if (!a || !element) return XQS_INVALID;
  XQLogger* lg = sockExtOf(a)->logger;
  const int nameLen = int(element->nameLen);
  XQ_LOG(lg, XQ_LOG_TRACE, ">> SocketAppenderSetXMLOption(0x%p, %.*s)", static_cast<void*>(a), nameLen,
         element->name);
  XQStatus rc = 0;
  // Comes before the name is looked at, so an element without children succeeds even if its name
  // is unknown.
  if (element->childCount == 0) {
    XQ_LOG(lg, XQ_LOG_TRACE, "   Ignoring empty %.*s element", nameLen, element->name);
  } else if (named(element, U"constants")) {
    rc = setConstants(a, element);
  } else if (named(element, U"producerLayout")) {
    rc = serializeLayout(a, element);
  } else {
    rc = SOCK_UNKNOWN_OPTION;
    XQ_LOG_STATUS(lg, XQ_LOG_ERROR, rc, "SocketAppender", nameLen, element->name);
  }
  XQ_LOG(lg, XQ_LOG_TRACE, "<< 0x%x=SocketAppenderSetXMLOption(0x%p, %.*s)", rc, static_cast<void*>(a), nameLen,
         element->name);
  return rc;
}

// Memory needs no opening, closing or resolving, so these three just report success. None of them
// resets the consumed flag, so reopening a stream does not make it readable again.
XQ_EXPORT XQStatus XMLBlobStreamOpen(XQXmlStream*) { return 0; }
XQ_EXPORT XQStatus XMLBlobStreamClose(XQXmlStream*) { return 0; }
XQ_EXPORT XQStatus XMLBlobStreamResolve(XQXmlStream*) { return 0; }

XQ_EXPORT XQStatus XMLBlobStreamRead(XQXmlStream* stream, const void** data, int64_t* length) {
  // The stream must be the head of a SockBlobStream. The first read hands out the whole text as a
  // pointer to the blob's own memory, which has to outlive the parsing; the next read returns
  // XQS_END, as does a null stream.
  auto* blob = reinterpret_cast<SockBlobStream*>(stream);
  if (!blob || blob->consumed) return XQS_END;
  if (data) *data = blob->data;
  if (length) *length = blob->length;
  blob->consumed = 1;
  return 0;
}

}  // extern "C"
