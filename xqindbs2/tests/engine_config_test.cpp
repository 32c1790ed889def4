// The engine configuration file and the SingleStore configuration file:
// their line grammar, the defaults, the statuses and notes, and the
// password kept out of every note.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "xq/status.h"

namespace metatest {
namespace {

// The first four are expected as notes in the engine's journal. The last is no note here:
// utilStringToLong hands it out through its status pointer, and the SingleStore loader returns it
// for a bad port.
constexpr XQStatus kNoMemoryForPath = 0x9AFFD80B;
constexpr XQStatus kNotOpened = 0x9AFFD80C;
constexpr XQStatus kParentStep = 0x9AFFD80D;
constexpr XQStatus kBadSetting = 0x9AFFD80E;
constexpr XQStatus kNotNumber = 0x9AFFD90B;

using Env = std::vector<std::pair<const char*, std::string>>;

// Building a std::string from a null pointer is undefined, so null becomes the text "(null)". Both
// sides of a comparison can then be plain strings, and the tables write "(null)" where a setting
// must stay null.
std::string str(const char* t) { return t ? t : "(null)"; }

class EngineConfig : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // These texts are matched in full later on: BadSettingNamesTheKeyOnly and PathsAndFailures
    // compare whole journal lines, so a changed wording or order of placeholders here must be
    // changed there too.
    xqk::addMessage(kBadSetting, "Unknown key or bad number: %hs.");
    xqk::addMessage(kNotOpened, "Configuration %hs not opened: %d %hs.");
    xqk::addMessage(kParentStep, "Configuration path %hs refused.");
    // The loader takes its pool and its journal out of the settings themselves. A test that
    // assigns a fresh JzEngineSettings{} therefore has to set both again before it loads.
    settings.pool = pool;
    settings.journal = jnl;
  }

  // Loads with ZOV_JZ_CONFIG_FILE naming a file of that text.
  void load(const std::string& text) {
    setEnv("ZOV_JZ_CONFIG_FILE", write("zovjz.cfg", text));
    // Clearing comes after the file and the variable are set up and right before the call, so that
    // notes() sees only what this one load wrote.
    xqk::clearCaptures();
    UTIL(utilLoadJZConfigurationFile)(&settings);
  }

  // The statuses written, each followed by a flush of the journal.
  std::vector<XQStatus> notes() {
    // Counts the flush calls for the test journal since the last clearCaptures() and compares them
    // with the number of statuses. Only the totals are compared, not whether each flush directly
    // follows its note. Without a clear between two loads, the notes of both would be returned
    // together.
    size_t flushes = 0;
    for (const std::string& call : xqk::callLog()) flushes += call == std::string("jnl.flush ") + kTestJournal;
    const std::vector<XQStatus> statuses = xqtest::statusesOf(kTestJournal);
    EXPECT_EQ(flushes, statuses.size()) << "every note is flushed";
    return statuses;
  }

  JzEngineSettings settings{};
};

