// The names of the value types of datastore nodes and schema types.
#include "datastore.h"

namespace xqn {

const char* const NestedEnumStr[NID_ORDINAL + 1] = {"Undefined", "Struct",  "List",    "String", "Int32",
                                                    "Int64",     "Float32", "Float64", "Bool",   "NestedID Ordinal"};

}  // namespace xqn
