// The cluster client against three real masters (and over TLS), and against
// a scripted node that redirects for ever.
#include "client_support.h"
#include "reader.h"
#include "slot.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace xqrc_test;
using xq::test::RedisCluster;

// Sets the options in the order a connection needs them: seeds, connect timeout, credentials, slot
// routing and TLS all come before the connect. A failed connect still returns the context, with
// the reason in err and errstr, so every caller has to check err before relying on it.
ClusterContext connectCluster(const std::string &seeds, redisSSLContext *ssl = nullptr, const char *user = nullptr,
                              const char *password = nullptr) {
    ClusterContext cc(redisClusterContextInit());
    EXPECT_EQ(redisClusterSetOptionAddNodes(cc.get(), seeds.c_str()), REDIS_OK);
    EXPECT_EQ(redisClusterSetOptionConnectTimeout(cc.get(), millis(2000)), REDIS_OK);
    EXPECT_EQ(redisClusterSetOptionUsername(cc.get(), user), REDIS_OK);
    EXPECT_EQ(redisClusterSetOptionPassword(cc.get(), password), REDIS_OK);
    EXPECT_EQ(redisClusterSetOptionRouteUseSlots(cc.get()), REDIS_OK);
    if (ssl != nullptr) {
        EXPECT_EQ(redisClusterSetOptionEnableSSL(cc.get(), ssl), REDIS_OK);
    }
    // Only a connected client gets the 5 second reply timeout. After a failure the context is
    // returned as it stands, so a test can examine the connect error.
    if (redisClusterConnect2(cc.get()) == REDIS_OK) {
        EXPECT_EQ(redisClusterSetOptionTimeout(cc.get(), millis(5000)), REDIS_OK);
    }
    return cc;
}

// The first key of the form "<prefix><n><suffix>" whose slot `node` serves.
std::string keyServedBy(const std::vector<int> &owners, int node, const std::string &prefix,
                        const std::string &suffix = "") {
    // The search has no upper bound, so `node` must own at least one slot and `owners` needs an
    // entry for every slot. A prefix "{tag" with suffix "}.member" yields keys like
    // "{tag0}.member", where only "tag0" is hashed.
    for (int n = 0;; ++n) {
        std::string key = prefix + std::to_string(n) + suffix;
        if (owners[xqrc::keySlot(key)] == node) return key;
    }
}

