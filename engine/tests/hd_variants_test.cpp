// The Hadoop client against Java clients that lack methods: each case runs
// on the jar root of the variant it is named after.
#include "hd_files_fixture.h"

namespace {

using namespace hdfiles;
using xqtest::statusesOf;

class HdVariantTest : public HdFilesTest {
 protected:
  std::string jarRoot() const override {
    return std::string(XQ_HD_VARIANT_ROOT) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // The inserts of the context's 0x91FFD803 lines.
  std::vector<std::string> missing() {
    std::vector<std::string> out;
    for (const auto& l : xqtest::linesOf("context"))
      if (l.status == hdjzcli::METHOD_NOT_FOUND) out.push_back(l.text);
    return out;
  }
};

// Without the two optional getters: the record is stored with their texts
// null, and nothing is journaled.
TEST_F(HdVariantTest, no_versions) {
  HdjzcliCallContext* ctx = javaContext();
  xqk::clearCaptures();
  EXPECT_EQ(hd->ops.populateJZConfiguration(hd, ctx), 0u);
  const auto* r = static_cast<const JZConfiguration*>(ctx->engineConfiguration);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->versionImplementation.text, nullptr);
  EXPECT_EQ(r->hdpVersion.text, nullptr);
  EXPECT_TRUE(xqk::journalLines().empty());
}

// Without a required getter: 0x91FFD803 names it, the record is stored and
// the result is 0.
TEST_F(HdVariantTest, no_getLDPreload) {
  HdjzcliCallContext* ctx = javaContext();
  xqk::clearCaptures();
  EXPECT_EQ(hd->ops.populateJZConfiguration(hd, ctx), 0u);
  EXPECT_NE(ctx->engineConfiguration, nullptr);
  ASSERT_EQ(missing().size(), 1u);
  EXPECT_NE(missing()[0].find("getLDPreload"), std::string::npos);
  EXPECT_TRUE(statusesOf("default").empty());
}

// Without openFile: streaming and reading fail with 0x91FFD803 naming the
// method and the class.
TEST_F(HdVariantTest, no_openFile) {
  HdjzcliCallContext* ctx = javaContext();
  writeAll(onHdfs("/f"), "bytes");
  xqk::clearCaptures();
  char buffer[16];
  int64_t n = 99;
  EXPECT_EQ(hd->ops.streamBlobFromHdfs(hd, ctx, "/f", nullptr, buffer, 16, 0, &n), XQStatus(-1));
  ASSERT_EQ(missing().size(), 1u);
  EXPECT_NE(missing()[0].find("openFile"), std::string::npos);
  EXPECT_NE(missing()[0].find("com/zov/hadoop/jz/client/HdjzClient"), std::string::npos);
  void* blob = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(hd->ops.readBlobFromHdfs(hd, ctx, "/f", ctx->pool, &blob, &length), XQStatus(-1));
  EXPECT_EQ(blob, nullptr);
}

}  // namespace
