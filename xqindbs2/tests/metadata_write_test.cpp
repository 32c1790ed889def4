// The documents the module writes, as golden texts: a metadata object under
// each condition of its keys, the action part with its typed parameters,
// the variable comment, and the texts' terminators and failures.
#include <functional>
#include <string>
#include <vector>

#include "metaobject_fixture.h"
#include "xq/status.h"

namespace metatest {
namespace {

// Checks the JSON writers by filling plain records in memory, having the extension write them and
// comparing the results with literal texts, so a moved, missing or extra key shows as clearly as a
// wrong value. Most of the cases sit in tables whose loops run the same call on a fresh or
// prepared record. Records hold raw pointers into arrays that the tests own, so those arrays must
// outlive the write. kBase is the text of a metadata object of zeros and the starting point for
// most metadata cases.
const std::string kBase = R"({"zarn":"4.0","serviceImplementation":0,"serviceType":0,"serviceExecMode":0,"userName":"anonymous"})";

// kBase with more members before its closing brace.
std::string base(const std::string& more) { return kBase.substr(0, kBase.size() - 1) + "," + more + "}"; }

class MetadataWrite : public MetaObjectTest {};

// The lambdas capture these three vectors by reference and store their addresses in the record.
// They are declared ahead of the table because the write happens after the lambda has returned.
// Elements keep what an earlier case put in them, so a case that reads an element resets it first.
TEST_F(MetadataWrite, KeysUnderTheirConditions) {
  std::vector<MetadataProperty> props;
  std::vector<MetadataVariable> vars(3);
  std::vector<MetadataLibrary> libs(2);
  struct Case {
    const char* name;
    std::function<void(MetadataObject&)> fill;
    std::string expected;
  };
  // A null zarn gives "4.0" and an empty one drops the key, while an unset userName gives
  // "anonymous" and one with a pointer but no length drops it. Null and empty are therefore
  // different inputs for these two keys.
  const std::vector<Case> cases = {
      {"all zero", [](MetadataObject&) {}, kBase},
      {"zarn empty", [&](MetadataObject& o) { o.zarn = p(""); },
       R"({"serviceImplementation":0,"serviceType":0,"serviceExecMode":0,"userName":"anonymous"})"},
      {"zarn set", [&](MetadataObject& o) { o.zarn = p("5.2"); },
       R"({"zarn":"5.2","serviceImplementation":0,"serviceType":0,"serviceExecMode":0,"userName":"anonymous"})"},
      {"userName empty", [&](MetadataObject& o) { o.userName = {p("x"), 0}; },
       R"({"zarn":"4.0","serviceImplementation":0,"serviceType":0,"serviceExecMode":0})"},
      {"userName set", [&](MetadataObject& o) { o.userName = t("alice"); },
       R"({"zarn":"4.0","serviceImplementation":0,"serviceType":0,"serviceExecMode":0,"userName":"alice"})"},
      {"codes, checksum and version, 32-bit fields sign-extended",
       [&](MetadataObject& o) {
         // 2 to the power of 40, whose low 32 bits are zero, so a checksum cut to 32 bits could
         // not pass.
         o.checksum = 1099511627776;
         o.version = -7;
         o.serviceImplementation = 3;
         // Has to come out as -1; widening the field without its sign would print 4294967295.
         o.serviceType = -1;
         o.serviceExecMode = 2;
       },
       R"({"zarn":"4.0","checksum":1099511627776,"version":-7,"serviceImplementation":3,"serviceType":-1,)"
       R"("serviceExecMode":2,"userName":"anonymous"})"},
      {"texts in order, escaped as JSON requires, each by its length",
       [&](MetadataObject& o) {
         // The quote and the newline need escapes. The key also lands between zarn and
         // serviceImplementation, ahead of the codes, although the other texts follow them.
         o.comment = t("say \"hi\"\n");
         o.functionName = t("f/1");
         o.hashCode = t("h");
         o.metaTableName = t("mt");
         o.metaFileName = t("mf");
         o.databaseName = t("db");
         o.localeName = t("de_DE");
         o.program = t("data x; \\ \x01\t\x1f\x7f \xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e");
         o.whereClauseBefore = p("a < 1 and more");
         // Five of the fourteen bytes count, so "a < 1" is written and the rest is ignored. The
         // length ends the text, not the terminator.
         o.whereClauseBeforeLength = 5;
         o.whereClauseAfter = p("b");
         o.whereClauseAfterLength = 1;
       },
       R"({"zarn":"4.0","comment":"say \"hi\"\n","serviceImplementation":0,"serviceType":0,"serviceExecMode":0,)"
       R"("functionName":"f/1","hashCode":"h","metaTableName":"mt","metaFileName":"mf","databaseName":"db",)"
       R"("localeName":"de_DE","userName":"anonymous","program":"data x; \\ \u0001\t\u001f)"
       "\x7f \xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e"
       R"(","whereClauseBefore":"a < 1","whereClauseAfter":"b"})"},
      {"a text whose pointer is set and length zero is unset",
       [&](MetadataObject& o) {
         o.comment = {p("c"), 0};
         // The opposite half of the rule: a length of 4 with a null pointer is unset too, so the
         // writer must test both before it reads.
         o.program = {nullptr, 4};
       },
       kBase},
      {"ill-formed UTF-8 becomes U+FFFD", [&](MetadataObject& o) { o.comment = t("a\xff\xc3(b\xe2\x82"); },
       R"({"zarn":"4.0","comment":")" "a\xef\xbf\xbd\xef\xbf\xbd(b\xef\xbf\xbd"
       R"(","serviceImplementation":0,"serviceType":0,"serviceExecMode":0,"userName":"anonymous"})"},
      {"locale beats localeName",
       [&](MetadataObject& o) {
         // Both sources are filled with different names, so the single localeName key in the
         // result shows which one was used.
         o.locale = xqk::locale("fr_FR");
         o.localeName = t("de_DE");
       },
       R"({"zarn":"4.0","serviceImplementation":0,"serviceType":0,"serviceExecMode":0,"localeName":"fr_FR",)"
       R"("userName":"anonymous"})"},
      {"a locale name of 60 bytes", [&](MetadataObject& o) { o.locale = xqk::locale(std::string(60, 'x')); },
       R"({"zarn":"4.0","serviceImplementation":0,"serviceType":0,"serviceExecMode":0,"localeName":")" +
           std::string(60, 'x') + R"(","userName":"anonymous"})"},
      {"properties: a pointer with count 0",
       [&](MetadataObject& o) {
         // Static because the record keeps its address after the lambda returns. Unlike the other
         // arrays, properties with a pointer and a count of 0 still write their key, with an empty
         // array.
         static MetadataProperty unread{};
         o.jzProperties = &unread;
         o.jzPropertyCount = 0;
       },
       base(R"("jzProperties":[])")},
      {"properties: an empty value, a null name",
       [&](MetadataObject& o) {
         // Each property drops the half it lacks: an empty value leaves {"name":"a"} and a null
         // name leaves {"value":"v"}. The element itself stays in the array.
         props = {{p("a"), p("")}, {nullptr, p("v")}, {p("k"), p("w")}};
         o.jzProperties = props.data();
         o.jzPropertyCount = 3;
       },
       base(R"("jzProperties":[{"name":"a"},{"value":"v"},{"name":"k","value":"w"}])")},
      {"a variable with only a name and a type",
       [&](MetadataObject& o) {
         // Clears what an earlier case may have left. The numeric fields stay zero, and the
         // expected text shows that zeros write no key.
         vars[0] = {};
         vars[0].name = t("v");
         vars[0].cmpType = 'N';
         o.inputVariables = vars.data();
         o.inputVariableCount = 1;
       },
       base(R"("inputVariables":[{"name":"v","cmpType":"N"}])")},
      {"every key of a variable in order",
       [&](MetadataObject& o) {
         // The numbers differ from field to field, so two swapped fields would change the text.
         MetadataVariable& v = vars[0];
         v = {};
         v.name = t("n");
         v.label = t("l");
         v.formatName = t("f");
         v.inFormatName = t("i");
         v.cmpType = 'C';
         v.cmpSubType = 1;
         v.sqlType = 2;
         v.sqlClientAPIType = 3;
         v.xqtsType = 4;
         v.xqtsCType = 5;
         v.xqCtbType = 6;
         v.hdmdType = 7;
         // 2 to the power of 33, which would become 0 if the length went through 32 bits.
         v.length = 8589934592;
         v.charLength = 9;
         v.flags = 10;
         v.precision = 11;
         v.scale = 12;
         v.cei = 13;
         // Negative, to show that the ordinal is written with its sign.
         v.ordinal = -14;
         o.outputVariables = vars.data();
         o.outputVariableCount = 1;
       },
       base(R"("outputVariables":[{"name":"n","label":"l","formatName":"f","inFormatName":"i","cmpType":"C",)"
            R"("cmpSubType":1,"sqlType":2,"sqlClientAPIType":3,"xqtsType":4,"xqtsCType":5,"xqCtbType":6,)"
            R"("hdmdType":7,"length":8589934592,"charLength":9,"flags":10,"precision":11,"scale":12,"cei":13,)"
            R"("ordinal":-14}])")},
      {"type bytes 0 and 0xE9 as one character each",
       [&](MetadataObject& o) {
         vars[0] = {};
         vars[1] = {};
         vars[1].cmpType = 0xE9;
         o.byVariables = vars.data();
         o.byVariableCount = 2;
       },
       base(R"("byVariables":[{"cmpType":"\u0000"},{"cmpType":")" "\xc3\xa9" R"("}])")},
      {"arrays without elements are left out",
       [&](MetadataObject& o) {
         // Three ways to have no elements: a pointer with count 0, a null pointer with count 2,
         // and a negative count. Here the key disappears altogether, where jzProperties would
         // write [] for a pointer with count 0.
         o.formatLibrary = libs.data();
         o.formatLibraryCount = 0;
         o.aStoreLibrary = nullptr;
         o.aStoreLibraryCount = 2;
         o.inputVariables = vars.data();
         o.inputVariableCount = 0;
         o.outputVariables = vars.data();
         o.outputVariableCount = -1;
       },
       kBase},
      {"the arrays in order, the library's keys in order, its type zero-extended",
       [&](MetadataObject& o) {
         // The initializer follows the order of the struct, which is not that of the document: the
         // third number, 3, is skipPrefixLen and is written before content (1) and contentLen (2).
         // The type comes out as 4294967295, not -1.
         libs[0] = {t("zl"), t("zt"), t("d"), t("t"), t("f"), 1, 2, 3, 0xFFFFFFFFu};
         libs[1] = {};
         libs[1].zelLibName = t("s");
         props = {{p("k"), p("v")}};
         vars[0] = {};
         vars[0].name = t("i");
         vars[1] = {};
         vars[1].name = t("b");
         vars[2] = {};
         vars[2].name = t("o");
         // The arrays are attached in the reverse of the order in which their keys are written, so
         // the order of the result can only come from the writer.
         o.outputVariables = &vars[2];
         o.outputVariableCount = 1;
         o.byVariables = &vars[1];
         o.byVariableCount = 1;
         o.inputVariables = &vars[0];
         o.inputVariableCount = 1;
         o.aStoreLibrary = &libs[1];
         o.aStoreLibraryCount = 1;
         o.formatLibrary = &libs[0];
         o.formatLibraryCount = 1;
         o.jzProperties = props.data();
         o.jzPropertyCount = 1;
       },
       base(R"("jzProperties":[{"name":"k","value":"v"}],)"
            R"("formatLibrary":[{"zelLibName":"zl","zelTableName":"zt","databaseName":"d","tableName":"t",)"
            R"("fileName":"f","skipPrefixLen":3,"content":1,"contentLen":2,"type":4294967295}],)"
            R"("aStoreLibrary":[{"zelLibName":"s"}],"inputVariables":[{"name":"i","cmpType":"\u0000"}],)"
            R"("byVariables":[{"name":"b","cmpType":"\u0000"}],"outputVariables":[{"name":"o","cmpType":"\u0000"}])")},
      {"an all-zero action writes no key", [&](MetadataObject& o) { o.actionInfo = {}; }, kBase},
      {"an action writes its key last",
       [&](MetadataObject& o) {
         // The action is set before program, yet its key must follow program in the text.
         o.actionInfo.modelName = t("m");
         o.program = t("p");
       },
       base(R"("program":"p","actionInfo":{"modelName":"m"})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new zeroed record for each case, so fields set by one case cannot reach the next; only the
    // vectors above are shared.
    MetadataObject o{};
    c.fill(o);
    XQStatus status = 0;
    EXPECT_EQ(write(o, &status), c.expected);
    EXPECT_EQ(status, 0u);
  }
}

