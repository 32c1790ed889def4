// The job descriptions that the in-database clients hand to the engine:
// metadata objects with their variables, libraries and properties, the
// analytics action with its typed parameters, and the comment of one
// variable. The SingleStore engine client, the adapter's back ends and the
// metadata-object module read and write them by these layouts, so fields
// keep their order, widths and offsets.
//
// Texts: a counted text (OQAText) is "set" when its pointer is not null and
// its length is not zero; a plain text is a NUL-terminated pointer. Texts
// that the module's readers make are NUL-terminated, in the pool the caller
// names, and the length does not count the terminator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oqa_text.h"
#include "xq/types.h"

struct ActionParameter;

struct MetadataVariable {
  OQAText name;
  int32_t ordinal;
  uint8_t cmpType;  // one-character type code
  int32_t cmpSubType;
  int32_t xqtsType;
  int32_t xqtsCType;
  int32_t xqCtbType;
  int32_t sqlType;
  int32_t sqlClientAPIType;
  int32_t hdmdType;
  int64_t length;
  int64_t charLength;
  int32_t flags;
  int32_t precision;
  int32_t scale;
  int32_t cei;
  OQAText formatName;
  OQAText inFormatName;
  OQAText label;
};
static_assert(sizeof(MetadataVariable) == 136);
static_assert(offsetof(MetadataVariable, ordinal) == 16 && offsetof(MetadataVariable, cmpType) == 20 &&
              offsetof(MetadataVariable, cmpSubType) == 24 && offsetof(MetadataVariable, hdmdType) == 48 &&
              offsetof(MetadataVariable, length) == 56 && offsetof(MetadataVariable, charLength) == 64 &&
              offsetof(MetadataVariable, flags) == 72 && offsetof(MetadataVariable, cei) == 84 &&
              offsetof(MetadataVariable, formatName) == 88 && offsetof(MetadataVariable, label) == 120);

struct MetadataLibrary {
  OQAText zelLibName;
  OQAText zelTableName;
  OQAText databaseName;
  OQAText tableName;
  OQAText fileName;
  int64_t content;
  int64_t contentLen;
  int64_t skipPrefixLen;
  uint32_t type;
};
static_assert(sizeof(MetadataLibrary) == 112);
static_assert(offsetof(MetadataLibrary, fileName) == 64 && offsetof(MetadataLibrary, content) == 80 &&
              offsetof(MetadataLibrary, contentLen) == 88 && offsetof(MetadataLibrary, skipPrefixLen) == 96 &&
              offsetof(MetadataLibrary, type) == 104);

struct MetadataProperty {
  char* name;
  char* value;
};
static_assert(sizeof(MetadataProperty) == 16);

// Type codes of an action parameter; codes 6, 7, 8, 10, 12, 13 and above 16
// have no name and are written with their parameter's name only.
enum ActionParameterType : uint32_t {
  kParmNil = 0,
  kParmInt32 = 1,
  kParmInt64 = 2,
  kParmDouble = 3,
  kParmString = 4,
  kParmBoolean = 5,
  kParmItems = 9,
  kParmList = 11,
  kParmDate = 14,
  kParmTime = 15,
  kParmDateTime = 16,
};

// The type names of the parameters' JSON ("parmType"), in the order a reader
// compares them; the three names not written read as a List.
struct ActionParameterTypeName {
  const char* name;
  uint32_t type;
  bool written;
};
inline constexpr ActionParameterTypeName kActionParameterTypeNames[] = {
    {"xqzelaTypeNil", kParmNil, true},         {"xqzelaTypeInt32", kParmInt32, true},
    {"xqzelaTypeInt64", kParmInt64, true},     {"xqzelaTypeDouble", kParmDouble, true},
    {"xqzelaTypeString", kParmString, true},   {"xqzelaTypeBoolean", kParmBoolean, true},
    {"xqzelaTypeItems", kParmItems, true},     {"xqzelaTypeList", kParmList, true},
    {"xqzelaTypeParmList", kParmList, false},  {"xqzelaTypeAltList", kParmList, false},
    {"xqzelaTypeParmArray", kParmList, false}, {"xqzelaTypeDate", kParmDate, true},
    {"xqzelaTypeTime", kParmTime, true},       {"xqzelaTypeDateTime", kParmDateTime, true},
};

// One parameter. The value by type: Int32 and Date a signed 32-bit integer
// (for Date the reader stores the whole 64-bit integer it reads and the
// writer uses its low half), Int64, Time and DateTime a 64-bit integer,
// Double a double, String a plain text, Boolean a byte 0 or 1, Items a
// pointer to count bytes, List a pointer to an array of count element
// pointers (the elements lie one after another in one block).
struct ActionParameter {
  uint32_t type;
  char* name;  // may be null
  union {
    int32_t int32;
    int64_t int64;
    double number;
    char* text;
    uint8_t boolean;
    void* items;
    ActionParameter** list;
  } value;
  int64_t count;  // List: its elements; Items: its bytes
};
static_assert(sizeof(ActionParameter) == 32);
static_assert(offsetof(ActionParameter, name) == 8 && offsetof(ActionParameter, value) == 16 &&
              offsetof(ActionParameter, count) == 24);

