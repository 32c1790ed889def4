// The stand-in back ends loaded on their own: each serves its types only,
// records what it was given, and hands out compiler objects in the broker's
// layout with its compile and destroy operations.
#include <string>

#include "backend.h"
#include "kernel_fixture.h"

namespace xqtest {
namespace {

using StandInBackEnds = KernelTest;

StandInBackEnd* load(XQHndlp h, const std::u32string& name) {
  return reinterpret_cast<StandInBackEnd*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
      h, reinterpret_cast<const XQChar*>(name.data()), static_cast<int64_t>(name.size()), nullptr));
}

TEST_F(StandInBackEnds, ServeTheirTypesAndRecordWhatTheyGet) {
  struct Row {
    std::u32string name;
    int32_t type;
    bool served;
  } rows[] = {
      {U"xqclang", 1, true}, {U"xqclang", 2, true}, {U"xqclang", 3, false}, {U"xqclang", 4, false},
      {U"xqcg", 3, true},    {U"xqcg", 1, false},   {U"xqcg", 0, false},
  };
  const size_t pools = xqk::livePools();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.type));
    StandInBackEnd* be = load(h, row.name);
    ASSERT_NE(be, nullptr);
    EXPECT_EQ(be->ext.hdr.eyecatcher, XQ_EYECATCHER);
    xqimcCompilerParms parms{};
    xqimc_compiler* c = be->ext.chooseInstance(&be->ext, &parms, row.type);
    EXPECT_EQ(be->lastType.load(), row.type);
    EXPECT_EQ(be->lastParms.load(), &parms);
    EXPECT_EQ(c != nullptr, row.served);
    if (c) {
      auto* p = reinterpret_cast<xqimc_compiler_private*>(c);
      EXPECT_EQ(p->parent, &be->ext);
      EXPECT_NE(c->compile, nullptr);
      EXPECT_EQ(c->defineMacro, nullptr);  // left to the broker
      EXPECT_EQ(c->compile(c, &parms, "x"), nullptr);
      EXPECT_EQ(p->lastError, XQIMC_NOT_SUPPORTED);
      ASSERT_NE(p->source, nullptr);
      EXPECT_TRUE(p->source->empty());
      EXPECT_EQ(c->destroy(c), 0u);
    }
    EXPECT_EQ(be->compilersAlive.load(), 0);
    xq::destroyObject(be);
  }
  EXPECT_EQ(xqk::livePools(), pools);
}

}  // namespace
}  // namespace xqtest
