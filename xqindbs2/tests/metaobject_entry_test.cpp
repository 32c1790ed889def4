// The module's entry, record, destroy and instances, the parameters it
// gives the JSON extension, and every failure it meets: entries that cannot
// be completed, writers and parse objects that fail, and memory that runs
// out at each step of a write or a read.
#include <algorithm>
#include <functional>
#include <string>

#include "metaobject_fixture.h"
#include "xq/nls.h"
#include "xq/status.h"

namespace metatest {
namespace {

// Exercises the extension's life from loading to destruction and its behavior when something fails
// on the way. The tests arm faults or options in the test kernel and the JSON extension, make one
// call, then compare the status and the counts of live pools, blocks and JSON objects with those
// from before. A fault has to be armed right before the call it is meant for and cleared before
// anything is measured or set up again. The call log serves to check the order in which objects
// are made and destroyed.
class MetaObjectEntry : public MetaObjectTest {
 protected:
  XQJnl* defaultJournal() const { return xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL); }
  // Compares the first occurrence of each entry and is false if either is missing, so a call that
  // never happened cannot pass as being in order.
  static bool before(const std::vector<std::string>& calls, const std::string& a, const std::string& b) {
    auto x = std::find(calls.begin(), calls.end(), a), y = std::find(calls.begin(), calls.end(), b);
    return x != calls.end() && y != calls.end() && x < y;
  }
  // A metadata object with something in every part.
  MetadataObject richRecord() {
    MetadataObject o{};
    o.comment = t("c");
    o.userName = t("u");
    o.localeName = t("de_DE");
    vars_ = std::vector<MetadataVariable>(2);
    vars_[0].name = t("a");
    vars_[1].label = t("b");
    o.inputVariables = vars_.data();
    o.inputVariableCount = 2;
    libs_ = std::vector<MetadataLibrary>(1);
    libs_[0].tableName = t("lib");
    o.formatLibrary = libs_.data();
    o.formatLibraryCount = 1;
    props_ = {{p("k"), p("v")}};
    o.jzProperties = props_.data();
    o.jzPropertyCount = 1;
    ActionParameter s = parm(kParmString, "s");
    s.value.text = p("text");
    o.actionInfo.actionName = t("an");
    // A list inside the parameters, so that writing and reading also go through the nested step
    // with its own allocations.
    o.actionInfo.parameters = list({s, listParm("l", {parm(kParmInt32, "i"), s})});
    o.actionInfo.parameterCount = 2;
    o.actionInfo.modelLibrary.zelLibName = t("m");
    o.actionInfo.modelName = t("mn");
    return o;
  }

 private:
  std::vector<MetadataVariable> vars_;
  std::vector<MetadataLibrary> libs_;
  std::vector<MetadataProperty> props_;
};

TEST_F(MetaObjectEntry, RecordHeaderAndDestroy) {
  EXPECT_EQ(uint32_t(ext->hdr.eyecatcher), uint32_t(XQ_EYECATCHER));
  EXPECT_STREQ(ext->hdr.name, "ZOV Omni Query Metadata Object");
  EXPECT_EQ(ext->hdr.parent, h);
  for (XQVersionFn version : {ext->hdr.getReqVersion, ext->hdr.getVersion}) {
    uint64_t v[3] = {};
    EXPECT_EQ(version(ext, &v[0], &v[1], &v[2]), 0u);
    // Folds the three parts into one number: 9, 1 and 1 give 900 + 10 + 1 = 911.
    EXPECT_EQ(v[0] * 100 + v[1] * 10 + v[2], 911u);
  }
  EXPECT_NE(ext->pool, nullptr);
  EXPECT_NE(ext->json, nullptr);
  EXPECT_EQ(ext->journal, defaultJournal()) << "no journal given: the kernel's default";
  EXPECT_EQ(ext->hdr.realDestroy(nullptr), 0u);

  XQJnl* own = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, "own journal");
  // Cleared after the journal is made, so that the log starts with the load.
  xqk::clearCaptures();
  ZovJzMetaObjectExt* second = load(own);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->journal, own);
  // A copy, because the log is cleared again before the destroy is observed.
  const auto made = xqk::callLog();
  EXPECT_TRUE(before(made, "pool.create ZOVJZMetaObjPool", "ext.load xqejson"));
  xqk::clearCaptures();
  EXPECT_EQ(xq::destroyObject(second), 0u);
  // The JSON extension goes before the pool that holds the record.
  EXPECT_TRUE(before(xqk::callLog(), "ext.destroy xqejson", "pool.destroy ZOVJZMetaObjPool"));
  // The caller made this journal and still has to destroy it, after the extension that was using
  // it.
  xq::destroyObject(own);
}

