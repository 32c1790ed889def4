// The in-place quicksort against std::sort, for every element width and the
// input shapes that break quicksorts; the array's sort through a comparator.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "kernel_fixture.h"
#include "sfarray.h"
#include "xq/status.h"

namespace {

// Checks xqsfQSort and sfArraySort by results and by whether the comparator runs. The width tests
// build an input with make(), sort one copy with std::sort and the other in place, and require
// equal contents. compareKey serves each test: its last argument is an optional call counter, null
// where the count doesn't matter. A counter left at 0 shows that a call returned before comparing,
// and a positive one that the context pointer reached the comparator.
template <class E>
int32_t compareKey(const void* a, const void* b, void* calls) {
  E x, y;
  std::memcpy(&x, a, sizeof(E));
  std::memcpy(&y, b, sizeof(E));
  if (calls) ++*static_cast<int64_t*>(calls);
  return x < y ? -1 : y < x ? 1 : 0;
}

struct Pair {
  uint64_t hi, lo;
  bool operator<(const Pair& o) const { return hi != o.hi ? hi < o.hi : lo < o.lo; }
  bool operator==(const Pair& o) const { return hi == o.hi && lo == o.lo; }
};

enum class Shape { Random, Sorted, Reversed, Equal };

// Narrow widths wrap the key: as uint8_t, a Sorted input of 1000 climbs to 255 and restarts at 0,
// so it is a run of ramps.
template <class E>
std::vector<E> make(Shape shape, size_t n, std::mt19937_64& rng) {
  std::vector<E> v(n);
  for (size_t i = 0; i < n; ++i) {
    uint64_t key = shape == Shape::Random ? rng() : shape == Shape::Sorted ? i : shape == Shape::Reversed ? n - i : 7;
    // The remainder makes hi collide often, so lo must decide: keys 2 and 7 give {2, 2} and {2,
    // 7}.
    if constexpr (std::is_same_v<E, Pair>)
      v[i] = Pair{key % 5, key};
    else
      v[i] = static_cast<E>(key);
  }
  return v;
}

template <class E>
void checkWidth() {
  std::mt19937_64 rng(42);
  for (Shape shape : {Shape::Random, Shape::Sorted, Shape::Reversed, Shape::Equal})
    for (size_t n : {1, 2, 3, 17, 1000}) {
      std::vector<E> v = make<E>(shape, n, rng), expected = v;
      std::sort(expected.begin(), expected.end());
      xqsfQSort(v.data(), int64_t(n), sizeof(E), compareKey<E>, nullptr);
      // The whole element is the key, so equal elements are interchangeable and an unstable sort
      // still matches.
      EXPECT_TRUE(v == expected) << "width " << sizeof(E) << " shape " << int(shape) << " n " << n;
    }
}

TEST(QSort, MatchesStdSortForEveryWidthAndShape) {
  checkWidth<uint8_t>();
  checkWidth<uint16_t>();
  checkWidth<uint32_t>();
  checkWidth<uint64_t>();
  checkWidth<Pair>();
}

TEST(QSort, OtherWidthsOrNoElementsChangeNothing) {
  uint8_t bytes[] = {9, 3, 7, 1, 5, 2};
  const std::vector<uint8_t> before(std::begin(bytes), std::end(bytes));
  int64_t calls = 0;
  // Two elements of width 3 span exactly the six bytes; the next calls use width 1 with counts 0
  // and -4.
  xqsfQSort(bytes, 2, 3, compareKey<uint8_t>, &calls);
  xqsfQSort(bytes, 0, 1, compareKey<uint8_t>, &calls);
  xqsfQSort(bytes, -4, 1, compareKey<uint8_t>, &calls);
  EXPECT_EQ(std::vector<uint8_t>(std::begin(bytes), std::end(bytes)), before);
  EXPECT_EQ(calls, 0);
}

// Sorted input of 20,000 elements on a thread with a 64 KiB stack: the
// recursion stays shallow.
TEST(QSort, SortedInputOnASmallStack) {
  std::vector<uint64_t> v(20000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = i;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 65,536 bytes over 20,000 elements leaves about 3 bytes each, so one stack frame per element
  // would overflow.
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t t;
  auto run = [](void* p) -> void* {
    auto* vec = static_cast<std::vector<uint64_t>*>(p);
    xqsfQSort(vec->data(), int64_t(vec->size()), 8, compareKey<uint64_t>, nullptr);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, run, &v), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  // Order alone would also hold if values had been overwritten by their neighbours, so the ends
  // are checked too.
  EXPECT_EQ(v.front(), 0u);
  EXPECT_EQ(v.back(), 19999u);
}

class ArraySortTest : public xqtest::KernelTest {};

TEST_F(ArraySortTest, SortsTheElementsAndPassesTheContext) {
  sfArray* a = sfArrayInit(nullptr, nullptr);
  for (uint64_t v : {5, 3, 9, 3, 1, 7, 9, 0, 2}) sfArrayAppend(a, v);
  int64_t calls = 0;
  EXPECT_EQ(sfArraySort(a, compareKey<uint64_t>, &calls), 0u);
  EXPECT_GT(calls, 0);
  std::vector<uint64_t> got;
  for (int64_t i = 0; i < sfArrayCount(a); ++i) got.push_back(sfArraySubscript(a, i, nullptr));
  // 3 and 9 were each appended twice and must both survive.
  EXPECT_EQ(got, (std::vector<uint64_t>{0, 1, 2, 3, 3, 5, 7, 9, 9}));
  sfArrayDestroy(a);
}

}  // namespace
