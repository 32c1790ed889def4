// Records shared by the compiler broker (xqimc) and its back ends: the
// extension record the broker writes its callbacks into, the compiler object
// whose table the broker completes, the code stream, the caller's parameter
// block, the option block and the definition lists.
//
// The growable texts and the external-symbol map are standard-library
// objects held by pointer in the compiler object: the back end creates and
// frees them and the broker's default operations grow them, so the broker and
// every back end must be built by the same toolchain against the same C++
// standard library (the build does so; a back end from elsewhere must too).
#pragma once

#include <cstdarg>
#include <map>
#include <string>

#include "xq/ext.h"
#include "xq/status.h"
#include "xq/transcoder.h"

struct xqimc_compiler;
struct xqimc_codestream;
struct xqimc_extension_private;

// ---------------------------------------------------------------------------
// Statuses of the compiler modules.
inline constexpr XQStatus XQIMC_BAD_FILE_NAME = 0x953FC80C;      // a file name failed to convert
inline constexpr XQStatus XQIMC_BAD_OPTION_WORD = 0x953FC80D;    // an option word was not recognised
inline constexpr XQStatus XQIMC_MEMBER_OVERLAP = 0x953FC80E;     // a member offset overlaps the members before it
inline constexpr XQStatus XQIMC_BAD_OPT_LEVEL = 0x953FC80F;      // a negative optimisation level
inline constexpr XQStatus XQIMC_LOAD_FAILED = 0x953FC812;        // the built library failed to load
inline constexpr XQStatus XQIMC_NO_MODULE = 0x953FC813;          // no module is loaded
inline constexpr XQStatus XQIMC_COMPILE_FAILED = 0x953FC815;     // the compiler failed or ended non-zero
inline constexpr XQStatus XQIMC_NO_FUNCTION = 0x953FC816;        // function not found
inline constexpr XQStatus XQIMC_NOT_SUPPORTED = 0x953FC819;      // not supported by this back end

// ---------------------------------------------------------------------------
// Instance types a caller asks for.
enum xqimcInstanceType : int32_t {
  XQIMC_TYPE_DEFAULT = 0,  // the xqcg back end, as type 3
  XQIMC_TYPE_CLANG = 1,
  XQIMC_TYPE_CLANG2 = 2,
  XQIMC_TYPE_CG = 3,
  XQIMC_TYPE_CUDA = 4,
  XQIMC_TYPE_CLANG_ALIAS = 5,  // means 2
};

// ---------------------------------------------------------------------------
// The option block: nineteen signed 32-bit slots. -1 means "not set" in the
// broker's block; compiler objects start at 0.
enum xqimcOptionSlot : int {
  XQIMC_OPT_DISASM = 0,
  XQIMC_OPT_LLVMIR = 1,
  XQIMC_OPT_LLVMDEBUG = 2,
  XQIMC_OPT_SLOT3 = 3,  // id 65, no word; the CUDA back end starts it at 1
  XQIMC_OPT_DUMP = 4,
  XQIMC_OPT_OBJECTFILE = 5,
  XQIMC_OPT_DEBUG = 6,
  XQIMC_OPT_OPTLEVEL = 7,
  XQIMC_OPT_VERBOSE = 8,
  XQIMC_OPT_SAVETEMPS = 9,
  XQIMC_OPT_SLEEP = 10,
  XQIMC_OPT_GPUARCH = 11,  // the value itself (low 32 bits)
  XQIMC_OPT_DLL = 12,
  XQIMC_OPT_HDEP = 13,
  XQIMC_OPT_SLOT14 = 14,  // id 73, no word
  XQIMC_OPT_SLOT15 = 15,  // id 56, no word
  XQIMC_OPT_SLOT16 = 16,  // set by no operation
  XQIMC_OPT_FILENAME_SET = 17,  // counts the calls of setSourceFileName
  XQIMC_OPT_CLANG = 18,
  XQIMC_OPT_SLOTS = 19,
  XQIMC_OPT_RECONCILED = 12,  // slots 0 to 11 go from the broker's block to a compiler's
};

