// Reading documents back: the edge cases of the metadata and action
// readers, the matching of parameter type names, values of the wrong kind,
// documents that are no object or no JSON, and hostile documents.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "metaobject_fixture.h"
#include "xq/status.h"

namespace metatest {
namespace {

// Feeds hand-written JSON to the readers reached through ext and checks the returned status and
// the fields of the filled structs. The two create() helpers build a new record and readAction()
// fills a struct of the caller's, so tests prefill a struct when they want to see which fields a
// read leaves alone. Many documents put a marker such as a model name or a version behind the odd
// part, and finding it afterwards proves that the read went on. A record that was given a locale
// has to pass through release() at the end of its test.
class MetadataRead : public MetaObjectTest {
 protected:
  // The record created from the document, or null with the status.
  MetadataObject* create(const std::string& doc, XQStatus* status) {
    // The out pointer starts as a non-null dummy, so the check below proves that a failing read
    // stores null itself and does not merely leave the pointer as it was.
    MetadataObject* o = reinterpret_cast<MetadataObject*>(1);
    *status = ext->createMetadataObjectFromJSON(ext, pool, doc.data(), int64_t(doc.size()), &o);
    if (*status) {
      EXPECT_EQ(o, nullptr);
    }
    return o;
  }
  // For documents that must read without error. The expectation does not stop the test, so callers
  // assert the result is not null before they use it. The message shows the first 200 bytes
  // because some documents built below are megabytes long.
  MetadataObject* create(const std::string& doc) {
    XQStatus status = 0;
    MetadataObject* o = create(doc, &status);
    EXPECT_EQ(status, 0u) << doc.substr(0, 200);
    return o;
  }
  // The struct is passed on as it is, without being cleared, so each caller starts from a zeroed
  // one or from values that it expects to survive.
  XQStatus readAction(const std::string& doc, ActionInfo* a) {
    return ext->getActionInfoFromJSON(ext, pool, doc.data(), int64_t(doc.size()), a);
  }
  // A created record's locale goes back to the kernel.
  static void release(MetadataObject* o) {
    // Accepts a null record and a record without a locale, so it can run whatever the document
    // held.
    if (o && o->locale) xq::destroyObject(o->locale);
  }
};

TEST_F(MetadataRead, MetadataEdgeCases) {
  MetadataObject* o = create(
      R"({"version":4294967301,"checksum":-2,"serviceImplementation":3,"serviceType":4,"serviceExecMode":5,)"
      R"("zarn":"4.0","comment":"c","userName":"u","localeName":"fr_FR","whereClauseBefore":"w\u0000x",)"
      R"("inputVariables":[{"name":"a"},{"name":"b"},{"name":"c","cmpType":"N","ordinal":-1,"length":8589934592}],)"
      R"("ignored":{"deep":[1,2,3]}})");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->version, 5) << "the low 32 bits of the version";
  EXPECT_EQ(o->checksum, -2);
  EXPECT_EQ(o->serviceExecMode, 5);
  EXPECT_EQ(str(o->zarn), "4.0");
  EXPECT_EQ(str(o->comment), "c");
  EXPECT_EQ(str(o->userName), "u");
  // The text holds a NUL in its middle, so both sides are built from an explicit length of 3; as
  // plain C strings they would end after "w".
  EXPECT_EQ(std::string(o->whereClauseBefore, size_t(o->whereClauseBeforeLength)), std::string("w\0x", 3));
  // Counted texts also get a terminator behind their last byte, here at index 3, which is not part
  // of the length.
  EXPECT_EQ(o->whereClauseBefore[3], '\0');
  EXPECT_EQ(str(o->localeName), "fr_FR");
  ASSERT_NE(o->locale, nullptr);
  // The document states no count for its variables; the 3 comes from the length of the array.
  ASSERT_EQ(o->inputVariableCount, 3);
  EXPECT_EQ(str(o->inputVariables[1].name), "b");
  EXPECT_EQ(o->inputVariables[2].cmpType, 'N');
  EXPECT_EQ(o->inputVariables[2].ordinal, -1);
  EXPECT_EQ(o->inputVariables[2].length, 8589934592);
  EXPECT_EQ(o->outputVariables, nullptr);
  EXPECT_EQ(o->outputVariableCount, 0);
  EXPECT_EQ(o->jzProperties, nullptr);
  release(o);