// A plain cluster, started once for the program and emptied (with its
// command statistics) before each test, a client connected to it, and direct
// connections to its nodes for looking behind the client's back.  Tests that
// move slots leave every slot with one owner.
class ClusterTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. Because the servers outlive each test, SetUp
    // has to clear what the previous test left on them.
    static void SetUpTestSuite() { cluster_ = new RedisCluster; }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
    }

    // The ASSERTs make a failed reset or connect skip the test body, so no test runs on leftover
    // keys or counters.
    void SetUp() override {
        for (int node = 0; node < 3; ++node) {
            ASSERT_EQ(onNode(node, {"FLUSHALL"}), "status(OK)");
            ASSERT_EQ(onNode(node, {"CONFIG", "RESETSTAT"}), "status(OK)");
        }
        // Read afresh for each test, since an earlier one may have moved a slot. The client
        // connects right afterwards, so its view of the slots starts out in agreement with
        // owners_.
        owners_ = cluster_->slotOwners();
        cc_ = connectCluster(cluster_->seed());
        ASSERT_EQ(cc_->err, 0) << cc_->errstr;
    }

    // Answers from the owners seen in SetUp. After moveEmptySlot it still names the slot's former
    // master.
    std::string keyOn(int node, const std::string &prefix, const std::string &suffix = "") const {
        return keyServedBy(owners_, node, prefix, suffix);
    }

    // A command sent straight to one node, which answers MOVED or ASK for
    // a key it does not hold.
    std::string onNode(int node, const std::vector<std::string> &args) {
        // A fresh plain connection for each call, with no cluster logic, so a redirect comes back
        // as the reply's text instead of being followed.
        Context c = connectTo(cluster_->node(node).port());
        return command(c.get(), args).text();
    }

    // Commands the node refused (a redirect counts as one), by name.
    std::map<std::string, int> rejectedCalls(int node) {
        Context c = connectTo(cluster_->node(node).port());
        Reply info = command(c.get(), {"INFO", "commandstats"});
        std::map<std::string, int> rejected;
        std::stringstream lines(std::string(info->str, info->len));
        // "cmdstat_<name>:calls=...,rejected_calls=<n>,failed_calls=..."
        for (std::string line; std::getline(lines, line);) {
            // The prefix "cmdstat_" is 8 characters and "rejected_calls=" is 15. For
            // "cmdstat_get:calls=3,rejected_calls=2,failed_calls=0" the colon is at 11, so the
            // name is the 3 characters from 8, "get", and atoi reads 2, stopping at the comma.
            const size_t colon = line.find(':'), count = line.find("rejected_calls=");
            if (line.rfind("cmdstat_", 0) != 0 || colon == std::string::npos || count == std::string::npos) continue;
            const int n = std::atoi(line.c_str() + count + 15);
            // Commands with no refusals are left out, so an empty map means that the node refused
            // nothing since the last RESETSTAT.
            if (n > 0) rejected[line.substr(8, colon - 8)] = n;
        }
        return rejected;
    }

    // Gives an empty slot to another master, telling every node.
    void moveEmptySlot(int slot, int to) {
        // The former owner must hold no keys in the slot, because a Redis master refuses to hand
        // over a slot while it still has keys there.
        const std::string id = cluster_->nodeId(to);
        // The new owner is told first; for `to` = 2 the order is 2, 0, 1. Otherwise the old owner
        // could redirect clients to a node that does not yet consider the slot its own.
        for (int n : {to, (to + 1) % 3, (to + 2) % 3})
            EXPECT_EQ(onNode(n, {"CLUSTER", "SETSLOT", std::to_string(slot), "NODE", id}), "status(OK)");
        cluster_->waitUntilOk();
    }

    // Appends one command and reads one reply, so it must not be called while pipelined replies
    // are outstanding: it would return the oldest of those. Without a length array the arguments
    // end at their first NUL byte. A failure gives an empty Reply, with the details left in cc_.
    Reply send(const std::vector<std::string> &args) {
        std::vector<const char *> argv;
        for (const std::string &a : args) argv.push_back(a.c_str());
        if (redisClusterAppendCommandArgv(cc_.get(), static_cast<int>(argv.size()), argv.data(), nullptr) != REDIS_OK)
            return Reply();
        void *r = nullptr;
        redisClusterGetReply(cc_.get(), &r);
        return Reply(r);
    }

    // Shared by all tests of the suite, while owners_ and cc_ belong to one test and go with its
    // fixture object.
    static RedisCluster *cluster_;
    std::vector<int> owners_;
    ClusterContext cc_;
};

RedisCluster *ClusterTest::cluster_ = nullptr;

