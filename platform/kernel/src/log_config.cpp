// The logging facility's XML configuration and layouts built from XML
// elements, both read through the XML extension.
#include <map>
#include <mutex>

#include "appender_internal.h"
#include "xq/ext.h"
#include "xqexml.h"
#include "xqk/appenders.h"
#include "xqk/host.h"
#include "xqk/logconfig.h"

using namespace xq;

namespace xqk {

namespace {

// Builds the logging setup from an XML document: configureLogging loads the XML extension, parses
// the text and has apply create appenders, read loggers and attach the two. What was made is
// gathered in a Configuration, which replaces the current one under g_configMu only when
// everything succeeded; otherwise it is released and the current one stays. layoutFromXml serves
// both the layout elements inside appenders and the facility's own slot. Both uses need the parsed
// nodes to be alive during the call.
std::u32string textOf(const XQChar* t, int64_t n) {
  return t && n > 0 ? std::u32string(reinterpret_cast<const char32_t*>(t), size_t(n)) : std::u32string();
}
std::u32string nameOf(const XQXmlNode* n) { return textOf(n->name, n->nameLen); }

// Folds only the letters a to z; other characters must match exactly.
bool sameIgnoringCase(const std::u32string& a, const std::u32string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// The value of an attribute outside any namespace, or false.
bool attribute(const XQXmlNode* n, const char32_t* name, std::u32string& out) {
  for (int64_t i = 0; i < n->attributeCount; ++i) {
    const XQXmlAttribute& a = n->attributes[i];
    // The first match wins. When there is none, out keeps what it held, so callers pass in an
    // empty string where absence should read as empty.
    if (a.nsUriLen == 0 && textOf(a.name, a.nameLen) == name) {
      out = textOf(a.value, a.valueLen);
      return true;
    }
  }
  return false;
}

// An element's options: its attributes outside any namespace, then its
// "param" children in order. False when a param lacks its name.
bool optionsOf(const XQXmlNode* n, std::vector<std::pair<std::u32string, std::u32string>>& out) {
  for (int64_t i = 0; i < n->attributeCount; ++i) {
    const XQXmlAttribute& a = n->attributes[i];
    if (a.nsUriLen == 0) out.emplace_back(textOf(a.name, a.nameLen), textOf(a.value, a.valueLen));
  }
  for (int64_t i = 0; i < n->childCount; ++i) {
    const XQXmlNode* c = n->children[i];
    // Other child elements are passed over without an error.
    if (c->kind != XQXML_ELEMENT || nameOf(c) != U"param") continue;
    std::u32string name, value;
    if (!attribute(c, U"name", name) || name.empty()) return false;
    // The result is ignored on purpose: a param without a value becomes an option with empty text.
    attribute(c, U"value", value);
    out.emplace_back(name, value);
  }
  return true;
}

// Returns an activated layout, or null for every kind of refusal, so the caller cannot tell a bad
// element from a failed creation.
XQLayout* layoutFromXml(void*, const void* node) {
  const auto* element = static_cast<const XQXmlNode*>(node);
  if (!element || element->kind != XQXML_ELEMENT) return nullptr;
  std::vector<std::pair<std::u32string, std::u32string>> options;
  if (!optionsOf(element, options)) return nullptr;
  int32_t kind = LAYOUT_KIND_PATTERN;
  bool pattern = false;
  for (auto it = options.begin(); it != options.end();) {
    // The class picks the kind and is then erased, because the layout's option slot would refuse
    // it as unknown. Without a class the element means a pattern layout.
    if (sameIgnoringCase(it->first, U"class")) {
      if (sameIgnoringCase(it->second, U"JsonLayout"))
        kind = LAYOUT_KIND_JSON;
      else if (!sameIgnoringCase(it->second, U"PatternLayout"))
        return nullptr;
      it = options.erase(it);
      continue;
    }
    pattern |= sameIgnoringCase(it->first, U"ConversionPattern");
    ++it;
  }
  // A pattern layout must state its pattern here, although makeLayout would supply "%m".
  if (kind == LAYOUT_KIND_PATTERN && !pattern) return nullptr;
  if (factoryFails("createLayout")) return nullptr;
  XQLayout* layout = makeLayout(kind);
  if (!layout) return nullptr;
  XQStatus rc = 0;
  // Options go in document order and the later one wins, so a ConversionPattern param overrides
  // the attribute of that name. After the first failure the rest are skipped.
  for (const auto& [name, value] : options)
    if (rc == 0)
      rc = slotFn<LayoutSetOptionFn>(layout, LAYOUT_SET_OPTION)(layout, reinterpret_cast<const XQChar*>(name.data()),
                                                                int64_t(name.size()),
                                                                reinterpret_cast<const XQChar*>(value.data()),
                                                                int64_t(value.size()));
  if (rc == 0) rc = slotFn<LayoutActivateFn>(layout, LAYOUT_ACTIVATE)(layout);
  if (rc != 0) {
    // A layout that was refused an option or activation is destroyed here, since no caller ever
    // sees it.
    destroyObject(layout);
    return nullptr;
  }
  return layout;
}

// The document's text handed to the parser in one piece.
struct TextStream {
  // Must stay first: streamRead gets a pointer to the methods and casts it back to the TextStream.
  XQXmlStream methods;
  const std::string* text;
  bool consumed;
};
XQStatus streamNothing(XQXmlStream*) { return 0; }
XQStatus streamRead(XQXmlStream* s, const void** data, int64_t* length) {
  auto* t = reinterpret_cast<TextStream*>(s);
  // The first read hands out the whole text and the next one reports the end. The data points into
  // the caller's string, which must outlive the parse.
  if (t->consumed) return XQS_END;
  *data = t->text->data();
  *length = int64_t(t->text->size());
  t->consumed = true;
  return 0;
}

struct Configuration {
  std::map<std::string, XQAppender*> appenders;  // each with the configuration's hold
  // Lists only attachments that succeeded, so release detaches exactly those.
  std::vector<std::pair<std::string, XQAppender*>> attached;  // (logger, appender)
};
// Guards the g_config pointer. A Configuration is filled in before it is published, so building
// one needs no lock.
std::mutex g_configMu;
Configuration* g_config = nullptr;

// Detaches every appender from its loggers before giving up the holds on them. It also works on a
// half-built configuration and on null.
void release(Configuration* c) {
  if (!c) return;
  for (auto& [lg, a] : c->attached) detachAppender(lg, a);
  for (auto& [name, a] : c->appenders) releaseAppender(a);
  delete c;
}

struct LoggerSetting {
  std::string name;  // "" the root logger
  int level = -1;    // -1: unchanged
  std::vector<std::string> refs;
};

// Needs made to hold all the document's appenders already, since a reference to an unknown name is
// refused.
XQStatus readLogger(const XQXmlNode* n, bool root, const Configuration& made, LoggerSetting& out) {
  std::u32string name, level;
  if (!root) {
    if (!attribute(n, U"name", name) || name.empty()) return XQS_INVALID;
    out.name = narrow(name);
  }
  // Without the attribute the level stays -1 and the logger's threshold is left alone. Text that
  // names no level gets its own status, XQS_INVALID_OPTION.
  if (attribute(n, U"level", level) && (out.level = levelFromText(level)) < 0) return XQS_INVALID_OPTION;
  for (int64_t i = 0; i < n->childCount; ++i) {
    const XQXmlNode* c = n->children[i];
    if (c->kind != XQXML_ELEMENT) continue;
    std::u32string ref;
    if (nameOf(c) != U"appender-ref" || !attribute(c, U"ref", ref)) return XQS_INVALID;
    if (!made.appenders.count(narrow(ref))) return XQS_INVALID;
    out.refs.push_back(narrow(ref));
  }
  return 0;
}

XQStatus readAppender(const XQXmlNode* n, const ConfigureOptions& options, Configuration& made) {
  std::u32string name, cls;
  if (!attribute(n, U"name", name) || name.empty() || !attribute(n, U"class", cls)) return XQS_INVALID;
  const std::string className = narrow(cls), appenderName = narrow(name);
  if (made.appenders.count(appenderName)) return XQS_INVALID;
  // An empty class list allows every class; otherwise the name must match an entry, in any case.
  if (!options.classes.empty()) {
    bool allowed = false;
    for (const std::string& c : options.classes) allowed |= sameIgnoringCase(cls, widen(c));
    if (!allowed) return XQS_INVALID;
  }
  XQAppender* a = createAppender(className, appenderName);
  if (!a) return XQS_INVALID;
  // Recorded before the children are read, so that an early return leaves the appender where
  // release will find it.
  made.appenders[appenderName] = a;
  XQStatus rc = 0;
  for (int64_t i = 0; rc == 0 && i < n->childCount; ++i) {
    const XQXmlNode* c = n->children[i];
    if (c->kind != XQXML_ELEMENT) continue;
    const std::u32string element = nameOf(c);
    if (element == U"param") {
      std::u32string option, value;
      if (!attribute(c, U"name", option) || option.empty()) return XQS_INVALID;
      attribute(c, U"value", value);
      rc = setAppenderOption(a, narrow(option), narrow(value));
    } else if (element == U"layout") {
      XQLayout* layout = layoutFromXml(nullptr, c);
      rc = layout ? setAppenderLayout(a, layout) : XQS_INVALID;
    } else {
      // An element that is neither param nor layout is passed to the appender, which decides
      // whether it is valid.
      rc = appenderSetXmlOption(a, const_cast<XQXmlNode*>(c));
    }
  }
  // Comes last, so the appender is activated with all its options and its layout in place.
  if (rc == 0 && options.activate) rc = activateAppender(a);
  return rc;
}

// Works in three passes: appenders, then loggers, then the effects on the loggers. A fault found
// in the first two changes no threshold and attaches nothing; the caller releases the appenders
// made so far.
XQStatus apply(const XQXmlNode* root, const ConfigureOptions& options, Configuration& made) {
  if (root->kind != XQXML_ELEMENT || nameOf(root) != U"configuration") return XQS_INVALID;
  std::vector<LoggerSetting> loggers;
  // Appenders first, wherever they stand, so that loggers may name any.
  for (int64_t i = 0; i < root->childCount; ++i) {
    const XQXmlNode* c = root->children[i];
    if (c->kind != XQXML_ELEMENT) continue;
    const std::u32string element = nameOf(c);
    if (element == U"appender") {
      if (XQStatus rc = readAppender(c, options, made)) return rc;
    } else if (element != U"logger" && element != U"root") {
      return XQS_INVALID;
    }
  }
  for (int64_t i = 0; i < root->childCount; ++i) {
    const XQXmlNode* c = root->children[i];
    if (c->kind != XQXML_ELEMENT || nameOf(c) == U"appender") continue;
    // The reference holds only until the next emplace_back, so it is used within this round alone.
    // For the root element the name stays empty.
    LoggerSetting& s = loggers.emplace_back();
    if (XQStatus rc = readLogger(c, nameOf(c) == U"root", made, s)) return rc;
  }
  for (const LoggerSetting& s : loggers) {
    if (s.level >= 0) setLoggerThresholds(s.name, uint32_t(s.level), 0);
    for (const std::string& ref : s.refs) {
      XQAppender* a = made.appenders[ref];
      if (attachAppender(s.name, a) == 0) made.attached.emplace_back(s.name, a);
    }
  }
  return 0;
}

}  // namespace

void installLayoutFromXml(Object* facility) { facility->set(LOGF_LAYOUT_FROM_XML, layoutFromXml); }

XQStatus configureLogging(const std::string& document, const ConfigureOptions& options) {
  static const char32_t kXml[] = U"xqexml";
  auto* xml = reinterpret_cast<XQXmlExt*>(
      service<ExtensionLoadFn>(handle(), K_EXTENSION_LOAD)(handle(), reinterpret_cast<const XQChar*>(kXml), 6, nullptr));
  if (!xml) return XQS_EXTENSION_NOT_LOADED;
  TextStream stream{{streamNothing, streamNothing, streamRead, streamNothing}, &document, false};
  static const char32_t kName[] = U"logging configuration";
  XQXmlDocument* doc = nullptr;
  XQStatus rc = xml->parse(xml, reinterpret_cast<const XQChar*>(kName), 21, &stream.methods, XQXML_ENC_UTF8,
                           XQXML_ENC_XQCHAR, XQXML_PARSE_ALL, &doc);
  auto* made = new Configuration;
  if (rc == 0) rc = apply(doc->root, options, *made);
  // The document goes before the extension, because the function that destroys it belongs to the
  // extension. Both are given up on success and failure alike.
  if (doc) xml->destroyDocument(xml, doc);
  destroyObject(xml);
  if (rc != 0) {
    release(made);
    return rc;
  }
  Configuration* old;
  {
    std::lock_guard<std::mutex> g(g_configMu);
    // Only the swap happens under the lock. The old configuration is released after it, so
    // detaching and releasing appenders never runs with g_configMu held.
    old = g_config;
    g_config = made;
  }
  release(old);
  return 0;
}

// Adds no hold: the configuration keeps its own, and the pointer should not be relied on after a
// later configureLogging or releaseConfiguration. Null when the name or the whole configuration is
// absent.
XQAppender* configuredAppender(const std::string& name) {
  std::lock_guard<std::mutex> g(g_configMu);
  if (!g_config) return nullptr;
  auto it = g_config->appenders.find(name);
  return it == g_config->appenders.end() ? nullptr : it->second;
}

// Clearing the pointer under the lock makes a repeated call harmless, since release accepts null.
void releaseConfiguration() {
  Configuration* c;
  {
    std::lock_guard<std::mutex> g(g_configMu);
    c = g_config;
    g_config = nullptr;
  }
  release(c);
}

}  // namespace xqk
