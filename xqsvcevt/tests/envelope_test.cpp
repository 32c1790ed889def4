// The event envelope: time stamps, headers, subject, events, session
// signatures. Envelopes are read back through the stand-in writer and
// compared as JSON values.
#include <chrono>
#include <regex>

#include "svcevt_fixture.h"
#include "xq/status.h"
#include "xqobject.h"

using namespace xq;
using namespace svctest;
using ojson = nlohmann::ordered_json;

namespace {

// Kernel date-time (seconds since 1960) of a civil date and time.
double kernelTime(int y, unsigned m, unsigned d, int hh, int mm, double ss) {
  using namespace std::chrono;
  // Both dates become day counts, so leap years are settled by the calendar and no table of month
  // lengths is needed here.
  const sys_days day{year{y} / month{m} / std::chrono::day{d}};
  const sys_days epoch{year{1960} / January / 1};
  // Whole days count 86400 seconds each and leap seconds play no part. 1960-12-31 23:59:59.5 lies
  // 365 days after the epoch: 365 * 86400 + 86399.5 = 31622399.5. The clock fields are added
  // unchecked, so callers must pass them in range.
  return static_cast<double>((day - epoch).count()) * 86400.0 + hh * 3600 + mm * 60 + ss;
}

// Turns either string kind into UTF-8 bytes, so one comparison serves both. An XQCLASS_STRING
// object is converted from XQChar; any other object is taken as a byte string and copied
// unchanged. The length comes from the object, not from a terminator. The argument must not be
// null, and the result is a copy that outlives the object.
std::string textOf(const void* s) {
  auto* o = static_cast<const XQStringObj*>(s);
  if (xqobj::isClass(s, XQCLASS_STRING))
    return xqtest::utf8(static_cast<const XQChar*>(o->text), static_cast<size_t>(o->length));
  return std::string(static_cast<const char*>(o->text), static_cast<size_t>(o->length));
}

// Holds the input that the tests vary: each test changes a few fields of info and builds headers,
// subjects or events from it. googletest makes a new fixture object per test, so changes to info
// do not carry over. The values set in SetUp reappear in the expected texts, as in
// "application.resource.files.change.Create.succeeded"; changing one here means changing those
// too.
class EnvelopeTest : public SvcEventTest {
 protected:
  void SetUp() override {
    SvcEventTest::SetUp();
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can use ext
    // without checking it.
    ASSERT_NE(load(), nullptr);
    info.eventSource = X(U"files");
    info.category = 1;
    info.activityEvent = X(U"Create");
    info.actionState = X(U"Succeeded");
  }
  // Serialises through the extension's own writer and parses into ordered_json, which keeps
  // members in the order written. Plain nlohmann::json sorts its keys and would hide the header
  // order.
  ojson orderedJson(void* obj) {
    void* text = nullptr;
    EXPECT_EQ(ext->baseServices->toJson(ext->baseServices, ext->stringExt, pool, 0, 0, obj, &text), 0u);
    // With no text there is nothing to parse; a JSON null is returned so that the caller's
    // comparison fails instead of the read crashing.
    if (!text) return nullptr;
    ojson j = ojson::parse(textOf(text));
    // The text can go now, since textOf made a copy and the parsed value does not point into it.
    xqobj::release(text);
    return j;
  }
  // Builds headers from the present state of info. The caller owns the dictionary and must release
  // it; on failure the status is reported and d is still the null it started with unless the call
  // wrote to it.
  XQDictionaryObj* headers() {
    XQDictionaryObj* d = nullptr;
    EXPECT_EQ(ext->createEventHeader(ext, pool, &info, &d), 0u);
    return d;
  }
  XQDictionaryObj* emptyDictionary() {
    XQDictionaryObj* d = nullptr;
    EXPECT_EQ(ext->dictionaryExt->createEmpty(ext->dictionaryExt, pool, 1, &d), 0u);
    return d;
  }
  // Passes explicit byte lengths for name and value. The status is returned rather than checked,
  // so each caller decides whether a failure ends its test.
  XQStatus setU8(const std::string& name, const std::string& value) {
    return ext->setThreadU8Property(ext, name.data(), static_cast<int64_t>(name.size()), value.data(),
                                    static_cast<int64_t>(value.size()));
  }
  // Value-initialised, so fields that SetUp does not set are null or zero. The tests for defaults
  // and for thread fallbacks depend on that.
  xqSvcEventHeaderInfo info{};
};

// The offset is seconds east of UTC and only shapes the suffix; the clock fields are printed as
// given. 14:07:09 with 3600 stays 14:07:09 and gains +01:00.
TEST_F(EnvelopeTest, FormatDateTime) {
  struct Case {
    double dateTime;
    double offset;
    const char* text;
  };
  // 19800 is 5 * 3600 + 30 * 60, hence +05:30, and -34200 gives -09:30, where the sign covers
  // hours and minutes together. The fractions .25 and .5 are exact in binary, so all nine digits
  // can be compared. 2100 is no leap year, so one day after February 28 is March 1, while 2000 and
  // 2024 do have a February 29.
  const Case cases[] = {
      {kernelTime(2024, 3, 5, 14, 7, 9.25), 3600, "2024-03-05T14:07:09.250000000+01:00"},
      {kernelTime(2024, 3, 5, 14, 7, 9), -3600, "2024-03-05T14:07:09.000000000-01:00"},
      {kernelTime(2024, 3, 5, 14, 7, 9), 19800, "2024-03-05T14:07:09.000000000+05:30"},
      {kernelTime(2024, 3, 5, 14, 7, 9), 0, "2024-03-05T14:07:09.000000000+00:00"},
      {kernelTime(1960, 1, 1, 0, 0, 0), 0, "1960-01-01T00:00:00.000000000+00:00"},
      {kernelTime(1960, 12, 31, 23, 59, 59.5), 0, "1960-12-31T23:59:59.500000000+00:00"},
      {kernelTime(1960, 2, 29, 6, 0, 0), 0, "1960-02-29T06:00:00.000000000+00:00"},
      {kernelTime(2024, 2, 29, 23, 59, 59), 0, "2024-02-29T23:59:59.000000000+00:00"},
      {kernelTime(2000, 2, 29, 12, 0, 0), 0, "2000-02-29T12:00:00.000000000+00:00"},
      {kernelTime(2100, 2, 28, 12, 0, 0) + 86400, 0, "2100-03-01T12:00:00.000000000+00:00"},
      {kernelTime(2100, 12, 31, 0, 0, 1), -34200, "2100-12-31T00:00:01.000000000-09:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    void* text = nullptr;
    ASSERT_EQ(ext->formatDateTime(ext->stringExt, pool, &text, c.dateTime, c.offset), 0u);
    EXPECT_TRUE(xqobj::isClass(text, XQCLASS_STRING));
    EXPECT_EQ(textOf(text), c.text);
    xqobj::release(text);
  }
}

// The subject joins the address without its first segment, the kind of event, the source or
// subject part, the category word, the activity and the state in lower case. Absent pieces leave
// no empty segment behind.
TEST_F(EnvelopeTest, SetSubjectHeader) {
  struct Case {
    const char32_t* address;
    const char32_t* subjectPart;
    uint8_t flag;
    uint32_t category;
    const char32_t* activity;
    const char32_t* state;
    XQStatus status;
    const char* subject;
  };
  // The address is cut after its first dot: "a.b.c" gives "b.c", ".lead" gives "lead", and "local"
  // without a dot stays whole. A null address acts like "zov.application". Category 0 adds
  // "access", 1 adds "change", 2 adds nothing and 3 is refused. The subject part replaces "files"
  // only when the flag is set and the part is not null. The activity keeps its case, while
  // "FAILED" becomes "failed".
  const Case cases[] = {
      {U"zov.application", nullptr, 0, 1, U"Create", U"Succeeded", 0, "application.resource.files.change.Create.succeeded"},
      {nullptr, nullptr, 0, 0, U"Read", U"FAILED", 0, "application.resource.files.access.Read.failed"},
      {U"local", nullptr, 0, 2, nullptr, nullptr, 0, "local.resource.files"},
      {U"a.b.c", nullptr, 0, 2, U"Go", nullptr, 0, "b.c.resource.files.Go"},
      {U".lead", nullptr, 0, 2, nullptr, nullptr, 0, "lead.resource.files"},
      {U"zov.application", U"part", 1, 1, nullptr, nullptr, 0, "application.resource.part.change"},
      {U"zov.application", U"part", 0, 1, nullptr, nullptr, 0, "application.resource.files.change"},
      {U"zov.application", nullptr, 1, 1, nullptr, nullptr, 0, "application.resource.files.change"},
      {U"zov.application", nullptr, 0, 3, U"Create", nullptr, XQS_INVALID, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject ? c.subject : "refused");
    // All the fields that vary are written on each pass, nulls included, because info is shared by
    // the cases and a value left from the one before would slip into the next subject.
    info.eventAddress = c.address ? X(c.address) : nullptr;
    info.subjectPartFlag = c.flag;
    info.category = c.category;
    info.activityEvent = c.activity ? X(c.activity) : nullptr;
    info.actionState = c.state ? X(c.state) : nullptr;
    XQDictionaryObj* d = emptyDictionary();
    EXPECT_EQ(ext->setSubjectHeader(ext->stringExt, pool, d, &info, X(U"resource"),
                                    c.subjectPart ? X(c.subjectPart) : nullptr),
              c.status);
    void* subject = nullptr;
    if (c.subject) {
      // Only the dictionary is released below, not the subject, so the subject must be read before
      // that.
      ASSERT_TRUE(d->get(d, "zov-event-subject", -1, &subject));
      EXPECT_TRUE(xqobj::isClass(subject, XQCLASS_STRING));
      EXPECT_EQ(textOf(subject), c.subject);
    } else {
      // A refused category must be noticed before anything is added: the dictionary stays empty.
      EXPECT_EQ(d->count(d), 0);
    }
    xqobj::release(d);
  }
}

// Checks the exact sequence of keys, so a header that is added, lost or moved fails here. Headers
// without a value or default, such as the correlator, are left out altogether.
TEST_F(EnvelopeTest, HeadersInTableOrderWithTheirDefaults) {
  info.administrativeAction = 1;
  XQDictionaryObj* d = headers();
  ASSERT_NE(d, nullptr);
  const ojson j = orderedJson(d);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"Content-Type", "zov-event-source", "__tenant", "zov-deployment-id",
                                            "zov-administrative-action", "zov-activity-event", "zov-event-action",
                                            "zov-event-action-state", "zov-event-address", "zov-remote-address"}));
  EXPECT_EQ(j["Content-Type"], "application/vnd.zov.event+json");
  EXPECT_EQ(j["__tenant"], "UAA");
  EXPECT_EQ(j["zov-deployment-id"], "zarn");
  EXPECT_EQ(j["zov-administrative-action"], true);
  EXPECT_EQ(j["zov-event-address"], "zov.application");
  // The remote address is present even without a value, as an empty text.
  EXPECT_EQ(j["zov-remote-address"], "");
  xqobj::release(d);

  // An empty tenant differs from a null one: null gives the default "UAA", while an empty text is
  // kept. In the same way an administrative action of 0 is written as false and not dropped.
  info.tenant = X(U"");
  info.administrativeAction = 0;
  d = headers();
  EXPECT_EQ(orderedJson(d)["__tenant"], "");
  EXPECT_EQ(orderedJson(d)["zov-administrative-action"], false);
  xqobj::release(d);
}