TEST_F(ClusterTest, KeysReachTheirMastersDirectly) {
    for (int node = 0; node < 3; ++node) {
        // Two keys for each master, one hashed whole and one only by the part in braces, so both
        // rules of slot calculation are exercised.
        for (const std::string &key : {keyOn(node, "key"), keyOn(node, "{tag", "}.member")}) {
            // The server's own slot calculation is compared with keySlot, on which the choice of
            // test keys depends.
            EXPECT_EQ(send({"CLUSTER", "KEYSLOT", key}).text(), "integer(" + std::to_string(xqrc::keySlot(key)) + ")");
            const std::string value = "value of " + key;
            EXPECT_EQ(Reply(redisClusterCommand(cc_.get(), "SET %s %s", key.c_str(), value.c_str())).text(),
                      "status(OK)");
            // Asks the expected master directly, as a GET through the client alone could not show
            // where the value was stored.
            EXPECT_EQ(onNode(node, {"GET", key}), "string(" + value + ")");
            EXPECT_EQ(Reply(redisClusterCommand(cc_.get(), "GET %s", key.c_str())).text(), "string(" + value + ")");
        }
    }

    // Commands whose key is not their first argument, on a master that is not the seed.
    const std::string key = keyOn(2, "far"), stream = keyOn(2, "stream"), tag = "{" + key + "}";
    // The order matters: SET comes first because the script and OBJECT ENCODING read its key. The
    // keys built from `tag` all hash to the slot of `key`, as BITOP and MSET need in a cluster.
    // BITOP's source does not exist, hence length 0.
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } kCases[] = {
        {{"SET", key, "v"}, "status(OK)"},
        {{"EVAL", "return redis.call('GET', KEYS[1])", "1", key}, "string(v)"},
        {{"EVAL", "return 7", "0"}, "integer(7)"},
        {{"OBJECT", "ENCODING", key}, "string(embstr)"},
        {{"XADD", stream, "1-1", "f", "v"}, "string(1-1)"},
        {{"XREAD", "COUNT", "1", "STREAMS", stream, "0"},
         "array[array[string(" + stream + "),array[array[string(1-1),array[string(f),string(v)]]]]]"},
        {{"BITOP", "OR", tag + "1", tag + "2"}, "integer(0)"},
        {{"MSET", tag + "a", "1", tag + "b", "2"}, "status(OK)"},
        {{"PING"}, "status(PONG)"},
    };
    for (const auto &k : kCases) EXPECT_EQ(send(k.args).text(), k.expected) << k.args[0];

    // Correct replies are not enough, since the client follows redirects. Zero refusals show that
    // each command went to the right master at the first attempt.
    for (int node = 0; node < 3; ++node)
        EXPECT_TRUE(rejectedCalls(node).empty()) << "node " << node << " redirected a command";
}

TEST_F(ClusterTest, FollowsMovedAfterTheSlotChangesHands) {
    const std::string key = keyOn(1, "moving");
    // The client connected in SetUp, so its table still sends this slot to node 1.
    moveEmptySlot(xqrc::keySlot(key), 2);

    EXPECT_EQ(Reply(redisClusterCommand(cc_.get(), "SET %s here", key.c_str())).text(), "status(OK)");
    EXPECT_EQ(cc_->err, 0);
    EXPECT_EQ(onNode(2, {"GET", key}), "string(here)");
    // The SET was refused once by node 1 and then carried out by node 2, without the redirect
    // showing up in err.
    EXPECT_EQ(rejectedCalls(1)["set"], 1);

    // The table now knows: the next command goes straight to the new master.
    EXPECT_EQ(Reply(redisClusterCommand(cc_.get(), "GET %s", key.c_str())).text(), "string(here)");
    // A GET sent to node 1 would have been refused there and listed, so its absence proves that
    // the client went straight to node 2.
    EXPECT_EQ(rejectedCalls(1).count("get"), 0u);
}

