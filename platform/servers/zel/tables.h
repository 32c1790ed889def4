// Tables the stand-in server sends: table values by name for the client's
// tests and benchmark.
#pragma once

#include <cstdint>
#include <string>

namespace zeltables {

// The blob of the named table: "types" (a column of every type, single and
// array, with missing values), "attributes" (table and column attributes of
// every type and size), "no-rows", "no-columns", "refused" (a column past the row) and "large" (`rows` rows of
// eight columns). Empty for another name.
std::string blob(const std::string& name, int64_t rows);

// The benchmark's tables (bench_tables.cpp): "numeric" and "mixed", `rows`
// rows (200,000 when not above 0). Empty for another name.
std::string benchBlob(const std::string& name, int64_t rows);

}  // namespace zeltables