// Option ids (xqimcCompilerOptions).
enum xqimcCompilerOptions : int32_t {
  XQIMC_DEBUG = 42,
  XQIMC_OPTIMIZE = 43,
  XQIMC_DISASM = 48,
  XQIMC_DUMP = 49,
  XQIMC_ID56 = 56,
  XQIMC_LLVMDEBUG = 61,
  XQIMC_SLEEP = 63,
  XQIMC_LLVMIR = 64,
  XQIMC_ID65 = 65,
  XQIMC_OBJECTFILE = 66,
  XQIMC_VERBOSE = 68,
  XQIMC_SAVETEMPS = 69,
  XQIMC_GPUARCH = 70,
  XQIMC_DLL = 71,
  XQIMC_HDEP = 72,
  XQIMC_ID73 = 73,
  XQIMC_CLANG = 74,
};

struct xqimcInternalOptions {
  int32_t slot[XQIMC_OPT_SLOTS];
};
static_assert(sizeof(xqimcInternalOptions) == 76);

// ---------------------------------------------------------------------------
// The caller's parameter block: thirteen words.
struct xqimcCompilerParms {
  XQJnl* jnl;         // may be null
  void* word1;        // not read by the broker
  void* sink;         // message sink, may be null
  void* words[10];    // not read by the broker
};
static_assert(sizeof(xqimcCompilerParms) == 13 * 8);
static_assert(offsetof(xqimcCompilerParms, jnl) == 0 && offsetof(xqimcCompilerParms, sink) == 16);

// The message sink: an object whose seventh operation (word 6) takes the
// sink, plain 8-bit text and its length in bytes.
enum : int { XQIMC_SINK_WRITE = 6 };
typedef void (*xqimcSinkWriteFn)(void* sink, const char* text, int64_t length);

// ---------------------------------------------------------------------------
// Definition lists.
struct xqimcExternalDefinition {
  const char* name;  // NUL-terminated; a null name ends a list given with count -1
  void* address;
};
static_assert(sizeof(xqimcExternalDefinition) == 16);

struct xqimcMemberDefinition {
  const char* name;    // null ends the member array
  int64_t size;        // bytes
  int64_t offset;      // bytes from the start of the structure
  const char* format;  // broker format, given the member's name and size
};
static_assert(sizeof(xqimcMemberDefinition) == 32 && offsetof(xqimcMemberDefinition, format) == 24);

struct xqimcStructureDefinition {
  const char* name;
  int64_t size;
  const xqimcMemberDefinition* members;
};
static_assert(sizeof(xqimcStructureDefinition) == 24 && offsetof(xqimcStructureDefinition, members) == 16);

// ---------------------------------------------------------------------------
// The public compiler object: 23 operations. Slot numbers below are word
// indices (the first operation is word 0).
typedef std::string xqimcText;
typedef std::map<std::string, void*> xqimcExternMap;  // ordered by byte comparison

typedef XQStatus (*xqimcDefineMacroFn)(xqimc_compiler*, const char* definition);
typedef XQStatus (*xqimcDefineExternFn)(xqimc_compiler*, const char* name, void* address);
typedef void (*xqimcSetSourceFileNameFn)(xqimc_compiler*, const XQChar* name, int64_t length);
typedef XQStatus (*xqimcAppendSourceFn)(xqimc_compiler*, uint8_t addNewline, const char* text, int64_t length);
typedef xqimc_codestream* (*xqimcCompileFn)(xqimc_compiler*, xqimcCompilerParms* parms, const char* name);
typedef XQStatus (*xqimcDestroyFn)(xqimc_compiler*);
typedef XQStatus (*xqimcSetOptionStringFn)(xqimc_compiler*, const char* words);
typedef XQStatus (*xqimcSetOptionFn)(xqimc_compiler*, int32_t id, int64_t value);
typedef int64_t (*xqimcGetOptionFn)(xqimc_compiler*, int32_t id);
typedef const char* (*xqimcGetSourceFn)(xqimc_compiler*);
typedef XQStatus (*xqimcClearSourceFn)(xqimc_compiler*);
typedef int64_t (*xqimcGetSourceLenFn)(xqimc_compiler*);
typedef XQStatus (*xqimcFormatSourceFn)(xqimc_compiler*, uint8_t addNewline, const char* format, ...);
typedef XQStatus (*xqimcFormatSourceArgsFn)(xqimc_compiler*, uint8_t addNewline, const char* format, va_list);
typedef XQStatus (*xqimcDefineExternListFn)(xqimc_compiler*, const xqimcExternalDefinition* list, int64_t count);
typedef XQStatus (*xqimcDefineStructureListFn)(xqimc_compiler*, const xqimcStructureDefinition* list,
                                               int64_t count);