TEST_F(ClusterTest, FollowsAskWhileASlotMigrates) {
    const std::string tag = keyOn(0, "mig");
    const std::string slot = std::to_string(xqrc::keySlot(tag));
    // Both names carry the tag in braces, so they share the migrating slot. One key exists before
    // the migration and the other is created during it.
    const std::string moved = "{" + tag + "}moved", created = "{" + tag + "}created";
    const std::string to = std::to_string(cluster_->node(1).port());
    EXPECT_EQ(onNode(0, {"SET", moved, "old"}), "status(OK)");
    // The importing side is prepared before the migrating side. In the reverse order node 0 could
    // answer ASK for a node that is not yet ready to take the slot's keys.
    EXPECT_EQ(onNode(1, {"CLUSTER", "SETSLOT", slot, "IMPORTING", cluster_->nodeId(0)}), "status(OK)");
    EXPECT_EQ(onNode(0, {"CLUSTER", "SETSLOT", slot, "MIGRATING", cluster_->nodeId(1)}), "status(OK)");
    EXPECT_EQ(onNode(0, {"MIGRATE", "127.0.0.1", to, moved, "0", "5000"}), "status(OK)");

    for (int round = 1; round <= 2; ++round) {
        // Node 0 still owns the slot but no longer has the key, so it answers ASK and the value
        // comes from node 1.
        EXPECT_EQ(Reply(redisClusterCommand(cc_.get(), "GET %s", moved.c_str())).text(), "string(old)");
        // ASK changes nothing in the table: the old master is asked again.
        EXPECT_EQ(rejectedCalls(0)["get"], round);
    }
    // A key that does not exist on the migrating node also gets ASK, so the new key is created on
    // node 1.
    EXPECT_EQ(Reply(redisClusterCommand(cc_.get(), "SET %s new", created.c_str())).text(), "status(OK)");
    // The two keys are the migrated one and the created one. Node 0 must be left with none, or it
    // would refuse the final handover.
    EXPECT_EQ(onNode(1, {"CLUSTER", "COUNTKEYSINSLOT", slot}), "integer(2)");
    EXPECT_EQ(onNode(0, {"CLUSTER", "COUNTKEYSINSLOT", slot}), "integer(0)");
    // The migration ends: the slot is node 1's.
    moveEmptySlot(std::stoi(slot), 1);
}

TEST_F(ClusterTest, PipelinedAppendsAcrossNodesAnswerInOrder) {
    std::vector<std::string> keys;
    for (int i = 0; i < 30; ++i) keys.push_back("list" + std::to_string(i));
    // One key's slot changes hands behind the client's back, so its commands
    // are redirected in the middle of the pipeline to a node that still owes
    // replies to later commands.
    const std::string &moving = keys[7];
    const int from = owners_[xqrc::keySlot(moving)], to = (from + 1) % 3;
    moveEmptySlot(xqrc::keySlot(moving), to);

    const int kCommands = 300;
    for (int i = 0; i < kCommands; ++i) {
        // Every fiftieth command is a PING, which has no key to route by, so replies without a
        // slot are mixed in with the keyed ones.
        int rc = i % 50 == 49 ? redisClusterAppendCommand(cc_.get(), "PING")
                              : redisClusterAppendCommand(cc_.get(), "RPUSH %s %d", keys[i % 30].c_str(), i);
        ASSERT_EQ(rc, REDIS_OK) << cc_->errstr;
    }
    std::map<std::string, int> pushes;
    for (int i = 0; i < kCommands; ++i) {
        void *r = nullptr;
        ASSERT_EQ(redisClusterGetReply(cc_.get(), &r), REDIS_OK) << i << ": " << cc_->errstr;
        // RPUSH returns the list's new length, which reveals a swapped or lost reply. The command
        // at i = 37 is the second push to keys[7], so it must answer 2.
        const std::string expected =
            i % 50 == 49 ? "status(PONG)" : "integer(" + std::to_string(++pushes[keys[i % 30]]) + ")";
        ASSERT_EQ(Reply(r).text(), expected) << i;
    }
    void *none = nullptr;
    // With all 300 replies read, one more request must report an error rather than wait for a
    // reply nobody owes.
    EXPECT_EQ(redisClusterGetReply(cc_.get(), &none), REDIS_ERR);
    EXPECT_NE(cc_->err, 0);
    EXPECT_EQ(onNode(to, {"LLEN", moving}), "integer(" + std::to_string(pushes[moving]) + ")");
    // All ten pushes to this key were appended before any reply was read, thus before the client
    // could learn of the move. Each is therefore refused once by the old master.
    EXPECT_EQ(rejectedCalls(from)["rpush"], pushes[moving]);
}

