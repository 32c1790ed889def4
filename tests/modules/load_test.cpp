// Every deliverable module of the build loads by name through the stand-in
// kernel's loader, answers the handshake, and is destroyed through the
// destroy word the loader gives it, leaving nothing behind.
#include <elf.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "jni_fixture.h"
#include "xq/ext.h"

namespace {

std::vector<std::string> deliverables() {
  std::vector<std::string> names;
  std::stringstream list(XQ_DELIVERABLE_LIST);
  for (std::string name; std::getline(list, name, ',');)
    if (!name.empty()) names.push_back(name);
  return names;
}

// Names a shared object defines in its dynamic symbol table.
std::vector<std::string> exportedNames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  const char* base = image.data();
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    const char* strings = base + sections[sections[i].sh_link].sh_offset;
    const auto* syms = reinterpret_cast<const Elf64_Sym*>(base + sections[i].sh_offset);
    for (size_t k = 0; k < sections[i].sh_size / sizeof(Elf64_Sym); ++k)
      if (syms[k].st_shndx != SHN_UNDEF && ELF64_ST_BIND(syms[k].st_info) != STB_LOCAL)
        names.emplace_back(strings + syms[k].st_name);
  }
  return names;
}

// The JNI modules start the VM from the stand-in jars; the class-loader
// trackers they leave in the option store are, by design, all that is left
// behind.
class ModulesLoad : public xqtest::JniTest {};

TEST_F(ModulesLoad, EveryDeliverableExportsOnlyCNames) {
  for (const std::string& name : deliverables()) {
    SCOPED_TRACE(name);
    const std::vector<std::string> names = exportedNames(std::string(XQ_DEFAULT_MODULE_DIR) + "/" + name + ".so");
    EXPECT_NE(std::find(names.begin(), names.end(), "xqextent"), names.end()) << "the table was read";
    for (const std::string& n : names) EXPECT_NE(n.rfind("_Z", 0), 0u) << n;
  }
}

TEST_F(ModulesLoad, EveryDeliverableLoadsByNameAndReleasesEverything) {
  const std::vector<std::string> names = deliverables();
  ASSERT_FALSE(names.empty());
#ifdef XQ_PROGRAM_DIR
  // Programs a module starts on load (the GPU daemon) come from the build.
  xqk::setProgramSearchPath({XQ_PROGRAM_DIR});
  xqk::setWaitScale(0.1);
#endif
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::u32string wide(name.begin(), name.end());
    XQ_EXT_S* ext = xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(wide.data()), static_cast<int64_t>(wide.size()), nullptr);
    ASSERT_NE(ext, nullptr);
    uint64_t v[3] = {};
    ASSERT_NE(ext->getReqVersion, nullptr);
    EXPECT_EQ(ext->getReqVersion(ext, &v[0], &v[1], &v[2]), 0u);
    EXPECT_EQ(v[0] * 100 + v[1] * 10 + v[2], 911u);
    EXPECT_EQ(xq::destroyObject(ext), 0u);
    EXPECT_EQ(xqk::livePools(), 0u);
    EXPECT_EQ(xqk::liveBlocks(), 0u);
  }
}

}  // namespace
