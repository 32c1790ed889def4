// The metadata-object module's round trip: getJSONFromMetadataObject, then
// createMetadataObjectFromJSON into a fresh pool, against nlohmann-json
// building the same document from the same record (the same keys under the
// same conditions), dump(), parse(), and reading every field back into a
// fresh record. Three documents: a model run of about ten keys, a data step
// of 200 variables, 3 libraries and 20 properties, and an action of 5,000
// variables and 200 parameters, some of them nested lists.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "metadata_records.h"
#include "ratio_reporter.h"
#include "xq/ext.h"
#include "xq/kernel.h"
#include "xqk/host.h"
#include "zovjzmetaobject.h"

using nlohmann::json;

namespace {

// Fills three source records, then times two ways of turning each into JSON text and back. Each
// Job in gJobs owns one record with the texts and arrays it points at, and both benchmarks choose
// a job by the index in state.range(0). Module runs through the loaded extension with a pool per
// iteration, while Nlohmann runs documentJson, dump, parse and Fresh::read. gKernel and gExt are
// set once in main and must be set before the benchmarks run, and the jobs must be filled by then
// too.
XQHndlp gKernel;
ZovJzMetaObjectExt* gExt;

// ----------------------------------------------------------------- the records

struct Job {
  // A deque, because appending leaves its existing strings where they are. The pointers handed out
  // by t() and p() reach into these strings, and in a vector a short string's inline buffer would
  // move on growth.
  std::deque<std::string> texts;
  // These three are plain vectors that may reallocate while they are filled, so the record takes
  // their data() only after the last push_back.
  std::vector<MetadataVariable> vars;
  std::vector<MetadataLibrary> libs;
  std::vector<MetadataProperty> props;
  // Each list has one contiguous vector of elements here and one vector of pointers to them in
  // arrays. The outer deques keep earlier vectors in place as lists are added, so a nested list
  // stays valid while its parent is built.
  std::deque<std::vector<ActionParameter>> blocks;
  std::deque<std::vector<ActionParameter*>> arrays;
  // The list parameter that actionInfo.parameters points at. As it lives inside the Job, a copied
  // or moved Job would still point at the old one's head.
  ActionParameter head{};
  MetadataObject o{};