TEST_F(ClusterTest, ALostConnectionFailsOnlyTheRepliesItOwed) {
    std::vector<std::string> keys;
    for (int node = 0; node < 3; ++node) keys.push_back(keyOn(node, "lost"));
    // Appends in the order node 0, 1, 2, three times over, so the replies owed by node 1 lie
    // between those of the healthy nodes.
    for (int round = 0; round < 3; ++round)
        for (const std::string &key : keys) ASSERT_EQ(redisClusterAppendCommand(cc_.get(), "INCR %s", key.c_str()), REDIS_OK);
    // The server drops the client's connection to node 1 before anything is sent.
    Context admin = connectTo(cluster_->node(1).port());
    // (Connections the fixture has just closed may still be counted.)
    Reply killed = command(admin.get(), {"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"});
    ASSERT_TRUE(killed && killed->type == REDIS_REPLY_INTEGER && killed->integer >= 1) << killed.text();

    // Replies owed by the lost connection fail at once: no new connection is
    // waited on for replies it never owed.
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 3; ++round) {
        for (int node = 0; node < 3; ++node) {
            void *r = nullptr;
            const int rc = redisClusterGetReply(cc_.get(), &r);
            Reply reply(r);
            // Each of node 1's three replies has to fail in its own turn, while nodes 0 and 2 keep
            // counting 1, 2, 3 across the rounds.
            if (node == 1) {
                EXPECT_EQ(rc, REDIS_ERR) << reply.text();
                EXPECT_NE(cc_->err, 0);
            } else {
                ASSERT_EQ(rc, REDIS_OK) << cc_->errstr;
                EXPECT_EQ(reply.text(), "integer(" + std::to_string(round + 1) + ")");
            }
        }
    }
    // One second is below both the 2 second connect timeout and the 5 second reply timeout, so
    // waiting out either would fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The next command to that node connects again.
    EXPECT_EQ(Reply(redisClusterCommand(cc_.get(), "INCR %s", keys[1].c_str())).text(), "integer(1)");
}

TEST(Cluster, OverTlsWithAnAclUser) {
    RedisCluster cluster({.tls = true, .username = "alice", .password = "wonderland"});
    SslContext ssl = clientSsl();

    // The server's refusal of the password must reach the caller through errstr, not just as a
    // general connect error.
    ClusterContext wrong = connectCluster(cluster.seed(), ssl.get(), "alice", "wrong");
    EXPECT_NE(wrong->err, 0);
    EXPECT_NE(std::string(wrong->errstr).find("WRONGPASS"), std::string::npos) << wrong->errstr;

    ClusterContext cc = connectCluster(cluster.seed(), ssl.get(), "alice", "wonderland");
    ASSERT_EQ(cc->err, 0) << cc->errstr;
    const std::vector<int> owners = cluster.slotOwners();
    std::vector<std::string> keys;
    for (int node = 0; node < 3; ++node) keys.push_back(keyServedBy(owners, node, "secure"));
    for (const std::string &key : keys)
        ASSERT_EQ(redisClusterAppendCommand(cc.get(), "SET %s %s", key.c_str(), key.c_str()), REDIS_OK);
    for (const std::string &key : keys)
        ASSERT_EQ(redisClusterAppendCommand(cc.get(), "GET %s", key.c_str()), REDIS_OK);
    // Replies come in the order of the appends: 0 to 2 answer the SETs and 3 to 5 the GETs, so i =
    // 4 must return keys[1].
    for (int i = 0; i < 6; ++i) {
        void *r = nullptr;
        ASSERT_EQ(redisClusterGetReply(cc.get(), &r), REDIS_OK) << cc->errstr;
        EXPECT_EQ(Reply(r).text(), i < 3 ? "status(OK)" : "string(" + keys[i - 3] + ")");
    }
    for (int node = 0; node < 3; ++node) EXPECT_EQ(cluster.node(node).cli({"get", keys[node]}), keys[node]);
}

// A node that claims every slot and answers every command with MOVED to itself.
class RedirectingNode {
public:
    // The port must be known before the thread starts, because serve() puts it into its answers.
    RedirectingNode() {
        fd_ = listenOnLoopback(&port, 8);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread polls and accepts on fd_, so the socket is closed only after the join.
    ~RedirectingNode() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }

