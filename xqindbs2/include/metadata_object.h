// The job description of the in-database clients: the metadata object with
// its variables, libraries and properties, and the analytics action it may
// carry. The SingleStore engine client, the adapter's back ends and the
// adapter's run parameters (which embed a MetadataObject) read these
// records by these layouts; the metadata-object module writes them to JSON
// and reads them back.
//
// A counted text is a pointer to UTF-8 bytes and a 64-bit byte length; it is
// set when the pointer is not null and the length not 0. A plain text is
// NUL-terminated UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xq/types.h"

struct MetaText {
  char* text;
  int64_t length;
};
static_assert(sizeof(MetaText) == 16);

struct MetadataVariable {
  MetaText name;
  int32_t ordinal;
  char cmpType;  // one-character type code
  int32_t cmpSubType;
  int32_t xqtsType;
  int32_t xqtsCType;
  int32_t xqCtbType;
  int32_t sqlType;
  int32_t sqlClientAPIType;
  int32_t hdmdType;
  int64_t length;      // bytes
  int64_t charLength;  // characters
  int32_t flags;
  int32_t precision;
  int32_t scale;
  int32_t cei;  // encoding id
  MetaText formatName;
  MetaText inFormatName;
  MetaText label;
};
static_assert(offsetof(MetadataVariable, ordinal) == 16 && offsetof(MetadataVariable, cmpType) == 20);
static_assert(offsetof(MetadataVariable, cmpSubType) == 24 && offsetof(MetadataVariable, hdmdType) == 48);
static_assert(offsetof(MetadataVariable, length) == 56 && offsetof(MetadataVariable, charLength) == 64);
static_assert(offsetof(MetadataVariable, flags) == 72 && offsetof(MetadataVariable, cei) == 84);
static_assert(offsetof(MetadataVariable, formatName) == 88 && offsetof(MetadataVariable, label) == 120);
static_assert(sizeof(MetadataVariable) == 136);

struct MetadataLibrary {
  MetaText zelLibName;
  MetaText zelTableName;
  MetaText databaseName;
  MetaText tableName;
  MetaText fileName;
  int64_t content;
  int64_t contentLen;
  int64_t skipPrefixLen;
  uint32_t type;
};
static_assert(offsetof(MetadataLibrary, content) == 80 && offsetof(MetadataLibrary, skipPrefixLen) == 96);
static_assert(offsetof(MetadataLibrary, type) == 104 && sizeof(MetadataLibrary) == 112);

struct MetadataProperty {
  char* name;   // plain text
  char* value;  // plain text
};
static_assert(sizeof(MetadataProperty) == 16);

// Type codes of an action parameter; codes without a name here are written
// with their name only.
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

// One parameter of an action. The value is read by type: a signed 32-bit
// integer (Int32, Date), a 64-bit integer (Int64, Time, DateTime), a double,
// a plain text (String), a byte 0 or 1 (Boolean), a pointer to bytes
// (Items), or a pointer to an array of element pointers (List). count is a
// list's number of elements or the byte length of items.
struct ActionParameter {
  uint32_t type;
  char* name;  // plain text, may be null
  union {
    int32_t i32;
    int64_t i64;
    double d;
    char* text;
    uint8_t boolean;
    uint8_t* items;
    ActionParameter** list;
  } value;
  int64_t count;
};
static_assert(offsetof(ActionParameter, name) == 8 && offsetof(ActionParameter, value) == 16);
static_assert(offsetof(ActionParameter, count) == 24 && sizeof(ActionParameter) == 32);