typedef XQStatus (*xqimcGetLastErrorFn)(xqimc_compiler*);
// The formatter's context word is where callers put the compiler; it is not read.
typedef int64_t (*xqimcSprintfFn)(void* context, char* buffer, const char* format, ...);
typedef int64_t (*xqimcVsprintfFn)(void* context, char* buffer, const char* format, va_list);
typedef XQStatus (*xqimcLinkModuleFn)(xqimc_compiler*, xqimcCompilerParms* parms, const void* data, int64_t size);
typedef const XQChar* (*xqimcGetSourceFileNameFn)(xqimc_compiler*);

enum xqimcCompilerSlot : int {
  XQIMC_DEFINE_MACRO = 0,
  XQIMC_DEFINE_EXTERN = 1,
  XQIMC_SET_SOURCE_FILE_NAME = 2,
  XQIMC_APPEND_SOURCE = 3,
  XQIMC_COMPILE = 4,
  XQIMC_DESTROY = 5,
  XQIMC_SET_OPTION_STRING = 6,
  XQIMC_SET_OPTION = 7,
  XQIMC_RESERVED9 = 8,
  XQIMC_GET_OPTION = 9,
  XQIMC_GET_SOURCE = 10,
  XQIMC_CLEAR_SOURCE = 11,
  XQIMC_GET_SOURCE_LEN = 12,
  XQIMC_FORMAT_SOURCE = 13,
  XQIMC_FORMAT_SOURCE_ARGS = 14,
  XQIMC_DEFINE_EXTERN_LIST = 15,
  XQIMC_DEFINE_STRUCTURE_LIST = 16,
  XQIMC_GET_LAST_ERROR = 17,
  XQIMC_SPRINTF = 18,
  XQIMC_VSPRINTF = 19,
  XQIMC_RESERVED21 = 20,
  XQIMC_LINK_MODULE = 21,
  XQIMC_GET_SOURCE_FILE_NAME = 22,
  XQIMC_COMPILER_SLOTS = 23,
};

struct xqimc_compiler {
  xqimcDefineMacroFn defineMacro;
  xqimcDefineExternFn defineExtern;
  xqimcSetSourceFileNameFn setSourceFileName;
  xqimcAppendSourceFn appendSource;
  xqimcCompileFn compile;
  xqimcDestroyFn destroy;
  xqimcSetOptionStringFn setOptionString;
  xqimcSetOptionFn setOption;
  void* reserved9;
  xqimcGetOptionFn getOption;
  xqimcGetSourceFn getSource;
  xqimcClearSourceFn clearSource;
  xqimcGetSourceLenFn getSourceLen;
  xqimcFormatSourceFn formatSource;
  xqimcFormatSourceArgsFn formatSourceArgs;
  xqimcDefineExternListFn defineExternList;
  xqimcDefineStructureListFn defineStructureList;
  xqimcGetLastErrorFn getLastError;
  xqimcSprintfFn sprintf;
  xqimcVsprintfFn vsprintf;
  void* reserved21;
  xqimcLinkModuleFn linkModule;
  xqimcGetSourceFileNameFn getSourceFileName;
};
static_assert(sizeof(xqimc_compiler) == XQIMC_COMPILER_SLOTS * 8);
static_assert(offsetof(xqimc_compiler, defineExtern) == XQIMC_DEFINE_EXTERN * 8);
static_assert(offsetof(xqimc_compiler, compile) == XQIMC_COMPILE * 8);
static_assert(offsetof(xqimc_compiler, destroy) == XQIMC_DESTROY * 8);
static_assert(offsetof(xqimc_compiler, reserved9) == XQIMC_RESERVED9 * 8);
static_assert(offsetof(xqimc_compiler, defineExternList) == XQIMC_DEFINE_EXTERN_LIST * 8);
static_assert(offsetof(xqimc_compiler, sprintf) == XQIMC_SPRINTF * 8);
static_assert(offsetof(xqimc_compiler, reserved21) == XQIMC_RESERVED21 * 8);
static_assert(offsetof(xqimc_compiler, linkModule) == XQIMC_LINK_MODULE * 8);
static_assert(offsetof(xqimc_compiler, getSourceFileName) == XQIMC_GET_SOURCE_FILE_NAME * 8);