TEST_F(MetaObjectEntry, EntriesThatFailLeaveNothing) {
  const struct {
    const char* name;
    std::function<void()> inject;
  } cases[] = {
      {"no pool", [] { xqk::failFactory("xqPoolCreate"); }},
      {"no record", [] { xqk::failAllocation(1); }},
      {"no JSON extension", [] { xqk::failExtensionLoad("xqejson"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so the comparison after the failed load covers that load alone.
    const size_t pools = xqk::livePools(), blocks = xqk::liveBlocks();
    c.inject();
    EXPECT_EQ(load(), nullptr);
    // Disarms the fault before the next case, which needs the steps ahead of its own failure to
    // succeed.
    xqk::clearFaults();
    EXPECT_EQ(xqk::livePools(), pools);
    EXPECT_EQ(xqk::liveBlocks(), blocks);
  }
}

TEST_F(MetaObjectEntry, ParametersGivenToTheJsonExtension) {
  xqk::setOptionInt("XQEJSON.NOTE_PARMS", 1);
  MetadataObject o{};
  VariableComment c{};
  ActionInfo a{};
  char* text = nullptr;
  int64_t length = 0;
  const struct {
    const char* name;
    std::function<XQStatus()> run;
    int64_t writerFlags;
  } cases[] = {
      {"metadata", [&] { return ext->getJSONFromMetadataObject(ext, pool, &o, &text, &length); }, 0x100},
      {"variable comment", [&] { return ext->getJSONFromVariableComment(ext, pool, &c, &text, &length); }, 0x10100},
      {"action", [&] { return ext->getJSONFromActionInfo(ext, pool, &a, &text, &length); }, 0x100},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Removes the value noted by the previous run; otherwise a writer that noted nothing could
    // pass on it, as two of the three expect the same flags.
    xqk::clearOption("XQEJSON.WRITER_FLAGS");
    ASSERT_EQ(k.run(), 0u);
    EXPECT_EQ(xqk::optionInt64("XQEJSON.WRITER_FLAGS"), k.writerFlags);
  }
  // The fourth word carries the module's journal.
  XQJnl* noted = nullptr;
  // Passed by address with the buffer, so it has to hold the room available, one pointer, before
  // the call.
  size_t size = sizeof noted;
  const std::u32string name = U"XQEJSON.WRITER_JNL";
  ASSERT_EQ(xq::service<xq::NameValueGetFn>(h, xq::K_NAME_VALUE_GET)(h, reinterpret_cast<const XQChar*>(name.data()),
                                                                      int64_t(name.size()), xq::NV_POINTER, &noted,
                                                                      &size),
            0u);
  EXPECT_EQ(noted, defaultJournal());
  MetadataObject* r = nullptr;
  // Reading "{}" is enough to have the reader's flags noted; the content plays no part.
  ASSERT_EQ(ext->createMetadataObjectFromJSON(ext, pool, "{}", 2, &r), 0u);
  EXPECT_EQ(xqk::optionInt64("XQEJSON.READER_FLAGS"), 0x100);
  xqk::clearOption("XQEJSON.NOTE_PARMS");
}

TEST_F(MetaObjectEntry, Instances) {
  auto create = exported<decltype(&createInstance)>("createInstance");
  auto destroy = exported<decltype(&destroyInstance)>("destroyInstance");
  auto write = exported<decltype(&getJSONFromMetadataObjectInst)>("getJSONFromMetadataObjectInst");
  ASSERT_TRUE(create && destroy && write);
  EXPECT_EQ(create(nullptr), nullptr);
  // Null and an instance without a pool must both be accepted. There is no result to check, so a
  // crash would be the failure.
  destroy(nullptr);
  ZovJzMetaInstance withoutPool{};
  destroy(&withoutPool);

  xqk::clearCaptures();
  ZovJzMetaInstance* inst = create(ext);
  ASSERT_NE(inst, nullptr);
  const auto calls = xqk::callLog();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "pool.create zovjzmeta instance pool"), calls.end());
  EXPECT_EQ(inst->ext, ext);
  EXPECT_NE(inst->pool, nullptr);
  EXPECT_EQ(inst->getJSONFromMetadataObjectInst, write);

  MetadataObject o{};
  o.localeName = t("de_DE");
  // Already includes the block of the instance. The text adds one, and destroying the instance
  // removes both, hence the blocks - 1 at the end.
  const size_t blocks = xqk::liveBlocks();
  const char* text = inst->getJSONFromMetadataObjectInst(inst, &o);
  ASSERT_NE(text, nullptr);
  // A record without a locale gets the caller's current one, whose name goes out.
  XQNLS* nls = xq::nlsObject(h);
  // The call stores the locale in the caller's record, and it is the current locale object itself,
  // not a copy. As a locale beats localeName, "en_US" is written although the record said "de_DE".
  EXPECT_EQ(o.locale, xq::slotFn<xq::NlsCurrentLocaleFn>(nls, xq::NLS_CURRENT_LOCALE)(nls));
  EXPECT_STREQ(text,
               R"({"zarn":"4.0","serviceImplementation":0,"serviceType":0,"serviceExecMode":0,"localeName":"en_US",)"
               R"("userName":"anonymous"})");
  EXPECT_EQ(xqk::liveBlocks(), blocks + 1);
  EXPECT_EQ(write(inst, nullptr), nullptr);
  EXPECT_EQ(write(nullptr, &o), nullptr);
  // Through an instance there is no status to return, so a writer failure shows as a null text,
  // like a null record or a null instance.
  xqk::setOptionInt("XQEJSON.FAIL_WRITER", 1);
  EXPECT_EQ(write(inst, &o), nullptr);
  destroy(inst);
  EXPECT_EQ(xqk::liveBlocks(), blocks - 1) << "the instance and its text went with its pool";
}

TEST_F(MetaObjectEntry, WriterAndParseObjectFailures) {
  MetadataObject o{};
  VariableComment c{};
  ActionInfo a{};
  char* text = nullptr;
  int64_t length = 0;
  const std::function<XQStatus()> writes[] = {
      [&] { return ext->getJSONFromMetadataObject(ext, pool, &o, &text, &length); },
      [&] { return ext->getJSONFromVariableComment(ext, pool, &c, &text, &length); },
      [&] { return ext->getJSONFromActionInfo(ext, pool, &a, &text, &length); },
  };
  // The status depends on the step: a writer that cannot be made or begun gives
  // ZOVJZMETA_E_WRITER, while failing to end it or to fetch the text is reported as XQS_NOMEM.
  const struct {
    const char* option;
    XQStatus status;
  } faults[] = {
      {"XQEJSON.FAIL_WRITER", ZOVJZMETA_E_WRITER},
      {"XQEJSON.FAIL_BEGIN", ZOVJZMETA_E_WRITER},
      {"XQEJSON.FAIL_END", XQS_NOMEM},
      {"XQEJSON.FAIL_TEXT", XQS_NOMEM},
  };
  for (const auto& f : faults) {
    for (const auto& w : writes) {
      SCOPED_TRACE(f.option);
      xqk::setOptionInt(f.option, 1);
      // A non-null start value, so that the null afterwards must come from the failing call.
      text = reinterpret_cast<char*>(1);
      EXPECT_EQ(w(), f.status);
      EXPECT_EQ(text, nullptr);
      xqk::clearOption(f.option);
      // Whichever step failed, the writer must have been destroyed on the way out.
      EXPECT_EQ(liveJsonObjects(), 0);
    }
  }
  const std::string doc = R"({"actionInfo":{"modelName":"m"}})";
  const std::function<XQStatus()> reads[] = {
      [&] {
        MetadataObject* r = reinterpret_cast<MetadataObject*>(1);
        const XQStatus rc = ext->createMetadataObjectFromJSON(ext, pool, doc.data(), int64_t(doc.size()), &r);
        EXPECT_EQ(r, nullptr);
        return rc;
      },
      [&] { return ext->populateMetadataObjectFromJSON(ext, pool, doc.data(), int64_t(doc.size()), &o); },
      [&] { return ext->getActionInfoFromJSON(ext, pool, doc.data(), int64_t(doc.size()), &a); },
      [&] { return ext->populateVariableCommentFromJSON(ext, pool, doc.data(), int64_t(doc.size()), &c); },
  };
  for (const auto& r : reads) {
    xqk::setOptionInt("XQEJSON.FAIL_READER", 1);
    EXPECT_EQ(r(), XQS_NOMEM);
    EXPECT_EQ(liveJsonObjects(), 0);
  }
  // The document names a model, so a null here shows that the failed read put nothing into that
  // field.
  EXPECT_EQ(a.modelName.text, nullptr);
}

// Memory that runs out at any step: 0x803FC002, the extension's objects
// destroyed, and the blocks made on the way in the caller's pool alone.
TEST_F(MetaObjectEntry, EachAllocationFailingInTurn) {
  const MetadataObject rich = richRecord();
  char* text = nullptr;
  int64_t length = 0;
  ASSERT_EQ(ext->getJSONFromMetadataObject(ext, pool, &rich, &text, &length), 0u);
  // Copied out of the pool because the reads below use it as their input. Being written from the
  // rich record, it leads them through arrays, nested parameters and the locale.
  const std::string doc(text, size_t(length));
  VariableComment comment{};
  comment.label = t("l");
  const struct {
    const char* name;
    std::function<XQStatus(XQPool*)> run;
  } operations[] = {
      {"write metadata", [&](XQPool* p) { return ext->getJSONFromMetadataObject(ext, p, &rich, &text, &length); }},
      {"write action", [&](XQPool* p) { return ext->getJSONFromActionInfo(ext, p, &rich.actionInfo, &text, &length); }},
      {"write comment", [&](XQPool* p) { return ext->getJSONFromVariableComment(ext, p, &comment, &text, &length); }},
      {"create",
       [&](XQPool* p) {
         MetadataObject* o = reinterpret_cast<MetadataObject*>(1);
         const XQStatus rc = ext->createMetadataObjectFromJSON(ext, p, doc.data(), int64_t(doc.size()), &o);
         EXPECT_EQ(rc != 0, o == nullptr);
         // The locale is not released with the pool, so the reader's caller has to destroy it or
         // the block count would not return to its start.
         if (o && o->locale) xq::destroyObject(o->locale);
         return rc;
       }},
      {"populate",
       [&](XQPool* p) {
         MetadataObject o{};
         const XQStatus rc = ext->populateMetadataObjectFromJSON(ext, p, doc.data(), int64_t(doc.size()), &o);
         // Done whatever the status, since a populate that fails late may already have stored a
         // locale in the record.
         if (o.locale) xq::destroyObject(o.locale);
         return rc;
       }},
      {"action",
       [&](XQPool* p) {
         ActionInfo a{};
         return ext->getActionInfoFromJSON(ext, p, doc.data(), int64_t(doc.size()), &a);
       }},
      {"comment",
       [&](XQPool* p) {
         VariableComment c{};
         const std::string small = R"({"label":"l","format":"f"})";
         return ext->populateVariableCommentFromJSON(ext, p, small.data(), int64_t(small.size()), &c);
       }},
  };
  for (const auto& op : operations) {
    SCOPED_TRACE(op.name);
    const size_t blocks = xqk::liveBlocks();
    int failures = 0;
    // Fails the first allocation, then the second, and so on until the operation succeeds. One
    // with three allocations fails for n = 1, 2 and 3 and ends the loop at n = 4 with failures =
    // 3.
    for (int n = 1;; ++n) {
      // Made before the fault is armed, so that its own allocations are not counted among those of
      // the operation.
      XQPool* p = makePool("fault pool");
      xqk::failAllocation(n);
      const XQStatus rc = op.run(p);
      xqk::clearFaults();
      // Checked while the pool still exists, so the objects must have been destroyed by the
      // operation and not by the cleanup.
      EXPECT_EQ(liveJsonObjects(), 0) << n;
      xq::destroyObject(p);
      EXPECT_EQ(xqk::liveBlocks(), blocks) << n;
      if (rc == 0) break;
      EXPECT_EQ(rc, XQS_NOMEM) << n;
      ++failures;
      // Ends the test if an operation keeps failing, where the loop would otherwise have no end.
      ASSERT_LT(n, 1000);
    }
    // Without at least one failure the faults never reached the operation, and the checks above
    // would have shown nothing.
    EXPECT_GE(failures, 1);
  }
}

}  // namespace
}  // namespace metatest
