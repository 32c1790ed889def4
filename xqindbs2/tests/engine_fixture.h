// The engine utilities' tests: the loaded module with a journal of the
// test's own, a private folder that is removed afterwards, and the engine's
// environment variables and current folder put back as they were.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "metaobject_fixture.h"
#include "xq/kernel.h"
#include "zovjzutilities.h"

namespace metatest {

#define UTIL(name) exported<decltype(&name)>(#name)

inline constexpr const char* kEngineVariables[] = {"ZOV_JZ_CONFIG_FILE", "ZOV_JZ_HOME", "ZOV_JZ_S2_CONFIG_FILE",
                                                   "S2JZ_CURRENT_NODE_ROLE", "ROOT_PASSWORD"};
inline constexpr char kTestJournal[] = "engine test journal";

class EngineTest : public MetaObjectTest {
 protected:
  void SetUp() override {
    MetaObjectTest::SetUp();
    for (const char* name : kEngineVariables) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
    cwd_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "engine-utilities-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    jnl = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, kTestJournal);
  }

  void TearDown() override {
    std::filesystem::current_path(cwd_);
    for (const char* name : kEngineVariables) {
      auto it = saved_.find(name);
      if (it == saved_.end()) ::unsetenv(name);
      else ::setenv(name, it->second.c_str(), 1);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    xq::destroyObject(jnl);
    // Each test checks the lines and events it expects itself.
    xqk::clearCaptures();
    MetaObjectTest::TearDown();
  }

  std::string write(const std::string& name, const std::string& text) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void setEnv(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }

  std::string folder;
  XQJnl* jnl = nullptr;

 private:
  std::map<std::string, std::string> saved_;
  std::filesystem::path cwd_;
};

}  // namespace metatest
