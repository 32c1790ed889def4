// The line loops of the two configuration readers, over an open stream, so
// that they can be fed from memory as well as from a file.
#pragma once

#include <cstdio>

#include "zovjzutilities.h"

namespace zovjz {

inline constexpr size_t kConfigLineBytes = 1024;

// The next line without its newline; *tooLong when it held more than
// kConfigLineBytes - 1 bytes (the rest is read and dropped). False at the end.
bool readConfigLine(std::FILE* file, char (&line)[kConfigLineBytes], bool* tooLong);
// The key (lower-cased) and value of a line; false when the line is skipped.
bool splitConfigLine(char* line, char** key, char** value);
void loadEngineLines(JzEngineSettings* settings, std::FILE* file);
void applyEngineDefaults(JzEngineSettings* settings);
XQStatus loadS2Lines(JzS2Settings* settings, std::FILE* file);

}  // namespace zovjz