  // An empty localeName names no locale: the read fails and no record is made.
  XQStatus status = 0;
  EXPECT_EQ(create(R"({"localeName":""})", &status), nullptr);
  EXPECT_EQ(status, ZOVJZMETA_E_LOCALE);
  EXPECT_EQ(create(R"({"localeName":"xx_YY"})", &status), nullptr);
  EXPECT_EQ(status, ZOVJZMETA_E_LOCALE);
}

TEST_F(MetadataRead, AnEmptyObjectCreatesAZeroRecordAndPopulatesOnlyTheIntegers) {
  MetadataObject* created = create("{}");
  ASSERT_NE(created, nullptr);
  // The comparison runs over the bytes of the whole struct, so a new record has to be zeroed
  // throughout and not only in the members that the other tests look at.
  const MetadataObject zero{};
  EXPECT_EQ(std::memcmp(created, &zero, sizeof zero), 0);

  MetadataVariable var{};
  MetadataObject o{};
  // Every value set here differs from zero or null, which lets the checks tell a field that was
  // reset from one that was left alone. The five integers fall to 0 because their keys are
  // missing; texts, arrays and the action keep what they had.
  o.version = 1;
  o.checksum = 2;
  o.serviceImplementation = 3;
  o.serviceType = 4;
  o.serviceExecMode = 5;
  o.comment = t("kept");
  o.zarn = p("9");
  o.inputVariables = &var;
  o.inputVariableCount = 1;
  o.actionInfo.modelName = t("model");
  o.actionInfo.parameterCount = 7;
  const std::string doc = "{}";
  ASSERT_EQ(ext->populateMetadataObjectFromJSON(ext, pool, doc.data(), int64_t(doc.size()), &o), 0u);
  EXPECT_EQ(o.version, 0);
  EXPECT_EQ(o.checksum, 0);
  EXPECT_EQ(o.serviceImplementation, 0);
  EXPECT_EQ(o.serviceType, 0);
  EXPECT_EQ(o.serviceExecMode, 0);
  EXPECT_EQ(str(o.comment), "kept");
  EXPECT_EQ(str(o.zarn), "9");
  EXPECT_EQ(o.inputVariables, &var);
  EXPECT_EQ(o.inputVariableCount, 1);
  EXPECT_EQ(str(o.actionInfo.modelName), "model");
  EXPECT_EQ(o.actionInfo.parameterCount, 7) << "no actionInfo: the action is not read";
}

TEST_F(MetadataRead, ValuesOfTheWrongKindAndDocumentsThatAreNoObject) {
  // A value of the wrong kind reads as if its key were missing and does not fail the document.
  // Text is not converted to a number, so "7" and "3" give 0. The fraction 1.5 also gives 0,
  // whereas 2.0 is whole and gives 2.
  MetadataObject* o = create(
      R"({"comment":5,"version":"7","checksum":1.5,"zarn":true,"userName":null,"formatLibrary":{"a":1},)"
      R"("inputVariables":[{"name":7,"cmpType":65,"ordinal":"3","length":2.0}],"jzProperties":[[]],)"
      R"("actionInfo":{"parameterCount":"2","modelName":[],"sessionCEI":true}})");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->comment.text, nullptr);
  EXPECT_EQ(o->version, 0);
  EXPECT_EQ(o->checksum, 0);
  EXPECT_EQ(o->zarn, nullptr);
  EXPECT_EQ(o->userName.text, nullptr);
  EXPECT_EQ(o->formatLibraryCount, 0) << "an object is no array";
  ASSERT_EQ(o->inputVariableCount, 1);
  EXPECT_EQ(o->inputVariables[0].name.text, nullptr);
  EXPECT_EQ(o->inputVariables[0].cmpType, 0);
  EXPECT_EQ(o->inputVariables[0].ordinal, 0);
  EXPECT_EQ(o->inputVariables[0].length, 2) << "a whole number written with a fraction";
  // The array's only element is itself an array and not an object, yet it still takes up a place,
  // with its name left null.
  ASSERT_EQ(o->jzPropertyCount, 1);
  EXPECT_EQ(o->jzProperties[0].name, nullptr);
  EXPECT_EQ(o->actionInfo.parameterCount, 0);
  EXPECT_EQ(o->actionInfo.modelName.text, nullptr);
  EXPECT_EQ(o->actionInfo.sessionCEI, 0);