  // The length counts bytes without the terminator. An empty string gives a non-null pointer with
  // length 0, which isSet() treats as unset.
  OQAText t(const std::string& s) {
    const std::string& k = texts.emplace_back(s);
    return {const_cast<char*>(k.data()), int64_t(k.size())};
  }
  char* p(const std::string& s) { return const_cast<char*>(texts.emplace_back(s).c_str()); }
  // Takes the elements over before taking their addresses, and returns data() only once the
  // pointer array has stopped growing. Since the elements lie side by side, list[0] also serves as
  // the start of a plain array, which parametersJson() relies on.
  ActionParameter** list(std::vector<ActionParameter> elements) {
    auto& block = blocks.emplace_back(std::move(elements));
    auto& array = arrays.emplace_back();
    for (ActionParameter& e : block) array.push_back(&e);
    return array.data();
  }
};

void fillHeader(Job& j) {
  MetadataObject& o = j.o;
  o.comment = j.t("scoring run of the churn model");
  o.functionName = j.t("zovjzFunction");
  o.hashCode = j.t("2F1C0E7A9B3D4F56");
  o.userName = j.t("analyst");
  o.databaseName = j.t("analytics");
  o.metaTableName = j.t("zov_jobs");
  o.localeName = j.t("en_US");
  o.program = j.t("data out; set in; score = 0.5 * x + \"y\"; run;");
  o.version = 3;
  o.checksum = 918273645;
  o.serviceImplementation = 3;
  o.serviceType = 1;
}

// Alternates character and numeric variables: i = 0 gives variable_0, type C, $CHAR32., length 32
// and ordinal 1, and i = 1 gives variable_1, type N, BEST12., length 8 and ordinal 2.
void fillVariables(Job& j, int count) {
  for (int i = 0; i < count; ++i) {
    MetadataVariable v{};
    v.name = j.t("variable_" + std::to_string(i));
    v.label = j.t("Label of variable " + std::to_string(i));
    v.formatName = j.t(i % 2 ? "BEST12." : "$CHAR32.");
    v.cmpType = i % 2 ? 'N' : 'C';
    v.ordinal = i + 1;
    v.length = i % 2 ? 8 : 32;
    v.sqlType = 4;
    v.xqtsType = 2;
    v.precision = 12;
    j.vars.push_back(v);
  }
  j.o.inputVariables = j.vars.data();
  j.o.inputVariableCount = int32_t(j.vars.size());
}

void modelRun(Job& j) { fillHeader(j); }

void dataStep(Job& j) {
  fillHeader(j);
  fillVariables(j, 200);
  for (int i = 0; i < 3; ++i) {
    MetadataLibrary l{};
    l.zelLibName = j.t("FMT" + std::to_string(i));
    l.tableName = j.t("formats_" + std::to_string(i));
    // Gives 4096, 8192 and 12288 for the three libraries. content stays 0, so putInt() leaves that
    // key out of the document.
    l.contentLen = 4096 * (i + 1);
    l.type = 1;
    j.libs.push_back(l);
  }
  for (int i = 0; i < 20; ++i) j.props.push_back({j.p("property." + std::to_string(i)), j.p("value " + std::to_string(i))});
  j.o.formatLibrary = j.libs.data();
  j.o.formatLibraryCount = int64_t(j.libs.size());
  j.o.jzProperties = j.props.data();
  j.o.jzPropertyCount = int64_t(j.props.size());
}

void action(Job& j) {
  fillHeader(j);
  fillVariables(j, 5000);
  std::vector<ActionParameter> parms;
  for (int i = 0; i < 200; ++i) {
    ActionParameter a{};
    a.name = j.p("parameter" + std::to_string(i));
    // Cycles through five kinds, so 200 parameters hold 40 of each. For example, i = 5 is the
    // int64 5000015, i = 8 is false, and i = 4 is a list of the int32 values 1, 2 and 3.
    switch (i % 5) {
      case 0: a.type = kParmInt64; a.value.int64 = i * 1000003LL; break;
      case 1: a.type = kParmDouble; a.value.number = i / 7.0; break;
      case 2: a.type = kParmString; a.value.text = j.p("text value " + std::to_string(i)); break;
      case 3: a.type = kParmBoolean; a.value.boolean = uint8_t(i & 1); break;
      default: {
        std::vector<ActionParameter> nested(3);
        for (int k = 0; k < 3; ++k) {
          nested[k].type = kParmInt32;
          nested[k].name = j.p("inner" + std::to_string(k));
          nested[k].value.int32 = k + 1;
        }
        a.type = kParmList;
        // The local vector is moved into the job, so the list outlives this case block. The count
        // has to be set beside it, because the readers take the list's size from count and not
        // from the pointers.
        a.value.list = j.list(std::move(nested));
        a.count = 3;
      }
    }
    parms.push_back(a);
  }
  j.head.type = kParmList;
  // Called only when all 200 parameters are complete, because list() moves them into their final
  // place and records their addresses there.
  j.head.value.list = j.list(std::move(parms));
  j.head.count = 200;
  ActionInfo& ai = j.o.actionInfo;
  ai.actionName = j.t("score");
  ai.actionSetName = j.t("astore");
  ai.parameters = &j.head;
  // Must agree with head.count: documentJson() tests parameterCount to decide whether to write the
  // parameters, but walks as many as head.count says.
  ai.parameterCount = 200;
  ai.inputTableName = j.t("customers");
  ai.outputTableName = j.t("scored");
  ai.modelName = j.t("churn");
  ai.modelLibrary.zelLibName = j.t("MODELS");
  ai.sessionCEI = 20;
}

// ----------------------------------------------------------------- nlohmann-json

bool isSet(const OQAText& t) { return t.text && t.length; }
// Copies by length rather than up to a terminator, so embedded null bytes survive. The text must
// not be null; putText() checks that first.
std::string bytes(const OQAText& t) { return std::string(t.text, size_t(t.length)); }
void putText(json& j, const char* key, const OQAText& t) {
  if (isSet(t)) j[key] = bytes(t);
}
// Drops zeros. Nothing is lost on the way back, as Fresh::integer() stores 0 for a key that is
// absent.
void putInt(json& j, const char* key, int64_t v) {
  if (v) j[key] = v;
}

json libraryJson(const MetadataLibrary& l) {
  json j = json::object();
  putText(j, "zelLibName", l.zelLibName);
  putText(j, "zelTableName", l.zelTableName);
  putText(j, "databaseName", l.databaseName);
  putText(j, "tableName", l.tableName);
  putText(j, "fileName", l.fileName);
  putInt(j, "skipPrefixLen", l.skipPrefixLen);
  putInt(j, "content", l.content);
  putInt(j, "contentLen", l.contentLen);
  putInt(j, "type", int64_t(l.type));
  return j;
}

// Takes the first element of a contiguous block, not the array of pointers, and steps through it
// by index. Nested lists recurse with their own list[0], so each list must be laid out as
// Job::list() does it.
json parametersJson(const ActionParameter* first, int64_t n) {
  json a = json::array();
  for (int64_t i = 0; i < n; ++i) {
    const ActionParameter& p = first[i];
    json e = json::object();
    if (p.name && p.name[0]) e["parmName"] = p.name;
    switch (p.type) {
      case kParmInt32: e["parmType"] = "xqzelaTypeInt32"; putInt(e, "parmVal", p.value.int32); break;
      // A zero keeps its type but gets no parmVal: the action's parameter0 is written with
      // parmName and parmType only, while parameter5 also carries 5000015.
      case kParmInt64: e["parmType"] = "xqzelaTypeInt64"; putInt(e, "parmVal", p.value.int64); break;
      case kParmDouble: e["parmType"] = "xqzelaTypeDouble"; if (p.value.number != 0) e["parmVal"] = p.value.number; break;
      case kParmString: e["parmType"] = "xqzelaTypeString"; if (p.value.text && p.value.text[0]) e["parmVal"] = p.value.text; break;
      // Written even when false, unlike the numeric kinds, which leave out a zero.
      case kParmBoolean: e["parmType"] = "xqzelaTypeBoolean"; e["parmVal"] = p.value.boolean != 0; break;
      case kParmList:
        e["parmType"] = "xqzelaTypeList";
        // The count test also keeps list[0] from being read when the list is empty.
        if (p.count > 0) e["parmVal"] = parametersJson(p.value.list[0], p.count);
        putInt(e, "listCount", p.count);
        break;
      // A parameter of another kind still becomes an element, with at most its name, so the
      // elements after it keep their positions.
      default: break;
    }
    a.push_back(std::move(e));
  }
  return a;
}

json documentJson(const MetadataObject& o) {
  json j = json::object();
  // The jobs here leave zarn null, so their documents carry 4.0.
  j["zarn"] = o.zarn ? o.zarn : "4.0";
  putText(j, "comment", o.comment);
  putInt(j, "checksum", o.checksum);
  putInt(j, "version", o.version);
  // These three bypass putInt() and appear even when zero, as serviceExecMode does for all three
  // jobs.
  j["serviceImplementation"] = o.serviceImplementation;
  j["serviceType"] = o.serviceType;
  j["serviceExecMode"] = o.serviceExecMode;
  putText(j, "functionName", o.functionName);
  putText(j, "hashCode", o.hashCode);
  putText(j, "metaTableName", o.metaTableName);
  putText(j, "metaFileName", o.metaFileName);
  putText(j, "databaseName", o.databaseName);
  putText(j, "localeName", o.localeName);
  // Only a null pointer becomes anonymous. A user name that is present but has length 0 falls to
  // putText(), which writes no key at all.
  if (!o.userName.text) j["userName"] = "anonymous";
  else putText(j, "userName", o.userName);
  putText(j, "program", o.program);
  if (o.jzProperties) {
    json props = json::array();
    for (int64_t i = 0; i < o.jzPropertyCount; ++i) {
      json p = json::object();
      // Looks at the first character without a null test, so each property needs a non-null name
      // and value. Empty ones are left out, but their object is still added to the array.
      if (o.jzProperties[i].name[0]) p["name"] = o.jzProperties[i].name;
      if (o.jzProperties[i].value[0]) p["value"] = o.jzProperties[i].value;
      props.push_back(std::move(p));
    }
    j["jzProperties"] = std::move(props);
  }
  if (o.formatLibraryCount > 0) {
    json libs = json::array();
    for (int64_t i = 0; i < o.formatLibraryCount; ++i) libs.push_back(libraryJson(o.formatLibrary[i]));
    j["formatLibrary"] = std::move(libs);
  }
  if (o.inputVariableCount > 0) {
    json vars = json::array();
    for (int32_t i = 0; i < o.inputVariableCount; ++i) {
      const MetadataVariable& v = o.inputVariables[i];
      json e = json::object();
      putText(e, "name", v.name);
      putText(e, "label", v.label);
      putText(e, "formatName", v.formatName);
      putText(e, "inFormatName", v.inFormatName);
      // A one-character string holding the type code, such as N or C. It is written for every
      // variable, and Fresh::read() takes the first character back.
      e["cmpType"] = std::string(1, char(v.cmpType));
      putInt(e, "cmpSubType", v.cmpSubType);
      putInt(e, "sqlType", v.sqlType);
      putInt(e, "sqlClientAPIType", v.sqlClientAPIType);
      putInt(e, "xqtsType", v.xqtsType);
      putInt(e, "xqtsCType", v.xqtsCType);
      putInt(e, "xqCtbType", v.xqCtbType);
      putInt(e, "hdmdType", v.hdmdType);
      putInt(e, "length", v.length);
      putInt(e, "charLength", v.charLength);
      putInt(e, "flags", v.flags);
      putInt(e, "precision", v.precision);
      putInt(e, "scale", v.scale);
      putInt(e, "cei", v.cei);
      putInt(e, "ordinal", v.ordinal);
      vars.push_back(std::move(e));
    }
    j["inputVariables"] = std::move(vars);
  }
  const ActionInfo& a = o.actionInfo;
  // The model run and the data step set neither parameters nor a model name, so only the action
  // document gets this object.
  if (a.parameters || isSet(a.modelName)) {
    json ai = json::object();
    putText(ai, "actionName", a.actionName);
    putText(ai, "actionSetName", a.actionSetName);
    putText(ai, "actionReflectName", a.actionReflectName);
    putInt(ai, "parameterCount", a.parameterCount);
    if (a.parameters && a.parameterCount > 0)
      ai["actionParameters"] = parametersJson(a.parameters->value.list[0], a.parameters->count);
    ai["modelLibrary"] = libraryJson(a.modelLibrary);
    putText(ai, "modelName", a.modelName);
    putText(ai, "inputTableName", a.inputTableName);
    putText(ai, "outputTableName", a.outputTableName);
    putInt(ai, "sessionCEI", a.sessionCEI);
    j["actionInfo"] = std::move(ai);
  }
  return j;
}

// Reading back into a fresh record whose texts are copies of their own.
struct Fresh {
  // Owns every allocation made while reading, the record itself included, so whatever read()
  // returns is valid only as long as this Fresh.
  std::vector<void*> blocks;
  ~Fresh() {
    for (void* b : blocks) std::free(b);
  }
  // Zero-filled memory is what lets the readers skip absent keys: an untouched field is already
  // null or 0. A request for 0 bytes, as for an empty array, is raised to 1.
  void* take(size_t n) { return blocks.emplace_back(std::calloc(1, n ? n : 1)); }
  // Allocates one byte more than it copies, and the zero fill supplies the terminator: a
  // three-letter text takes 4 bytes.
  char* copy(const std::string& s) {
    auto* c = static_cast<char*>(take(s.size() + 1));
    std::memcpy(c, s.data(), s.size());
    return c;
  }
  void text(const json& j, const char* key, OQAText* out) {
    auto it = j.find(key);
    if (it != j.end() && it->is_string()) {
      const auto& s = it->get_ref<const std::string&>();
      *out = {copy(s), int64_t(s.size())};
    }
  }
  void plain(const json& j, const char* key, char** out) {
    auto it = j.find(key);
    if (it != j.end() && it->is_string()) *out = copy(it->get_ref<const std::string&>());
  }
  // T follows from the field, so one reader serves every integer width, narrowing from int64. A
  // missing key or a value that is not an integer stores 0 instead of leaving the field alone.
  template <class T>
  void integer(const json& j, const char* key, T* out) {
    auto it = j.find(key);
    *out = it != j.end() && it->is_number_integer() ? T(it->get<int64_t>()) : T(0);
  }
  void library(const json& j, MetadataLibrary* l) {
    text(j, "zelLibName", &l->zelLibName);
    text(j, "zelTableName", &l->zelTableName);
    text(j, "databaseName", &l->databaseName);
    text(j, "tableName", &l->tableName);
    text(j, "fileName", &l->fileName);
    integer(j, "skipPrefixLen", &l->skipPrefixLen);
    integer(j, "content", &l->content);
    integer(j, "contentLen", &l->contentLen);
    integer(j, "type", &l->type);
  }
  // Rebuilds the layout of Job::list() in three allocations: a list head, the pointer array and
  // the contiguous elements the pointers refer to. The argument must be a JSON array; its size
  // becomes the head's count, so listCount is not consulted.
  ActionParameter* parameters(const json& a) {
    const size_t n = a.size();
    auto* head = static_cast<ActionParameter*>(take(sizeof(ActionParameter)));
    auto* array = static_cast<ActionParameter**>(take(n * sizeof(ActionParameter*)));
    auto* block = static_cast<ActionParameter*>(take(n * sizeof(ActionParameter)));
    head->type = kParmList;
    head->value.list = array;
    head->count = int64_t(n);
    for (size_t i = 0; i < n; ++i) {
      array[i] = &block[i];
      const json& e = a[i];
      ActionParameter& p = block[i];
      plain(e, "parmName", &p.name);
      const std::string type = e.value("parmType", "");
      auto v = e.find("parmVal");
      if (type == "xqzelaTypeInt32" || type == "xqzelaTypeInt64") {
        if (v != e.end()) p.value.int64 = v->get<int64_t>();
        p.type = type == "xqzelaTypeInt32" ? kParmInt32 : kParmInt64;
      } else if (type == "xqzelaTypeDouble") {
        p.type = kParmDouble;
        if (v != e.end()) p.value.number = v->get<double>();
      } else if (type == "xqzelaTypeString") {
        p.type = kParmString;
        plain(e, "parmVal", &p.value.text);
      } else if (type == "xqzelaTypeBoolean") {
        p.type = kParmBoolean;
        if (v != e.end()) p.value.boolean = v->get<bool>();
      } else if (type == "xqzelaTypeList") {
        p.type = kParmList;
        if (v != e.end() && v->is_array()) {
          // The recursion returns a head of its own. Only its list and count are carried over into
          // this element, and the head stays in blocks until the Fresh is destroyed.
          ActionParameter* nested = parameters(*v);
          p.value.list = nested->value.list;
          p.count = nested->count;
        }
      }
    }
    return head;
  }
  MetadataObject* read(const json& j) {
    auto* o = static_cast<MetadataObject*>(take(sizeof(MetadataObject)));
    integer(j, "version", &o->version);
    integer(j, "checksum", &o->checksum);
    integer(j, "serviceImplementation", &o->serviceImplementation);
    integer(j, "serviceType", &o->serviceType);
    integer(j, "serviceExecMode", &o->serviceExecMode);
    plain(j, "zarn", &o->zarn);
    // The first pair is spelled out so that the type of the whole list can be deduced from it; the
    // others are converted to it. Every field named here must therefore be an OQAText.
    for (auto [key, field] : {std::pair{"comment", &o->comment}, {"functionName", &o->functionName},
                              {"hashCode", &o->hashCode}, {"userName", &o->userName},
                              {"metaTableName", &o->metaTableName}, {"metaFileName", &o->metaFileName},
                              {"databaseName", &o->databaseName}, {"program", &o->program},
                              {"localeName", &o->localeName}})
      text(j, key, field);
    if (auto it = j.find("formatLibrary"); it != j.end() && it->is_array()) {
      o->formatLibraryCount = int64_t(it->size());
      o->formatLibrary = static_cast<MetadataLibrary*>(take(it->size() * sizeof(MetadataLibrary)));
      for (size_t i = 0; i < it->size(); ++i) library((*it)[i], &o->formatLibrary[i]);
    }
    if (auto it = j.find("inputVariables"); it != j.end() && it->is_array()) {
      o->inputVariableCount = int32_t(it->size());
      o->inputVariables = static_cast<MetadataVariable*>(take(it->size() * sizeof(MetadataVariable)));
      for (size_t i = 0; i < it->size(); ++i) {
        const json& e = (*it)[i];
        MetadataVariable& v = o->inputVariables[i];
        // For an empty string, [0] yields the null character, so the type becomes 0.
        if (auto c = e.find("cmpType"); c != e.end() && c->is_string()) v.cmpType = uint8_t(c->get_ref<const std::string&>()[0]);
        text(e, "name", &v.name);
        text(e, "formatName", &v.formatName);
        text(e, "inFormatName", &v.inFormatName);
        text(e, "label", &v.label);
        integer(e, "cmpSubType", &v.cmpSubType);
        integer(e, "xqtsType", &v.xqtsType);
        integer(e, "xqtsCType", &v.xqtsCType);
        integer(e, "xqCtbType", &v.xqCtbType);
        integer(e, "sqlType", &v.sqlType);
        integer(e, "sqlClientAPIType", &v.sqlClientAPIType);
        integer(e, "hdmdType", &v.hdmdType);
        integer(e, "length", &v.length);
        integer(e, "charLength", &v.charLength);
        integer(e, "flags", &v.flags);
        integer(e, "precision", &v.precision);
        integer(e, "scale", &v.scale);
        integer(e, "cei", &v.cei);
        integer(e, "ordinal", &v.ordinal);
      }
    }
    if (auto it = j.find("jzProperties"); it != j.end() && it->is_array()) {
      o->jzPropertyCount = int64_t(it->size());
      o->jzProperties = static_cast<MetadataProperty*>(take(it->size() * sizeof(MetadataProperty)));
      for (size_t i = 0; i < it->size(); ++i) {
        plain((*it)[i], "name", &o->jzProperties[i].name);
        plain((*it)[i], "value", &o->jzProperties[i].value);
      }
    }
    if (auto it = j.find("actionInfo"); it != j.end() && it->is_object()) {
      const json& a = *it;
      ActionInfo& ai = o->actionInfo;
      integer(a, "parameterCount", &ai.parameterCount);
      text(a, "actionName", &ai.actionName);
      text(a, "actionSetName", &ai.actionSetName);
      // Stores the head that parameters() returns, giving the same shape as the source record,
      // where parameters points at a list and not at the first element.
      if (auto p = a.find("actionParameters"); p != a.end() && p->is_array()) ai.parameters = parameters(*p);
      text(a, "modelName", &ai.modelName);
      text(a, "inputTableName", &ai.inputTableName);
      text(a, "outputTableName", &ai.outputTableName);
      integer(a, "sessionCEI", &ai.sessionCEI);
      if (auto l = a.find("modelLibrary"); l != a.end()) library(*l, &ai.modelLibrary);
    }
    return o;
  }
};

// ----------------------------------------------------------------- benchmarks

// Records point into their jobs, which therefore never move.
std::deque<Job> gJobs;

void Module(benchmark::State& state) {
  const MetadataObject& o = gJobs[size_t(state.range(0))].o;
  for (auto _ : state) {
    // Creating and destroying the pool falls inside the timed loop, just as Nlohmann pays for
    // allocating and freeing its Fresh in each iteration.
    XQPool* pool = xq::service<xq::PoolCreateFn>(gKernel, xq::K_POOL_CREATE)(gKernel, &poolParms, nullptr, "round trip");
    char* text = nullptr;
    int64_t length = 0;
    MetadataObject* back = nullptr;
    if (gExt->getJSONFromMetadataObject(gExt, pool, &o, &text, &length) != 0 ||
        gExt->createMetadataObjectFromJSON(gExt, pool, text, length, &back) != 0) {
      state.SkipWithError("the round trip failed");
      break;
    }
    benchmark::DoNotOptimize(back);
    // The locale is an object with its own release. It is reached through back, which was built
    // with this pool, so it goes before the pool does.
    if (back->locale) xq::destroyObject(back->locale);
    xq::destroyObject(pool);
  }
}

void Nlohmann(benchmark::State& state) {
  const MetadataObject& o = gJobs[size_t(state.range(0))].o;
  for (auto _ : state) {
    const std::string text = documentJson(o).dump();
    const json parsed = json::parse(text);
    // Declared inside the loop so that its destructor frees all blocks before the next iteration,
    // within the measured time.
    Fresh fresh;
    benchmark::DoNotOptimize(fresh.read(parsed));
  }
}

// Indexed like gJobs and the benchmark argument, so the order must match the order in which main()
// adds the jobs.
const char* const kNames[] = {"model run", "data step", "action"};

}  // namespace

