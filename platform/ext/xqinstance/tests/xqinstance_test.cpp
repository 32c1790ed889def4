// The instance stand-in loaded by name: every kind's class, value and
// reference count, copies into another pool, shared references across
// threads, and refused arguments.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel_fixture.h"
#include "xq/status.h"
#include "xqinstance.h"

namespace xqtest {
namespace {


// Creates instances of each value kind through the loaded extension and checks their class, value,
// reference count and pool, then does the same for copies in a second pool. The fixture loads the
// extension, creates both pools and notes the number of live blocks; each test must release what
// it created, because TearDown compares that number again. Allocation faults are armed just before
// the call under test and cleared right after it.
class XqinstanceTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    const std::u32string name = U"xqinstance";
    ext = reinterpret_cast<XQInstanceExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
    ASSERT_NE(ext, nullptr);
    auto create = xq::service<xq::PoolCreateFn>(h, xq::K_POOL_CREATE);
    pool = create(h, &poolParms, nullptr, "instances");
    other = create(h, &poolParms, nullptr, "copies");
    ASSERT_TRUE(pool && other);
    // Taken last, so the extension and the two pools are part of the baseline.
    blocks = xqk::liveBlocks();
  }
  void TearDown() override {
    // Checked before the pools are destroyed, while an instance that was not released is still
    // counted.
    EXPECT_EQ(xqk::liveBlocks(), blocks);  // every instance released
    xq::destroyObject(other);
    xq::destroyObject(pool);
    xq::destroyObject(ext);
    KernelTest::TearDown();
  }
  XQInstanceExt* ext = nullptr;
  XQPool* pool = nullptr;
  XQPool* other = nullptr;
  size_t blocks = 0;
};

// The value of an instance of any kind, as text, for comparing kinds alike.
std::string valueText(const void* v) {
  // Each instance begins with this header, so the class name can be read before the actual type is
  // known.
  const auto* hdr = static_cast<const XQObjectHeader*>(v);
  const std::string cls = hdr->className;
  if (cls == XQCLASS_BOOLEAN) return std::to_string(static_cast<const XQBooleanInstance*>(v)->value);
  if (cls == XQCLASS_INT32) return std::to_string(static_cast<const XQInt32Instance*>(v)->value);
  if (cls == XQCLASS_INT64) return std::to_string(static_cast<const XQInt64Instance*>(v)->value);
  if (cls == XQCLASS_UINT32) return std::to_string(static_cast<const XQUInt32Instance*>(v)->value);
  if (cls == XQCLASS_UINT64) return std::to_string(static_cast<const XQUInt64Instance*>(v)->value);
  if (cls == XQCLASS_DOUBLE) return std::to_string(static_cast<const XQDoubleInstance*>(v)->value);
  // What matched no class above is read as numeric, so callers must pass only the kinds listed
  // here. The value 12.25 with width 10, 2 decimals and flags 0x800 gives "12.250000/10/2/2048".
  const auto* n = static_cast<const XQNumericInstance*>(v);
  return std::to_string(n->value) + "/" + std::to_string(n->width) + "/" + std::to_string(n->decimals) + "/" +
         std::to_string(n->flags);
}

