// The atomic compare-and-set, the lock-free stack and the pool: their order,
// and under eight threads that push and pop the same nodes, that no node is
// ever lost, doubled or held by two threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "xq/lockfree.h"

namespace {

// A caller's record with its link word in the middle.
struct Node {
  uint64_t before = 0xAAAA;
  uint64_t link = 0;
  std::atomic<int> holders{0};
  int id = 0;
};
constexpr int64_t LINK = offsetof(Node, link);

TEST(TextAtomicSet, ComparesEvenWhenTheValuesAreEqual) {
  struct Case {
    uint64_t word, expected, value;
    int result;
    uint64_t after;
  } cases[] = {
      {5, 5, 7, 1, 7},
      {5, 4, 7, 0, 5},
      {5, 5, 5, 1, 5},
      {5, 4, 4, 0, 5},  // equal expected and new values, but the word holds another
      {~0ull, ~0ull, 0, 1, 0},
  };
  for (const Case& c : cases) {
    uint64_t word = c.word;
    EXPECT_EQ(xqAtomicSet(&word, c.expected, c.value), c.result) << c.word << " " << c.expected << " " << c.value;
    EXPECT_EQ(word, c.after);
  }
}

TEST(TextAStack, LastInFirstOutThroughTheCallersLink) {
  uint64_t head = 0;
  Node a, b;
  EXPECT_EQ(xqAStackPop(&head, LINK), nullptr);
  xqAStackPush(&head, &a, LINK);
  xqAStackPush(&head, &b, LINK);
  EXPECT_EQ(head, reinterpret_cast<uint64_t>(&b));
  EXPECT_EQ(b.link, reinterpret_cast<uint64_t>(&a));
  EXPECT_EQ(a.link, 0u);
  EXPECT_EQ(b.before, 0xAAAAu);  // only the link is written
  EXPECT_EQ(xqAStackPop(&head, LINK), &b);
  EXPECT_EQ(xqAStackPop(&head, LINK), &a);
  EXPECT_EQ(xqAStackPop(&head, LINK), nullptr);
  EXPECT_EQ(head, 0u);
}

TEST(TextAPool, HoldsWhatWasPushed) {
  XQAPool pool;
  for (auto& h : pool.head) h.word = 0x1234;  // whatever was there before
  EXPECT_EQ(xqAPoolInit(&pool), 0u);
  EXPECT_EQ(xqAPoolPop(&pool, LINK), nullptr);
  Node nodes[3];
  for (Node& n : nodes) xqAPoolPush(&pool, &n, LINK);
  int seen[3] = {};
  for (int i = 0; i < 3; ++i) {
    auto* n = static_cast<Node*>(xqAPoolPop(&pool, LINK));
    ASSERT_NE(n, nullptr);
    ++seen[n - nodes];
  }
  EXPECT_EQ(seen[0] + seen[1] + seen[2], 3);
  EXPECT_EQ(seen[0] * seen[1] * seen[2], 1);
  EXPECT_EQ(xqAPoolPop(&pool, LINK), nullptr);
  xqAPoolPush(&pool, &nodes[0], LINK);
  EXPECT_EQ(xqAPoolDestroy(&pool), 0u);
  EXPECT_EQ(xqAPoolPop(&pool, LINK), nullptr);
}

// Eight threads take nodes and put them back; a node taken by two threads at
// once, or not there at the end, or there twice, fails the test.
template <class Push, class Pop>
void stress(Push push, Pop pop, int nodeCount, int rounds) {
  constexpr int THREADS = 8;
  std::vector<Node> nodes(nodeCount);
  for (int i = 0; i < nodeCount; ++i) {
    nodes[i].id = i;
    push(&nodes[i]);
  }
  std::atomic<int> overlaps{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      std::vector<Node*> held;
      for (int r = 0; r < rounds; ++r) {
        // Take one to three nodes, then put them back.
        for (int k = 0; k <= (r + t) % 3; ++k) {
          auto* n = static_cast<Node*>(pop());
          if (!n) break;
          if (n->holders.fetch_add(1) != 0) ++overlaps;
          held.push_back(n);
        }
        for (Node* n : held) {
          n->holders.fetch_sub(1);
          push(n);
        }
        held.clear();
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(overlaps.load(), 0);
  std::vector<int> count(nodeCount);
  int total = 0;
  while (auto* n = static_cast<Node*>(pop())) {
    ASSERT_GE(n->id, 0);
    ASSERT_LT(n->id, nodeCount);
    ++count[n->id];
    ASSERT_LE(++total, nodeCount) << "a node came back twice";
  }
  for (int i = 0; i < nodeCount; ++i) EXPECT_EQ(count[i], 1) << "node " << i;
}

TEST(TextLockFreeStress, StackUnderEightThreads) {
  uint64_t head = 0;
  stress([&](Node* n) { xqAStackPush(&head, n, LINK); }, [&] { return xqAStackPop(&head, LINK); }, 12, 20000);
}

TEST(TextLockFreeStress, PoolUnderEightThreads) {
  XQAPool pool;
  xqAPoolInit(&pool);
  stress([&](Node* n) { xqAPoolPush(&pool, n, LINK); }, [&] { return xqAPoolPop(&pool, LINK); }, 12, 20000);
}

TEST(TextLockFreeStress, FewerNodesThanThreads) {
  uint64_t head = 0;
  stress([&](Node* n) { xqAStackPush(&head, n, LINK); }, [&] { return xqAStackPop(&head, LINK); }, 3, 20000);
}

}  // namespace
