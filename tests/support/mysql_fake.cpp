/*
 * Runs a Python server as a child process and steers it through two files in a temporary folder:
 * rules written here, and a log with one JSON value per line read back here.
 */
#include "mysql_fake.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_process.h"

namespace fs = std::filesystem;

namespace xq::test {

MySqlFake::MySqlFake(const std::string &password) {
    dir_ = makeTempDir("xq-mysqlfake-");
    scriptPath_ = dir_ + "/script.json";
    logPath_ = dir_ + "/log.jsonl";
    // Both files exist before the server starts.
    script(nlohmann::json::array());
    clearLog();
    pid_ = spawnServer({"/usr/bin/python3", XQ_MYSQL_FAKE, scriptPath_, logPath_, password}, &port_);
}

MySqlFake::~MySqlFake() {
    if (pid_ > 0) endProcess(pid_);
    fs::remove_all(dir_);
}

void MySqlFake::script(const nlohmann::json &rules) const {
    // Written aside and renamed over the old file, so a reader sees the old rules or the new ones,
    // never half.
    const std::string tmp = scriptPath_ + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << rules.dump();
    }
    fs::rename(tmp, scriptPath_);
}

std::vector<nlohmann::json> MySqlFake::log() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(logPath_);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
}

void MySqlFake::clearLog() const { std::ofstream(logPath_, std::ios::trunc); }

}  // namespace xq::test