    int port = 0;
    // Atomic because the serving thread increments it while the test thread reads it.
    std::atomic<int> commands{0};

private:
    // Waits at most 20 ms, so both loops in serve() look at stop_ regularly and the destructor is
    // not held up by an idle peer.
    static bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 20) > 0;
    }
    // Serves one connection at a time, and the next is accepted only when the current peer has
    // closed. The Reader is new for each connection, so half a request from one peer cannot run
    // into the next one's bytes.
    void serve() {
        while (!stop_) {
            if (!readable(fd_)) continue;
            int conn = accept(fd_, nullptr, nullptr);
            xqrc::Reader reader;
            while (!stop_) {
                if (!readable(conn)) continue;
                char *space = reader.space(4096);
                ssize_t n = recv(conn, space, reader.room(), 0);
                if (n <= 0) break;
                reader.commit(static_cast<size_t>(n));
                redisReply *request;
                // One recv may bring several requests or only part of one. Complete ones are
                // answered now, and the rest stays in the reader for the next round.
                while (reader.next(&request) == xqrc::Reader::Complete) {
                    const std::string self = "127.0.0.1:" + std::to_string(port);
                    std::string answer;
                    if (std::string(request->element[0]->str) == "CLUSTER") {
                        answer = "*1\r\n*3\r\n:0\r\n:16383\r\n*2\r\n$9\r\n127.0.0.1\r\n:" + std::to_string(port) +
                                 "\r\n";
                    } else {
                        // Slot table requests are not counted, so the total holds only commands
                        // that were answered with a redirect. The slot in the answer is 42
                        // whatever the key.
                        ++commands;
                        answer = "-MOVED 42 " + self + "\r\n";
                    }
                    // MSG_NOSIGNAL keeps a peer that has already closed from ending the test
                    // program with SIGPIPE.
                    send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
                    xqrc::freeReply(request);
                }
            }
            close(conn);
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(Cluster, RedirectsAreBounded) {
    RedirectingNode node;
    ClusterContext cc = connectCluster("127.0.0.1:" + std::to_string(node.port));
    ASSERT_EQ(cc->err, 0) << cc->errstr;
    // The node never gives a real answer, so the call can return only because the client stops
    // following redirects.
    EXPECT_EQ(redisClusterCommand(cc.get(), "GET x"), nullptr);
    EXPECT_EQ(cc->err, REDIS_ERR_OTHER);
    EXPECT_EQ(node.commands, 6);  // the command and five redirects
}

TEST(Cluster, ConnectFailuresAreReported) {
    xq::test::RedisServer single;
    // The listener is destroyed when the lambda returns, which leaves a port number where nothing
    // is listening.
    const int closedPort = [] {
        xq::test::SilentListener l;
        return l.port();
    }();
    const struct {
        std::string seeds;
        std::string error;
    } kCases[] = {
        {"127.0.0.1:" + std::to_string(closedPort), "Connection refused"},
        {"127.0.0.1:" + std::to_string(single.port()), "cluster support disabled"},
    };
    for (const auto &k : kCases) {
        ClusterContext cc = connectCluster(k.seeds);
        EXPECT_NE(cc->err, 0);
        EXPECT_NE(std::string(cc->errstr).find(k.error), std::string::npos) << cc->errstr;
        // Using a client that never connected must yield a null reply.
        EXPECT_EQ(redisClusterCommand(cc.get(), "GET x"), nullptr);
    }
    ClusterContext cc(redisClusterContextInit());
    // In turn: no port, port zero, no host, and an empty entry after the comma. As each is
    // refused, the connect below has no seed to try.
    for (const char *bad : {"127.0.0.1", "127.0.0.1:0", ":6379", "127.0.0.1:6379,"})
        EXPECT_EQ(redisClusterSetOptionAddNodes(cc.get(), bad), REDIS_ERR) << bad;
    EXPECT_EQ(redisClusterConnect2(cc.get()), REDIS_ERR);
}

}  // namespace