  const MetadataObject zero{};
  // All of these are valid JSON, so the read succeeds, but only a root object is looked into: the
  // version inside the last array is not picked up.
  for (const std::string doc : {"[1,2]", "5", "\"text\"", "null", "[{\"version\":1}]"}) {
    SCOPED_TRACE(doc);
    MetadataObject* r = create(doc);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::memcmp(r, &zero, sizeof zero), 0);
  }
  XQStatus status = 0;
  // In order: no bytes at all, an unclosed object, plain words, a second value after the first, a
  // byte that is not UTF-8, and half of a surrogate pair. The three readers have to report the
  // same status for each. An empty document is a syntax error and not an invalid argument.
  for (const std::string doc : {"", "{", "not json", "{\"a\":1} {}", "{\"a\":\"\xff\"}", "{\"a\":\"\\ud800\"}"}) {
    SCOPED_TRACE(doc);
    EXPECT_EQ(create(doc, &status), nullptr);
    EXPECT_EQ(status, XQEJSON_SYNTAX);
    ActionInfo a{};
    EXPECT_EQ(readAction(doc, &a), XQEJSON_SYNTAX);
    VariableComment c{};
    EXPECT_EQ(ext->populateVariableCommentFromJSON(ext, pool, doc.data(), int64_t(doc.size()), &c), XQEJSON_SYNTAX);
  }
}

TEST_F(MetadataRead, TypeBytesComeBackFromOneCharacter) {
  MetadataObject* o = create(
      R"({"byVariables":[{"cmpType":"\u0000"},{"cmpType":"\u00e9"},{"cmpType":"\u00ff"},{"cmpType":"AB"},)"
      R"({"cmpType":"\u20ac"},{"cmpType":""},{"cmpType":"\u00e9x"}]})");
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->byVariableCount, 7);
  const uint8_t expected[] = {0, 0xE9, 0xFF, 'A', 0xE2, 0, 0xC3};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(o->byVariables[i].cmpType, expected[i]) << i;
}

// "parmType" is compared byte for byte over the length of the text read, in
// the order of the type names; the action's model and table names are read
// whatever the list meets.
TEST_F(MetadataRead, ParameterTypeNames) {
  // A shortened name matches the first type name that begins with it, so "xqzelaTypeD" gives
  // Double although Date begins the same way, and an empty text gives Nil. The comparison takes in
  // the name's terminator: "xqzelaTypeNil" plus one NUL still matches, but a further byte, a
  // trailing space or a different letter case does not.
  const struct {
    std::string parmType;  // the member as written, or empty for none
    uint32_t type;
    // Set where the type name is unknown; type is then not looked at.
    bool listEnds;
  } cases[] = {
      {R"("parmType":"",)", kParmNil, false},
      {"", kParmNil, false},
      {R"("parmType":5,)", kParmNil, false},
      {R"("parmType":"xqzelaTypeInt",)", kParmInt32, false},
      {R"("parmType":"xqzelaTypeL",)", kParmList, false},
      {R"("parmType":"xqzelaTypeParmArray",)", kParmList, false},
      {R"("parmType":"xqzelaTypeAltList",)", kParmList, false},
      {R"("parmType":"xqzelaTypeParmList",)", kParmList, false},
      {R"("parmType":"xqzelaTypeItems",)", kParmList, false},
      {R"("parmType":"xqzelaTypeDate",)", kParmDate, false},
      {R"("parmType":"xqzelaTypeD",)", kParmDouble, false},
      {R"("parmType":"x",)", kParmNil, false},
      {R"("parmType":"xqzelaTypeNil\u0000",)", kParmNil, false},
      {R"("parmType":"xqzelaTypeNil\u0000x",)", 0, true},
      {R"("parmType":"xqzelaTypeint32",)", 0, true},
      {R"("parmType":"xqzelaTypeInt32 ",)", 0, true},
      {R"("parmType":"xqzelaTypeFoo",)", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parmType);
    // The case's member goes into the first of three parameters. The two after it are well formed,
    // so their state shows whether the reader went on past the first.
    const std::string doc = R"({"actionInfo":{"parameterCount":3,"actionName":"an","modelName":"mn",)"
                            R"("inputTableName":"itn","actionParameters":[{"parmName":"first",)" +
                            c.parmType + R"("parmVal":1},{"parmName":"second","parmType":"xqzelaTypeInt32",)"
                                         R"("parmVal":2},{"parmName":"third"}]}})";
    ActionInfo a{};
    ASSERT_EQ(readAction(doc, &a), 0u);
    EXPECT_EQ(str(a.actionName), "an");
    EXPECT_EQ(str(a.modelName), "mn");
    EXPECT_EQ(str(a.inputTableName), "itn");
    ASSERT_NE(a.parameters, nullptr);
    ASSERT_EQ(a.parameters->count, 3);
    ActionParameter** e = a.parameters->value.list;
    if (c.listEnds) {
      // The unknown name in the first element stops the reading of the list but not of the
      // document. The count stays 3 and all three elements exist, still Nil and unnamed, even the
      // second one with its valid type.
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e[i]->type, kParmNil) << i;
        EXPECT_EQ(e[i]->name, nullptr) << i;
      }
      continue;
    }
    EXPECT_EQ(e[0]->type, c.type);
    EXPECT_EQ(str(e[0]->name), "first");
    EXPECT_EQ(str(e[1]->name), "second");
    EXPECT_EQ(e[1]->value.int32, 2);
    EXPECT_EQ(e[2]->type, kParmNil);
  }
}

