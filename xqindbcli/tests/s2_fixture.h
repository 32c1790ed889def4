// The SingleStore back end reached through the front end's dispatch on
// SINGLESTORE sessions, against the program's one MariaDB server and its
// one scripted MySQL-protocol fake, each started on first use and stopped
// at the program's end.
#pragma once

#include <mysql.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adapter_fixture.h"
#include "jzclient.h"
#include "mariadb_fixture.h"
#include "mysql_fake.h"
#include "oqa_interfaces.h"
#include "test_certificates.h"
#include "zovjzclihelper.h"
#include "zovoqacli.h"

namespace xqtest {

inline constexpr XQStatus kConnectFailed = 0xFFFFFFFF;
inline constexpr XQStatus kConnectError = 0x9ABFE03F;
inline constexpr XQStatus kStatementError = 0x9ABFE042;
inline constexpr XQStatus kNotAModelTable = 0x9ABFE044;
inline constexpr XQStatus kMetaObjectNotLoaded = 0x9ABFE04E;
inline constexpr XQStatus kResponseLengthText = 0x9ABFE04F;
inline constexpr XQStatus kResponseLengthMismatch = 0x9ABFE050;

// The engine's login password on the fake.
inline constexpr char kFakePassword[] = "Fake-engine-pw-7731";

xq::test::MariaDbServer& mariaDb();
xq::test::MySqlFake& mysqlFake();

class S2Test : public AdapterTest {
 protected:
  void SetUp() override {
    AdapterTest::SetUp();
    jnl = xq::service<xq::JnlCreateFn>(h, xq::K_JNL_CREATE)(h, &jnlParms, nullptr, "s2 test");
    ASSERT_NE(jnl, nullptr);
    ASSERT_TRUE(xqk::useMessageTable("clientmsgs_en", 0x9ABFE000));
    ext = reinterpret_cast<ZovOqaCliExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(U"zovoqacli"), 9, jnl));
    ASSERT_NE(ext, nullptr);
    // The passwords, plain and encoded: the encoded one is also in every
    // command text, so no line may hold either.
    for (const char* password : {xq::test::MariaDbServer::kPassword, kFakePassword}) {
      secret(password);
      const std::string encodedPassword = encoded(password);
      ASSERT_FALSE(encodedPassword.empty());
      secret(keepText(encodedPassword));
    }
  }
  void TearDown() override {
    for (OQASession* s : sessions_) ext->destroySession(ext, s);
    for (OQARunParms* p : parms_) ext->destroyRunParms(p);
    xq::destroyObject(ext);
    destroySessionTracker();
    xq::destroyObject(jnl);
    xqk::clearMessageTables();
    AdapterTest::TearDown();
  }

  static OQAText text(const char* t) { return {const_cast<char*>(t), int64_t(std::strlen(t))}; }
  static OQAText text(const std::string& t) { return {const_cast<char*>(t.c_str()), int64_t(t.size())}; }

  // A SINGLESTORE session of the connection options; null when the front
  // end refuses them.
  OQASession* session(const std::string& options) {
    OQARunParms* p = runParms();
    const std::string name = "s2-" + std::to_string(sessions_.size());
    p->session.sessionName = text(keepText(name));
    p->session.platform = kPlatformSingleStore;
    p->session.connectionOptions = text(keepText(options));
    OQASession* s = ext->createSession(ext, p);
    if (s) sessions_.push_back(s);
    return s;
  }
  std::string mariaOptions(const std::string& password = xq::test::MariaDbServer::kPassword,
                           const std::string& more = "") {
    return "SERVER=127.0.0.1 PORT=" + std::to_string(mariaDb().port()) + " DATABASE=" +
           xq::test::MariaDbServer::kDatabase + " USER=" + xq::test::MariaDbServer::kUser +
           " PASSWORD='" + password + "' " + more;
  }
  std::string fakeOptions(const std::string& database = "engdb", const std::string& more = "") {
    return "SERVER=127.0.0.1 PORT=" + std::to_string(mysqlFake().port()) + " DATABASE=" + database +
           " USER=engine-user PASSWORD='" + std::string(kFakePassword) + "' " + more;
  }
  OQARunParms* runParms() {
    OQARunParms* p = ext->createRunParms(ext);
    EXPECT_NE(p, nullptr);
    parms_.push_back(p);
    return p;
  }
  const char* keepText(const std::string& t) {
    texts_.push_back(std::make_unique<std::string>(t));
    return texts_.back()->c_str();
  }

  // Statuses written to any journal since the captures were last cleared.
  static std::vector<XQStatus> statuses() {
    std::vector<XQStatus> out;
    for (const auto& l : xqk::journalLines())
      if (l.status != 0) out.push_back(l.status);
    return out;
  }
  static bool journalHolds(XQStatus status, const std::string& part = "") {
    for (const auto& l : xqk::journalLines())
      if (l.status == status && l.text.find(part) != std::string::npos) return true;
    return false;
  }

  // The password as the password-encoding extension encodes it.
  std::string encoded(const char* plain) {
    auto* helper = reinterpret_cast<ZovJzCliHelperExt*>(xq::service<xq::ExtensionLoadFn>(h, xq::K_EXTENSION_LOAD)(
        h, reinterpret_cast<const XQChar*>(U"zovjzclihelper"), 14, jnl));
    if (!helper) return {};
    char* out = nullptr;
    int64_t length = 0;
    std::string result;
    if (helper->encodeString(pool, plain, &out, &length, 11, jnl) == 0 && out) result.assign(out, size_t(length));
    release(out);
    xq::destroyObject(helper);
    return result;
  }

  XQJnl* jnl = nullptr;
  ZovOqaCliExt* ext = nullptr;

 private:
  // The front end's process-wide session tracker, which outlives the module.
  static void destroySessionTracker() {
    XQTrack* tracker = nullptr;
    size_t size = sizeof tracker;
    const std::u32string key = u32(kOqaTrackerOption);
    auto get = xq::service<xq::NameValueGetFn>(xqk::handle(), xq::K_NAME_VALUE_GET);
    if (get(xqk::handle(), chars(key), int64_t(key.size()), xq::NV_POINTER, &tracker, &size) == 0)
      xq::destroyObject(tracker);
    xqk::clearOption(kOqaTrackerOption);
  }

  std::vector<OQASession*> sessions_;
  std::vector<OQARunParms*> parms_;
  std::vector<std::unique_ptr<std::string>> texts_;
};

}  // namespace xqtest
