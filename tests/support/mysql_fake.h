// The scripted MySQL-protocol server (platform/servers/mysqlfake) on
// 127.0.0.1, one per test program: its answers are rules a test writes, and
// its log holds every statement with its bound parameter values.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace xq::test {

class MySqlFake {
public:
    // Started with the login password it checks; stopped by process id.
    explicit MySqlFake(const std::string &password);
    ~MySqlFake();
    MySqlFake(const MySqlFake &) = delete;
    MySqlFake &operator=(const MySqlFake &) = delete;

    int port() const { return port_; }
    // Replaces the rules (a JSON array, first match answers).
    void script(const nlohmann::json &rules) const;
    // The logged entries since the last clear: "kind" query, prepare,
    // execute or login, "sql", and "params" for an execute.
    std::vector<nlohmann::json> log() const;
    void clearLog() const;

private:
    std::string dir_, scriptPath_, logPath_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace xq::test