// The limit counts bytes, not characters: the second name has 30 + 1 + 29 = 60 characters but 61
// bytes, since its middle one takes two, and it fails like the plain name of 61.
TEST_F(MetadataWrite, ALocaleNameBeyondSixtyBytesFailsWithTheTranscodersStatus) {
  for (const std::string& name : {std::string(61, 'x'), std::string(30, 'x') + "\xc3\xa9" + std::string(29, 'x')}) {
    MetadataObject o{};
    o.locale = xqk::locale(name);
    // Starting values that no successful clearing would leave, so the checks below prove that the
    // failing call itself sets the pointer to null and the length to 0.
    char* text = reinterpret_cast<char*>(1);
    int64_t length = 5;
    EXPECT_EQ(ext->getJSONFromMetadataObject(ext, pool, &o, &text, &length), XQS_UTF8_TARGET_SMALL);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 0);
  }
}

// Covers how a parameter's type decides which union member is read, how its value is written and
// when parmVal is left out. A numeric zero, an empty string and an empty list leave it out, but
// false and nil write theirs.
TEST_F(MetadataWrite, ActionPartAndItsParameters) {
  ActionParameter int32Zero = parm(kParmInt32, "i");
  // The name matters here: this Int32 is written with the string type and the value "zeluser", and
  // its 5 appears nowhere in the text.
  ActionParameter zellib = parm(kParmInt32, "ZelLib");
  zellib.value.int32 = 5;
  ActionParameter falseValue = parm(kParmBoolean, "b");
  ActionParameter trueValue = parm(kParmBoolean, "t");
  trueValue.value.boolean = 1;
  ActionParameter nil = parm(kParmNil, "n");
  ActionParameter big = parm(kParmInt64, "x");
  big.value.int64 = 1099511627776;
  ActionParameter half = parm(kParmDouble, "d");
  half.value.number = 2.5;
  ActionParameter items = parm(kParmItems, "it");
  items.value.items = p("abcdef");
  // Items carry their own count, so three of the six characters are written.
  items.count = 3;
  ActionParameter date = parm(kParmDate, "dt");
  // A date uses the low 32 bits, read as signed: 0xFFFFFFFD is -3 and the 7 in the high half
  // vanishes. Printing the full 64 bits would give a large positive number.
  date.value.int64 = (int64_t(7) << 32) | 0xFFFFFFFDu;  // the low half is -3
  ActionParameter time = parm(kParmTime, "tm");
  time.value.int64 = -5;
  ActionParameter text = parm(kParmString, "s");
  text.value.text = p("v\"1");
  ActionParameter emptyText = parm(kParmString, "es");
  emptyText.value.text = p("");
  ActionParameter nameless = parm(kParmDateTime, nullptr);
  nameless.value.int64 = 9;
  // Fifteen elements at the top level, which is the parameterCount expected below; the two inside
  // list "l" are counted by its own listCount. Types 6 and 12 write a name but neither type nor
  // value.
  const std::vector<ActionParameter> elements = {
      zellib, int32Zero, falseValue, trueValue, nil, listParm("e", {}), listParm("l", {big, half}), items,
      parm(6, "six"), parm(12, "twelve"), date, time, text, emptyText, nameless,
  };
  ActionInfo a{};
  a.actionName = t("an");
  a.parameters = list(elements);
  a.parameterCount = int64_t(elements.size());
  EXPECT_EQ(writeAction(a),
            R"({"actionInfo":{"actionName":"an","parameterCount":15,"actionParameters":[)"
            R"({"parmName":"ZelLib","parmType":"xqzelaTypeString","parmVal":"zeluser"},)"
            R"({"parmName":"i","parmType":"xqzelaTypeInt32"},)"
            R"({"parmName":"b","parmType":"xqzelaTypeBoolean","parmVal":false},)"
            R"({"parmName":"t","parmType":"xqzelaTypeBoolean","parmVal":true},)"
            R"({"parmName":"n","parmType":"xqzelaTypeNil","parmVal":null},)"
            R"({"parmName":"e","parmType":"xqzelaTypeList"},)"
            R"({"parmName":"l","parmType":"xqzelaTypeList","parmVal":[)"
            R"({"parmName":"x","parmType":"xqzelaTypeInt64","parmVal":1099511627776},)"
            R"({"parmName":"d","parmType":"xqzelaTypeDouble","parmVal":2.5}],"listCount":2},)"
            R"({"parmName":"it","parmType":"xqzelaTypeItems","parmVal":"abc"},)"
            R"({"parmName":"six"},{"parmName":"twelve"},)"
            R"({"parmName":"dt","parmType":"xqzelaTypeDate","parmVal":-3},)"
            R"({"parmName":"tm","parmType":"xqzelaTypeTime","parmVal":-5},)"
            R"({"parmName":"s","parmType":"xqzelaTypeString","parmVal":"v\"1"},)"
            R"({"parmName":"es","parmType":"xqzelaTypeString"},)"
            R"({"parmType":"xqzelaTypeDateTime","parmVal":9}]}})");
}