// The analytics action of a job; all zero when the job has none.
struct ActionInfo {
  MetaText actionName;
  MetaText actionSetName;
  MetaText actionReflectName;
  ActionParameter* parameters;  // a list parameter whose elements are the action's parameters, or null
  int64_t parameterCount;
  MetaText inputDatabaseName;
  MetaText inputTableName;
  MetaText inputQuery;
  MetaText keepListColumns;
  MetaText outputDatabaseName;
  MetaText outputTableName;
  MetaText outputTableKeys;
  MetadataLibrary modelLibrary;
  MetaText modelName;
  MetaText modelDatabase;
  MetaText modelTableName;
  void* formatLibraryBlob;  // a data step's format library; never written to JSON
  int64_t formatLibraryBlobLength;
  int32_t sessionCEI;
  MetaText forceOverwrite;
};
static_assert(offsetof(ActionInfo, parameters) == 48 && offsetof(ActionInfo, parameterCount) == 56);
static_assert(offsetof(ActionInfo, inputDatabaseName) == 64 && offsetof(ActionInfo, outputTableKeys) == 160);
static_assert(offsetof(ActionInfo, modelLibrary) == 176 && offsetof(ActionInfo, modelName) == 288);
static_assert(offsetof(ActionInfo, modelTableName) == 320 && offsetof(ActionInfo, formatLibraryBlob) == 336);
static_assert(offsetof(ActionInfo, formatLibraryBlobLength) == 344 && offsetof(ActionInfo, sessionCEI) == 352);
static_assert(offsetof(ActionInfo, forceOverwrite) == 360 && sizeof(ActionInfo) == 376);

struct MetadataObject {
  MetaText comment;
  MetaText functionName;
  int32_t version;
  int64_t checksum;
  char* zarn;  // plain text; unset means "4.0"
  MetaText hashCode;
  MetaText userName;
  int32_t serviceImplementation;
  int32_t serviceType;  // the job kind: 0 model run, 4 data step, 5 action
  int32_t serviceExecMode;
  MetaText metaTableName;
  MetaText metaFileName;
  MetaText databaseName;
  MetaText program;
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
  MetaText localeName;
  XQLocale* locale;
  MetadataProperty* jzProperties;
  int64_t jzPropertyCount;
  ActionInfo actionInfo;
};
static_assert(offsetof(MetadataObject, version) == 32 && offsetof(MetadataObject, checksum) == 40);
static_assert(offsetof(MetadataObject, zarn) == 48 && offsetof(MetadataObject, hashCode) == 56);
static_assert(offsetof(MetadataObject, userName) == 72 && offsetof(MetadataObject, serviceImplementation) == 88);
static_assert(offsetof(MetadataObject, serviceType) == 92 && offsetof(MetadataObject, serviceExecMode) == 96);
static_assert(offsetof(MetadataObject, metaTableName) == 104 && offsetof(MetadataObject, program) == 152);
static_assert(offsetof(MetadataObject, inputVariables) == 168 && offsetof(MetadataObject, inputVariableCount) == 176);
static_assert(offsetof(MetadataObject, outputVariables) == 184 && offsetof(MetadataObject, byVariables) == 200);
static_assert(offsetof(MetadataObject, whereClauseBefore) == 216 && offsetof(MetadataObject, whereClauseAfter) == 224);
static_assert(offsetof(MetadataObject, whereClauseBeforeLength) == 232);
static_assert(offsetof(MetadataObject, whereClauseAfterLength) == 240);
static_assert(offsetof(MetadataObject, formatLibrary) == 248 && offsetof(MetadataObject, formatLibraryCount) == 256);
static_assert(offsetof(MetadataObject, aStoreLibrary) == 264 && offsetof(MetadataObject, localeName) == 280);
static_assert(offsetof(MetadataObject, locale) == 296 && offsetof(MetadataObject, jzProperties) == 304);
static_assert(offsetof(MetadataObject, jzPropertyCount) == 312 && offsetof(MetadataObject, actionInfo) == 320);
static_assert(sizeof(MetadataObject) == 696);

// The attributes of one variable, kept as a small JSON text of its own.
struct VariableComment {
  char* zarn;  // plain text; unset means "4.0"
  MetaText format;
  MetaText informat;
  MetaText label;
  int64_t nVector;
  MetaText bType;
  int64_t bytes;
  int64_t precision;
  MetaText subtype;
};
static_assert(offsetof(VariableComment, nVector) == 56 && offsetof(VariableComment, bType) == 64);
static_assert(offsetof(VariableComment, subtype) == 96 && sizeof(VariableComment) == 112);