// The two sources do not rank the same way for each header. The thread's clientAppName beats the
// applicationName field, but a correlationId field beats the thread's correlator.
TEST_F(EnvelopeTest, HeaderFallbacksToThreadProperties) {
  ASSERT_EQ(setU8("clientAppName", "from-thread"), 0u);
  ASSERT_EQ(setU8("correlator", "thread-corr"), 0u);
  ASSERT_EQ(setU8("traceparent", "00-abc-01"), 0u);
  ASSERT_EQ(setU8("sessionSignature", "sig"), 0u);
  info.applicationName = X(U"from-field");
  XQDictionaryObj* d = headers();
  nlohmann::json j = toJson(d);
  EXPECT_EQ(j["zov-application-name"], "from-thread");
  EXPECT_EQ(j["zov-activity-correlator-id"], "thread-corr");
  // The trace id has no input of its own here; it repeats whichever correlator was chosen, in this
  // pass and in the one with the field set.
  EXPECT_EQ(j["zov-trace-id"], "thread-corr");
  EXPECT_EQ(j["traceparent"], "00-abc-01");
  EXPECT_FALSE(j.contains("tracestate"));
  EXPECT_EQ(j["session_sig"], "sig");
  xqobj::release(d);

  // The thread properties are still set at this point, so the second pass shows the field winning
  // over a present property rather than filling a gap.
  info.correlationId = X(U"field-corr");
  info.tracestate = X(U"k=v");
  d = headers();
  j = toJson(d);
  EXPECT_EQ(j["zov-activity-correlator-id"], "field-corr");
  EXPECT_EQ(j["zov-trace-id"], "field-corr");
  EXPECT_EQ(j["tracestate"], "k=v");
  xqobj::release(d);
}