// Separates two questions: whether an action counts as empty, and which of its fields have a key.
// The blob and its length have no key, but either one being set is enough to make the action
// non-empty.
TEST_F(MetadataWrite, ActionKeysInOrderAndTheirConditions) {
  ActionInfo full{};
  full.actionName = t("an");
  full.actionSetName = t("as");
  full.actionReflectName = t("ar");
  full.modelLibrary.zelLibName = t("ml");
  full.modelLibrary.type = 2;
  full.modelName = t("mn");
  full.modelDatabase = t("md");
  full.modelTableName = t("mt");
  full.inputDatabaseName = t("idb");
  full.inputTableName = t("it");
  full.inputQuery = t("iq");
  full.outputDatabaseName = t("odb");
  full.outputTableName = t("ot");
  full.outputTableKeys = t("ok");
  full.keepListColumns = t("kc");
  full.forceOverwrite = t("yes");
  full.sessionCEI = 20;
  // Set along with everything else, yet absent from the expected text.
  full.formatLibraryBlob = p("blob");
  full.formatLibraryBlobLength = 4;
  ActionInfo blobOnly{};
  blobOnly.formatLibraryBlob = p("blob");
  ActionInfo blobLengthOnly{};
  blobLengthOnly.formatLibraryBlobLength = 1;
  ActionInfo countOnly{};
  // A count is written as it stands, even if negative and with no parameters behind it. In the
  // full record it is 0 and writes no key.
  countOnly.parameterCount = -2;
  const struct {
    const char* name;
    const ActionInfo* action;
    std::string expected;
  } cases[] = {
      {"all zero", nullptr, "{}"},
      {"only the blob", &blobOnly, R"({"actionInfo":{}})"},
      {"only the blob's length", &blobLengthOnly, R"({"actionInfo":{}})"},
      {"a count without parameters", &countOnly, R"({"actionInfo":{"parameterCount":-2}})"},
      {"every key once, in order", &full,
       R"({"actionInfo":{"actionName":"an","actionSetName":"as","actionReflectName":"ar",)"
       R"("modelLibrary":{"zelLibName":"ml","type":2},"modelName":"mn","modelDatabase":"md","modelTableName":"mt",)"
       R"("inputDatabaseName":"idb","inputTableName":"it","inputQuery":"iq","outputDatabaseName":"odb",)"
       R"("outputTableName":"ot","outputTableKeys":"ok","keepListColumns":"kc","forceOverwrite":"yes",)"
       R"("sessionCEI":20}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stands in for the null pointer in the table's first row, because writeAction takes a record
    // and not a pointer.
    const ActionInfo zero{};
    EXPECT_EQ(writeAction(c.action ? *c.action : zero), c.expected);
  }
  // The same action inside a metadata object.
  MetadataObject o{};
  // The rule holds when nested as well: the blob alone makes the enclosing document write
  // "actionInfo":{}.
  o.actionInfo = blobOnly;
  EXPECT_EQ(write(o), base(R"("actionInfo":{})"));
}

TEST_F(MetadataWrite, ListsNestedDeeperThanTheBoundAreNotWritten) {
  // Each level a list holding the next; the innermost holds an Int32.
  auto nested = [&](int levels) {
    ActionParameter inner = parm(kParmInt32, "leaf");
    inner.value.int32 = 1;
    // Starts at 1 because the leaf is itself a level: levels = 3 wraps it twice, giving two lists
    // and the Int32. With kMaxParameterNesting levels the leaf thus sits exactly on the last level
    // allowed.
    for (int i = 1; i < levels; ++i) inner = listParm("l", {inner});
    return inner;
  };
  for (int levels : {kMaxParameterNesting, kMaxParameterNesting + 1}) {
    SCOPED_TRACE(levels);
    ActionInfo a{};
    a.parameters = list({nested(levels)});
    a.parameterCount = 1;
    XQStatus status = 0;
    const std::string doc = writeAction(a, &status);
    // The two depths sit on either side of the bound, so a check that is off by one in either
    // direction fails one of them.
    EXPECT_EQ(status, levels <= kMaxParameterNesting ? 0u : XQS_INVALID);
    if (!status) {
      // Finding the leaf shows that the deepest level was written and not silently cut off.
      EXPECT_NE(doc.find(R"({"parmName":"leaf","parmType":"xqzelaTypeInt32","parmVal":1})"), std::string::npos);
    }
  }
}

// The comment follows the zarn rule of the metadata object: null gives "4.0", and empty drops the
// key. As it has no other defaults, the record with an empty zarn is written as {}.
TEST_F(MetadataWrite, VariableComments) {
  VariableComment full{};
  full.zarn = p("5");
  full.bytes = 8;
  full.precision = 3;
  full.nVector = 2;
  full.format = t("F");
  full.informat = t("I");
  full.label = t("L");
  full.subtype = t("S");
  full.bType = t("B");
  VariableComment labelOnly{};
  labelOnly.label = t("only a label");
  VariableComment emptyZarn{};
  emptyZarn.zarn = p("");
  const struct {
    const VariableComment* comment;
    std::string expected;
  } cases[] = {
      {&labelOnly, R"({"zarn":"4.0","label":"only a label"})"},
      {&emptyZarn, "{}"},
      {&full, R"({"zarn":"5","bytes":8,"precision":3,"nVector":2,"format":"F","informat":"I","label":"L",)"
              R"("subtype":"S","bType":"B"})"},
  };
  for (const auto& c : cases) {
    char* text = nullptr;
    int64_t length = -1;
    ASSERT_EQ(ext->getJSONFromVariableComment(ext, pool, c.comment, &text, &length), 0u);
    // Built from pointer and length, since this text has no terminator to stop at.
    EXPECT_EQ(std::string(text, size_t(length)), c.expected);
  }
}

// The metadata document carries a terminator after its length; the action's
// and the variable comment's are exactly their length.
TEST_F(MetadataWrite, TerminatorsOfTheThreeTexts) {
  MetadataObject o{};
  VariableComment c{};
  ActionInfo a{};
  a.modelName = t("m");
  const struct {
    const char* name;
    std::function<XQStatus(char**, int64_t*)> write;
    size_t extra;
  } cases[] = {
      {"metadata object", [&](char** x, int64_t* n) { return ext->getJSONFromMetadataObject(ext, pool, &o, x, n); }, 1},
      {"variable comment", [&](char** x, int64_t* n) { return ext->getJSONFromVariableComment(ext, pool, &c, x, n); }, 0},
      {"action", [&](char** x, int64_t* n) { return ext->getJSONFromActionInfo(ext, pool, &a, x, n); }, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Taken just before the write, so the difference is what the call leaves held. It must equal
    // the text and its terminator, if it has one, which also means that no working memory stays
    // behind.
    const size_t held = xqk::heldBytes();
    char* text = nullptr;
    int64_t length = 0;
    ASSERT_EQ(k.write(&text, &length), 0u);
    EXPECT_EQ(xqk::heldBytes() - held, size_t(length) + k.extra);
    // For the other two texts, text[length] would lie past the end of the block, so it is read
    // only where a terminator is promised.
    if (k.extra) {
      EXPECT_EQ(text[length], '\0');
    }
  }
}

// A missing record has its own status, while a missing pool or output pointer gives XQS_INVALID.
// The last two calls pass a valid record so that nothing else can cause their failure.
TEST_F(MetadataWrite, NullRecordsAndArguments) {
  char* text = nullptr;
  int64_t length = 0;
  EXPECT_EQ(ext->getJSONFromMetadataObject(ext, pool, nullptr, &text, &length), ZOVJZMETA_E_NULL_RECORD);
  EXPECT_EQ(ext->getJSONFromVariableComment(ext, pool, nullptr, &text, &length), ZOVJZMETA_E_NULL_RECORD);
  EXPECT_EQ(ext->getJSONFromActionInfo(ext, pool, nullptr, &text, &length), ZOVJZMETA_E_NULL_RECORD);
  MetadataObject o{};
  EXPECT_EQ(ext->getJSONFromMetadataObject(ext, nullptr, &o, &text, &length), XQS_INVALID);
  EXPECT_EQ(ext->getJSONFromMetadataObject(ext, pool, &o, nullptr, &length), XQS_INVALID);
}

}  // namespace
}  // namespace metatest
