// Tests that read Ion from files of a scratch folder, some written by
// ion-js from text documents.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datastore_fixture.h"

namespace xqtest {

// The helpers give each test a scratch folder, write documents into it and run Node.js scripts
// over them, reading results back as raw bytes. SetUp makes the folder after the base fixture is
// ready, and TearDown removes it with its contents before the base is torn down. Text documents
// become binary Ion by going through write, then node, then slurp, all within that folder.
inline std::string slurp(const std::filesystem::path& p) {
  std::ostringstream s;
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

class IonFilesTest : public DatastoreTest {
 protected:
  void SetUp() override {
    DatastoreTest::SetUp();
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/xqnested_dsXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    DatastoreTest::TearDown();
  }

  bool haveIonJs() const {
    return std::string(XQ_NODE) != "" &&
           std::filesystem::exists(std::filesystem::path(XQ_ION_JS_DIR) / "node_modules" / "ion-js");
  }
  // Runs a script of ion-js's folder, or of this folder's js/; its output.
  std::string node(const std::string& script, const std::vector<std::string>& args) {
    const std::filesystem::path out = dir / "node.out";
    std::filesystem::path path = std::filesystem::path(XQ_ION_JS_DIR) / script;
    // The ion-js folder wins when a script of that name exists in both places.
    if (!std::filesystem::exists(path)) path = std::filesystem::path(XQ_NESTED_JS_DIR) / script;
    std::string cmd = std::string("XQ_ION_JS_DIR='") + XQ_ION_JS_DIR + "' '" + XQ_NODE + "' '" + path.string() + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " > '" + out.string() + "'";
    // The shell returns the script's exit status, so a failing script fails the test and shows the
    // command.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return slurp(out);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  // The binary forms of text documents, as ion-js writes them.
  std::vector<std::string> toBinary(const std::vector<std::string>& texts) {
    std::vector<std::string> args;
    for (size_t i = 0; i < texts.size(); ++i) {
      // The script receives pairs of input and output paths: two texts give 0.ion, 0.10n, 1.ion,
      // 1.10n. A later call reuses these names and overwrites the files.
      args.push_back(write(std::to_string(i) + ".ion", texts[i]));
      args.push_back((dir / (std::to_string(i) + ".10n")).string());
    }
    node("tobinary.js", args);
    std::vector<std::string> out;
    for (size_t i = 0; i < texts.size(); ++i) out.push_back(slurp(dir / (std::to_string(i) + ".10n")));
    return out;
  }

  std::filesystem::path dir;
};

}  // namespace xqtest