TEST_F(MetadataRead, ActionEdgeCases) {
  ActionInfo a{};
  // The parameters are checked below by position, so a new one belongs at the end, with
  // "parameterCount" raised to match. In the parameter "l" the "listCount" stands after "parmVal",
  // which shows that the order of the keys does not matter.
  ASSERT_EQ(readAction(
                R"({"actionInfo":{"parameterCount":10,"actionParameters":[)"
                R"({"parmName":"i","parmType":"xqzelaTypeInt32"},)"
                R"({"parmName":"b","parmType":"xqzelaTypeBoolean","parmVal":false},)"
                R"({"parmName":"n","parmType":"xqzelaTypeNil","parmVal":null},)"
                R"({"parmName":"e","parmType":"xqzelaTypeList"},)"
                R"({"parmName":"it","parmType":"xqzelaTypeItems","parmVal":"abc"},)"
                R"({"parmName":"w","parmType":"xqzelaTypeInt32","parmVal":4294967295},)"
                R"({"parmName":"dt","parmType":"xqzelaTypeDate","parmVal":4294967296},)"
                R"({"parmName":"l","parmType":"xqzelaTypeList","parmVal":[{"parmType":"xqzelaTypeDouble","parmVal":1},)"
                R"({"parmType":"xqzelaTypeString","parmVal":"\u00e9\ud834\udd1e"}],"listCount":2},)"
                R"({"parmName":"tb","parmType":"xqzelaTypeBoolean","parmVal":true},)"
                R"({"parmName":"s","parmType":"xqzelaTypeString","parmVal":7}]}})",
                &a),
            0u);
  ASSERT_NE(a.parameters, nullptr);
  ASSERT_EQ(a.parameters->count, 10);
  ActionParameter** e = a.parameters->value.list;
  EXPECT_EQ(e[0]->type, kParmInt32);
  // Looks at all 64 bits of the value, so a missing "parmVal" must leave the upper half zero as
  // well.
  EXPECT_EQ(e[0]->value.int64, 0);
  EXPECT_EQ(e[1]->type, kParmBoolean);
  EXPECT_EQ(e[1]->value.boolean, 0);
  EXPECT_EQ(e[2]->type, kParmNil);
  EXPECT_EQ(e[3]->type, kParmList);
  EXPECT_EQ(e[3]->count, 0);
  EXPECT_EQ(e[3]->value.list, nullptr);
  EXPECT_EQ(e[4]->type, kParmList) << "Items read back as an empty list";
  EXPECT_EQ(e[4]->count, 0);
  EXPECT_EQ(e[5]->value.int64, -1) << "Int32: the low 32 bits, sign-extended";
  EXPECT_EQ(e[6]->type, kParmDate);
  EXPECT_EQ(e[6]->value.int64, 4294967296) << "Date: the whole integer";
  ASSERT_EQ(e[7]->count, 2);
  EXPECT_EQ(e[7]->value.list[0]->value.number, 1.0);
  EXPECT_EQ(str(e[7]->value.list[1]->value.text), "\xc3\xa9\xf0\x9d\x84\x9e");
  EXPECT_EQ(e[8]->value.boolean, 1);
  EXPECT_EQ(e[9]->value.text, nullptr) << "a number where a text belongs";
  // The elements lie one after another in one block.
  for (int i = 1; i < 10; ++i) EXPECT_EQ(e[i], e[0] + i);

  // Without "parameterCount", or with 0, neither the names nor the
  // parameters are read; the model and table names are.
  for (const std::string count : {"", R"("parameterCount":0,)"}) {
    ActionInfo b{};
    // The array does hold an element here, so a null list below comes from the count and not from
    // a lack of data. The library's type is 2^32 + 1, of which the low 32 bits leave 1.
    ASSERT_EQ(readAction(R"({"actionInfo":{)" + count +
                             R"("actionName":"an","actionSetName":"as","actionReflectName":"ar",)"
                             R"("actionParameters":[{"parmName":"x"}],"modelName":"mn","outputTableName":"o",)"
                             R"("modelLibrary":{"zelLibName":"ml","type":4294967297}}})",
                         &b),
              0u);
    EXPECT_EQ(b.actionName.text, nullptr);
    EXPECT_EQ(b.actionSetName.text, nullptr);
    EXPECT_EQ(b.actionReflectName.text, nullptr);
    EXPECT_EQ(b.parameters, nullptr);
    EXPECT_EQ(str(b.modelName), "mn");
    EXPECT_EQ(str(b.outputTableName), "o");
    EXPECT_EQ(str(b.modelLibrary.zelLibName), "ml");
    EXPECT_EQ(b.modelLibrary.type, 1u);
  }
  // A document without "actionInfo" reads nothing and succeeds.
  ActionInfo c{};
  // The document has a "modelName" at its top level, where the action reader must not take it
  // from; the prefilled value would show it if it did.
  c.modelName = t("kept");
  ASSERT_EQ(readAction(R"({"modelName":"x"})", &c), 0u);
  EXPECT_EQ(str(c.modelName), "kept");
}

