// The action of a job and the comment of a variable as JSON: the action
// part of a metadata document with its typed parameters, and the two small
// documents of an action and of a variable comment on their own.
#include <climits>
#include <cstring>
#include <vector>

#include "json_access.h"
#include "util_pool.h"
#include "xq/status.h"
#include "xq/utf8.h"

using zovutil::poolAlloc;
using zovutil::poolFree;

namespace zovjzmeta {

namespace {

// A parameter of this name always goes out as the String "zeluser".
constexpr std::string_view kZelLib = "zellib";
constexpr std::string_view kZelUser = "zeluser";
// Inside the parameter reader, a count below 1, an unknown type name and a
// list nested too deep end a list with this status, which no caller sees.
constexpr XQStatus kListEnded = XQS_NOMEM;

bool isZero(const OQAText& t) { return isEmpty(t); }

bool isZero(const MetadataLibrary& l) {
  return isZero(l.zelLibName) && isZero(l.zelTableName) && isZero(l.databaseName) && isZero(l.tableName) &&
         isZero(l.fileName) && l.content == 0 && l.contentLen == 0 && l.skipPrefixLen == 0 && l.type == 0;
}

// Every field zero or null, the format-library blob included.
bool isZero(const ActionInfo& a) {
  const OQAText* texts[] = {&a.actionName,         &a.actionSetName,      &a.actionReflectName, &a.inputDatabaseName,
                            &a.inputTableName,     &a.inputQuery,         &a.keepListColumns,   &a.outputDatabaseName,
                            &a.outputTableName,    &a.outputTableKeys,    &a.modelName,         &a.modelDatabase,
                            &a.modelTableName,     &a.forceOverwrite};
  for (const OQAText* t : texts)
    if (!isZero(*t)) return false;
  return !a.parameters && a.parameterCount == 0 && isZero(a.modelLibrary) && !a.formatLibraryBlob &&
         a.formatLibraryBlobLength == 0 && a.sessionCEI == 0;
}

const char* writtenTypeName(uint32_t type) {
  for (const ActionParameterTypeName& t : kActionParameterTypeNames)
    if (t.written && t.type == type) return t.name;
  return nullptr;
}

// The elements of a list: n of them, one after another from the first one.
void jsonWriteMLAActionXqCalValues(JsonWriter& w, int64_t n, const ActionParameter* first, int depth);

void writeParameter(JsonWriter& w, const ActionParameter& p, int depth) {
  w.beginObject();
  const int64_t nameLength = p.name ? int64_t(std::strlen(p.name)) : 0;
  if (nameLength > 0) w.text("parmName", p.name, nameLength);
  if (xqzsu8NormEqual(p.name, nameLength, kZelLib.data(), int64_t(kZelLib.size()))) {
    w.text("parmType", "xqzelaTypeString", int64_t(std::strlen("xqzelaTypeString")));
    w.text("parmVal", kZelUser.data(), int64_t(kZelUser.size()));
    w.end();
    return;
  }
  const char* typeName = writtenTypeName(p.type);
  if (typeName) w.text("parmType", typeName, int64_t(std::strlen(typeName)));
  switch (p.type) {
    case kParmNil:
      w.key("parmVal");
      w.null();
      break;
    case kParmInt32:
    case kParmDate:
      w.integerIfSet("parmVal", p.value.int32);
      break;
    case kParmInt64:
    case kParmTime:
    case kParmDateTime:
      w.integerIfSet("parmVal", p.value.int64);
      break;
    case kParmDouble:
      if (p.value.number != 0.0) {
        w.key("parmVal");
        w.number(p.value.number);
      }
      break;
    case kParmString:
      if (p.value.text && p.value.text[0]) w.text("parmVal", p.value.text, int64_t(std::strlen(p.value.text)));
      break;
    case kParmBoolean:
      w.key("parmVal");
      w.boolean(p.value.boolean != 0);
      break;
    case kParmItems:
      if (p.value.items && p.count > 0) w.text("parmVal", static_cast<const char*>(p.value.items), p.count);
      break;
    case kParmList: {
      // A nested count is taken as a signed 32-bit number; a list without
      // its elements is written as an empty one.
      const int32_t n = p.value.list && p.value.list[0] ? static_cast<int32_t>(p.count) : 0;
      if (n > 0) {
        if (depth + 1 > kMaxParameterNesting) {
          w.fail(XQS_INVALID);
          break;
        }
        w.key("parmVal");
        jsonWriteMLAActionXqCalValues(w, n, p.value.list[0], depth + 1);
      }
      if (p.value.list && p.value.list[0]) w.integerIfSet("listCount", p.count);
      break;
    }
    default:
      break;
  }
  w.end();
}

void jsonWriteMLAActionXqCalValues(JsonWriter& w, int64_t n, const ActionParameter* first, int depth) {
  w.beginArray();
  for (int64_t i = 0; i < n && !w.status(); ++i) writeParameter(w, first[i], depth);
  w.end();
}

// ----------------------------------------------------------------- reading

// The parameter type whose name the text is the leading part of, compared
// byte for byte over the text's length (so an empty text is Nil); -1 when
// it is of no name.
int64_t typeOfName(const XQChar* text, int64_t chars) {
  for (const ActionParameterTypeName& t : kActionParameterTypeNames) {
    const auto length = int64_t(std::strlen(t.name));
    // The name's terminator takes part in the comparison; nothing beyond it.
    if (chars > length + 1) continue;
    int64_t i = 0;
    while (i < chars && text[i] == static_cast<unsigned char>(t.name[i])) ++i;
    if (i == chars) return t.type;
  }
  return -1;
}

XQStatus jsonGetMLAActionParameters(JsonReader& r, void* node, const char32_t* pattern, int64_t n, int depth,
                                    ActionParameter** list);

// Ends the list at p, which stays Nil without a name like the elements after it.
XQStatus endListAt(ActionParameter* p) {
  *p = ActionParameter{};
  return kListEnded;
}

// Reads one element into p; a status ends the list.
XQStatus getParameter(JsonReader& r, void* node, ActionParameter* p, int depth) {
  r.plainText(node, U"$.parmName", &p->name);
  const XQChar* typeText = nullptr;
  int64_t typeChars = 0;
  if (!r.wide(node, U"$.parmType", &typeText, &typeChars)) typeChars = 0;
  const int64_t type = typeOfName(typeText, typeChars);
  if (type < 0) return endListAt(p);
  p->type = static_cast<uint32_t>(type);
  int64_t value = 0;
  switch (type) {
    case kParmNil:
      break;
    case kParmInt32:
      if (r.integer(node, U"$.parmVal", &value)) p->value.int64 = static_cast<int32_t>(static_cast<uint32_t>(value));
      break;
    case kParmInt64:
    case kParmTime:
    case kParmDateTime:
    case kParmDate:
      if (r.integer(node, U"$.parmVal", &value)) p->value.int64 = value;
      break;
    case kParmDouble:
      r.number(node, U"$.parmVal", &p->value.number);
      break;
    case kParmBoolean:
      r.boolean(node, U"$.parmVal", &p->value.boolean);
      break;
    case kParmString:
      r.plainText(node, U"$.parmVal", &p->value.text);
      break;
    default: {  // Items and the list forms
      p->type = kParmList;
      if (!r.integer(node, U"$.listCount", &value) || value == 0) break;
      if (depth + 1 > kMaxParameterNesting) return endListAt(p);
      ActionParameter* nested = nullptr;
      const XQStatus rc = jsonGetMLAActionParameters(r, node, U"$.parmVal[%d]", value, depth + 1, &nested);
      if (nested) {
        // What the nested list read stays, its elements not read being Nil.
        p->value.list = nested->value.list;
        p->count = nested->count;
        poolFree(r.pool(), nested);
      }
      return rc;
    }
  }
  return 0;
}

// Reads the n elements under the pattern into a new List parameter. The
// document's count is cut to the elements its array holds, so no count can
// make the list larger than the document.
XQStatus jsonGetMLAActionParameters(JsonReader& r, void* node, const char32_t* pattern, int64_t n, int depth,
                                    ActionParameter** list) {
  *list = nullptr;
  if (n < 1) return kListEnded;
  std::vector<void*> nodes;
  n = r.collectElements(node, pattern, n, &nodes);
  if (r.noMemory()) return XQS_NOMEM;
  if (n < 1) return kListEnded;
  XQPool* pool = r.pool();
  auto* head = static_cast<ActionParameter*>(poolAlloc(pool, sizeof(ActionParameter), true));
  auto* elements = static_cast<ActionParameter**>(poolAlloc(pool, size_t(n) * sizeof(ActionParameter*)));
  auto* block = static_cast<ActionParameter*>(poolAlloc(pool, size_t(n) * sizeof(ActionParameter), true));
  if (!head || !elements || !block) {
    poolFree(pool, head);
    poolFree(pool, elements);
    poolFree(pool, block);
    r.noteNoMemory();
    return XQS_NOMEM;
  }
  for (int64_t i = 0; i < n; ++i) elements[i] = &block[i];
  head->type = kParmList;
  head->value.list = elements;
  head->count = n;
  *list = head;
  for (int64_t i = 0; i < n; ++i) {
    if (XQStatus rc = getParameter(r, nodes[size_t(i)], &block[i], depth)) return rc;
    if (r.noMemory()) return XQS_NOMEM;
  }
  return 0;
}

// The variable comment's document.
void writeVariableComment(JsonWriter& w, const VariableComment& c) {
  jsonWriteZarn(w, c.zarn);
  w.integerIfSet("bytes", c.bytes);
  w.integerIfSet("precision", c.precision);
  w.integerIfSet("nVector", c.nVector);
  w.textIfSet("format", c.format);
  w.textIfSet("informat", c.informat);
  w.textIfSet("label", c.label);
  w.textIfSet("subtype", c.subtype);
  w.textIfSet("bType", c.bType);
}

}  // namespace

void jsonWriteActionInfo(JsonWriter& w, const ActionInfo& a) {
  if (isZero(a)) return;
  w.key("actionInfo");
  w.beginObject();
  w.textIfSet("actionName", a.actionName);
  w.textIfSet("actionSetName", a.actionSetName);
  w.textIfSet("actionReflectName", a.actionReflectName);
  w.integerIfSet("parameterCount", a.parameterCount);
  if (a.parameters && a.parameterCount > 0) {
    const ActionParameter* first = a.parameters->value.list ? a.parameters->value.list[0] : nullptr;
    w.key("actionParameters");
    jsonWriteMLAActionXqCalValues(w, first ? a.parameters->count : 0, first, 1);
  }
  if (!isZero(a.modelLibrary)) {
    w.key("modelLibrary");
    jsonWriteLibrary(w, a.modelLibrary);
  }
  w.textIfSet("modelName", a.modelName);
  w.textIfSet("modelDatabase", a.modelDatabase);
  w.textIfSet("modelTableName", a.modelTableName);
  w.textIfSet("inputDatabaseName", a.inputDatabaseName);
  w.textIfSet("inputTableName", a.inputTableName);
  w.textIfSet("inputQuery", a.inputQuery);
  w.textIfSet("outputDatabaseName", a.outputDatabaseName);
  w.textIfSet("outputTableName", a.outputTableName);
  w.textIfSet("outputTableKeys", a.outputTableKeys);
  w.textIfSet("keepListColumns", a.keepListColumns);
  w.textIfSet("forceOverwrite", a.forceOverwrite);
  w.integerIfSet("sessionCEI", a.sessionCEI);
  w.end();
}

XQStatus jsonGetActionInfo(JsonReader& r, void* root, ActionInfo* a) {
  void* node = nullptr;
  if (!r.node(root, U"$.actionInfo", &node)) return 0;
  int64_t value = 0;
  a->parameterCount = r.integer(node, U"$.parameterCount", &value) ? value : 0;
  if (a->parameterCount != 0) {
    r.text(node, U"$.actionName", &a->actionName);
    r.text(node, U"$.actionSetName", &a->actionSetName);
    r.text(node, U"$.actionReflectName", &a->actionReflectName);
    ActionParameter* list = nullptr;
    // The list's own problems end it and go no further.
    jsonGetMLAActionParameters(r, node, U"$.actionParameters[%d]", a->parameterCount, 1, &list);
    a->parameters = list;
    // The action counts the parameters its list holds.
    if (list) a->parameterCount = list->count;
  }
  struct TextField {
    const char32_t* path;
    OQAText ActionInfo::*field;
  };
  static constexpr TextField kTexts[] = {
      {U"$.modelName", &ActionInfo::modelName},
      {U"$.modelDatabase", &ActionInfo::modelDatabase},
      {U"$.modelTableName", &ActionInfo::modelTableName},
      {U"$.inputDatabaseName", &ActionInfo::inputDatabaseName},
      {U"$.inputTableName", &ActionInfo::inputTableName},
      {U"$.inputQuery", &ActionInfo::inputQuery},
      {U"$.outputDatabaseName", &ActionInfo::outputDatabaseName},
      {U"$.outputTableName", &ActionInfo::outputTableName},
      {U"$.outputTableKeys", &ActionInfo::outputTableKeys},
      {U"$.keepListColumns", &ActionInfo::keepListColumns},
      {U"$.forceOverwrite", &ActionInfo::forceOverwrite},
  };
  for (const TextField& f : kTexts) r.text(node, f.path, &(a->*f.field));
  a->sessionCEI = r.integer(node, U"$.sessionCEI", &value) ? static_cast<int32_t>(static_cast<uint32_t>(value)) : 0;
  void* library = nullptr;
  if (r.node(node, U"$.modelLibrary", &library)) jsonGetLibrary(r, library, &a->modelLibrary);
  return r.noMemory() ? XQS_NOMEM : 0;
}

namespace ops {

XQStatus getJSONFromActionInfo(ZovJzMetaObjectExt* self, XQPool* pool, const ActionInfo* action, char** text,
                               int64_t* length) {
  if (!action) return ZOVJZMETA_E_NULL_RECORD;
  if (!self || !pool || !text || !length) return XQS_INVALID;
  *text = nullptr;
  *length = 0;
  JsonWriter w;
  if (XQStatus rc = w.open(self, kWriterFlags)) return rc;
  jsonWriteActionInfo(w, *action);
  return jsonTakeDocument(w, pool, false, text, length);
}

XQStatus getActionInfoFromJSON(ZovJzMetaObjectExt* self, XQPool* pool, const char* text, int64_t length,
                               ActionInfo* action) {
  if (!self || !pool || !action) return XQS_INVALID;
  JsonReader r(pool);
  if (XQStatus rc = r.open(self, text, length)) return rc;
  return jsonGetActionInfo(r, r.root(), action);
}

XQStatus getJSONFromVariableComment(ZovJzMetaObjectExt* self, XQPool* pool, const VariableComment* comment,
                                    char** text, int64_t* length) {
  if (!comment) return ZOVJZMETA_E_NULL_RECORD;
  if (!self || !pool || !text || !length) return XQS_INVALID;
  *text = nullptr;
  *length = 0;
  JsonWriter w;
  if (XQStatus rc = w.open(self, kSmallWriterFlags)) return rc;
  writeVariableComment(w, *comment);
  return jsonTakeDocument(w, pool, false, text, length);
}

XQStatus populateVariableCommentFromJSON(ZovJzMetaObjectExt* self, XQPool* pool, const char* text, int64_t length,
                                         VariableComment* comment) {
  if (!self || !pool || !comment) return XQS_INVALID;
  JsonReader r(pool);
  if (XQStatus rc = r.open(self, text, length)) return rc;
  void* root = r.root();
  int64_t value = 0;
  comment->nVector = r.integer(root, U"$.nVector", &value) ? value : 0;
  comment->bytes = r.integer(root, U"$.bytes", &value) ? value : 0;
  comment->precision = r.integer(root, U"$.precision", &value) ? value : 0;
  r.plainText(root, U"$.zarn", &comment->zarn);
  r.text(root, U"$.format", &comment->format);
  r.text(root, U"$.informat", &comment->informat);
  r.text(root, U"$.label", &comment->label);
  r.text(root, U"$.subtype", &comment->subtype);
  r.text(root, U"$.bType", &comment->bType);
  return r.noMemory() ? XQS_NOMEM : 0;
}

}  // namespace ops

}  // namespace zovjzmeta