int main(int argc, char** argv) {
  // Holds the pointer array that Initialize() works on; the library removes the flags it
  // recognises and lowers count to match.
  std::vector<char*> args = withInterleaving(argc, argv);
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  gKernel = xqk::boot();
  xqextent(gKernel);
  xqk::keepLogEvents(false);
  const std::u32string name = U"zovjzmetaobject";
  // The length passed is in characters, not bytes: 15 for this name.
  gExt = reinterpret_cast<ZovJzMetaObjectExt*>(xq::service<xq::ExtensionLoadFn>(gKernel, xq::K_EXTENSION_LOAD)(
      gKernel, reinterpret_cast<const XQChar*>(name.data()), int64_t(name.size()), nullptr));
  if (!gExt) {
    std::fprintf(stderr, "zovjzmetaobject did not load\n");
    return 1;
  }
  // Each job is created in the deque first and filled there. Filling it elsewhere and moving it in
  // would leave pointers to the old head.
  modelRun(gJobs.emplace_back());
  dataStep(gJobs.emplace_back());
  action(gJobs.emplace_back());
  for (int i = 0; i < 3; ++i) {
    // Builds the document once outside the timed loops, to show how large each case is.
    std::printf("%s: %zu bytes of JSON\n", kNames[i], documentJson(gJobs[size_t(i)].o).dump().size());
    fastestOf(benchmark::RegisterBenchmark("Module", Module)->Arg(i)->Repetitions(9));
    fastestOf(benchmark::RegisterBenchmark("Nlohmann", Nlohmann)->Arg(i)->Repetitions(9));
  }
  FastestRepetitionReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nSpeed relative to nlohmann-json (its time / ours), fastest repetitions, at least 1.0:\n");
  for (int i = 0; i < 3; ++i) {
    std::printf("  %-10s", kNames[i]);
    // The library appends the argument to the registered name, so index 1 compares Nlohmann/1 with
    // Module/1. If nlohmann-json took 2 ms and the module 1 ms, the ratio would be 2.0.
    reporter.printRatio("Nlohmann/" + std::to_string(i), "Module/" + std::to_string(i), 10);
  }
  return 0;
}