// The analytics action of a job; all zero when the job has none.
struct ActionInfo {
  OQAText actionName;
  OQAText actionSetName;
  OQAText actionReflectName;
  ActionParameter* parameters;  // a List parameter whose elements are the action's parameters, or null
  int64_t parameterCount;
  OQAText inputDatabaseName;
  OQAText inputTableName;
  OQAText inputQuery;
  OQAText keepListColumns;
  OQAText outputDatabaseName;
  OQAText outputTableName;
  OQAText outputTableKeys;
  MetadataLibrary modelLibrary;
  OQAText modelName;
  OQAText modelDatabase;
  OQAText modelTableName;
  void* formatLibraryBlob;  // never written to JSON
  int64_t formatLibraryBlobLength;
  int32_t sessionCEI;
  OQAText forceOverwrite;
};
static_assert(sizeof(ActionInfo) == 376);
static_assert(offsetof(ActionInfo, parameters) == 48 && offsetof(ActionInfo, parameterCount) == 56 &&
              offsetof(ActionInfo, inputDatabaseName) == 64 && offsetof(ActionInfo, outputTableKeys) == 160 &&
              offsetof(ActionInfo, modelLibrary) == 176 && offsetof(ActionInfo, modelName) == 288 &&
              offsetof(ActionInfo, formatLibraryBlob) == 336 && offsetof(ActionInfo, formatLibraryBlobLength) == 344 &&
              offsetof(ActionInfo, sessionCEI) == 352 && offsetof(ActionInfo, forceOverwrite) == 360);

// One job. `locale` is a locale object of the kernel: the caller's own, or,
// in a record a reader filled from a document's "localeName", one the kernel
// looked up by name, which the record's owner releases through its destroy
// word when done with the record.
struct MetadataObject {
  OQAText comment;
  OQAText functionName;
  int32_t version;
  int64_t checksum;
  char* zarn;  // unset: "4.0"
  OQAText hashCode;
  OQAText userName;
  int32_t serviceImplementation;
  int32_t serviceType;
  int32_t serviceExecMode;
  OQAText metaTableName;
  OQAText metaFileName;
  OQAText databaseName;
  OQAText program;
  MetadataVariable* inputVariables;
  int32_t inputVariableCount;
  MetadataVariable* outputVariables;
  int32_t outputVariableCount;
  MetadataVariable* byVariables;
  int32_t byVariableCount;
  char* whereClauseBefore;
  char* whereClauseAfter;
  int64_t whereClauseBeforeLength;
  int64_t whereClauseAfterLength;
  MetadataLibrary* formatLibrary;
  int64_t formatLibraryCount;
  MetadataLibrary* aStoreLibrary;
  int64_t aStoreLibraryCount;
  OQAText localeName;
  XQLocale* locale;
  MetadataProperty* jzProperties;
  int64_t jzPropertyCount;
  ActionInfo actionInfo;
};
static_assert(sizeof(MetadataObject) == 696);
static_assert(offsetof(MetadataObject, version) == 32 && offsetof(MetadataObject, checksum) == 40 &&
              offsetof(MetadataObject, zarn) == 48 && offsetof(MetadataObject, hashCode) == 56 &&
              offsetof(MetadataObject, userName) == 72 && offsetof(MetadataObject, serviceImplementation) == 88 &&
              offsetof(MetadataObject, serviceExecMode) == 96 && offsetof(MetadataObject, metaTableName) == 104 &&
              offsetof(MetadataObject, program) == 152 && offsetof(MetadataObject, inputVariables) == 168 &&
              offsetof(MetadataObject, inputVariableCount) == 176 && offsetof(MetadataObject, outputVariables) == 184 &&
              offsetof(MetadataObject, byVariables) == 200 && offsetof(MetadataObject, byVariableCount) == 208 &&
              offsetof(MetadataObject, whereClauseBefore) == 216 && offsetof(MetadataObject, whereClauseAfter) == 224 &&
              offsetof(MetadataObject, whereClauseBeforeLength) == 232 &&
              offsetof(MetadataObject, whereClauseAfterLength) == 240 && offsetof(MetadataObject, formatLibrary) == 248 &&
              offsetof(MetadataObject, aStoreLibraryCount) == 272 && offsetof(MetadataObject, localeName) == 280 &&
              offsetof(MetadataObject, locale) == 296 && offsetof(MetadataObject, jzProperties) == 304 &&
              offsetof(MetadataObject, jzPropertyCount) == 312 && offsetof(MetadataObject, actionInfo) == 320);

// The attributes of one variable.
struct VariableComment {
  char* zarn;  // unset: "4.0"
  OQAText format;
  OQAText informat;
  OQAText label;
  int64_t nVector;
  OQAText bType;
  int64_t bytes;
  int64_t precision;
  OQAText subtype;
};
static_assert(sizeof(VariableComment) == 112);
static_assert(offsetof(VariableComment, format) == 8 && offsetof(VariableComment, nVector) == 56 &&
              offsetof(VariableComment, bType) == 64 && offsetof(VariableComment, bytes) == 80 &&
              offsetof(VariableComment, precision) == 88 && offsetof(VariableComment, subtype) == 96);
