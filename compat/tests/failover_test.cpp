// The cluster client against three masters with a replica each, started once
// for the whole program: commands it refuses, seeds that never answer, and
// masters that die and are replaced by their replicas.  The tests run in
// order; each failover leaves one master fewer of the original three.
#include "client_support.h"
#include "slot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace xqrc_test;
using Clock = std::chrono::steady_clock;
using xq::test::RedisCluster;

// Long enough for a loaded machine: a node counts as failed after a second,
// and its replica is elected within a few more.
constexpr auto kFailoverBound = std::chrono::seconds(30);

class Failover : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cluster_ = new RedisCluster({.replicas = true, .nodeTimeoutMs = 1000}); }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
    }

    // Connects as the Redis extension does: the connect time-out, then the
    // connection, then the command time-out.
    static ClusterContext connect(const std::string &seeds) {
        ClusterContext cc(redisClusterContextInit());
        EXPECT_EQ(redisClusterSetOptionAddNodes(cc.get(), seeds.c_str()), REDIS_OK);
        EXPECT_EQ(redisClusterSetOptionConnectTimeout(cc.get(), millis(1000)), REDIS_OK);
        EXPECT_EQ(redisClusterConnect2(cc.get()), REDIS_OK) << cc->errstr;
        EXPECT_EQ(redisClusterSetOptionTimeout(cc.get(), millis(2000)), REDIS_OK);
        return cc;
    }

    // A key that node `node` serves now.
    static std::string keyOn(int node, const std::string &prefix) {
        const std::vector<int> owners = cluster_->slotOwners();
        for (int n = 0; n < 1000000; ++n) {
            std::string key = prefix + std::to_string(n);
            if (owners[xqrc::keySlot(key)] == node) return key;
        }
        ADD_FAILURE() << "node " << node << " serves no slot";
        return prefix;
    }

    // Sends a command until it gets `expected` (while a failover goes on, the
    // nodes answer CLUSTERDOWN until each has learned the new master); how
    // long that took.
    static Clock::duration untilAnswered(redisClusterContext *cc, const std::vector<std::string> &args,
                                         const std::string &expected) {
        std::vector<const char *> argv;
        for (const std::string &a : args) argv.push_back(a.c_str());
        const auto start = Clock::now();
        while (Clock::now() - start < kFailoverBound) {
            void *r = nullptr;
            if (redisClusterAppendCommandArgv(cc, static_cast<int>(argv.size()), argv.data(), nullptr) == REDIS_OK)
                redisClusterGetReply(cc, &r);
            if (Reply(r).text() == expected) return Clock::now() - start;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Clock::duration::max();
    }

    static RedisCluster *cluster_;
};
RedisCluster *Failover::cluster_ = nullptr;

TEST_F(Failover, KeylessAndCrossSlotCommandsGetNoPartialAnswer) {
    ClusterContext cc = connect(cluster_->seed());
    const std::string a = keyOn(0, "a"), b = keyOn(1, "b");
    ASSERT_EQ(Reply(redisClusterCommand(cc.get(), "SET %s 1", a.c_str())).text(), "status(OK)");
    ASSERT_EQ(Reply(redisClusterCommand(cc.get(), "SET %s 2", b.c_str())).text(), "status(OK)");

    const char *const kRefused[] = {"KEYS *", "SCAN 0", "DBSIZE", "RANDOMKEY", "FLUSHALL", "MULTI",
                                    "EXEC", "WATCH x", "SUBSCRIBE news", "monitor"};
    for (const char *command : kRefused) {
        EXPECT_EQ(redisClusterCommand(cc.get(), command), nullptr) << command;
        EXPECT_EQ(cc->err, REDIS_ERR_OTHER) << command;
        EXPECT_NE(std::string(cc->errstr).find("is refused on a cluster"), std::string::npos) << cc->errstr;
    }
    // Multi-key commands whose keys lie in several slots are refused whole.
    const std::string crossSlot = "error(CROSSSLOT Keys in request don't hash to the same slot)";
    const struct {
        std::vector<std::string> args;
    } kCrossSlot[] = {
        {{"MGET", a, b}}, {{"MSET", a, "x", b, "y"}}, {{"DEL", a, b}}, {{"EXISTS", a, b}}, {{"UNLINK", b, a}},
    };
    for (const auto &k : kCrossSlot) {
        std::vector<const char *> argv;
        for (const std::string &s : k.args) argv.push_back(s.c_str());
        ASSERT_EQ(redisClusterAppendCommandArgv(cc.get(), static_cast<int>(argv.size()), argv.data(), nullptr), REDIS_OK);
        void *r = nullptr;
        ASSERT_EQ(redisClusterGetReply(cc.get(), &r), REDIS_OK) << cc->errstr;
        EXPECT_EQ(Reply(r).text(), crossSlot) << k.args[0];
    }
    // Nothing was written or removed, and the keyless commands that answer
    // the same on every node still work.
    EXPECT_EQ(Reply(redisClusterCommand(cc.get(), "GET %s", a.c_str())).text(), "string(1)");
    EXPECT_EQ(Reply(redisClusterCommand(cc.get(), "GET %s", b.c_str())).text(), "string(2)");
    EXPECT_EQ(Reply(redisClusterCommand(cc.get(), "PING")).text(), "status(PONG)");
    EXPECT_EQ(Reply(redisClusterCommand(cc.get(), "EVAL %s 0", "return 7")).text(), "integer(7)");
}