// The compiler object behind the table, allocated zero-filled by the back end
// from a pool of its own; back-end fields follow it.
struct xqimc_compiler_private {
  xqimc_compiler ops;
  void* reserved[9];
  xqimc_extension_private* parent;
  XQPool* pool;
  xqimcText* prologue;   // made by initializeSource
  xqimcText* source;     // made empty by initializeSource
  xqimcText* macros;     // made by the back end
  xqimcExternMap* externs;  // made by the back end
  xqimcInternalOptions options;
  xqimcCompilerParms* parms;  // used when an operation is given none
  void* reserved2[2];
  XQStatus lastError;
  const XQChar* sourceFileName;  // NUL-terminated, from the compiler's pool, or null
};
static_assert(offsetof(xqimc_compiler_private, reserved) == 23 * 8);
static_assert(offsetof(xqimc_compiler_private, parent) == 32 * 8);
static_assert(offsetof(xqimc_compiler_private, pool) == 33 * 8);
static_assert(offsetof(xqimc_compiler_private, prologue) == 34 * 8);
static_assert(offsetof(xqimc_compiler_private, source) == 35 * 8);
static_assert(offsetof(xqimc_compiler_private, macros) == 36 * 8);
static_assert(offsetof(xqimc_compiler_private, externs) == 37 * 8);
static_assert(offsetof(xqimc_compiler_private, options) == 38 * 8);
static_assert(offsetof(xqimc_compiler_private, parms) == 48 * 8);
static_assert(offsetof(xqimc_compiler_private, lastError) == 51 * 8);
static_assert(offsetof(xqimc_compiler_private, sourceFileName) == 52 * 8);
static_assert(sizeof(xqimc_compiler_private) == 53 * 8);

// ---------------------------------------------------------------------------
// The code stream a compile hands back: a table of ten words.
typedef void* (*xqimcGetFunctionAddressFn)(xqimc_codestream*, const char* name);
typedef XQStatus (*xqimcCodeStreamDestroyFn)(xqimc_codestream*);
typedef int64_t (*xqimcGetMemoryUsedFn)(xqimc_codestream*);
typedef XQStatus (*xqimcGetModuleFn)(xqimc_codestream*, void** module, int64_t* size);

struct xqimc_codestream {
  void* reserved0[3];
  xqimcGetFunctionAddressFn getFunctionAddress;
  void* reserved4;
  xqimcCodeStreamDestroyFn destroy;
  void* reserved6[2];
  xqimcGetMemoryUsedFn getMemoryUsed;
  xqimcGetModuleFn getModule;
};
static_assert(sizeof(xqimc_codestream) == 10 * 8);
static_assert(offsetof(xqimc_codestream, getFunctionAddress) == 3 * 8);
static_assert(offsetof(xqimc_codestream, destroy) == 5 * 8);
static_assert(offsetof(xqimc_codestream, getMemoryUsed) == 8 * 8);
static_assert(offsetof(xqimc_codestream, getModule) == 9 * 8);

