// The message-table modules clientmsgs_en and webhdfsmsgs_en.
#include <cstdio>
#include <map>
#include <regex>
#include <set>

#include "data_fixture.h"
#include "msg_table.h"
#include "xq/log.h"
#include "xq/status.h"

using namespace xq;
using datatest::narrow;

namespace {

// The expected facts of one module, which several tests loop over. count is the highest message
// id, not the number of entries: id 0, the info line, comes on top, so clientmsgs_en with count
// 144 holds 145 entries, ids 0 to 144.
struct ModuleFacts {
  const char* name;
  const char* group;
  int32_t number;
  int32_t count;
};
const ModuleFacts kModules[] = {{"clientmsgs_en", "xqmjzcli", 852, 144}, {"webhdfsmsgs_en", "xqwhdfs", 817, 105}};

class MsgsTest : public datatest::DataTest {
 protected:
  XQMsgHandle* client() { return load<XQMsgHandle>("clientmsgs_en"); }
  XQMsgHandle* webhdfs() { return load<XQMsgHandle>("webhdfsmsgs_en"); }
};

TEST_F(MsgsTest, HandlesCarryTheirGroupAndLanguage) {
  for (const ModuleFacts& m : kModules) {
    SCOPED_TRACE(m.name);
    XQMsgHandle* t = load<XQMsgHandle>(m.name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->groupNumber, m.number);
    EXPECT_EQ(narrow(t->groupName), m.group);
    EXPECT_EQ(narrow(t->language), "en");
    EXPECT_NE(t->pool, nullptr);
  }
}

// Every operation answers a null handle with 0x803FC009 and a null text.
TEST_F(MsgsTest, NullHandleIsRefusedByEveryOperation) {
  // The operations are reached through a real handle's function pointers; null goes in only as the
  // handle argument.
  XQMsgHandle* t = client();
  ASSERT_NE(t, nullptr);
  // The outputs start non-null, so a null afterwards shows that the refused call cleared them
  // rather than left them alone.
  const XQChar* xt = reinterpret_cast<const XQChar*>(U"x");
  const char* u8 = "x";
  const char* types = nullptr;
  EXPECT_EQ(t->getXQMessage(nullptr, 1, &xt, &types), XQS_UNAVAILABLE);
  EXPECT_EQ(xt, nullptr);
  EXPECT_EQ(t->getXQMessageU8(nullptr, 1, &u8, &types), XQS_UNAVAILABLE);
  EXPECT_EQ(u8, nullptr);
  u8 = "x";
  EXPECT_EQ(t->getXQMsgName(nullptr, 1, &u8), XQS_UNAVAILABLE);
  EXPECT_EQ(u8, nullptr);
  // getNext returns an int32_t, so the refusal comes back as a negative number and is cast to
  // XQStatus for the comparison.
  EXPECT_EQ(static_cast<XQStatus>(t->getNext(nullptr, 1)), XQS_UNAVAILABLE);
  for (int32_t type : {2, 4, 8, 16}) {
    xt = reinterpret_cast<const XQChar*>(U"x");
    EXPECT_EQ(t->getXQMessageAlt(nullptr, 0, &xt, &types, type), XQS_UNAVAILABLE);
    EXPECT_EQ(xt, nullptr);
    EXPECT_EQ(t->getXQMessageAltU8(nullptr, 0, &u8, &types, type), XQS_UNAVAILABLE);
  }
  // An unknown alternate type is refused before the handle is looked at.
  EXPECT_EQ(t->getXQMessageAlt(nullptr, 0, &xt, &types, 3), XQS_MSG_NOT_FOUND);
  EXPECT_EQ(t->getXQMessageAltU8(nullptr, 0, &u8, &types, 3), XQS_MSG_NOT_FOUND);
  EXPECT_EQ(xt, nullptr);
  EXPECT_EQ(u8, nullptr);
}

TEST_F(MsgsTest, LookUpsAtTheEdgesOfTheRange) {
  XQMsgHandle* t = client();
  ASSERT_NE(t, nullptr);
  struct Case {
    int32_t id;
    XQStatus status;
    const char* text;
    const char* types;
  };
  // 144 is the last valid id and 145 the first beyond it; a null text marks an id that must be
  // refused. The INT32 extremes would expose a range check that overflows or ignores the sign.
  const Case cases[] = {
      {0, 0, "name: xqmjzcli, lang: en, group#:   852, Msg Cnt: 144", ""},
      {4, 0, "Class %U.*s was not found.", "fh*"},
      {144, 0, "Table %hs does not appear to be a model table.", "h"},
      {145, XQS_MSG_NOT_FOUND, nullptr, nullptr},
      {-1, XQS_MSG_NOT_FOUND, nullptr, nullptr},
      {2049, XQS_MSG_NOT_FOUND, nullptr, nullptr},
      {INT32_MIN, XQS_MSG_NOT_FOUND, nullptr, nullptr},
      {INT32_MAX, XQS_MSG_NOT_FOUND, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const XQChar* text = reinterpret_cast<const XQChar*>(U"x");
    const char* types = nullptr;
    EXPECT_EQ(t->getXQMessage(t, c.id, &text, &types), c.status);
    if (c.text) {
      EXPECT_EQ(narrow(text), c.text);
      EXPECT_STREQ(types, c.types);
    } else {
      EXPECT_EQ(text, nullptr);
    }
    // The argument types are optional.
    EXPECT_EQ(t->getXQMessage(t, c.id, &text, nullptr), c.status);
  }
  // 0 is both the info line's id and the end mark: the last id, 144, gives 0, and so do the ids
  // outside the table tried here.
  EXPECT_EQ(t->getNext(t, 143), 144);
  EXPECT_EQ(t->getNext(t, 144), 0);
  EXPECT_EQ(t->getNext(t, 145), 0);
  EXPECT_EQ(t->getNext(t, -1), 0);
  EXPECT_EQ(t->getNext(t, 2049), 0);
}

TEST_F(MsgsTest, GetNextFromZeroVisitsEveryIdOnceAndEndsAtZero) {
  for (const ModuleFacts& m : kModules) {
    SCOPED_TRACE(m.name);
    XQMsgHandle* t = load<XQMsgHandle>(m.name);
    ASSERT_NE(t, nullptr);
    std::vector<int32_t> seen{0};
    // Should getNext ever run in a circle, the limit of 1000 ends the walk and the size check
    // below fails.
    for (int32_t id = t->getNext(t, 0); id != 0 && seen.size() < 1000; id = t->getNext(t, id)) seen.push_back(id);
    // seen starts with id 0, which the walk itself does not add, hence count + 1: 145 for
    // clientmsgs_en and 106 for webhdfsmsgs_en.
    ASSERT_EQ(seen.size(), static_cast<size_t>(m.count) + 1);
    for (int32_t i = 0; i <= m.count; ++i) EXPECT_EQ(seen[i], i);
  }
}

TEST_F(MsgsTest, InfoLinesNamesAndUtf8Texts) {
  for (const ModuleFacts& m : kModules) {
    SCOPED_TRACE(m.name);
    XQMsgHandle* t = load<XQMsgHandle>(m.name);
    ASSERT_NE(t, nullptr);
    char info[128];
    // %5d pads the group number to five places: 852 gets two spaces in front, which with the space
    // in the format make the three after "group#:".
    std::snprintf(info, sizeof info, "name: %s, lang: en, group#: %5d, Msg Cnt: %d", m.group, m.number, m.count);
    const XQChar* text = nullptr;
    const char* name = nullptr;
    ASSERT_EQ(t->getXQMessage(t, 0, &text, nullptr), 0u);
    EXPECT_EQ(narrow(text), info);
    ASSERT_EQ(t->getXQMsgName(t, 0, &name), 0u);
    EXPECT_STREQ(name, "XQMSG_AUTO_INFO_ENTRY");
    std::set<std::string> names;
    for (int32_t id = 0; id <= m.count; ++id) {
      ASSERT_EQ(t->getXQMsgName(t, id, &name), 0u);
      EXPECT_TRUE(names.insert(name).second) << name;
    }
    EXPECT_EQ(t->getXQMsgName(t, m.count + 1, &name), XQS_MSG_NOT_FOUND);
    EXPECT_EQ(name, nullptr);
  }
  XQMsgHandle* c = client();
  for (int32_t id = 0; id <= 144; ++id) {
    const XQChar* text = nullptr;
    const char* u8 = nullptr;
    const char* types = nullptr;
    const char* u8types = nullptr;
    ASSERT_EQ(c->getXQMessage(c, id, &text, &types), 0u);
    ASSERT_EQ(c->getXQMessageU8(c, id, &u8, &u8types), 0u);
    EXPECT_EQ(narrow(text), u8) << id;
    EXPECT_STREQ(types, u8types);
  }
  // webhdfsmsgs_en has no UTF-8 texts at all.
  XQMsgHandle* w = webhdfs();
  // 106 is one past the last id and still answers XQS_UNSUPPORTED, so the lack of UTF-8 texts is
  // reported ahead of an unknown id.
  for (int32_t id : {0, 1, 105, 106}) {
    const char* u8 = "x";
    EXPECT_EQ(w->getXQMessageU8(w, id, &u8, nullptr), XQS_UNSUPPORTED);
    EXPECT_EQ(u8, nullptr);
  }
}

// Each text's conversions, read from its format, agree with its argument
// types; this catches a row whose types were mistyped.
TEST_F(MsgsTest, ArgumentTypesAgreeWithEveryFormat) {
  // "%%" is matched as a whole, so its second "%" cannot be taken for the start of a conversion.
  // Group 1, the part after the first "%", is the key into the map below.
  const std::regex conversion("%(%|U\\.\\*s|hs|[dusf])");
  // Each key is one alternative of the regex, and code.at throws on a missing key, so a new
  // conversion has to be added to both. "%U.*s" takes two arguments, a length and a text, under
  // the single code "fh*"; "%%" takes none.
  const std::map<std::string, std::string> code = {{"%", ""},  {"U.*s", "fh*"}, {"hs", "h"}, {"d", "i"},
                                                   {"u", "i"}, {"s", "s"},      {"f", "d"}};
  std::map<std::string, int> webhdfsKinds;
  for (const ModuleFacts& m : kModules) {
    XQMsgHandle* t = load<XQMsgHandle>(m.name);
    ASSERT_NE(t, nullptr);
    for (int32_t id = 1; id <= m.count; ++id) {
      const XQChar* text = nullptr;
      const char* types = nullptr;
      ASSERT_EQ(t->getXQMessage(t, id, &text, &types), 0u);
      const std::string f = narrow(text);
      std::string expected;
      // The codes are joined in the order of the format: a text with "%s" and then "%d" expects
      // "si", one without conversions an empty string.
      for (std::sregex_iterator it(f.begin(), f.end(), conversion), end; it != end; ++it)
        expected += code.at((*it)[1]);
      // No stray "%" outside the conversions the callers know.
      EXPECT_EQ(std::regex_replace(f, conversion, "").find('%'), std::string::npos) << m.name << " " << id;
      EXPECT_EQ(types, expected) << m.name << " " << id << ": " << f;
      if (m.number == 817) ++webhdfsKinds[types];
    }
  }
  // The ids start at 1, leaving out the info line, so the counts add up to the module's 105: 55 +
  // 37 + 10 + 1 + 1 + 1. Changing a webhdfs text's argument types means changing this tally too.
  EXPECT_EQ(webhdfsKinds, (std::map<std::string, int>{{"", 55}, {"s", 37}, {"si", 10}, {"ss", 1}, {"ii", 1}, {"i", 1}}));
}

TEST_F(MsgsTest, WebhdfsKeepsTheGivenTextsInOrder) {
  XQMsgHandle* w = webhdfs();
  ASSERT_NE(w, nullptr);
  struct Case {
    int32_t id;
    const char* name;
    const char* text;
    const char* types;
  };
  const Case cases[] = {
      {1, "V_XQWEBHDFS_GENERIC", "An error occurred during XQWEBHDFS execution", ""},
      {2, "V_XQWEBHDFS_INVALIDPARM", "Invalid parameter specified to the XQWebHDFS API method (%s)", "s"},
      {5, "V_XQWEBHDFS_NOCONFIGPARMS",
       "%sExtension configuration parms not defined.  Default values will be used.", "s"},
      {11, "V_XQWEBHDFS_COULDNOTLOADEXTENSION", "Unable to load the %s extension", "s"},
      {105, "V_XQWEBHDFS_UNABLETOFORMATPATHNAME", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const char* name = nullptr;
    ASSERT_EQ(w->getXQMsgName(w, c.id, &name), 0u);
    EXPECT_STREQ(name, c.name);
    if (!c.text) continue;
    const XQChar* text = nullptr;
    const char* types = nullptr;
    ASSERT_EQ(w->getXQMessage(w, c.id, &text, &types), 0u);
    EXPECT_EQ(narrow(text), c.text);
    EXPECT_STREQ(types, c.types);
  }
}

// For the types 2, 4, 8 and 16 the client table has an entry 0 without a text, hence status 0
// together with a null text; webhdfsmsgs_en has no entry even for id 0.
TEST_F(MsgsTest, AlternateSets) {
  XQMsgHandle* c = client();
  XQMsgHandle* w = webhdfs();
  ASSERT_TRUE(c && w);
  for (int32_t type : {2, 4, 8, 16}) {
    SCOPED_TRACE(type);
    const XQChar* xt = reinterpret_cast<const XQChar*>(U"x");
    const char* u8 = "x";
    const char* types = nullptr;
    EXPECT_EQ(c->getXQMessageAlt(c, 0, &xt, &types, type), 0u);
    EXPECT_EQ(xt, nullptr);
    EXPECT_EQ(c->getXQMessageAltU8(c, 0, &u8, &types, type), 0u);
    EXPECT_EQ(u8, nullptr);
    EXPECT_EQ(c->getXQMessageAlt(c, 1, &xt, &types, type), XQS_MSG_NOT_FOUND);
    EXPECT_EQ(c->getXQMessageAltU8(c, -1, &u8, &types, type), XQS_MSG_NOT_FOUND);
    for (int32_t id : {0, 1}) {
      EXPECT_EQ(w->getXQMessageAlt(w, id, &xt, &types, type), XQS_MSG_NOT_FOUND);
      EXPECT_EQ(w->getXQMessageAltU8(w, id, &u8, &types, type), XQS_MSG_NOT_FOUND);
    }
  }
  // These types fail even for id 0, which the loop above finds in each of its four sets, so the
  // type alone causes the refusal.
  for (int32_t type : {0, 1, 3, 32, -2}) {
    const XQChar* xt = nullptr;
    EXPECT_EQ(c->getXQMessageAlt(c, 0, &xt, nullptr, type), XQS_MSG_NOT_FOUND) << type;
  }
}

// The client statuses rendered by the kernel from clientmsgs_en, with the
// inserts their callers pass ("%U.*s" as a byte length and UTF-8 text).
TEST_F(MsgsTest, KernelRendersClientStatusesFromTheTable) {
  XQJnl* jnl = defaultJnl();
  const auto lastText = [] { return xqk::journalLines().back().text; };
  // Off by default: the status shows as its code.
  xqlStatusToJnl(jnl, XQ_SEV_ERROR, 0x9ABFE004u, 3, "Foo");
  EXPECT_EQ(lastText(), "0x9ABFE004");

  // The number given is the status of message 0, and the distance from it is the message id:
  // 0x9ABFE004 is message 4, "Class %U.*s was not found.", and 0x9ABFE091 is 145, one past the
  // last id.
  ASSERT_TRUE(xqk::useMessageTable("clientmsgs_en", 0x9ABFE000u));
  // Sixteen characters but 17 bytes, as the last one takes two; a length counted in characters
  // would cut it in half.
  const std::string className = "com.example.Caf\xC3\xA9";  // UTF-8, measured in bytes
  xqlStatusToJnl(jnl, XQ_SEV_ERROR, 0x9ABFE004u, static_cast<int>(className.size()), className.c_str());
  EXPECT_EQ(lastText(), "Class com.example.Caf\xC3\xA9 was not found.");
  // The length bounds the text: callers pass pieces of longer buffers.
  xqlStatusToJnl(jnl, XQ_SEV_ERROR, 0x9ABFE005u, 4, "main()", 5, "App.Rest");
  // Four bytes of "main()" leave "main", and five of "App.Rest" leave "App.R".
  EXPECT_EQ(lastText(), "Method main was not found in class App.R.");
  xqlStatusToJnl(jnl, XQ_SEV_NOTE, 0x9ABFE03Bu, 12.5);
  EXPECT_EQ(lastText(), "Map Progress ....: 12.500000%");
  xqlStatusToJnl(jnl, XQ_SEV_ERROR, 0x9ABFE03Fu, -17, "denied");
  EXPECT_EQ(lastText(), "Failed to get database connection. Error:[-17][denied]");
  // A number beyond the table still shows as its code.
  xqlStatusToJnl(jnl, XQ_SEV_ERROR, 0x9ABFE091u);
  EXPECT_EQ(lastText(), "0x9ABFE091");
  xqk::clearMessageTables();
  // Id 1 lies within the table, so it is the clearing that makes this status show as its code
  // again.
  xqlStatusToJnl(jnl, XQ_SEV_ERROR, 0x9ABFE001u);
  EXPECT_EQ(lastText(), "0x9ABFE001");
}

}  // namespace