// Null and empty sources are refused alike, with the caller's result variable left as it was.
TEST_F(EnvelopeTest, AnEventSourceIsRequired) {
  for (const XQChar* source : {static_cast<const XQChar*>(nullptr), X(U"")}) {
    info.eventSource = source;
    // The value 0x1 is a marker that is compared but never dereferenced. A null start value could
    // not tell "untouched" from "set to null".
    XQDictionaryObj* d = reinterpret_cast<XQDictionaryObj*>(0x1);
    EXPECT_EQ(ext->createEventHeader(ext, pool, &info, &d), XQS_INVALID);
    EXPECT_EQ(d, reinterpret_cast<XQDictionaryObj*>(0x1));
  }
}

TEST_F(EnvelopeTest, ResourceEvent) {
  XQDictionaryObj* props = emptyDictionary();
  // One dictionary serves both cases, and the first event already puts the category into it. The
  // second case therefore also shows that a category already present does no harm.
  ASSERT_EQ(ext->addObjectProperties(props, X(U"f.txt"), X(U"file"), nullptr, X(U"/d/f.txt")), 0u);
  const xqSvcEventErrorInfo error{42, X(U"broken")};
  const xqSvcEventHttpInfo http{X(U"PUT"), 409};
  struct Case {
    const char* what;
    const XQChar* uri;
    const xqSvcEventErrorInfo* error;
    const xqSvcEventHttpInfo* http;
    nlohmann::json errorContext;
    bool hasHttp;
  };
  // The error context is there in both cases: without an error it holds code 0 and an empty
  // message. The HTTP context appears only when one is given.
  const Case cases[] = {
      {"plain", X(U"/given"), nullptr, nullptr, {{"code", 0}, {"message", ""}}, false},
      {"error and HTTP", X(U"/given"), &error, &http, {{"code", 42}, {"message", "broken"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XQDictionaryObj* ev = nullptr;
    ASSERT_EQ(ext->createResourceEvent(ext, pool, &info, nullptr, X(U"done"), c.uri, kernelTime(2024, 1, 2, 3, 4, 5),
                                       0, nullptr, props, c.error, c.http, &ev),
              0u);
    const nlohmann::json j = toJson(ev);
    // The eight members are type, payloadType, version, user, timeStamp, id, headers and payload;
    // each is checked below, and the count catches extra ones.
    EXPECT_EQ(j.size(), 8u);
    EXPECT_EQ(j["type"], "resource");
    EXPECT_EQ(j["payloadType"], "application/vnd.zov.event.resource");
    EXPECT_EQ(j["version"], 2);
    EXPECT_EQ(j["user"], "");
    EXPECT_EQ(j["timeStamp"], "2024-01-02T03:04:05.000000000+00:00");
    EXPECT_TRUE(std::regex_match(j["id"].get<std::string>(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_EQ(j["headers"]["zov-event-subject"], "application.resource.files.change.Create.succeeded");
    const nlohmann::json& p = j["payload"];
    EXPECT_EQ(p["action"], "Create");
    EXPECT_EQ(p["actionState"], "Succeeded");
    EXPECT_EQ(p["message"], "done");
    EXPECT_EQ(p["uri"], "/given");
    EXPECT_EQ(p["properties"],
              (nlohmann::json{{"objectName", "f.txt"}, {"objectType", "file"}, {"objectPath", "/d/f.txt"},
                              {"category", "change"}}));
    EXPECT_EQ(p["errorContext"], c.errorContext);
    EXPECT_EQ(p.contains("httpContext"), c.hasHttp);
    if (c.hasHttp) {
      EXPECT_EQ(p["httpContext"], (nlohmann::json{{"method", "PUT"}, {"statusCode", 409}}));
    }
    xqobj::release(ev);
  }
  // The category went into the caller's own dictionary.
  void* category = nullptr;
  // Callers that reuse a property dictionary will find the category in it after the event has been
  // released.
  ASSERT_TRUE(props->get(props, "category", -1, &category));
  EXPECT_EQ(textOf(category), "change");
  xqobj::release(props);
}

// Category 2 leaves its mark in two places: the subject has no category segment, and the
// properties stay an empty object.
TEST_F(EnvelopeTest, CategoryNoneAddsNoCategoryProperty) {
  info.category = 2;
  XQDictionaryObj* props = emptyDictionary();
  XQDictionaryObj* ev = nullptr;
  ASSERT_EQ(ext->createSecurityEvent(ext, pool, &info, nullptr, X(U"m"), X(U"/ignored"), 1, 0, X(U"bob"), props, &ev),
            0u);
  const nlohmann::json j = toJson(ev);
  EXPECT_EQ(j["type"], "security");
  EXPECT_EQ(j["payloadType"], "application/vnd.zov.event.security");
  EXPECT_EQ(j["user"], "bob");
  // The whole payload is compared, which shows that a security event carries neither the given URI
  // nor an error context, and that an empty property dictionary still yields an empty object.
  EXPECT_EQ(j["payload"], (nlohmann::json{{"action", "Create"}, {"actionState", "Succeeded"}, {"message", "m"},
                                          {"properties", nlohmann::json::object()}}));
  EXPECT_EQ(j["headers"]["zov-event-subject"], "application.security.files.Create.succeeded");
  xqobj::release(ev);
  xqobj::release(props);
}

TEST_F(EnvelopeTest, TheUriComesFromTheThreadAsEitherStringKind) {
  struct Case {
    const char* what;
    std::function<void()> set;
    const char* uri;
  };
  // The order matters, because a thread property stays set once written: "none" must run before
  // the others, and "UTF-8" also shows that a byte string replaces the XQChar value. The 3 and 5
  // are the lengths of "uri" and "/wide".
  const Case cases[] = {
      {"none", [] {}, ""},
      {"XQChar", [&] { ext->setThreadProperty(ext, X(U"uri"), 3, X(U"/wide"), 5); }, "/wide"},
      {"UTF-8", [&] { setU8("uri", "/narrow"); }, "/narrow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    XQDictionaryObj* ev = nullptr;
    // The URI argument is null, which is what sends the builder to the thread property. With
    // neither, the URI is an empty text.
    ASSERT_EQ(ext->createResourceEvent(ext, pool, &info, nullptr, X(U"m"), nullptr, 1, 0, nullptr, nullptr, nullptr,
                                       nullptr, &ev),
              0u);
    EXPECT_EQ(toJson(ev)["payload"]["uri"], c.uri);
    // Null properties leave the member out, unlike an empty dictionary, which gives an empty
    // object.
    EXPECT_FALSE(toJson(ev)["payload"].contains("properties"));
    xqobj::release(ev);
  }
}

// Encodes without padding, in the URL alphabet that tokens use. bits is the number of unread bits
// in val less six, so a digit is ready whenever it is not negative. For "a" (97), bits becomes 2
// and 97 >> 2 = 24 gives "Y"; two bits remain.
std::string base64Url(const std::string& s) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  int val = 0, bits = -6;
  for (unsigned char c : s) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(a[(val >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  // Leftover bits are filled with zeros on the right to make a last digit. For "a", bits is -4:
  // (97 << 8) >> 4 = 1552, whose low six bits are 16, giving "Q" and so "YQ". Empty input leaves
  // bits at -6 and adds nothing.
  if (bits > -6) out.push_back(a[((val << 8) >> (bits + 8)) & 0x3F]);
  return out;
}

// Puts three dot-separated parts together. The last is a fixed text that does not depend on the
// claims.
std::string token(const nlohmann::json& claims) {
  return base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64Url(claims.dump()) + ".c2lnbmF0dXJl";
}

TEST_F(EnvelopeTest, SessionSignatureFromAToken) {
  struct Case {
    const char* what;
    std::string token;
    XQStatus status;
    const char* signature;  // null: none
  };
  // A token without the claim is no error: the status is 0 and the signature null. A text without
  // dots fails with the malformed status.
  const Case cases[] = {
      {"with", token({{"sub", "u"}, {"session_sig", "s1g?"}}), 0, "s1g?"},
      {"without", token({{"sub", "u"}}), 0, nullptr},
      {"not a token", "no-dots-here", XQJWT_MALFORMED, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* u8 = nullptr;
    ASSERT_EQ(ext->stringExt->u8FromU8(ext->stringExt, &u8, pool, c.token.data(),
                                       static_cast<int64_t>(c.token.size()), 1),
              0u);
    const std::u32string wide = xqtest::u32(c.token);
    void* xq = nullptr;
    ASSERT_EQ(ext->stringExt->xqFromXQChar(ext->stringExt, &xq, pool, X(wide.c_str()),
                                           static_cast<int64_t>(wide.size())),
              0u);
    // Both entry points have the same signature, so one loop gives each the token in its own
    // string kind and expects the same outcome.
    for (auto [fn, tok] : {std::pair{ext->getSessionSig, u8}, std::pair{ext->getSessionSigXQ, xq}}) {
      void* sig = reinterpret_cast<void*>(0x1);
      EXPECT_EQ(fn(ext, pool, tok, &sig), c.status);
      if (c.status != 0) continue;
      if (c.signature) {
        ASSERT_NE(sig, nullptr);
        EXPECT_EQ(textOf(sig), c.signature);
        xqobj::release(sig);
      } else {
        // The variable started as 0x1, so a null here was written by the call.
        EXPECT_EQ(sig, nullptr);
      }
    }
    xqobj::release(u8);
    xqobj::release(xq);
  }
}

// Time stamp 0 is now. Outside UTC the text still names the current instant.
TEST_F(EnvelopeTest, TimeStampZeroNamesTheCurrentInstantInAnyZone) {
  // Zones on both sides of UTC are tried, one with a half hour, so a wrong sign or lost minutes
  // would move the instant by far more than the tolerance.
  for (double zone : {0.0, 7200.0, -19800.0}) {
    SCOPED_TRACE(zone);
    xqk::setZoneOffset(zone);
    XQDictionaryObj* hd = headers();
    XQDictionaryObj* payload = emptyDictionary();
    XQDictionaryObj* ev = nullptr;
    ASSERT_EQ(ext->createEvent(ext->dictionaryExt, ext->stringExt, pool, hd, payload, X(U"t"), 0, 0, X(U"p"), nullptr,
                               1, &ev),
              0u);
    const std::string stamp = toJson(ev)["timeStamp"];
    std::tm tm{};
    ASSERT_NE(strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%S", &tm), nullptr) << stamp;
    // The date and time take 19 characters, the dot and nine digits 10 more, so the sign stands at
    // index 29, the hours at 30 and the minutes at 33.
    int sign = stamp[29] == '-' ? -1 : 1;
    const int offset = sign * (std::stoi(stamp.substr(30, 2)) * 3600 + std::stoi(stamp.substr(33, 2)) * 60);
    // timegm reads the fields as UTC, so the stamp's own offset is taken off again: 14:00:00+02:00
    // becomes 14:00 less 7200 seconds, which is 12:00 UTC.
    const double instant = static_cast<double>(timegm(&tm)) - offset;
    EXPECT_NEAR(instant, static_cast<double>(std::time(nullptr)), 5.0) << stamp;
    xqobj::release(ev);
    xqobj::release(hd);
    xqobj::release(payload);
  }
  // The zone was set outside the fixture object, so it is put back for the tests that follow.
  xqk::clearZoneOffset();
}

TEST_F(EnvelopeTest, AFailedUuidFailsTheEventWithItsStatus) {
  XQDictionaryObj* hd = headers();
  XQDictionaryObj* payload = emptyDictionary();
  // Counted after the headers and payload are built, so the later comparison covers only what
  // createEvent allocates.
  const size_t blocks = xqk::liveBlocks();
  xqk::failUuid(0x803FC28F);
  XQDictionaryObj* ev = reinterpret_cast<XQDictionaryObj*>(0x1);
  EXPECT_EQ(ext->createEvent(ext->dictionaryExt, ext->stringExt, pool, hd, payload, X(U"t"), 1, 0, X(U"p"), nullptr,
                             1, &ev),
            0x803FC28Fu);
  EXPECT_EQ(ev, reinterpret_cast<XQDictionaryObj*>(0x1));
  EXPECT_EQ(xqk::liveBlocks(), blocks);
  xqobj::release(hd);
  xqobj::release(payload);
}

// An allocation failure at any step releases what was made and writes no result.
TEST_F(EnvelopeTest, AnAllocationFailureAtEveryStepLeavesNothingBehind) {
  // The thread properties are set so that the fallback paths for the URI and the correlator run,
  // and their allocations are failed too.
  ASSERT_EQ(setU8("uri", "/thread"), 0u);
  ASSERT_EQ(setU8("correlator", "c"), 0u);
  XQDictionaryObj* hd = headers();
  XQDictionaryObj* payload = emptyDictionary();
  const xqSvcEventErrorInfo error{1, X(U"e")};
  const xqSvcEventHttpInfo http{X(U"GET"), 200};
  using Builder = std::function<XQStatus(void** out)>;
  // A common void** shape lets one loop drive builders whose result types differ. Headers and
  // payload are made beforehand, so only the builder's own allocations are counted.
  const std::vector<std::pair<const char*, Builder>> builders = {
      {"formatDateTime", [&](void** o) { return ext->formatDateTime(ext->stringExt, pool, o, 1.5, 60); }},
      {"createEventHeader",
       [&](void** o) { return ext->createEventHeader(ext, pool, &info, reinterpret_cast<XQDictionaryObj**>(o)); }},
      {"createEvent",
       [&](void** o) {
         return ext->createEvent(ext->dictionaryExt, ext->stringExt, pool, hd, payload, X(U"t"), 0, 0, X(U"p"),
                                 X(U"u"), 1, reinterpret_cast<XQDictionaryObj**>(o));
       }},
      {"createResourceEvent",
       [&](void** o) {
         return ext->createResourceEvent(ext, pool, &info, X(U"sp"), X(U"m"), nullptr, 0, 0, X(U"u"), nullptr, &error,
                                         &http, reinterpret_cast<XQDictionaryObj**>(o));
       }},
      {"createSecurityEvent",
       [&](void** o) {
         return ext->createSecurityEvent(ext, pool, &info, nullptr, X(U"m"), nullptr, 0, 0, nullptr, nullptr,
                                         reinterpret_cast<XQDictionaryObj**>(o));
       }},
  };
  for (const auto& [name, build] : builders) {
    SCOPED_TRACE(name);
    int failures = 0;
    // Each pass fails a later allocation until the builder gets through. If it makes 12
    // allocations, passes 1 to 12 fail and pass 13 succeeds and ends the loop, so no count needs
    // to be kept up to date here.
    for (int n = 1; n < 500; ++n) {
      const size_t blocks = xqk::liveBlocks();
      void* out = reinterpret_cast<void*>(0x1);
      xqk::failAllocation(n);
      const XQStatus rc = build(&out);
      // Cleared before the checks, because a fault that has not fired would otherwise hit an
      // allocation made by the test itself.
      xqk::clearFaults();
      if (rc == 0) {
        xqobj::release(out);
        EXPECT_EQ(xqk::liveBlocks(), blocks);
        break;
      }
      ++failures;
      EXPECT_EQ(rc, XQS_NOMEM) << "allocation " << n;
      EXPECT_EQ(out, reinterpret_cast<void*>(0x1)) << "allocation " << n;
      EXPECT_EQ(xqk::liveBlocks(), blocks) << "allocation " << n;
    }
    // Guards against an empty proof: a builder that succeeded at once would have tested no
    // failure.
    EXPECT_GT(failures, 0);
  }
  // A subject that cannot be added leaves the headers as they were.
  for (int n = 1; n < 50; ++n) {
    // The dictionary is made before the fault is armed, so n counts only the allocations of
    // setSubjectHeader.
    XQDictionaryObj* d = emptyDictionary();
    xqk::failAllocation(n);
    const XQStatus rc = ext->setSubjectHeader(ext->stringExt, pool, d, &info, X(U"resource"), nullptr);
    xqk::clearFaults();
    if (rc != 0) {
      EXPECT_EQ(d->count(d), 0);
    }
    xqobj::release(d);
    if (rc == 0) break;
  }
  xqobj::release(hd);
  xqobj::release(payload);
}

}  // namespace
