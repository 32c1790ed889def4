// Inner interface of the CUDA back end xqnvtools: its extension record, its
// code stream, and the steps of a compile.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "xqels.h"
#include "xqimc/xqimc.h"
#include "xqioe.h"

namespace nvt {

// The back end's record: the broker's shared layout, then the program runner.
struct NvToolsExt {
  xqimc_extension_private base;
  XQElsExt* els;
  // The lowest architecture the installed nvcc accepts, asked once.
  std::mutex* archLock;
  bool archAsked;
  int32_t defaultArch;  // 0 when the query failed
};

struct NvCodeStream {
  xqimc_codestream_private base;
  char* libraryPath;        // 8-bit
  XQChar* libraryPathX;     // ends ".so"
  XQChar* objectPathX;      // ends "_final.o"
  void* module;             // from the kernel's library service, or null
  XQChar* tempDir;          // the private build directory
  char* sourcePath;         // 8-bit
  XQChar* sourcePathX;      // ends ".cu"
};

inline NvToolsExt* ext(xqimc_extension_private* rec) { return reinterpret_cast<NvToolsExt*>(rec); }
inline XQIoeExt* ioe(xqimc_extension_private* rec) { return reinterpret_cast<XQIoeExt*>(rec->xqioe); }

// Pool helpers.
void* alloc(XQPool* pool, size_t size);
XQChar* copyText(XQPool* pool, const std::u32string& text);
char* copyText(XQPool* pool, const std::string& text);

// Encoding 29 and back through the record's transcoders; false on failure.
bool toEnc29(xqimc_extension_private* rec, const std::u32string& text, std::string* out);
bool fromEnc29(xqimc_extension_private* rec, const std::string& text, std::u32string* out);

// Settings.
inline constexpr char32_t kNvccSetting[] = U"CUDA.NVCC";
inline constexpr char32_t kCudartSetting[] = U"CUDA.LIBCUDART";
inline constexpr size_t kNvccPathMax = 4096;  // bytes of XQChar text
// The nvcc path from the option store; false when it cannot be read.
bool nvccPath(std::u32string* out);

// What a program run gave.
struct RunResult {
  bool ran = false;        // started, output read to its end, ended in time
  bool overflow = false;   // the output filled the buffer without an end
  bool timedOut = false;   // ended at the deadline, with its process group
  int32_t exitStatus = -1;
  std::string output;
};
// Runs the argument vector through xqels, collecting at most limit - 1
// bytes of output; the journal receives nothing. A run has a deadline: the
// setting CUDA.COMPILE_TIMEOUT in seconds, 600 when it is unset or not above
// 0. When it passes, the program's process group (the program and whatever
// it started that still holds its output) is killed, and the run counts as
// failed.
RunResult runProgram(NvToolsExt* ext, const std::vector<std::u32string>& argv, size_t limit, XQJnl* jnl);

// The default architecture number: the lowest compute_NN of the list nvcc
// prints, or 0 when the list names none.
int32_t lowestArchitecture(const std::string& list);
int32_t defaultArchitecture(NvToolsExt* ext, const std::u32string& nvcc);

// The argument vector of the nvcc run, in order; empty without an nvcc path.
std::vector<std::u32string> buildNvccCommandLine(xqimc_compiler_private* compiler, NvCodeStream* stream,
                                                 xqimcCompilerParms* parms);

xqimc_codestream* compileCode(xqimc_compiler* c, xqimcCompilerParms* parms, const char* name);
XQStatus destroyCodeStream(xqimc_codestream* s);
void* getFunctionAddress(xqimc_codestream* s, const char* name);
int64_t getMemoryUsed(xqimc_codestream* s);
XQStatus getModule(xqimc_codestream* s, void** module, int64_t* size);

}  // namespace nvt