// The document's counts never size more elements than its arrays hold.
TEST_F(MetadataRead, ElementCountsAreCutToTheArray) {
  const std::string three = R"([{"parmName":"a"},{"parmName":"b"},{"parmName":"c"}])";
  // These are 2^40, 2^61, one more than the array holds, and the largest signed 64-bit number.
  // With 2^61 a size computed for eight-byte pointers would wrap round to 0, so the count has to
  // be cut before anything is sized from it.
  for (const std::string count : {"1099511627776", "2305843009213693952", "4", "9223372036854775807"}) {
    SCOPED_TRACE(count);
    ActionInfo a{};
    ASSERT_EQ(readAction(R"({"actionInfo":{"parameterCount":)" + count + R"(,"actionParameters":)" + three +
                             R"(,"modelName":"m"}})",
                         &a),
              0u);
    ASSERT_NE(a.parameters, nullptr);
    EXPECT_EQ(a.parameters->count, 3);
    // The action's own count is cut along with the list's, so code that loops up to either one
    // stays inside the list.
    EXPECT_EQ(a.parameterCount, 3);
    EXPECT_EQ(str(a.parameters->value.list[2]->name), "c");
    EXPECT_EQ(str(a.modelName), "m");
    // A nested list's count too.
    ActionInfo b{};
    ASSERT_EQ(readAction(R"({"actionInfo":{"parameterCount":1,"actionParameters":[{"parmType":"xqzelaTypeList",)"
                         R"("listCount":)" + count + R"(,"parmVal":)" + three + "}]}}",
                         &b),
              0u);
    ASSERT_NE(b.parameters, nullptr);
    EXPECT_EQ(b.parameters->value.list[0]->count, 3);
  }
  // A consistent document reads as many as it says; a count of fewer reads fewer.
  ActionInfo fewer{};
  ASSERT_EQ(readAction(R"({"actionInfo":{"parameterCount":2,"actionParameters":)" + three + "}}", &fewer), 0u);
  EXPECT_EQ(fewer.parameters->count, 2);
  // A count without an array, or a negative one, gives no list.
  for (const std::string doc : {R"({"actionInfo":{"parameterCount":5,"actionName":"n"}})",
                                R"({"actionInfo":{"parameterCount":-3,"actionParameters":[{}],"actionName":"n"}})"}) {
    // A count of -3 gives no list, but it is not zero, so the action name is still read, unlike
    // with a count of 0.
    ActionInfo d{};
    ASSERT_EQ(readAction(doc, &d), 0u);
    EXPECT_EQ(d.parameters, nullptr);
    EXPECT_EQ(str(d.actionName), "n");
  }
}

