// Stand-in compiler back ends of the broker (xqclang, xqcg, and a test-only
// xqnvtools): one source built under each name. The extension record follows
// the broker's shared layout; the fields after it let tests see what the
// back end was given and steer what it does.
#pragma once

#include <atomic>

#include "xqimc/xqimc.h"

struct StandInBackEnd {
  xqimc_extension_private ext;
  // Seen by tests.
  std::atomic<int> calls;              // chooseInstance calls
  std::atomic<int32_t> lastType;       // the type the last call received
  std::atomic<xqimcCompilerParms*> lastParms;
  std::atomic<int> compilersAlive;
  // Steered by tests.
  std::atomic<bool> fillDefineMacro;   // put its own defineMacro in slot 1
  std::atomic<bool> fillLinkModule;    // put its own link operation in slot 22 (type 1)
  std::atomic<bool> failCreate;        // refuse to make a compiler
  std::atomic<bool> hold;              // chooseInstance waits while set
  std::atomic<bool> holding;           // set while it waits
};

// The compiler object of a stand-in: the broker's layout, then its own word.
struct StandInCompiler {
  xqimc_compiler_private priv;
  StandInBackEnd* backEnd;
};

// The stand-in's own defineMacro writes this marker line.
inline constexpr const char* kStandInMacroLine = "/* stand-in macro */\n";
