// Walkthrough of the compiler broker: loaded by name, a compiler taken from
// the code-generator back end, macros, external symbols and a structure list
// defined, a function formatted with the broker's own formatter, and the
// collected source text printed.
#include <cstdio>
#include <string>

#include "../compiler/include/xqimc/xqimc.h"
#include "walkthrough.h"

namespace {

int failures = 0;

void show(const char* step, const std::string& got, const std::string& expected) {
  if (!showStep(step, got, expected)) ++failures;
}

int runCompilerBroker(XQHndlp h) {
  failures = 0;
  const std::u32string name = U"xqimc";
  auto* broker = loadExtension<xqimc_extension_private>(h, name);
  if (!broker) {
    std::printf("  xqimc did not load\n");
    return 1;
  }

  // Type 0 asks for the default back end, the code generator.
  xqimcCompilerParms parms{};
  xqimc_compiler* c = broker->chooseInstance(broker, &parms, XQIMC_TYPE_DEFAULT);
  show("compiler of type 0", c ? "from xqcg" : "(none)", "from xqcg");
  if (!c) {
    xq::destroyObject(broker);
    return failures + 1;
  }

  show("defineMacro ROWS=128", statusHex(c->defineMacro(c, "ROWS=128")), statusHex(0));
  show("defineMacro CHECKED", statusHex(c->defineMacro(c, "CHECKED")), statusHex(0));
  int table[4] = {};
  show("defineExtern table", statusHex(c->defineExtern(c, "table", table)), statusHex(XQIMC_NOT_SUPPORTED));

  const xqimcMemberDefinition members[] = {
      {"id", 4, 0, "int32_t %s"},
      {"total", 8, 8, "int64_t %s"},
      {"code", 3, 16, "char %s[%d]"},
      {nullptr, 0, 0, nullptr},
  };
  const xqimcStructureDefinition structures[] = {{"Row", 24, members}, {nullptr, 0, nullptr}};
  show("defineStructureList Row", statusHex(c->defineStructureList(c, structures, -1)), statusHex(0));
  show("formatSource", statusHex(c->formatSource(c, 1, "\nint64_t sum(struct %s *rows, int32_t n)\n{", "Row")), statusHex(0));
  c->formatSource(c, 1, "   int64_t s = 0;");
  c->formatSource(c, 1, "   for (int32_t i = 0; i < n && i < %s; i++) s += rows[i].%s;", "ROWS", "total");
  c->formatSource(c, 1, "   return s; /* %d members, %#x bytes */\n}", 3, 24);

  char line[64];
  const int64_t n = c->sprintf(c, line, "%-6s|%5.3d|%08x|%p|%f", "ab", 7, 255, int64_t{16});
  show("sprintf", std::string(line) + " (" + std::to_string(n) + ")", "ab    |  007|000000ff|00000010|%f (33)");

  std::printf("\n  macros:\n%s", (*reinterpret_cast<xqimc_compiler_private*>(c)->macros).c_str());
  std::printf("  source:%s\n", c->getSource(c));
  c->destroy(c);
  xq::destroyObject(broker);
  return failures;
}

}  // namespace

XQ_WALKTHROUGH("Compiler broker", runCompilerBroker, 40);
