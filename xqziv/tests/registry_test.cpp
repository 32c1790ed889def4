// The analytic runtime's registration and thread table.
#include "kernel_fixture.h"
#include "xq/status.h"
#include "zivregistry.h"
#include "zivstandin.h"

namespace xqtest {
namespace {

class ZivRegistry : public KernelTest {};

TEST_F(ZivRegistry, NothingRegisteredThenTheSameControlBlockBack) {
  // Address 1 marks both outputs as unwritten, so a failed lookup has to set them to null itself.
  ZivGCB* gcb = reinterpret_cast<ZivGCB*>(1);
  ZivServices* svc = reinterpret_cast<ZivServices*>(1);
  EXPECT_EQ(sfGetZivGCBFromXQNameRegistry(h, &gcb), XQS_NAME_NOT_FOUND);
  EXPECT_EQ(gcb, nullptr);
  EXPECT_EQ(sfGetZivXQZIVSFFromXQNameRegistry(h, &svc), XQS_NAME_NOT_FOUND);
  EXPECT_EQ(svc, nullptr);

  xqziv::RuntimeStandIn runtime;
  ASSERT_EQ(sfAddZivToXQNameRegistry(h, runtime.gcb()), 0u);
  EXPECT_EQ(sfGetZivGCBFromXQNameRegistry(h, &gcb), 0u);
  EXPECT_EQ(gcb, runtime.gcb());
  EXPECT_EQ(sfGetZivXQZIVSFFromXQNameRegistry(h, &svc), 0u);
  EXPECT_EQ(svc, runtime.gcb()->services);

  // A registered null block hands out no service record.
  ASSERT_EQ(sfAddZivToXQNameRegistry(h, nullptr), 0u);
  svc = reinterpret_cast<ZivServices*>(1);
  EXPECT_EQ(sfGetZivXQZIVSFFromXQNameRegistry(h, &svc), 0u);
  EXPECT_EQ(svc, nullptr);
}

TEST(ZivThreads, WorkerAndPEThreadsAndTheirTokens) {
  int tokenA = 0, tokenB = 0, tokenC = 0;
  ZivThreadContext ctx[] = {{0, &tokenA}, {0, &tokenB}, {0, &tokenC}};
  // Two worker threads ahead of one PE thread.
  ZivThreadEntry entries[] = {{11, &ctx[0]}, {12, &ctx[1]}, {13, &ctx[2]}};
  // The counts 1 and 2 cover the three entries; thread 13, the last, counts as worker and PE
  // alike.
  const ZivThreadTable table = {1, 2, entries};
  // Keeps the entries but counts none, so even thread 11 must not be found.
  const ZivThreadTable empty = {0, 0, entries};
  struct Case {
    const ZivThreadTable* table;
    uint64_t thread;
    int worker, pe;
    void* token;
  };
  const Case cases[] = {
      {&table, 11, 1, 0, &tokenA}, {&table, 12, 1, 0, &tokenB}, {&table, 13, 1, 1, &tokenC},
      {&table, 14, 0, 0, nullptr}, {&empty, 11, 0, 0, nullptr},  {nullptr, 11, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thread);
    EXPECT_EQ(sfIsZIVWorkerThread(c.table, c.thread), c.worker);
    EXPECT_EQ(sfIsZIVPEThread(c.table, c.thread), c.pe);
    EXPECT_EQ(sfGetOAuthFromThread(c.table, c.thread), c.token);
  }
}

}  // namespace
}  // namespace xqtest
