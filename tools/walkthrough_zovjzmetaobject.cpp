// Walkthrough of the metadata-object module: a job with variables, a format
// library, properties and an analytics action (typed parameters, a nested
// list, a "zellib" parameter) written as JSON and read back, and a variable
// comment written and read.
#include <cstdio>
#include <cstring>
#include <string>

#include "metadata_records.h"
#include "walkthrough.h"
#include "xq/kernel.h"
#include "zovjzmetaobject.h"

namespace {

// Builds a job record on the stack, has the extension turn it into JSON and back into a new
// record, then does the same with a variable comment, comparing chosen fields with fixed texts.
// Each check goes through the show lambda, whose failure count becomes the return value. The input
// records point at literals and at one another, so they must stay in scope across the calls. The
// pool handed to those calls is destroyed after the last comparison, and the extension after the
// pool.
OQAText text(const char* s) { return {const_cast<char*>(s), int64_t(std::strlen(s))}; }
std::string shown(const OQAText& t) { return t.text ? std::string(t.text, size_t(t.length)) : "(none)"; }

int runMetadataObject(XQHndlp h) {
  int failures = 0;
  auto show = [&](const char* step, const std::string& got, const std::string& expected) {
    if (!showStep(step, got, expected)) ++failures;
  };
  auto* ext = loadExtension<ZovJzMetaObjectExt>(h, U"zovjzmetaobject");
  show("load zovjzmetaobject", ext ? "loaded" : "(null)", "loaded");
  if (!ext) return failures;
  XQPool* pool = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE)(h, &poolParms, nullptr, "walkthrough job");

  MetadataVariable vars[2] = {};
  vars[0].name = text("id");
  vars[0].cmpType = 'N';
  vars[0].length = 8;
  vars[1].name = text("city");
  vars[1].cmpType = 'C';
  vars[1].length = 32;
  // The accented letter takes two UTF-8 bytes and the quotes need escaping in JSON, so this label
  // tests both: 11 characters, but a length of 12, as lengths count bytes.
  vars[1].label = text("Caf\xc3\xa9 \"city\"");
  MetadataLibrary formats[1] = {};
  formats[0].zelLibName = text("FMTLIB");
  formats[0].tableName = text("formats_t1");
  MetadataProperty props[1] = {{const_cast<char*>("threads"), const_cast<char*>("4")}};

  ActionParameter nested[2] = {};
  nested[0].type = kParmInt64;
  nested[0].name = const_cast<char*>("seed");
  nested[0].value.int64 = 12345;
  nested[1].type = kParmDouble;
  nested[1].name = const_cast<char*>("rate");
  nested[1].value.number = 0.25;
  // A list value is an array of pointers to parameters with its length kept apart in count, so the
  // two must be changed together.
  ActionParameter* nestedList[2] = {&nested[0], &nested[1]};
  ActionParameter parms[4] = {};
  parms[0].type = kParmString;
  parms[0].name = const_cast<char*>("table");
  parms[0].value.text = const_cast<char*>("sales");
  parms[1].type = kParmList;
  parms[1].name = const_cast<char*>("options");
  parms[1].value.list = nestedList;
  parms[1].count = 2;
  parms[2].type = kParmString;
  parms[2].name = const_cast<char*>("ZELLIB");
  parms[2].value.text = const_cast<char*>("mylib");
  parms[3].type = kParmBoolean;
  parms[3].name = const_cast<char*>("replace");
  parms[3].value.boolean = 1;
  ActionParameter* parmList[4] = {&parms[0], &parms[1], &parms[2], &parms[3]};
  // The action points at a single parameter record, so the four are wrapped in a list without a
  // name; parameterCount below repeats that list's count of 4.
  ActionParameter actionList{};
  actionList.type = kParmList;
  actionList.value.list = parmList;
  actionList.count = 4;

  MetadataObject job{};
  job.functionName = text("zovjzFunction");
  job.databaseName = text("analytics");
  job.hashCode = text("job-7");
  job.serviceImplementation = 3;
  job.localeName = text("en_US");
  job.inputVariables = vars;
  job.inputVariableCount = 2;
  job.formatLibrary = formats;
  job.formatLibraryCount = 1;
  job.jzProperties = props;
  job.jzPropertyCount = 1;
  job.actionInfo.actionSetName = text("simple");
  job.actionInfo.actionName = text("summary");
  job.actionInfo.parameters = &actionList;
  job.actionInfo.parameterCount = 4;
  job.actionInfo.outputTableName = text("summary_out");

  char* doc = nullptr;
  int64_t length = 0;
  show("write the job", statusHex(ext->getJSONFromMetadataObject(ext, pool, &job, &doc, &length)), statusHex(0));
  if (doc) std::printf("  %s\n", doc);
  MetadataObject* back = nullptr;
  show("read it back", statusHex(ext->createMetadataObjectFromJSON(ext, pool, doc, length, &back)), statusHex(0));
  if (back) {
    // The job above sets no user name, so this expects one filled in on the way.
    show("  user", shown(back->userName), "anonymous");
    show("  locale", back->locale ? "found" : "(none)", "found");
    show("  variables", std::to_string(back->inputVariableCount), "2");
    show("  second label", shown(back->inputVariables[1].label), "Caf\xc3\xa9 \"city\"");
    const ActionParameter* const* e = back->actionInfo.parameters->value.list;
    show("  action", shown(back->actionInfo.actionSetName) + "." + shown(back->actionInfo.actionName),
         "simple.summary");
    // The order of entries is kept: entry 1 is options, and its own entry 1 is rate.
    // std::to_string prints 0.25 with six decimals.
    show("  nested rate", std::to_string(e[1]->value.list[1]->value.number), "0.250000");
    // The value set above was mylib, under the name in capitals; a different value is expected
    // back, so this parameter is not meant to survive the round trip unchanged.
    show("  zellib parameter", e[2]->value.text, "zeluser");
    // The locale is an object of its own and is released here, while the pool still exists.
    if (back->locale) xq::destroyObject(back->locale);
  }

  VariableComment comment{};
  comment.label = text("Order total");
  comment.format = text("DOLLAR12.2");
  comment.bytes = 8;
  char* commentDoc = nullptr;
  int64_t commentLength = 0;
  show("write a variable comment",
       statusHex(ext->getJSONFromVariableComment(ext, pool, &comment, &commentDoc, &commentLength)), statusHex(0));
  const std::string commentText = commentDoc ? std::string(commentDoc, size_t(commentLength)) : "";
  // The whole text is compared, so member order and the absence of blanks matter; zarn is expected
  // although nothing above sets it.
  show("  comment", commentText, R"({"zarn":"4.0","bytes":8,"format":"DOLLAR12.2","label":"Order total"})");
  VariableComment read{};
  show("read the comment",
       statusHex(ext->populateVariableCommentFromJSON(ext, pool, commentDoc, commentLength, &read)), statusHex(0));
  show("  its label", shown(read.label), "Order total");

  xq::destroyObject(pool);
  xq::destroyObject(ext);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Engine metadata objects as JSON", runMetadataObject, 75);
