// The front end's entry: its record, the modules it keeps loaded, the
// process-wide tracker it reads or makes and publishes, each failure of the
// entry, and one tracker shared by two records and outliving both.
#include <functional>

#include "frontend_fixture.h"

namespace xqtest {
namespace {

// Loads the front end's record again and again on one kernel, with and without a journal and with
// faults switched on, and checks what each load leaves behind. The link between loads is the
// tracker, published under a kernel option: the first load creates it, later ones find it there,
// and destroying a record leaves it alone. Tests that need a fresh tracker must therefore destroy
// the record and the tracker first.
class FrontEndEntry : public FrontEndTest {};

TEST_F(FrontEndEntry, TheRecordKeepsTheHelperTheOptionsModuleAndThePublishedTracker) {
  EXPECT_STREQ(ext->hdr.name, "ZOV Omni Query Adapter");
  EXPECT_EQ(ext->hdr.parent, h);
  uint64_t v[3] = {};
  EXPECT_EQ(ext->hdr.getReqVersion(ext, &v[0], &v[1], &v[2]), 0u);
  // Folds the three version parts into one number: 9, 1 and 1 give 911.
  EXPECT_EQ(v[0] * 100 + v[1] * 10 + v[2], 911u);
  EXPECT_EQ(ext->journal, jnl);
  EXPECT_EQ(ext->moduleJournal, jnl);
  ASSERT_NE(ext->helper, nullptr);
  EXPECT_STREQ(ext->helper->hdr.name, "ZOV Omni Query Adapter Helper");
  ASSERT_NE(ext->dbconopts, nullptr);
  EXPECT_EQ(ext->tracker, publishedTracker());
  // Walks the record's function slots by pointer, from the first to the last. This relies on the
  // slots lying next to each other with the same size; a field of another kind placed between them
  // would be read as a slot.
  for (auto* slot = &ext->createSessionForStart; slot <= reinterpret_cast<decltype(slot)>(&ext->destroyRunParms);
       ++slot)
    EXPECT_NE(*slot, nullptr);
  // Made with the boot of this test: the pool, the modules in order, the tracker.
  expectCallsInOrder({"pool.create ZOVOQACliPool", "ext.load zovjzclihelper", "ext.load zovoqacli_dbconopts",
                      "track.create ZOVOQACliTracker"});

  ZovOqaCliExt* other = load(nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->journal, xq::serviceData<XQJnl>(h, xq::K_DEFAULT_JNL)) << "without a journal, the kernel's";
  xq::destroyObject(other);
}

TEST_F(FrontEndEntry, EachFailureOfTheEntryLeavesNothing) {
  // The fixture's record and tracker have to go first. With a tracker still published, the load
  // would find it and never reach the creation and publication faults below.
  xq::destroyObject(ext);
  ext = nullptr;
  destroyTracker();
  // What fails; whose load or creation the kernel logged without making it.
  struct Case {
    const char* name;
    std::function<void()> fault;
    const char* notMade;
    bool trackerStatus;  // 0x9ABFE01C written
  } const cases[] = {
      {"the pool", [] { xqk::failFactory("xqPoolCreate"); }, "", false},
      {"the record", [] { xqk::failAllocation(1); }, "", false},
      {"the helper", [] { xqk::failExtensionLoad("zovjzclihelper"); }, "ext.load zovjzclihelper", false},
      {"the options module", [] { xqk::failExtensionLoad("zovoqacli_dbconopts"); }, "ext.load zovoqacli_dbconopts",
       false},
      {"the tracker's read", [] { xqk::failOptionRead(kOqaTrackerOption, XQS_UNAVAILABLE); }, "", true},
      {"the tracker", [] { xqk::failFactory("xqTrackCreate"); }, "track.create ZOVOQACliTracker", true},
      {"the tracker's publication", [] { xqk::failOptionWrite(kOqaTrackerOption, XQS_UNAVAILABLE); }, "", true},
  };
  // Every module loaded and every tracker made was released.
  auto released = [](const char* made, const char* gone, const std::string& notMade) {
    // A failed load is logged by the kernel but has nothing to release. For the helper's failure
    // that is one load logged, less one not made, against zero releases.
    EXPECT_EQ(count(made) - (notMade == made ? 1 : 0), count(gone)) << made;
  };
  const size_t pools = xqk::livePools();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearCaptures();
    c.fault();
    EXPECT_EQ(load(jnl), nullptr);
    xqk::clearFaults();
    EXPECT_EQ(xqk::livePools(), pools);
    released("ext.load zovjzclihelper", "ext.destroy zovjzclihelper", c.notMade);
    released("ext.load zovoqacli_dbconopts", "ext.destroy zovoqacli_dbconopts", c.notMade);
    released("track.create ZOVOQACliTracker", "track.destroy ZOVOQACliTracker", c.notMade);
    EXPECT_EQ(publishedTracker(), nullptr);
    // The three tracker failures report one and the same status, whichever step failed; the
    // earlier failures write nothing to the journal.
    if (c.trackerStatus) {
      ASSERT_EQ(statusesOf("frontend test"), std::vector<XQStatus>{XQSJZCLI_E_CREATERESOURCETRACKER});
      EXPECT_EQ(linesOf("frontend test")[0].severity, 4);
    } else {
      EXPECT_TRUE(linesOf("frontend test").empty());
    }
  }
  // Without a journal nothing is written for the tracker either.
  clearCaptures();
  xqk::failFactory("xqTrackCreate");
  EXPECT_EQ(load(nullptr), nullptr);
  xqk::clearFaults();
  EXPECT_TRUE(xqk::journalLines().empty());
}

TEST_F(FrontEndEntry, TwoRecordsShareOneTrackerThatOutlivesBoth) {
  ZovOqaCliExt* second = load(jnl);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->tracker, ext->tracker);
  EXPECT_EQ(count("track.create ZOVOQACliTracker"), 1u);

  OQARunParms* parms = sessionParms("shared", kPlatformCloudera);
  OQASession* s = ext->createSessionForStart(ext, parms);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(second->getSession(second, "shared", 6), s);
  // Starting under a name that is already tracked hands back the existing session, even through
  // the other record.
  EXPECT_EQ(second->createSessionForStart(second, parms), s);

  XQTrack* tracker = ext->tracker;
  xq::destroyObject(ext);
  // Cleared so that the fixture does not destroy the record a second time if an assertion ends the
  // test early.
  ext = nullptr;
  xq::destroyObject(second);
  EXPECT_EQ(count("track.destroy ZOVOQACliTracker"), 0u);
  EXPECT_EQ(publishedTracker(), tracker);
  // No record is left to ask, so the entry is looked up through the tracker's own slot.
  XQTrackEntry* entry = xq::slotFn<xq::TrackByKeyFn>(tracker, xq::TRACK_BY_KEY)(tracker, 0, 0, "shared", 6);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->resource, s);

  // A fresh record finds the old tracker and session. The fixture also needs one, as it frees the
  // run parameters only while ext is set.
  ext = load(jnl);
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->tracker, tracker);
  EXPECT_EQ(ext->getSession(ext, "shared", 6), s);
  // Destroying the session also takes it out of the tracker, so the name is free afterwards. The
  // session was never handed to keep(), so the fixture would not have done this.
  destroy(s);
  EXPECT_EQ(ext->getSession(ext, "shared", 6), nullptr);
}

}  // namespace
}  // namespace xqtest