// The beginning of a back end's code stream, as the broker's dumpSource reads
// it: the copies of the option block and of the parameter block.
struct xqimc_codestream_private {
  xqimc_codestream ops;
  void* reserved[2];
  XQPool* pool;
  xqimc_compiler_private* compiler;
  xqimcInternalOptions options;
  xqimc_extension_private* ext;
  xqimcCompilerParms* parms;  // in the code stream's pool, or null
};
static_assert(offsetof(xqimc_codestream_private, pool) == 12 * 8);
static_assert(offsetof(xqimc_codestream_private, options) == 14 * 8);
static_assert(offsetof(xqimc_codestream_private, ext) == 24 * 8);
static_assert(offsetof(xqimc_codestream_private, parms) == 25 * 8);
static_assert(sizeof(xqimc_codestream_private) == 26 * 8);

// ---------------------------------------------------------------------------
// The extension record of the broker and of every back end.
typedef xqimc_compiler* (*xqimcChooseInstanceFn)(xqimc_extension_private* rec, xqimcCompilerParms* parms,
                                                 int32_t type);
// The broker's callbacks, written into a back end's record.
typedef void (*xqimcDumpSourceFn)(xqimc_codestream_private* stream, const char* text);
typedef void (*xqimcLogMessageFn)(xqimcCompilerParms* parms, XQSeverity severity, const char* text,
                                  XQStatus status, ...);
typedef void (*xqimcInitializeSourceFn)(xqimc_compiler_private* compiler);
typedef void (*xqimcReconcileOptionsFn)(const xqimcInternalOptions* source, xqimcInternalOptions* target);
typedef void (*xqimcBeautifyFn)(xqimc_compiler_private* compiler);

enum xqimcBackEnd : int { XQIMC_BACKEND_CLANG = 0, XQIMC_BACKEND_CG = 1, XQIMC_BACKEND_CUDA = 2, XQIMC_BACKENDS = 3 };

struct xqimc_extension_private {
  XQ_EXT_S hdr;            // eye-catcher "nevo", versions 9.1.1, destroy
  void* reserved8[3];      // with the header's two: five reserved words
  xqimcChooseInstanceFn chooseInstance;
  void* reserved10[11];
  XQPool* pool;
  XQTranscoder* toEnc29;    // XQChar to encoding 29
  XQTranscoder* fromEnc29;  // encoding 29 to XQChar (back ends)
  XQ_EXT_S* xqioe;          // (back ends)
  xqimcInternalOptions* options;  // the broker's block, or null
  XQ_EXT_S* backEnd[XQIMC_BACKENDS];  // (broker) xqclang, xqcg, xqnvtools
  XQLock* lock;             // (broker) "xqimc instance lock"
  xqimcDumpSourceFn dumpSource;
  xqimcLogMessageFn logMessage;
  xqimcInitializeSourceFn initializeSource;
  xqimcReconcileOptionsFn reconcileInternalOptions;
  xqimcBeautifyFn beautify;
  // Further fields of a back end follow.
};
static_assert(offsetof(xqimc_extension_private, chooseInstance) == 12 * 8);
static_assert(offsetof(xqimc_extension_private, pool) == 24 * 8);
static_assert(offsetof(xqimc_extension_private, toEnc29) == 25 * 8);
static_assert(offsetof(xqimc_extension_private, fromEnc29) == 26 * 8);
static_assert(offsetof(xqimc_extension_private, xqioe) == 27 * 8);
static_assert(offsetof(xqimc_extension_private, options) == 28 * 8);
static_assert(offsetof(xqimc_extension_private, backEnd) == 29 * 8);
static_assert(offsetof(xqimc_extension_private, lock) == 32 * 8);
static_assert(offsetof(xqimc_extension_private, dumpSource) == 33 * 8);
static_assert(offsetof(xqimc_extension_private, beautify) == 37 * 8);
static_assert(sizeof(xqimc_extension_private) == 38 * 8);

// Exports of the broker beside its entry.
extern "C" {
typedef xqimc_codestream* (*xqimcGetNativeCodeStreamHandleFn)(xqimc_codestream*);
typedef XQStatus (*xqimcSetSourceFn)(xqimc_compiler*, const char* text);
}