// Lists nested far deeper than the bound end where the bound is; the read
// goes on and the stack is never in danger.
TEST_F(MetadataRead, DeeplyNestedListsEndAtTheBound) {
  constexpr int kDepth = 10000;
  std::string doc = R"({"actionInfo":{"parameterCount":1,"actionParameters":)";
  // Each round opens an array and a list parameter whose value is the next round's array. The
  // innermost value is an empty array, and the second loop closes as many levels as were opened.
  for (int i = 0; i < kDepth; ++i) doc += R"([{"parmName":"p","parmType":"xqzelaTypeList","listCount":1,"parmVal":)";
  doc += "[]";
  for (int i = 0; i < kDepth; ++i) doc += "}]";
  doc += R"(,"modelName":"after"},"version":3})";
  MetadataObject* o = create(doc);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->version, 3);
  EXPECT_EQ(str(o->actionInfo.modelName), "after");
  ASSERT_NE(o->actionInfo.parameters, nullptr);
  // Follow the lists down: each level one element, a list, up to the bound;
  // the element that would open a deeper list is Nil without a name.
  const ActionParameter* e = o->actionInfo.parameters->value.list[0];
  // The outermost element is depth 1 and the loop stops on the first one that is not a list of
  // one. With a bound of 4, elements 1 to 3 would be lists and element 4 the Nil, so depth ends
  // equal to the bound.
  int depth = 1;
  while (e->type == kParmList && e->count == 1) {
    e = e->value.list[0];
    ++depth;
  }
  EXPECT_EQ(depth, kMaxParameterNesting);
  EXPECT_EQ(e->type, kParmNil);
  EXPECT_EQ(e->name, nullptr);

  // A value nested 100,000 deep under a key nobody reads.
  std::string deep = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"version":4})";
  // The version stands behind the nested value, so reading 4 shows that the whole of it was passed
  // over.
  MetadataObject* d = create(deep);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->version, 4);
}

TEST_F(MetadataRead, ManyVariables) {
  constexpr int kCount = 100000;
  std::string doc = R"({"inputVariables":[)";
  for (int i = 0; i < kCount; ++i) {
    if (i) doc += ',';
    doc += R"({"name":"v)" + std::to_string(i) + R"(","ordinal":)" + std::to_string(i) + "}";
  }
  doc += "]}";
  MetadataObject* o = create(doc);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->inputVariableCount, kCount);
  // The last element is the one to suffer if the array were cut short or its elements were
  // misplaced, so it stands for the rest.
  EXPECT_EQ(str(o->inputVariables[kCount - 1].name), "v" + std::to_string(kCount - 1));
  EXPECT_EQ(o->inputVariables[kCount - 1].ordinal, kCount - 1);
}

TEST_F(MetadataRead, VariableComments) {
  // The label and the byte count are prefilled and missing from the document, to show that the two
  // kinds of field are treated differently.
  VariableComment c{};
  c.label = t("kept");
  c.bytes = 9;
  const std::string doc = R"({"zarn":"4.0","nVector":4294967296,"precision":3,"format":"F","bType":"B"})";
  ASSERT_EQ(ext->populateVariableCommentFromJSON(ext, pool, doc.data(), int64_t(doc.size()), &c), 0u);
  EXPECT_EQ(str(c.zarn), "4.0");
  // 2^32 would come back as 0 from a 32-bit field, so this checks the full width.
  EXPECT_EQ(c.nVector, 4294967296);
  EXPECT_EQ(c.bytes, 0) << "a missing integer is zero";
  EXPECT_EQ(c.precision, 3);
  EXPECT_EQ(str(c.format), "F");
  EXPECT_EQ(str(c.bType), "B");
  EXPECT_EQ(str(c.label), "kept") << "a missing text is left";
}

TEST_F(MetadataRead, NullArguments) {
  const std::string doc = "{}";
  MetadataObject* o = nullptr;
  // Each call has a single null argument and is otherwise valid, with 2 being the length of "{}",
  // so the status can only come from that argument.
  EXPECT_EQ(ext->createMetadataObjectFromJSON(ext, pool, doc.data(), 2, nullptr), XQS_INVALID);
  EXPECT_EQ(ext->createMetadataObjectFromJSON(ext, nullptr, doc.data(), 2, &o), XQS_INVALID);
  EXPECT_EQ(ext->populateMetadataObjectFromJSON(ext, pool, doc.data(), 2, nullptr), XQS_INVALID);
  EXPECT_EQ(ext->getActionInfoFromJSON(ext, pool, doc.data(), 2, nullptr), XQS_INVALID);
  EXPECT_EQ(ext->populateVariableCommentFromJSON(ext, pool, doc.data(), 2, nullptr), XQS_INVALID);
  MetadataObject r{};
  EXPECT_EQ(ext->populateMetadataObjectFromJSON(ext, pool, nullptr, 2, &r), XQS_INVALID);
}

}  // namespace
}  // namespace metatest