// Each kind: its class (and no other), its value, one reference, its pool;
// a copy in another pool is equal and lives on its own.
TEST_F(XqinstanceTest, EveryKindAndItsCopy) {
  struct Row {
    const char* cls;
    std::function<XQStatus(XQPool*, void**)> make;
    std::string value;
  };
  // The integer rows use the limits of their types, where a value passed through a narrower or
  // differently signed type would change. The boolean made from 7 must read back as 1.
  const std::vector<Row> rows = {
      {XQCLASS_BOOLEAN, [&](XQPool* p, void** o) { return ext->createBoolean(ext, p, 7, o); }, "1"},
      {XQCLASS_BOOLEAN, [&](XQPool* p, void** o) { return ext->createBoolean(ext, p, 0, o); }, "0"},
      {XQCLASS_INT32, [&](XQPool* p, void** o) { return ext->createInt32(ext, p, INT32_MIN, o); }, "-2147483648"},
      {XQCLASS_INT64, [&](XQPool* p, void** o) { return ext->createInt64(ext, p, INT64_MAX, o); },
       "9223372036854775807"},
      {XQCLASS_UINT32, [&](XQPool* p, void** o) { return ext->createUInt32(ext, p, UINT32_MAX, o); }, "4294967295"},
      {XQCLASS_UINT64, [&](XQPool* p, void** o) { return ext->createUInt64(ext, p, UINT64_MAX, o); },
       "18446744073709551615"},
      {XQCLASS_DOUBLE, [&](XQPool* p, void** o) { return ext->createDouble(ext, p, -2.5, o); }, "-2.500000"},
      {XQCLASS_NUMERIC, [&](XQPool* p, void** o) { return ext->createNumeric(ext, p, 12.25, 10, 2, 0x800, o); },
       "12.250000/10/2/2048"},
  };
  // Includes the string class, which no row creates, so the check must also reject a class outside
  // the table.
  const char* classes[] = {XQCLASS_BOOLEAN, XQCLASS_INT32,  XQCLASS_INT64,   XQCLASS_UINT32,
                           XQCLASS_UINT64,  XQCLASS_DOUBLE, XQCLASS_NUMERIC, XQCLASS_STRING};
  for (const Row& row : rows) {
    // The parentheses build a std::string first; without them two character pointers would be
    // added, which does not compile.
    SCOPED_TRACE(row.cls + (" " + row.value));
    void* v = nullptr;
    ASSERT_EQ(row.make(pool, &v), 0u);
    auto* hdr = static_cast<XQObjectHeader*>(v);
    for (const char* cls : classes) EXPECT_EQ(xqobj::isClass(v, cls), std::string(cls) == row.cls) << cls;
    EXPECT_EQ(valueText(v), row.value);
    EXPECT_EQ(hdr->refCount, 1);
    // The pool pointer lies right behind the header in each kind, so one instance type serves to
    // read it for all rows.
    EXPECT_EQ(static_cast<XQInt64Instance*>(v)->pool, pool);

    void* copy = nullptr;
    ASSERT_EQ(hdr->copyToPool(v, other, 0, &copy), 0u);
    ASSERT_NE(copy, v);
    EXPECT_TRUE(xqobj::isClass(copy, row.cls));
    EXPECT_EQ(valueText(copy), row.value);
    EXPECT_EQ(static_cast<XQInt64Instance*>(copy)->pool, other);
    // Released before the copy is read again, so a copy that still leaned on the original would be
    // noticed.
    xqobj::release(v);  // the copy does not depend on the original
    EXPECT_EQ(valueText(copy), row.value);
    EXPECT_EQ(static_cast<XQObjectHeader*>(copy)->refCount, 1);
    xqobj::release(copy);
  }
}

// References taken and dropped by many threads at once leave the count
// where it was; the last release frees the instance.
TEST_F(XqinstanceTest, ReferenceCountIsAtomic) {
  // Four threads make 20000 pairs each, 80000 in all. Each thread adds its reference before
  // dropping it, so the count stays at 1 or more and the instance is not freed while they run.
  void* v = nullptr;
  ASSERT_EQ(ext->createInt64(ext, pool, 42, &v), 0u);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([v] {
      for (int i = 0; i < 20000; ++i) {
        xqobj::addRef(v);
        xqobj::release(v);
      }
    });
  // The count is read only after all threads have ended, when nothing changes it any more.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(static_cast<XQObjectHeader*>(v)->refCount, 1);
  // Counted while the instance is alive, so its release must lower the number by exactly one.
  const size_t before = xqk::liveBlocks();
  xqobj::release(v);
  EXPECT_EQ(xqk::liveBlocks(), before - 1);
}

TEST_F(XqinstanceTest, RefusedArgumentsAndAllocationFailure) {
  void* v = nullptr;
  EXPECT_EQ(ext->createInt32(ext, nullptr, 1, &v), XQS_INVALID);
  EXPECT_EQ(ext->createDouble(ext, pool, 1.0, nullptr), XQS_INVALID);
  // Makes the next allocation fail, which is the instance's own block.
  xqk::failAllocation(1);
  EXPECT_EQ(ext->createNumeric(ext, pool, 1.0, 5, 1, 0, &v), XQS_NOMEM);
  xqk::clearFaults();
  // A failed creation leaves the output as it was.
  EXPECT_EQ(v, nullptr);
  // A real instance is needed as the source for the failing copy below.
  ASSERT_EQ(ext->createUInt32(ext, pool, 5, &v), 0u);
  void* copy = nullptr;
  xqk::failAllocation(1);
  EXPECT_EQ(static_cast<XQObjectHeader*>(v)->copyToPool(v, other, 0, &copy), XQS_NOMEM);
  xqk::clearFaults();
  EXPECT_EQ(copy, nullptr);
  // The failed copy must leave its source usable and still owned by the test.
  xqobj::release(v);
}

}  // namespace
}  // namespace xqtest
