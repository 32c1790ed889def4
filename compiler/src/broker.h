// Inner interface of the compiler broker: the default operations of the
// compiler table, the options, the callbacks it hands to back ends.
#pragma once

#include <cstdarg>

#include "xqimc/xqimc.h"

namespace imc {

// Declares what the broker's source files share: the default operations, the option functions, the
// callbacks and the pool helpers. The operations take the public compiler pointer, and priv turns
// it into the private record by a plain cast, which holds only while the public part comes first
// in that record. Source text is gathered by appendSource and formatSource, read through
// getSource, and rewritten in place by beautify.
inline xqimc_compiler_private* priv(xqimc_compiler* c) { return reinterpret_cast<xqimc_compiler_private*>(c); }

// Default operations (defaults.cpp).
XQStatus defineMacro(xqimc_compiler* c, const char* definition);
XQStatus defineExtern(xqimc_compiler* c, const char* name, void* address);
// A count of -1 means that the list ends at the first entry with a null name.
XQStatus defineExternList(xqimc_compiler* c, const xqimcExternalDefinition* list, int64_t count);
XQStatus defineExternNoSupp(xqimc_compiler* c, const char* name, void* address);
XQStatus defineExternListNoSupp(xqimc_compiler* c, const xqimcExternalDefinition* list, int64_t count);
void setSourceFileName(xqimc_compiler* c, const XQChar* name, int64_t length);
// Null both when no name was set and when the name is empty.
const XQChar* getSourceFileName(xqimc_compiler* c);
// A length of -1 means that the text ends at its NUL.
XQStatus appendSource(xqimc_compiler* c, uint8_t addNewline, const char* text, int64_t length);
XQStatus formatSource(xqimc_compiler* c, uint8_t addNewline, const char* format, ...);
XQStatus formatSourceArgs(xqimc_compiler* c, uint8_t addNewline, const char* format, va_list ap);
const char* getSource(xqimc_compiler* c);
int64_t getSourceLen(xqimc_compiler* c);
XQStatus clearSource(xqimc_compiler* c);
XQStatus getLastError(xqimc_compiler* c);
XQStatus defineStructureList(xqimc_compiler* c, const xqimcStructureDefinition* list, int64_t count);
XQStatus linkModuleNoSupp(xqimc_compiler* c, xqimcCompilerParms* parms, const void* data, int64_t size);
// The natural alignment a member's declaration format suggests.
int64_t guessAlignment(const char* format);

// Options (options.cpp).
XQStatus setOption(xqimc_compiler* c, int32_t id, int64_t value);
int64_t getOption(xqimc_compiler* c, int32_t id);
XQStatus setOptionString(xqimc_compiler* c, const char* words);
XQStatus setOptionInternal(xqimcInternalOptions* block, xqimcCompilerParms* parms, int32_t id, int64_t value);
XQStatus setOptionStringInternal(xqimcInternalOptions* block, xqimcCompilerParms* parms, const char* text);
void checkForEnvOptions(xqimc_extension_private* rec);
void reconcileInternalOptions(const xqimcInternalOptions* source, xqimcInternalOptions* target);

// Callbacks (source.cpp, beautify.cpp).
extern const char* const kPrologue;
void initializeSource(xqimc_compiler_private* c);
// Leaves the source unchanged if working memory runs out.
void beautify(xqimc_compiler_private* c);
void dumpSource(xqimc_codestream_private* stream, const char* text);
void logMessage(xqimcCompilerParms* parms, XQSeverity severity, const char* text, XQStatus status, ...);
// Compares through pointers to the string pointers, as bsearch needs for an array of const char*.
int astrcmp(const void* a, const void* b);

// Back-end choice (xqimc.cpp).
xqimc_compiler* chooseInstance(xqimc_extension_private* rec, xqimcCompilerParms* parms, int32_t type);

// Pool helpers.
void* poolAlloc(XQPool* pool, size_t size, bool zero = true);
// Does nothing when the pool or the block is null.
void poolFree(XQPool* pool, void* block);

}  // namespace imc
