// Back-end choice: which module a request loads and what type it passes on,
// one load per back end, the callbacks handed over once, the completed
// compiler table, the instance lock, and the entry's failures.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "xqimc_fixture.h"

namespace xqtest {
namespace {

using BrokerChoice = BrokerTest;

TEST_F(BrokerChoice, TypesChooseTheirBackEnd) {
  struct Row {
    int32_t type;
    const char* module;   // null: nothing loads
    int index;
    // The type the back end is given after mapping: 0 arrives as 3 and 5 arrives as 2. Not checked
    // in rows without a module.
    int32_t received;
  };
  const Row rows[] = {
      {-1, nullptr, -1, 0},
      {0, "xqcg", XQIMC_BACKEND_CG, 3},
      {1, "xqclang", XQIMC_BACKEND_CLANG, 1},
      {2, "xqclang", XQIMC_BACKEND_CLANG, 2},
      {3, "xqcg", XQIMC_BACKEND_CG, 3},
      {4, "xqnvtools", XQIMC_BACKEND_CUDA, 4},
      {5, "xqclang", XQIMC_BACKEND_CLANG, 2},
      {6, nullptr, -1, 0},
      {7, nullptr, -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    // A fresh broker for each row: with the Clang back end cached from type 1, type 2 would log no
    // load.
    useBroker();
    xqk::clearCaptures();
    xqimc_compiler* c = choose(row.type);
    if (!row.module) {
      EXPECT_EQ(c, nullptr);
      // rfind with position 0 matches at the start alone, so this tests for the prefix "ext.load".
      for (const std::string& call : xqk::callLog()) EXPECT_NE(call.rfind("ext.load", 0), 0u) << call;
    } else {
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(loads(row.module), 1);
      StandInBackEnd* be = backEnd(row.index);
      ASSERT_NE(be, nullptr);
      EXPECT_EQ(be->lastType.load(), row.received);
      EXPECT_EQ(be->lastParms.load(), &parms);
    }
    // The loop ends on SetUp so that the framework's own TearDown after the test finds a prepared
    // fixture.
    TearDown();
    SetUp();
  }
}

TEST_F(BrokerChoice, ClangInTheEnvironmentTakesEveryRequest) {
  // Set before useBroker because the entry reads the environment. The lower-case word also covers
  // the change to upper case before the lookup.
  setenv("XQIMC_OPTIONS", "clang", 1);
  useBroker();
  ASSERT_NE(broker->options, nullptr);
  EXPECT_EQ(broker->options->slot[XQIMC_OPT_CLANG], 1);
  ASSERT_NE(choose(XQIMC_TYPE_CUDA), nullptr);
  EXPECT_EQ(loads("xqclang"), 1);
  EXPECT_EQ(loads("xqnvtools"), 0);
  // The request named CUDA, but the mapping replaces the type itself and not just the module.
  EXPECT_EQ(backEnd(XQIMC_BACKEND_CLANG)->lastType.load(), XQIMC_TYPE_CLANG);
  ASSERT_NE(choose(XQIMC_TYPE_CG), nullptr);
  EXPECT_EQ(backEnd(XQIMC_BACKEND_CLANG)->calls.load(), 2);
  EXPECT_EQ(loads("xqcg"), 0);
}

TEST_F(BrokerChoice, CallbacksAreHandedOverOnceAndNeverToTheCodeGenerator) {
  // An option word gives the broker a block, so the later comparison of the options pointers does
  // not merely compare two nulls.
  setenv("XQIMC_OPTIONS", "dump", 1);
  useBroker();
  ASSERT_NE(choose(XQIMC_TYPE_CLANG), nullptr);
  ASSERT_NE(choose(XQIMC_TYPE_CUDA), nullptr);
  ASSERT_NE(choose(XQIMC_TYPE_CG), nullptr);
  for (int index : {XQIMC_BACKEND_CLANG, XQIMC_BACKEND_CUDA}) {
    xqimc_extension_private& ext = backEnd(index)->ext;
    EXPECT_NE(ext.dumpSource, nullptr);
    EXPECT_NE(ext.logMessage, nullptr);
    EXPECT_NE(ext.initializeSource, nullptr);
    EXPECT_NE(ext.reconcileInternalOptions, nullptr);
    EXPECT_NE(ext.beautify, nullptr);
    // The back end shares the broker's block and does not get a copy.
    EXPECT_EQ(ext.options, broker->options);
    // Cleared here, they must stay clear through later requests.
    ext.dumpSource = nullptr;
    ext.logMessage = nullptr;
    ext.initializeSource = nullptr;
    ext.reconcileInternalOptions = nullptr;
    ext.beautify = nullptr;
    ext.options = nullptr;
  }
  const xqimc_extension_private& cg = backEnd(XQIMC_BACKEND_CG)->ext;
  EXPECT_EQ(cg.dumpSource, nullptr);
  EXPECT_EQ(cg.beautify, nullptr);
  EXPECT_EQ(cg.options, nullptr);

  // Drops the three first loads from the log, so any load found below comes from the repeated
  // requests.
  xqk::clearCaptures();
  ASSERT_NE(choose(XQIMC_TYPE_CLANG2), nullptr);
  ASSERT_NE(choose(XQIMC_TYPE_CUDA), nullptr);
  ASSERT_NE(choose(XQIMC_TYPE_CG), nullptr);
  for (const std::string& call : xqk::callLog()) EXPECT_NE(call.rfind("ext.load", 0), 0u) << call;
  for (int index : {XQIMC_BACKEND_CLANG, XQIMC_BACKEND_CUDA}) {
    EXPECT_EQ(backEnd(index)->ext.dumpSource, nullptr);
    EXPECT_EQ(backEnd(index)->ext.options, nullptr);
  }
}

TEST_F(BrokerChoice, OnlyNullSlotsAreFilled) {
  useBroker();
  xqimc_compiler* first = choose(XQIMC_TYPE_CLANG);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->getSource(first), nullptr);  // broker defaults
  // Changed after the first compiler was made, so one back end yields a compiler with the broker's
  // defaults and one with its own operations.
  backEnd(XQIMC_BACKEND_CLANG)->fillDefineMacro = true;
  backEnd(XQIMC_BACKEND_CLANG)->fillLinkModule = true;
  xqimc_compiler* own = choose(XQIMC_TYPE_CLANG);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->defineMacro(own, "N=1"), 0);
  EXPECT_EQ(*priv(own)->macros, kStandInMacroLine);  // the back end's own operation stayed
  EXPECT_NE(own->linkModule, nullptr);
  EXPECT_NE(own->linkModule, first->linkModule);

