// The Livy client's request bodies: the session request over the resources
// given, taken from the Spark properties or neither, and the token form,
// whose values arrive as they were whatever characters they hold.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "json_writer_fixture.h"
#include "livy_requests.h"
#include "xqejson.h"

namespace xqtest {
namespace {

using nlohmann::json;

// Builds sessions by hand in the fixture's pool, passes them to the request builders and reads the
// output back with a separate parser, JSON for the session request and a small form decoder for
// the token request. Comparing parsed values leaves the order of members and the spacing open. A
// session is input and output at once: building its request can add a Spark property to it, so the
// property list is checked after each build.
class LivyRequestsTest : public JsonWriterFixture {
 protected:
  // The other helpers rely on the zero fill: it ends the copied texts and leaves each session
  // field that a test does not set at null or zero.
  void* alloc(size_t bytes) { return xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, bytes, xq::POOL_ZERO_FILL); }
  char* copy(const std::string& s) {
    // The extra byte is not copied over and stays zero, which terminates the text.
    auto* c = static_cast<char*>(alloc(s.size() + 1));
    std::memcpy(c, s.data(), s.size());
    return c;
  }
  OQASession* session(const std::vector<std::string>& properties) {
    auto* s = static_cast<OQASession*>(alloc(sizeof(OQASession)));
    s->pool = pool;
    // Without properties the list stays null with a count of zero, so the builder has to start a
    // list of its own when it adds an entry.
    if (!properties.empty()) {
      s->sparkProperties = static_cast<char**>(alloc(properties.size() * sizeof(char*)));
      for (size_t i = 0; i < properties.size(); ++i) s->sparkProperties[i] = copy(properties[i]);
      s->sparkPropertyCount = static_cast<int64_t>(properties.size());
    }
    return s;
  }
  // The request written into a fresh writer's object, parsed back.
  nlohmann::json request(OQASession* s, XQStatus* status) {
    XQEJsonWriter* w = writer();
    // The builder writes members only, so the object is opened before it and closed after it. If
    // it fails, the object stays open, nothing is parsed and the result is a null JSON value.
    EXPECT_EQ(w->begin(w, XQEJSON_OBJECT), 0);
    *status = createStartSessionRequestData(s, w);
    nlohmann::json out;
    if (*status == 0) {
      EXPECT_EQ(w->end(w), 0);
      out = nlohmann::json::parse(text(w));
    }
    w->destroy(w);
    return out;
  }
};

// A resource above zero wins, then the property, then 1 or 1G. With -1 executors and instances
// listed as 7 and then 9, the request asks for 7, while the parsed conf shows 9. Cores given as x,
// or instances of 99999999999, which exceed 32 bits, fall back to 1. A memory property passes
// through as written, 2g, while a given 5 becomes 5G. The name spark.driver.coresX does not count
// as spark.driver.cores.
TEST_F(LivyRequestsTest, SessionRequestsTakeTheResourcesGivenThenThePropertiesThenTheDefaults) {
  struct Case {
    const char* name;
    int32_t cores[3];   // driver cores, executor cores, executors
    int32_t memory[2];  // driver, executor (GB)
    const char* proxyUser;
    const char* queue;
    std::vector<std::string> properties;
    json expected;  // all members but "name"
    std::vector<std::string> propertiesAfter;
  } const cases[] = {
      {"given", {2, 3, 4}, {5, 6}, nullptr, nullptr, {},
       {{"driverCores", 2}, {"executorCores", 3}, {"numExecutors", 4}, {"driverMemory", "5G"},
        {"executorMemory", "6G"}, {"conf", {{"spark.driver.cores", "2"}}}},
       {"spark.driver.cores=2"}},
      {"from properties", {0, 0, -1}, {0, 0}, nullptr, nullptr,
       {"spark.executor.cores=x", "spark.driver.cores=3", "spark.executor.instances=7", "spark.driver.memory=2g",
        "spark.executor.instances=9"},
       {{"driverCores", 3}, {"executorCores", 1}, {"numExecutors", 7}, {"driverMemory", "2g"},
        {"executorMemory", "1G"},
        {"conf",
         {{"spark.executor.cores", "x"}, {"spark.driver.cores", "3"}, {"spark.executor.instances", "9"},
          {"spark.driver.memory", "2g"}}}},
       {"spark.executor.cores=x", "spark.driver.cores=3", "spark.executor.instances=7", "spark.driver.memory=2g",
        "spark.executor.instances=9"}},
      {"neither", {0, 0, 0}, {0, 0}, nullptr, nullptr, {},
       {{"driverCores", 1}, {"executorCores", 1}, {"numExecutors", 1}, {"driverMemory", "1G"},
        {"executorMemory", "1G"}, {"conf", {{"spark.driver.cores", "1"}}}},
       {"spark.driver.cores=1"}},
      {"out of range and a longer name", {0, 0, 0}, {0, 0}, "alice", "q\xc3\xa9",
       {"spark.executor.instances=99999999999", "spark.driver.coresX=5", "spark.executor.memory=3g"},
       {{"driverCores", 1}, {"executorCores", 1}, {"numExecutors", 1}, {"driverMemory", "1G"},
        {"executorMemory", "3g"}, {"proxyUser", "alice"}, {"queue", "q\xc3\xa9"},
        {"conf",
         {{"spark.executor.instances", "99999999999"}, {"spark.driver.coresX", "5"},
          {"spark.executor.memory", "3g"}}}},
       {"spark.executor.instances=99999999999", "spark.driver.coresX=5", "spark.executor.memory=3g"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OQASession* s = session(c.properties);
    s->driverCores = c.cores[0];
    s->executorCores = c.cores[1];
    s->executors = c.cores[2];
    s->driverMemory = c.memory[0];
    s->executorMemory = c.memory[1];
    s->proxyUser = c.proxyUser ? copy(c.proxyUser) : nullptr;
    s->queue = c.queue ? copy(c.queue) : nullptr;
    for (int start = 0; start < 2; ++start) {  // a second start finds the entry kept
      // Starts at a value other than success, so the check below needs a status from the builder.
      XQStatus st = 1;
      json body = request(s, &st);
      ASSERT_EQ(st, 0);
      EXPECT_TRUE(std::regex_match(body["name"].get<std::string>(), std::regex("ZOV Ramjet Pack \\([0-9a-fA-F]{32}\\)")))
          << body["name"];
      // The name holds 32 hex digits that a table cannot predict, so it is matched by pattern and
      // removed before the comparison of the whole body.
      body.erase("name");
      json expected = c.expected;
      // These two members are the same in every case and are added here to keep them out of the
      // table.
      expected["heartbeatTimeoutInSecond"] = 300;
      expected["kind"] = "scala";
      EXPECT_EQ(body, expected);
      std::vector<std::string> after(s->sparkProperties, s->sparkProperties + s->sparkPropertyCount);
      EXPECT_EQ(after, c.propertiesAfter);
    }
  }
}

TEST_F(LivyRequestsTest, AMalformedPropertyFailsTheRequest) {
  // An empty value after the equals sign is malformed and fails the whole request, whereas a value
  // that is merely no number, such as x for the cores, falls back to the default.
  OQASession* s = session({"spark.executor.memory="});
  XQStatus st = 0;
  request(s, &st);
  EXPECT_EQ(st, 0x9ABFE063u);
}

// The form's fields, each value percent-decoded.
std::map<std::string, std::string> fields(const std::string& form, size_t* count) {
  // The count is kept apart from the map because a repeated name would collapse into one entry.
  // The loop also runs when the position equals the size, so a trailing separator counts as one
  // more, empty field.
  std::map<std::string, std::string> out;
  *count = 0;
  size_t at = 0;
  while (at <= form.size()) {
    // For the last field the search finds nothing and gives the largest value; the minimum cuts it
    // to the size, and the position then moves past the end and stops the loop.
    const size_t end = std::min(form.find('&', at), form.size());
    const std::string field = form.substr(at, end - at);
    const size_t eq = field.find('=');
    std::string value;
    for (size_t i = eq + 1; i < field.size(); ++i) {
      if (field[i] == '%' && i + 2 < field.size() + 1) {
        // The two characters after the percent sign are read as hex, so %26 becomes an ampersand.
        value += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        // A plus sign stays a plus sign. A form that wrote spaces as plus signs would therefore
        // not give back the secret below, which contains both.
        value += field[i];
      }
    }
    out[field.substr(0, eq)] = value;
    ++*count;
    at = end + 1;
  }
  return out;
}

TEST_F(LivyRequestsTest, TheTokenFormCarriesEachValueAsItWas) {
  // The plus, ampersand, equals and percent signs and the space each have a meaning in a form, and
  // the last two characters take two and three bytes in UTF-8; left unescaped, they would split or
  // change the value.
  const std::string secret = "s3+c&r=e%t \xc3\xa4\xe2\x82\xac";
  // The local string hides the fixture's method of the same name, hence the explicit object.
  this->secret(secret.c_str());
  OQASession* s = session({});
  const std::string user = "client&id=x";
  s->user = OQAText{copy(user), static_cast<int64_t>(user.size())};
  auto* opts = static_cast<DBConnOpts*>(alloc(sizeof(DBConnOpts)));
  const std::string scope = "https://example.test/.default";
  opts->authScope = OQAText{copy(scope), static_cast<int64_t>(scope.size())};
  s->dbConnection = opts;
  char* form = nullptr;
  int64_t length = 0;
  ASSERT_EQ(azureTokenForm(s, secret.data(), static_cast<int64_t>(secret.size()), pool, &form, &length, nullptr), 0);
  const std::string text(form, static_cast<size_t>(length));
  EXPECT_EQ(form[length], '\0');
  size_t count = 0;
  const auto got = fields(text, &count);
  EXPECT_EQ(count, 4u) << text;
  EXPECT_EQ(got.at("client_id"), user);
  EXPECT_EQ(got.at("scope"), scope);
  EXPECT_EQ(got.at("client_secret"), secret);
  EXPECT_EQ(got.at("grant_type"), "client_credentials");
  // Values of unreserved characters go out as they are.
  EXPECT_EQ(text.find("grant_type=client_credentials"), text.size() - 29);

  // If the escaping extension cannot be loaded, the call reports it as unavailable and does not
  // send the values unescaped.
  xqk::failExtensionLoad("xqeuri");
  EXPECT_EQ(azureTokenForm(s, secret.data(), static_cast<int64_t>(secret.size()), pool, &form, &length, nullptr),
            XQS_UNAVAILABLE);
  xqk::clearFaults();
}

}  // namespace
}  // namespace xqtest