TEST_F(EngineConfig, LinesDefaultsAndNotes) {
  // "database.host=" is 14 bytes, so 1009 more make a line of exactly 1023, the longest one the
  // table shows being accepted. The string is declared before the table because one case keeps its
  // c_str().
  const std::string longHost(1009, 'h');
  // Some values are picked so that a wrong result would show. 4294970602 is 2^32 + 3306, so
  // cutting it to 32 bits would give the default port, and only the expected note proves the
  // refusal. The long comment ends in "database.user=x", which must not be read as a line of its
  // own, while the line after it still counts. An overlong line gives one note however long it is:
  // the megabyte value leaves one, not one for each piece read.
  const struct {
    const char* name;
    std::string text;
    // The engine variables set for this case; those not listed are unset. A case with a role must
    // name S2JZ_CURRENT_NODE_ROLE first, because the loop looks for it only in the first pair.
    Env env;
    int32_t port;
    int64_t memory;
    const char* host;
    const char* user;
    const char* password;
    const char* database;
    const char* logFile;
    // Stays 1 unless the file says false, in any case of letters: "FALSE" gives 0, "no" leaves 1
    // and causes no note.
    uint8_t mapped;
    // 1 for master, 2 for aggregator, 3 for leaf, whatever the case of the letters. The whole word
    // must match, so "leafy" gives 0, as does a missing variable.
    int32_t role;
    const char* home;
    // Compared as a whole vector, so number and order both count. Comment lines, an empty key, an
    // empty value and a line without an equals sign leave no note, whereas an unknown key or a bad
    // number leaves one each.
    std::vector<XQStatus> notes;
  } cases[] = {
      {"keys in any case, blanks round key and value", "  Database.Port = 3307 \nDATABASE.HOST=\tdb.example \n",
       {{"ZOV_JZ_HOME", "/h"}}, 3307, 0, "db.example", "root", "(null)", "zovjz", "(null)", 1, 0, "/h", {}},
      {"every key, values keep case and inner blanks",
       "maximum.memory=-42\ndatabase.user=Ann Lee\ndatabase.password=Pw=1\ndatabase.name=Jobs\n"
       "log4zov.config.file=/etc/Log.xml\nuse.mmapped.output=FALSE\n",
       {{"ZOV_JZ_HOME", "/h"}}, 3306, -42, "(null)", "Ann Lee", "Pw=1", "Jobs", "/etc/Log.xml", 0, 0, "/h", {}},
      {"a port that is no number", "database.port=abc\n", {{"ZOV_JZ_HOME", "/h"}}, 3306, 0, "(null)", "root",
       "(null)", "zovjz", "(null)", 1, 0, "/h", {kBadSetting}},
      {"a port beyond 32 bits", "database.port=4294970602\n", {{"ZOV_JZ_HOME", "/h"}}, 3306, 0, "(null)", "root",
       "(null)", "zovjz", "(null)", 1, 0, "/h", {kBadSetting}},
      {"memory that is no number, an unknown key", "maximum.memory=12x\ncolour=blue\n", {{"ZOV_JZ_HOME", "/h"}},
       3306, 0, "(null)", "root", "(null)", "zovjz", "(null)", 1, 0, "/h", {kBadSetting, kBadSetting}},
      {"comments, empty key, empty value, no equals, blank lines",
       "#database.user=a\n-database.user=b\n/database.user=c\n--x=1\n//y=2\n=d\ndatabase.user=\n"
       "database.user\n\n   \n",
       {{"ZOV_JZ_HOME", "/h"}}, 3306, 0, "(null)", "root", "(null)", "zovjz", "(null)", 1, 0, "/h", {}},
      {"the flag only for false", "use.mmapped.output=no\n", {{"ZOV_JZ_HOME", "/h"}}, 3306, 0, "(null)", "root",
       "(null)", "zovjz", "(null)", 1, 0, "/h", {}},
      {"a key given twice", "database.user=first\ndatabase.user=last\n", {{"ZOV_JZ_HOME", "/h"}}, 3306, 0,
       "(null)", "last", "(null)", "zovjz", "(null)", 1, 0, "/h", {}},
      {"the password from the environment when the file has none", "database.user=u\n",
       {{"ZOV_JZ_HOME", "/h"}, {"ROOT_PASSWORD", "envpw"}}, 3306, 0, "(null)", "u", "envpw", "zovjz", "(null)", 1,
       0, "/h", {}},
      {"the file's password before the environment's", "database.password=filepw\n",
       {{"ZOV_JZ_HOME", "/h"}, {"ROOT_PASSWORD", "envpw"}}, 3306, 0, "(null)", "root", "filepw", "zovjz",
       "(null)", 1, 0, "/h", {}},
      {"a leaf without a home variable", "", {{"S2JZ_CURRENT_NODE_ROLE", "Leaf"}}, 3306, 0, "(null)", "root",
       "(null)", "zovjz", "(null)", 1, 3, "/opt/zov/jz/home", {}},
      {"the roles", "", {{"S2JZ_CURRENT_NODE_ROLE", "MASTER"}, {"ZOV_JZ_HOME", "/h"}}, 3306, 0, "(null)", "root",
       "(null)", "zovjz", "(null)", 1, 1, "/h", {}},
      {"", "", {{"S2JZ_CURRENT_NODE_ROLE", "aggregator"}, {"ZOV_JZ_HOME", "/h"}}, 3306, 0, "(null)", "root",
       "(null)", "zovjz", "(null)", 1, 2, "/h", {}},
      {"", "", {{"S2JZ_CURRENT_NODE_ROLE", "leafy"}, {"ZOV_JZ_HOME", "/h"}}, 3306, 0, "(null)", "root", "(null)",
       "zovjz", "(null)", 1, 0, "/h", {}},
      {"a long comment whose tail looks like a setting",
       "# " + std::string(3000, 'x') + "database.user=x\ndatabase.name=kept\n", {{"ZOV_JZ_HOME", "/h"}}, 3306, 0,
       "(null)", "root", "(null)", "kept", "(null)", 1, 0, "/h", {kBadSetting}},
      {"a long value", "database.user=" + std::string(1020, 'v') + "\n", {{"ZOV_JZ_HOME", "/h"}}, 3306, 0,
       "(null)", "root", "(null)", "zovjz", "(null)", 1, 0, "/h", {kBadSetting}},
      {"a value of a megabyte", "database.user=" + std::string(1 << 20, 'u') + "\ndatabase.name=after\n",
       {{"ZOV_JZ_HOME", "/h"}}, 3306, 0, "(null)", "root", "(null)", "after", "(null)", 1, 0, "/h", {kBadSetting}},
      {"a line of exactly 1023 bytes, the last without a newline",
       "database.host=" + longHost + "\ndatabase.user=end", {{"ZOV_JZ_HOME", "/h"}}, 3306, 0,
       longHost.c_str(), "end", "(null)", "zovjz", "(null)", 1, 0, "/h", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the case before has set. A ROOT_PASSWORD left over, for example, would turn up
    // as the password of each later case whose file has none.
    for (const char* name : kEngineVariables) setEnv(name, std::nullopt);
    for (const auto& [name, value] : c.env) setEnv(name, value);
    // Empty when the case sets no role, which also skips the check of the environment at the end
    // of the loop.
    const std::string role = c.env.size() && std::string(c.env[0].first) == "S2JZ_CURRENT_NODE_ROLE" ? c.env[0].second : "";
    // A fresh object, so that a text or number left by the case before cannot pass for a result of
    // this one.
    settings = JzEngineSettings{};
    settings.pool = pool;
    settings.journal = jnl;
    load(c.text);
    EXPECT_EQ(settings.databasePort, c.port);
    EXPECT_EQ(settings.maximumMemory, c.memory);
    EXPECT_EQ(str(settings.databaseHost), c.host);
    EXPECT_EQ(str(settings.databaseUser), c.user);
    EXPECT_EQ(str(settings.databasePassword), c.password);
    EXPECT_EQ(str(settings.databaseName), c.database);
    EXPECT_EQ(str(settings.logConfigFile), c.logFile);
    EXPECT_EQ(settings.useMappedOutput, c.mapped);
    EXPECT_EQ(settings.nodeRole, c.role);
    EXPECT_EQ(str(settings.homeFolder), c.home);
    EXPECT_EQ(notes(), c.notes);
    // The role is read from a copy: the environment keeps what it held.
    if (!role.empty()) EXPECT_EQ(str(std::getenv("S2JZ_CURRENT_NODE_ROLE")), role);
  }
}

// The note gives the key in lower case and without its blanks, and leaves the value "abc" out. A
// value may be a secret typed under the wrong key, which PasswordIsNeverWritten tries with the
// port.
TEST_F(EngineConfig, BadSettingNamesTheKeyOnly) {
  setEnv("ZOV_JZ_HOME", "/h");
  load("Database.Port = abc\n");
  const auto lines = xqtest::linesOf(kTestJournal);
  // Stops the test here when the count is wrong, since the next lines index the first element.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, 3);
  EXPECT_EQ(lines[0].text, "Unknown key or bad number: database.port.");
}

// Where the file comes from, and what happens when it cannot be read.
TEST_F(EngineConfig, PathsAndFailures) {
  // A path with a parent step is refused: defaults only.
  write("zovjz.cfg", "database.user=never\n");
  // The expected note is kParentStep and not kNotOpened, so the path is turned down for its ".."
  // step and not for a failed open. The user "never" from the file just written must not replace
  // the default.
  setEnv("ZOV_JZ_CONFIG_FILE", folder + "/sub/../zovjz.cfg");
  setEnv("ZOV_JZ_HOME", "/h");
  UTIL(utilLoadJZConfigurationFile)(&settings);
  EXPECT_EQ(notes(), std::vector<XQStatus>{kParentStep});
  // A refused path has severity 4, a bad setting severity 3.
  EXPECT_EQ(xqtest::linesOf(kTestJournal)[0].severity, 4);
  EXPECT_EQ(str(settings.databaseUser), "root");
  EXPECT_EQ(settings.databasePort, 3306);
  EXPECT_EQ(settings.useMappedOutput, 1);

  // A missing file: the path, the error number and its text.
  xqk::clearCaptures();
  settings = JzEngineSettings{};
  settings.pool = pool, settings.journal = jnl;
  setEnv("ZOV_JZ_CONFIG_FILE", folder + "/missing.cfg");
  UTIL(utilLoadJZConfigurationFile)(&settings);
  // Error number 2 is ENOENT. After a failed open the defaults are still filled in, as the
  // database name shows.
  EXPECT_EQ(notes(), std::vector<XQStatus>{kNotOpened});
  EXPECT_EQ(xqtest::linesOf(kTestJournal)[0].text,
            "Configuration " + folder + "/missing.cfg not opened: 2 No such file or directory.");
  EXPECT_EQ(str(settings.databaseName), "zovjz");

  // Without the variable: conf/zovjz.cfg under the current folder, which is
  // also the home folder when no role is set.
  xqk::clearCaptures();
  settings = JzEngineSettings{};
  settings.pool = pool, settings.journal = jnl;
  setEnv("ZOV_JZ_CONFIG_FILE", std::nullopt);
  setEnv("ZOV_JZ_HOME", std::nullopt);
  std::filesystem::create_directory(folder + "/conf");
  write("conf/zovjz.cfg", "database.name=fromcwd\n");
  // Changes the folder of the whole process, not just of this block. The default path is relative,
  // so the blocks below depend on where the process stands.
  std::filesystem::current_path(folder);
  UTIL(utilLoadJZConfigurationFile)(&settings);
  EXPECT_EQ(notes(), std::vector<XQStatus>{});
  EXPECT_EQ(str(settings.databaseName), "fromcwd");
  // Compared with current_path() and not with folder, because the system reports the resolved
  // path, which differs from folder if that runs through a symbolic link.
  EXPECT_EQ(str(settings.homeFolder), std::filesystem::current_path().string());

  // The default path's buffer cannot be had: the note, and no defaults.
  xqk::clearCaptures();
  settings = JzEngineSettings{};
  // The failure is armed by pool name before the pool of that name is made. ZOV_JZ_CONFIG_FILE is
  // still unset from the block above, so the loader has to build the default path and needs the
  // buffer that cannot be had.
  xqk::failPoolAllocation("config failing pool", 1);
  XQPool* failing = makePool("config failing pool");
  settings.pool = failing, settings.journal = jnl;
  UTIL(utilLoadJZConfigurationFile)(&settings);
  EXPECT_EQ(notes(), std::vector<XQStatus>{kNoMemoryForPath});
  EXPECT_EQ(settings.databasePort, 0);
  EXPECT_EQ(settings.databaseUser, nullptr);
  // The flag is 1 even on this way out, where the port stays 0 and the user null.
  EXPECT_EQ(settings.useMappedOutput, 1);
  // The settings still point to this pool after it is destroyed, so the next block replaces them
  // before it loads again.
  xq::destroyObject(failing);

  // A current folder that is gone: the note names the default file.
  xqk::clearCaptures();
  settings = JzEngineSettings{};
  settings.pool = pool, settings.journal = jnl;
  const std::string gone = folder + "/gone";
  std::filesystem::create_directory(gone);
  // This block has to stay last. Once the folder is removed the process stands in a place without
  // a path, and std::filesystem::current_path() would throw there.
  std::filesystem::current_path(gone);
  std::filesystem::remove(gone);
  UTIL(utilLoadJZConfigurationFile)(&settings);
  EXPECT_EQ(notes(), std::vector<XQStatus>{kNotOpened});
  EXPECT_EQ(xqtest::linesOf(kTestJournal)[0].text, "Configuration conf/zovjz.cfg not opened: 2 No such file or directory.");
  // A lost current folder still leads to the defaults, unlike the failed buffer above.
  EXPECT_EQ(settings.databasePort, 3306);
  EXPECT_EQ(str(settings.databaseUser), "root");
}

// The database password never reaches a journal line or a log event.
TEST_F(EngineConfig, PasswordIsNeverWritten) {
  const std::string secret = "s3cr3t-Pw";
  // Each text puts the secret where a careless note would repeat it: as the value of a bad port,
  // in a line without an equals sign, in an overlong line, and under an unknown key. In the second
  // one the whole line counts as the key, so a note naming that key would give the password away.
  for (const std::string& text :
       {"database.password=" + secret + "\ndatabase.port=" + secret + "\n",
        "database.password " + secret + "\n",
        "database.password=" + secret + std::string(1100, '!') + "\n", "x=" + secret + "\n"}) {
    // The environment holds the secret as well, so a note about the fallback password would be
    // caught too.
    setEnv("ROOT_PASSWORD", secret);
    settings = JzEngineSettings{};
    settings.pool = pool, settings.journal = jnl;
    load(text);
    // load() clears the captures first, so these lines belong to the current text alone and a
    // failure can be traced to it.
    for (const auto& line : xqk::journalLines()) EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
    for (const auto& event : xqk::logEvents()) EXPECT_EQ(event.text.find(secret), std::string::npos) << event.text;
  }
}

TEST_F(EngineConfig, LineFunctions) {
  auto trim = UTIL(utilTrimSpaces);
  auto key = UTIL(utilFindKeyToken);
  auto value = UTIL(utilFindValueToken);
  auto lower = UTIL(utilToLower);
  // The first equals sign divides the line: "a==b" gives key "a" and value "=b". Blanks go from
  // both ends, carriage return and line feed included, but stay inside, as in "c D". No equals
  // sign gives a null value, whereas "k=" gives an empty one.
  const struct {
    const char* line;
    const char* key;
    const char* value;
  } cases[] = {
      {" A.B = c D \r\n", "A.B", "c D"}, {"a==b", "a", "=b"}, {"novalue", "novalue", nullptr},
      {"=v", "", "v"},                   {"\t\v\f", "", nullptr}, {"k=", "k", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The functions take writable text, so the literal is copied first. Both calls work on this
    // one buffer, value before key, and that is the only order tested.
    std::string line = c.line;
    const char* v = value(line.data());
    const char* k = key(line.data());
    EXPECT_EQ(str(k), c.key);
    EXPECT_EQ(str(v), str(c.value));
  }
  EXPECT_EQ(trim(nullptr), nullptr);
  EXPECT_EQ(key(nullptr), nullptr);
  EXPECT_EQ(value(nullptr), nullptr);
  std::string mixed = "Database.PORT";
  // Works in place; the dot is left alone.
  lower(mixed.data());
  EXPECT_EQ(mixed, "database.port");
  // There is no result to compare: the check is that the call returns.
  lower(nullptr);
}

TEST_F(EngineConfig, StringToLong) {
  auto toLong = UTIL(utilStringToLong);
  // Blanks around the number are accepted, but blanks inside it or letters after it are not.
  // INT64_MAX is still accepted, and one more is refused with 0 and not clamped to the limit. Null
  // and empty text give XQS_INVALID, while a text of blanks alone gives kNotNumber.
  const struct {
    const char* text;
    int64_t value;
    XQStatus status;
  } cases[] = {
      {"42", 42, 0},
      {"  -7 \n", -7, 0},
      {"+9223372036854775807", INT64_MAX, 0},
      {"9223372036854775808", 0, kNotNumber},
      {"-9223372036854775809", 0, kNotNumber},
      {"12x", 0, kNotNumber},
      {"1 2", 0, kNotNumber},
      {"abc", 0, kNotNumber},
      {" ", 0, kNotNumber},
      {"", 0, XQS_INVALID},
      {nullptr, 0, XQS_INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(str(c.text));
    // 77 is no expected status, so a call that forgets to write the status fails, even where 0 is
    // expected.
    XQStatus status = 77;
    EXPECT_EQ(toLong(c.text, &status), c.value);
    EXPECT_EQ(status, c.status);
  }
  // Without a place for the status, even a good number gives 0.
  EXPECT_EQ(toLong("5", nullptr), 0);
}

class SinglestoreConfig : public EngineTest {
 protected:
  XQStatus load(const std::string& text) {
    setEnv("ZOV_JZ_S2_CONFIG_FILE", write("s2.cfg", text));
    // Each load starts from empty settings with just the pool set. No journal is handed over,
    // because this loader reports through its return value.
    s2 = JzS2Settings{};
    s2.pool = pool;
    return UTIL(utilLoadSinglestoreConfigurationFile)(&s2);
  }
  // True only when all six texts are null, so its negation in the table means that at least one
  // was kept.
  bool noTexts() const {
    return !s2.bindAddress && !s2.sslCa && !s2.sslCert && !s2.sslKey && !s2.sslCapath && !s2.sslCipher;
  }
  JzS2Settings s2{};
};

TEST_F(SinglestoreConfig, Files) {
  // Keys match in any case here too. The comment "# port=1" must not override 3307, and the
  // unknown key "other" is passed over with status 0.
  EXPECT_EQ(load("bind_address = 10.0.0.5\nPORT=3307\nssl_ca=/ca.pem\nssl_cert=/c.pem\nssl_key=/k.pem\n"
                 "ssl_capath=/cas\nssl_cipher=AES256\nother=1\n# port=1\n"),
            0u);
  EXPECT_EQ(str(s2.bindAddress), "10.0.0.5");
  EXPECT_EQ(s2.port, 3307);
  EXPECT_EQ(str(s2.sslCa), "/ca.pem");
  EXPECT_EQ(str(s2.sslCert), "/c.pem");
  EXPECT_EQ(str(s2.sslKey), "/k.pem");
  EXPECT_EQ(str(s2.sslCapath), "/cas");
  EXPECT_EQ(str(s2.sslCipher), "AES256");

  // Port 0 or a missing bind address fails the whole file and leaves no text set, though a port
  // already read stays, as the 5 shows. A port that is no number keeps the texts. The last port
  // line decides: 12x then 13 succeeds, 13 then 1x fails with port 0. 4294967297 is 2^32 + 1 and
  // would become port 1 if cut to 32 bits. The long line ends in "port=0", which would bring
  // 0x9AFFD995 if its tail were read.
  const struct {
    const char* name;
    std::string text;
    XQStatus status;
    int32_t port;
    bool texts;
  } cases[] = {
      {"port 0", "bind_address=h\nssl_ca=/ca\nport=0\n", 0x9AFFD995, 0, false},
      {"no bind address", "port=5\nssl_key=/k\n", 0x9AFFD995, 5, false},
      {"port 12x", "bind_address=h\nport=12x\n", kNotNumber, 0, true},
      {"a bad port then a good one", "bind_address=h\nport=12x\nport=13\n", 0, 13, true},
      {"a good port then a bad one", "bind_address=h\nport=13\nport=\t\nport=1x\n", kNotNumber, 0, true},
      {"a port beyond 32 bits", "bind_address=h\nport=4294967297\n", kNotNumber, 0, true},
      {"a long line is ignored whole", "bind_address=h\nport=7\n#" + std::string(2000, 'y') + "port=0\n", 0, 7,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load(c.text), c.status);
    EXPECT_EQ(s2.port, c.port);
    EXPECT_EQ(!noTexts(), c.texts);
  }
  // Unknown keys and bad ports leave no journal line here, unlike in the engine's own file.
  EXPECT_TRUE(xqk::journalLines().empty());
}

TEST_F(SinglestoreConfig, Paths) {
  auto loadS2 = UTIL(utilLoadSinglestoreConfigurationFile);
  EXPECT_EQ(loadS2(nullptr), XQS_INVALID);
  s2.pool = pool;
  // An unset variable and a path with a parent step share this status; a file that cannot be found
  // has the next one.
  EXPECT_EQ(loadS2(&s2), 0x9AFFD993u) << "unset";
  write("s2.cfg", "bind_address=h\nport=1\n");
  setEnv("ZOV_JZ_S2_CONFIG_FILE", folder + "/x/../s2.cfg");
  EXPECT_EQ(loadS2(&s2), 0x9AFFD993u);
  setEnv("ZOV_JZ_S2_CONFIG_FILE", folder + "/none.cfg");
  EXPECT_EQ(loadS2(&s2), 0x9AFFD994u);
  setEnv("ZOV_JZ_S2_CONFIG_FILE", folder);
  // Only failure is asked for, not a certain status, since a folder can often be opened for
  // reading and fails only at the read.
  EXPECT_NE(loadS2(&s2), 0u) << "a folder is no configuration";
  // The settings were not reset between these calls, so this covers all the failed loads above at
  // once.
  EXPECT_TRUE(noTexts());
}

}  // namespace
}  // namespace metatest