  // Every slot but the reserved ones (and the link slot for type 1) is set.
  for (xqimc_compiler* c : {first, own}) {
    // Reads the operation table as an array of pointers, so a slot added later is checked without
    // naming it here.
    void* const* slots = reinterpret_cast<void* const*>(c);
    for (int s = 0; s < XQIMC_COMPILER_SLOTS; ++s) {
      if (s == XQIMC_RESERVED9 || s == XQIMC_RESERVED21) EXPECT_EQ(slots[s], nullptr) << s;
      else if (c == first && s == XQIMC_LINK_MODULE) EXPECT_EQ(slots[s], nullptr) << s;
      else EXPECT_NE(slots[s], nullptr) << s;
    }
  }
}

TEST_F(BrokerChoice, ExternsAndLinkingDependOnTheType) {
  useBroker();
  xqimc_compiler* clang = choose(XQIMC_TYPE_CLANG);
  xqimc_compiler* cg = choose(XQIMC_TYPE_CG);
  ASSERT_NE(clang, nullptr);
  ASSERT_NE(cg, nullptr);
  int x = 0;
  const xqimcExternalDefinition list[] = {{"x", &x}, {nullptr, nullptr}};
  EXPECT_EQ(clang->defineExtern(clang, "f", &x), 0u);
  EXPECT_EQ(clang->defineExternList(clang, list, -1), 0u);
  // One comes from defineExtern and one from the list, whose null entry ends it because the count
  // is -1.
  EXPECT_EQ(priv(clang)->externs->size(), 2u);
  EXPECT_EQ(cg->defineExtern(cg, "f", &x), XQIMC_NOT_SUPPORTED);
  EXPECT_EQ(cg->defineExternList(cg, list, -1), XQIMC_NOT_SUPPORTED);
  // The refused calls must not leave a definition behind.
  EXPECT_TRUE(priv(cg)->externs->empty());
  EXPECT_EQ(clang->linkModule, nullptr);
  ASSERT_NE(cg->linkModule, nullptr);
  EXPECT_EQ(cg->linkModule(cg, &parms, "x", 1), 0u);
}

TEST_F(BrokerChoice, FailedLoadAndRefusedTypesGiveNull) {
  useBroker();
  xqk::failExtensionLoad("xqcg");
  EXPECT_EQ(choose(XQIMC_TYPE_CG), nullptr);
  // A failed load is not cached, so the next request tries again; the count of 2 below includes
  // the failed attempt.
  EXPECT_EQ(broker->backEnd[XQIMC_BACKEND_CG], nullptr);
  xqk::clearFaults();
  EXPECT_NE(choose(XQIMC_TYPE_CG), nullptr);
  EXPECT_EQ(loads("xqcg"), 2);

  backEnd(XQIMC_BACKEND_CG)->failCreate = true;
  EXPECT_EQ(choose(XQIMC_TYPE_CG), nullptr);

  // With the lock busy the broker gives up before it tries to load, hence no load of xqclang at
  // the end.
  xqk::setLocksBusy(true);
  EXPECT_EQ(choose(XQIMC_TYPE_CLANG), nullptr);
  xqk::setLocksBusy(false);
  EXPECT_EQ(loads("xqclang"), 0);
}

TEST_F(BrokerChoice, FirstRequestsFromTwoThreadsLoadEachBackEndOnce) {
  // A first load happens once per broker, so each round builds a new one to give the threads
  // another chance to collide.
  for (int round = 0; round < 5; ++round) {
    useBroker();
    // The threads report in and spin until go is set, which makes their first requests overlap as
    // closely as possible.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::atomic<int> made{0};
    // Four types but two modules: CLANG and CLANG2 share xqclang, CG and DEFAULT share xqcg.
    for (int32_t type : {XQIMC_TYPE_CLANG, XQIMC_TYPE_CG, XQIMC_TYPE_CLANG2, XQIMC_TYPE_DEFAULT}) {
      threads.emplace_back([&, type] {
        ++ready;
        while (!go) std::this_thread::yield();
        xqimc_compiler* c = broker->chooseInstance(broker, &parms, type);
        if (c) {
          ++made;
          c->destroy(c);
        }
      });
    }
    while (ready < 4) std::this_thread::yield();
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(made.load(), 4);
    EXPECT_EQ(loads("xqclang"), 1);
    EXPECT_EQ(loads("xqcg"), 1);
    TearDown();
    SetUp();
  }
}

TEST_F(BrokerChoice, ABackEndsOwnChoiceRunsOutsideTheLock) {
  useBroker();
  // Loads the Clang back end beforehand, so the held request below stops in the back end's own
  // choice and not in a load.
  ASSERT_NE(choose(XQIMC_TYPE_CLANG), nullptr);
  StandInBackEnd* clang = backEnd(XQIMC_BACKEND_CLANG);
  clang->hold = true;
  xqimc_compiler* held = nullptr;
  std::thread waiting([&] { held = broker->chooseInstance(broker, &parms, XQIMC_TYPE_CLANG); });
  while (!clang->holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The first load of another back end needs the lock.
  xqimc_compiler* other = choose(XQIMC_TYPE_CG);
  EXPECT_NE(other, nullptr);
  // Still holding, so the other request finished while the first was inside its back end.
  EXPECT_TRUE(clang->holding.load());
  // Must come before the join, which would otherwise wait for a thread that is never let go.
  clang->hold = false;
  waiting.join();
  ASSERT_NE(held, nullptr);
  compilers.push_back(held);
}

TEST_F(BrokerChoice, DestroyReleasesEachLoadedBackEndOnce) {
  // Taken before the broker exists, so the final comparison also covers the broker's own pool.
  const size_t pools = xqk::livePools();
  useBroker();
  ASSERT_NE(choose(XQIMC_TYPE_CLANG), nullptr);
  ASSERT_NE(choose(XQIMC_TYPE_CG), nullptr);
  ASSERT_NE(choose(XQIMC_TYPE_CUDA), nullptr);
  // A second request to the Clang back end, which must not lead to a second destroy.
  ASSERT_NE(choose(XQIMC_TYPE_CLANG2), nullptr);
  // Compilers go first, while the back ends that made them are still loaded.
  for (xqimc_compiler* c : compilers) c->destroy(c);
  compilers.clear();
  xqk::clearCaptures();
  xq::destroyObject(broker);
  broker = nullptr;
  const std::vector<std::string> calls = xqk::callLog();
  for (const char* name : {"xqclang", "xqcg", "xqnvtools", "xqimc"})
    EXPECT_EQ(count(calls, std::string("ext.destroy ") + name), 1) << name;
  EXPECT_EQ(count(calls, "lock.destroy xqimc instance lock"), 1);
  EXPECT_EQ(count(calls, "tp.destroy 27>29"), 1);
  EXPECT_EQ(xqk::livePools(), pools);
}

TEST_F(BrokerChoice, EntryFailuresLeaveNothingBehind) {
  struct Row {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*inject)();
  };
  const Row rows[] = {
      {"pool", [] { xqk::failFactory("xqPoolCreate"); }},
      {"record", [] { xqk::failAllocation(1); }},
      {"transcoder", [] { xqk::failFactory("xqnlsTPCreateFromXQChar"); }},
      {"lock", [] { xqk::failFactory("xqLockCreate"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Measured anew in each row, so a leak is reported for the step that caused it.
    const size_t pools = xqk::livePools();
    const size_t blocks = xqk::liveBlocks();
    xqk::clearCaptures();
    row.inject();
    EXPECT_EQ(loadBroker(), nullptr);
    xqk::clearFaults();
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
    const std::vector<std::string> calls = xqk::callLog();
    // The transcoder made before the lock failed is released.
    if (std::string(row.what) == "lock") EXPECT_EQ(count(calls, "tp.destroy 27>29"), 1);
  }
}

class BrokerWithoutNls : public BrokerTest {
 protected:
  // Set in the constructor, which the framework runs before SetUp.
  BrokerWithoutNls() { withNls = false; }
};

// Without that object no transcoder can be made, and the entry must release the pool it has
// already created.
TEST_F(BrokerWithoutNls, EntryFailsWithoutTheNationalLanguageObject) {
  const size_t pools = xqk::livePools();
  EXPECT_EQ(loadBroker(), nullptr);
  EXPECT_EQ(xqk::livePools(), pools);
}

TEST_F(BrokerChoice, ExportsBesideTheEntry) {
  useBroker();
  // The exports are reached the way a caller reaches them: by name in the module.
  void* lib = dlopen((std::string(XQ_DEFAULT_MODULE_DIR) + "/xqimc.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a handle only if the module is already loaded, so useBroker has to come
  // first. The handle counts as a reference, which dlclose gives back.
  ASSERT_NE(lib, nullptr);
  auto handle = reinterpret_cast<xqimcGetNativeCodeStreamHandleFn>(dlsym(lib, "getNativeCodeStreamHandle"));
  auto setSource = reinterpret_cast<xqimcSetSourceFn>(dlsym(lib, "setSource"));
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(setSource, nullptr);
  xqimc_codestream stream{};
  EXPECT_EQ(handle(&stream), &stream);
  xqimc_compiler* c = clangCompiler();
  EXPECT_EQ(setSource(c, "int x;"), 0u);
  EXPECT_EQ(c->getSourceLen(c), 0);  // setSource changes nothing
  dlclose(lib);
}

}  // namespace
}  // namespace xqtest
