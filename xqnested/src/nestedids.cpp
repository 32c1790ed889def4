// The names of the value types of datastore nodes and schema types, and the
// symbols of the schema format.
#include "datastore.h"

namespace xqn {

const char* const NestedEnumStr[NID_ORDINAL + 1] = {"Undefined", "Struct",  "List",    "String", "Int32",
                                                    "Int64",     "Float32", "Float64", "Bool",   "NestedID Ordinal"};

// The built-in shared symbol table of the schema format: its symbols get the
// identifiers 1 to 9, which are the type kinds and the schema mark.
const char kSchemaSymbolTable[SCHEMA_SYMBOL_TABLE_BYTES + 1] =
    "\n$ion_shared_symbol_table::\n{\n    symbols:[\n"
    "        \"STRUCT\",\n        \"LIST\",\n        \"STRING\",\n        \"INT32\",\n"
    "        \"INT64\",\n        \"FLOAT32\",\n        \"FLOAT64\",\n        \"BOOL\",\n"
    "\n        \"SCHEMA\",\n    ]\n}\n";

}  // namespace xqn