TEST_F(Failover, ASilentFirstSeedIsPassedOverInEitherTimeOutOrder) {
    xq::test::SilentListener silent;
    const std::string seeds = "127.0.0.1:" + std::to_string(silent.port()) + "," + cluster_->seed();
    for (bool commandTimeoutFirst : {false, true}) {
        SCOPED_TRACE(commandTimeoutFirst ? "command time-out first" : "connect time-out first");
        ClusterContext cc(redisClusterContextInit());
        ASSERT_EQ(redisClusterSetOptionAddNodes(cc.get(), seeds.c_str()), REDIS_OK);
        if (commandTimeoutFirst) {
            ASSERT_EQ(redisClusterSetOptionTimeout(cc.get(), millis(300)), REDIS_OK);
        } else {
            ASSERT_EQ(redisClusterSetOptionConnectTimeout(cc.get(), millis(300)), REDIS_OK);
        }
        const auto start = Clock::now();
        EXPECT_EQ(redisClusterConnect2(cc.get()), REDIS_OK) << cc->errstr;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        if (!commandTimeoutFirst) {
            ASSERT_EQ(redisClusterSetOptionTimeout(cc.get(), millis(2000)), REDIS_OK);
        }
        EXPECT_EQ(Reply(redisClusterCommand(cc.get(), "SET %s v", keyOn(2, "silent").c_str())).text(), "status(OK)");
    }
}

TEST_F(Failover, AMasterKilledDuringAPipelineHasItsSlotsServedByItsReplica) {
    ClusterContext cc = connect(cluster_->seed());
    const std::string doomed = keyOn(0, "doomed"), healthy = keyOn(1, "healthy"), blocked = keyOn(0, "blocked");
    // Each appended command, whether the master that dies serves it, and the
    // reply it gets when it is answered.
    struct Sent {
        bool doomed;
        std::string expected;
    };
    std::vector<Sent> sent;
    int healthyCount = 0, doomedCount = 0;
    auto appendRound = [&] {
        ASSERT_EQ(redisClusterAppendCommand(cc.get(), "INCR %s", doomed.c_str()), REDIS_OK);
        sent.push_back({true, "integer(" + std::to_string(++doomedCount) + ")"});
        ASSERT_EQ(redisClusterAppendCommand(cc.get(), "INCR %s", healthy.c_str()), REDIS_OK);
        sent.push_back({false, "integer(" + std::to_string(++healthyCount) + ")"});
    };
    for (int i = 0; i < 10; ++i) appendRound();
    // The master holds the rest of its share back while it waits here.
    ASSERT_EQ(redisClusterAppendCommand(cc.get(), "BLPOP %s 10", blocked.c_str()), REDIS_OK);
    sent.push_back({true, "nil"});
    for (int i = 0; i < 40; ++i) appendRound();

    size_t taken = 0;
    for (; taken < 20; ++taken) {
        void *r = nullptr;
        ASSERT_EQ(redisClusterGetReply(cc.get(), &r), REDIS_OK) << cc->errstr;
        EXPECT_EQ(Reply(r).text(), sent[taken].expected) << taken;
    }
    cluster_->node(0).crash();
    for (; taken < sent.size(); ++taken) {
        void *r = nullptr;
        const int rc = redisClusterGetReply(cc.get(), &r);
        Reply reply(r);
        if (sent[taken].doomed) {
            EXPECT_EQ(rc, REDIS_ERR) << taken << ": " << reply.text();
            EXPECT_NE(cc->err, 0);
        } else {
            ASSERT_EQ(rc, REDIS_OK) << taken << ": " << cc->errstr;
            EXPECT_EQ(reply.text(), sent[taken].expected) << taken;
        }
    }

    // The healthy master answers throughout; the dead one's slots answer
    // again once its replica has taken over (the master itself is gone).
    EXPECT_EQ(Reply(redisClusterCommand(cc.get(), "GET %s", healthy.c_str())).text(), "string(50)");
    EXPECT_LT(untilAnswered(cc.get(), {"SET", doomed, "after"}, "status(OK)"), kFailoverBound);
    EXPECT_LT(untilAnswered(cc.get(), {"GET", doomed}, "string(after)"), kFailoverBound);
    EXPECT_LT(untilAnswered(cc.get(), {"GET", healthy}, "string(50)"), kFailoverBound);
}

TEST_F(Failover, TheDeadMasterAsTheOnlySeed) {
    cluster_->waitUntilOk();
    ClusterContext cc = connect(cluster_->address(1));
    const std::string doomed = keyOn(1, "seeded"), healthy = keyOn(2, "elsewhere");
    ASSERT_EQ(Reply(redisClusterCommand(cc.get(), "SET %s before", doomed.c_str())).text(), "status(OK)");
    cluster_->node(1).crash();

    // Connecting again, as an extension does after a failure, finds the
    // cluster through the nodes it knew.
    EXPECT_EQ(redisClusterConnect2(cc.get()), REDIS_OK) << cc->errstr;
    EXPECT_LT(untilAnswered(cc.get(), {"SET", healthy, "v"}, "status(OK)"), kFailoverBound);
    EXPECT_LT(untilAnswered(cc.get(), {"SET", doomed, "after"}, "status(OK)"), kFailoverBound);
    EXPECT_LT(untilAnswered(cc.get(), {"GET", healthy}, "string(v)"), kFailoverBound);
    EXPECT_LT(untilAnswered(cc.get(), {"GET", doomed}, "string(after)"), kFailoverBound);
}

}  // namespace
