// Checksums, unique names, paths, whole-file reads, process-id files, the
// sizes of memory-mapped files, names inside function names, and SQL names
// and select texts in back-tick quotes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "engine_fixture.h"
#include "xq/status.h"

namespace metatest {
namespace {

// The first three belong to the escaping of SQL names. The select builder returns the same ones,
// and adds kNotEscaped for a format whose placeholders it does not accept.
constexpr XQStatus kIllFormedName = 0x9AFFD874;
constexpr XQStatus kNotEscaped = 0x9AFFD875;
constexpr XQStatus kNoRoom = 0x9AFFD876;
constexpr XQStatus kFileNotRead = 0x9AFFD969;
constexpr XQStatus kPidNotWritten = 0x9AFFD974;

using EngineFiles = EngineTest;

// isxdigit also accepts a to f, so lower case is ruled out separately. The casts matter because a
// negative char is undefined for these functions. An empty text passes, which is why the tests
// check the length as well.
bool upperHex(const std::string& s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c))) return false;
  return true;
}

TEST_F(EngineFiles, Checksums) {
  auto sum = UTIL(utilGenerateCheckSum);
  auto forName = UTIL(utilGetChecksumForName);
  // The reference: reduced after each product above 10^13.
  auto reference = [](const std::string& s) {
    // Traced for "abc": (1 + 1) * 97 = 194, 195 * 98 = 19110, 19111 * 99 = 1891989, and the final
    // + 1 gives 1891990. No byte at all leaves 1 + 1 = 2. The value is at most 10^13 before each
    // step, so a product with a byte of up to 255 fits easily in 64 bits.
    uint64_t v = 1;
    // Read as unsigned, so that 0xff counts as 255 and not as -1 where char is signed; the case of
    // 200 such bytes covers this.
    for (unsigned char b : s) {
      v = (v + 1) * b;
      if (v > 10000000000000ull) v %= 99991;
    }
    return v % 1999999973ull + 1;
  };
  const struct {
    std::string text;
    uint64_t expected;
  } cases[] = {
      {"", 2},
      {"abc", 1891990},
      {"a", 195},
      // The product passes 10^13 on the seventh byte and is reduced before
      // the next (unreduced, the sum would be 1222580097).
      {"zzzzzzzz", 9218809},
      {std::string(200, '\xff'), 5161966},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(forName(c.text.c_str()), c.expected);
    // The length is a single byte here, so a text in the table must not be longer than 255 bytes
    // or the two functions would be given different input.
    EXPECT_EQ(sum(reinterpret_cast<const uint8_t*>(c.text.data()), uint8_t(c.text.size())), c.expected);
  }
  // 0 stands for no name only: for a real text the last step adds 1, and the empty text gives 2.
  EXPECT_EQ(forName(nullptr), 0u);
  // At most 255 bytes are summed; the result never passes 1999999973.
  const std::string big(300, 'q');
  EXPECT_EQ(sum(reinterpret_cast<const uint8_t*>(big.data()), 255), reference(big.substr(0, 255)));
  // Starts at 1 because a zero byte would end the C string.
  for (int b = 1; b < 256; ++b) EXPECT_LE(forName(std::string(40, char(b)).c_str()), 1999999974u);
}

TEST_F(EngineFiles, UniqueNamesAndPaths) {
  char* table = UTIL(utilCreateTemporaryTableName)(pool);
  ASSERT_NE(table, nullptr);
  // One letter and the 32 hex digits of a UUID.
  EXPECT_EQ(std::strlen(table), 33u);
  EXPECT_EQ(table[0], 't');
  EXPECT_TRUE(upperHex(table + 1)) << table;

  // A null prefix and an empty one mean the same: the bare 32 digits.
  char* plain = UTIL(utilCreateUniqueName)(pool, nullptr);
  char* empty = UTIL(utilCreateUniqueName)(pool, "");
  char* prefixed = UTIL(utilCreateUniqueName)(pool, "job_");
  ASSERT_TRUE(plain && empty && prefixed);
  EXPECT_EQ(std::strlen(plain), 32u);
  EXPECT_TRUE(upperHex(plain));
  EXPECT_EQ(std::strlen(empty), 32u);
  EXPECT_EQ(std::string(prefixed).substr(0, 4), "job_");
  EXPECT_EQ(std::strlen(prefixed), 36u);
  EXPECT_NE(std::string(plain), std::string(empty));

  // The folder's 6 bytes and a slash fill positions 0 to 6, the digits 7 to 38, and the extension
  // starts at 39.
  char* file = UTIL(utilGenerateUniqueFileNameInFolder)(pool, "/tmp/x", 6, ".dat", 4);
  // Only the first 4 bytes of the folder are to be used, which gives "/tmp/" and 32 digits.
  char* bare = UTIL(utilGenerateUniqueFileNameInFolder)(pool, "/tmp/xyz", 4, "", 0);
  ASSERT_TRUE(file && bare);
  EXPECT_EQ(std::string(file).substr(0, 7), "/tmp/x/");
  EXPECT_EQ(std::string(file).substr(39), ".dat");
  EXPECT_TRUE(upperHex(std::string(file).substr(7, 32)));
  EXPECT_EQ(std::strlen(bare), 4u + 1 + 32) << "the folder's length counts";

  // A failing UUID gives no name and leaves no block behind.
  const size_t blocks = xqk::liveBlocks();
  for (int i = 0; i < 4; ++i) {
    // Armed anew on each turn, so that every one of the four functions meets the failure.
    xqk::failUuid(0x803FC290);
    char* none = nullptr;
    switch (i) {
      case 0: none = UTIL(utilCreateTemporaryTableName)(pool); break;
      case 1: none = UTIL(utilCreateUniqueName)(pool, "p"); break;
      case 2: none = UTIL(utilGenerateUniqueFileNameInFolder)(pool, "/f", 2, ".x", 2); break;
      default: {
        // Preset to something other than 0 to show that the failing call resets the length.
        int64_t n = 9;
        EXPECT_EQ(UTIL(utilGetUUID)(pool, &none, &n, 1), 0x803FC290u);
        EXPECT_EQ(n, 0);
      }
    }
    EXPECT_EQ(none, nullptr) << i;
  }
  EXPECT_EQ(xqk::liveBlocks(), blocks);

  auto path = UTIL(utilCreateFilePath);
  // The dot is added only with an extension that is neither null nor empty. An empty folder still
  // gets its slash, so the result starts at the root, whereas a null folder or name gives null.
  const struct {
    const char *folder, *name, *extension, *expected;
  } cases[] = {
      {"/a", "b", "txt", "/a/b.txt"}, {"/a", "b", "", "/a/b"}, {"/a", "b", nullptr, "/a/b"},
      {"", "b", "c", "/b.c"},         {nullptr, "b", "c", nullptr}, {"/a", nullptr, "c", nullptr},
  };
  for (const auto& c : cases) {
    char* got = path(pool, c.folder, c.name, c.extension);
    EXPECT_EQ(str(got), str(c.expected));
  }

  XQChar* wide = nullptr;
  int64_t chars = 0;
  EXPECT_EQ(UTIL(utilCreateXQFilePathFromChar)(pool, "/home/é", "log.xml", &wide, &chars), 0u);
  EXPECT_EQ(xqtest::utf8(wide, size_t(chars)), "/home/é/log.xml");
  // Characters are counted, not bytes: "é" takes two bytes in UTF-8, so the same path is 16 bytes
  // long there.
  EXPECT_EQ(chars, 15);
  xqk::failPoolAllocation("engine path pool", 1);
  XQPool* failing = makePool("engine path pool");
  EXPECT_EQ(UTIL(utilCreateXQFilePathFromChar)(failing, "/a", "b", &wide, &chars), XQS_NOMEM);
  // The pointer still held the earlier path, so this shows that the failing call clears it.
  EXPECT_EQ(wide, nullptr);
  xq::destroyObject(failing);
}

TEST_F(EngineFiles, ExecutableFolder) {
  char exe[4096];
  // readlink writes no ending zero, so one byte is held back for the zero stored below.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  const std::string expected = std::string(exe).substr(0, std::string(exe).rfind('/'));
  const char* folder = UTIL(utilGetExecutableFileBaseDirectory)();
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(std::string(folder), expected);
  // The text stays valid after the call.
  EXPECT_EQ(std::string(folder), std::string(UTIL(utilGetExecutableFileBaseDirectory)()));
}

TEST_F(EngineFiles, WholeFileReads) {
  auto readFile = UTIL(utilReadFileIntoBuffer);
  // The length is given because the text has a zero byte inside; without it the string would end
  // after "ab".
  const std::string text("ab\0cd", 5);
  const std::string path = write("data.bin", text);
  write("empty.bin", "");
  const std::string fifo = folder + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // An empty file is a success and still gives a buffer when a terminator is asked for. A missing
  // file, a folder and a pipe share one failure status.
  const struct {
    std::string path;
    uint8_t terminate;
    XQStatus status;
    std::string content;
  } cases[] = {
      {path, 0, 0, text},
      {path, 1, 0, text},
      {folder + "/empty.bin", 1, 0, ""},
      {folder + "/missing", 0, kFileNotRead, ""},
      {folder, 0, kFileNotRead, ""},
      // A named pipe without a writer is refused rather than waited on.
      {fifo, 1, kFileNotRead, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A pointer that is neither null nor valid, and a length of -1, make sure the call writes
    // both. On failure they must become null and 0.
    char* buffer = reinterpret_cast<char*>(1);
    int64_t length = -1;
    EXPECT_EQ(readFile(pool, c.path.c_str(), &buffer, &length, c.terminate), c.status);
    EXPECT_EQ(length, int64_t(c.content.size()));
    if (c.status) {
      EXPECT_EQ(buffer, nullptr);
      continue;
    }
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer, size_t(length)), c.content);
    // The terminator lies behind the counted bytes, so asking for it does not change the length.
    if (c.terminate) EXPECT_EQ(buffer[length], '\0');
  }
  char* buffer = nullptr;
  int64_t length = 0;
  // A null path and a null place for either result are turned down with the file status, while
  // lack of memory has its own.
  EXPECT_EQ(readFile(pool, nullptr, &buffer, &length, 0), kFileNotRead);
  EXPECT_EQ(readFile(pool, path.c_str(), nullptr, &length, 0), kFileNotRead);
  EXPECT_EQ(readFile(pool, path.c_str(), &buffer, nullptr, 0), kFileNotRead);
  xqk::failPoolAllocation("engine read pool", 1);
  XQPool* failing = makePool("engine read pool");
  EXPECT_EQ(readFile(failing, path.c_str(), &buffer, &length, 0), XQS_NOMEM);
  xq::destroyObject(failing);

  const int fd = ::open(path.c_str(), O_RDONLY);
  // The zero byte inside the data counts, so the size is 5.
  EXPECT_EQ(UTIL(utilGetFDSize)(fd), 5);
  ::close(fd);
  EXPECT_EQ(UTIL(utilGetFDSize)(-1), -1);
}

TEST_F(EngineFiles, ProcessIdFiles) {
  const std::string pid = std::to_string(::getpid()) + "\n";
  // An old, longer number leaves nothing behind.
  const std::string path = write("engine.pid", "123456789012345\nold tail\n");
  EXPECT_EQ(UTIL(utilWriteProcessID)(path.c_str()), 0u);
  EXPECT_EQ(read(path), pid);

  char* written = nullptr;
  EXPECT_EQ(UTIL(utilWriteProcessIDToFile)(pool, folder.c_str(), "new.pid", &written), 0u);
  EXPECT_EQ(str(written), folder + "/new.pid");
  EXPECT_EQ(read(folder + "/new.pid"), pid);
  struct stat st;
  ASSERT_EQ(::stat((folder + "/new.pid").c_str(), &st), 0);
  // Keeps only the permission bits of group and others: mode 0600 leaves 0, mode 0644 would leave
  // 044 and fail.
  EXPECT_EQ(st.st_mode & 0777 & ~0700, 0u);

  // A path that does not fit is refused and nothing is written anywhere.
  const std::string name(4096 - folder.size() - 1, 'n');
  written = reinterpret_cast<char*>(1);
  EXPECT_EQ(UTIL(utilWriteProcessIDToFile)(pool, folder.c_str(), name.c_str(), &written), kPidNotWritten);
  EXPECT_EQ(written, nullptr);
  // Only engine.pid and new.pid from above may be there. A path cut short and then written would
  // add a third file.
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(folder)) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);

  EXPECT_EQ(UTIL(utilWriteProcessID)((folder + "/no/such/dir.pid").c_str()), kPidNotWritten);
  EXPECT_EQ(UTIL(utilWriteProcessID)(nullptr), kPidNotWritten);
  // The name is joined to the folder even though it starts with a slash, and the folder "no" below
  // it does not exist.
  EXPECT_EQ(UTIL(utilWriteProcessIDToFile)(pool, folder.c_str(), "/no/such", &written), kPidNotWritten);
  EXPECT_EQ(UTIL(utilWriteProcessIDToFile)(pool, nullptr, "x", &written), kPidNotWritten);
}

TEST_F(EngineFiles, MappedFileSizes) {
  // Asked from the system, because page sizes differ between machines. With 4096, a size of 1
  // becomes 4096, 4096 stays, 4097 becomes 8192, and 0 stays 0.
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  auto adjust = UTIL(utilAdjustMappedFileSize);
  EXPECT_EQ(adjust(1), page);
  EXPECT_EQ(adjust(page), page);
  EXPECT_EQ(adjust(page + 1), 2 * page);
  EXPECT_EQ(adjust(0), 0);

  auto grow = UTIL(utilTruncateMemoryMappedFile);
  const std::string path = write("mapped.bin", "");
  const int fd = ::open(path.c_str(), O_RDWR);
  // The size goes in as the wish and comes back rounded up to whole pages.
  int64_t size = 1;
  EXPECT_EQ(grow(fd, &size), 0);
  EXPECT_EQ(size, page);
  EXPECT_EQ(UTIL(utilGetFDSize)(fd), page);
  size = page;
  EXPECT_EQ(grow(fd, &size), 0) << "already that size";
  ::close(fd);

  // A larger file is neither shortened nor written to.
  const std::string data(size_t(page) + 10, 'D');
  const std::string larger = write("larger.bin", data);
  const int fd2 = ::open(larger.c_str(), O_RDWR);
  // 5 is rounded up to one page, but the file is ten bytes longer than that. The call must fail
  // and leave the file as it is, yet the rounded size is still handed back.
  size = 5;
  EXPECT_EQ(grow(fd2, &size), -1);
  EXPECT_EQ(size, page);
  ::close(fd2);
  EXPECT_EQ(read(larger), data);
  EXPECT_EQ(grow(-1, &size), -1);
  EXPECT_EQ(grow(fd, nullptr), -1);
}

TEST_F(EngineFiles, FunctionNameParts) {
  EXPECT_EQ(UTIL(utilStrIndexOf)("ab_c", '_'), 2);
  EXPECT_EQ(UTIL(utilStrIndexOf)("abc", '_'), -1);
  EXPECT_EQ(UTIL(utilStrIndexOf)(nullptr, '_'), -1);
  // The database name is what follows the first underscore, so "score_sales;meta_1.json" gives
  // "sales;meta_1.json" with its second underscore kept. The meta file name is what follows the
  // semicolon, found at index 11. Nothing behind the underscore, as in "a_", fails just like no
  // underscore at all.
  const struct {
    const char* function;
    XQStatus dbStatus;
    const char* db;
    XQStatus metaStatus;
    const char* meta;
    int32_t separator;
  } cases[] = {
      {"score_sales;meta_1.json", 0, "sales;meta_1.json", 0, "meta_1.json", 11},
      {"a_", 0x9AFFD87F, nullptr, 0x9AFFD96A, nullptr, -1},
      {"plain", 0x9AFFD87F, nullptr, 0x9AFFD96A, nullptr, -1},
      {";x", 0x9AFFD87F, nullptr, 0, "x", 0},
      {nullptr, 0x9AFFD87F, nullptr, 0x9AFFD96A, nullptr, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(str(c.function));
    // An invalid pointer shows that a failing call sets the name to null and does not leave it
    // alone.
    char* name = reinterpret_cast<char*>(1);
    int64_t length = -1;
    EXPECT_EQ(UTIL(utilGetDatabaseNameFromFunctionName)(pool, c.function, &name, &length), c.dbStatus);
    EXPECT_EQ(str(name), str(c.db));
    EXPECT_EQ(length, c.db ? int64_t(std::strlen(c.db)) : 0);
    int32_t separator = -1;
    EXPECT_EQ(UTIL(utilGetMetaFileNameFromFunctionName)(pool, c.function, &separator, &name, &length), c.metaStatus);
    EXPECT_EQ(str(name), str(c.meta));
    EXPECT_EQ(separator, c.separator);
  }
  xqk::failPoolAllocation("engine name pool", 1);
  XQPool* failing = makePool("engine name pool");
  char* name = nullptr;
  int64_t length = 0;
  // "a_b" is a good name, so only the allocation can fail, and that has a status apart from the
  // one for a missing name.
  EXPECT_EQ(UTIL(utilGetDatabaseNameFromFunctionName)(failing, "a_b", &name, &length), 0x9AFFD8ACu);
  xq::destroyObject(failing);
}

TEST_F(EngineFiles, EscapedNames) {
  auto escape = UTIL(utilEscapeNameWithBackTicks);
  // Each back-tick is doubled and other valid UTF-8 passes unchanged. A lead byte without its
  // follower, 0xff and an inner zero are ill-formed. The capacity includes the ending zero: "ab`"
  // grows to 4 bytes and needs 5, so 4 is too small.
  const struct {
    std::string name;
    int64_t capacity;
    XQStatus status;
    std::string out;
  } cases[] = {
      {"plain", 16, 0, "plain"},
      {"a`b``", 16, 0, "a``b````"},
      {"` OR 1=1 --", 32, 0, "`` OR 1=1 --"},
      {"näme", 16, 0, "näme"},
      {"", 4, 0, ""},
      {"bad\xc3", 16, kIllFormedName, ""},
      {"\xff", 16, kIllFormedName, ""},
      {std::string("a\0b", 3), 16, kIllFormedName, ""},
      // Exactly capacity - 1 bytes fit; one more does not.
      {std::string(15, 'x'), 16, 0, std::string(15, 'x')},
      {std::string(16, 'x'), 16, kNoRoom, ""},
      {"ab`", 4, kNoRoom, ""},
      {"x", 0, kNoRoom, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char out[64];
    // Fills the buffer with a marker, so that a byte written past the capacity shows up below, on
    // failure as well as on success. A capacity in the table must stay below 64 for that check to
    // remain inside the buffer.
    std::memset(out, '#', sizeof out);
    int64_t length = -1;
    EXPECT_EQ(escape(c.name.data(), int64_t(c.name.size()), out, c.capacity, &length), c.status);
    if (c.status == 0) {
      EXPECT_EQ(std::string(out), c.out);
      EXPECT_EQ(length, int64_t(c.out.size()));
    } else {
      EXPECT_EQ(length, 0);
    }
    EXPECT_EQ(out[c.capacity], '#') << "nothing past the capacity";
  }
  int64_t length = -1;
  // A null name counts as empty whatever its length says, and then needs no output buffer either.
  EXPECT_EQ(escape(nullptr, 3, nullptr, 0, &length), 0u);
  EXPECT_EQ(length, 0);
  // A null buffer is no room, even though the capacity claims 8 bytes.
  EXPECT_EQ(escape("x", 1, nullptr, 8, &length), kNoRoom);
}

TEST_F(EngineFiles, SelectStatements) {
  auto build = UTIL(utilBuildSQLSelectStatement);
  const char* format = "SELECT * FROM `%.*s`.`%.*s` WHERE id > 0";  // 32 bytes of its own
  // The second name fills the first placeholder: "tab" and "db" give `db`.`tab`. That statement
  // has 32 + 5 = 37 bytes and a zero, and the names' 5 bytes with an extra length of 33 make just
  // those 38. A name of 1024 bytes would fit its extra length of 40, so its refusal shows a
  // separate limit on the name. 600 back-ticks double to 1200. A format must hold exactly two
  // %.*s, each inside back-ticks, and besides them only %%.
  const struct {
    std::string first, second;
    const char* format;
    int64_t extra;
    XQStatus status;
    const char* statement;
  } cases[] = {
      {"tab", "db", format, 40, 0, "SELECT * FROM `db`.`tab` WHERE id > 0"},
      // Names with back-ticks stay inside their quotes.
      {"t` WHERE 1=1; DROP TABLE x; --", "d`b", format, 40, 0,
       "SELECT * FROM `d``b`.`t`` WHERE 1=1; DROP TABLE x; --` WHERE id > 0"},
      {"t", "d", "SELECT 100%% FROM `%.*s`.`%.*s`", 40, 0, "SELECT 100% FROM `d`.`t`"},
      // Just fits: the extra length covers the format's own 32 bytes and one
      // more; one byte less is refused rather than cut.
      {"tab", "db", format, 32 + 1, 0, "SELECT * FROM `db`.`tab` WHERE id > 0"},
      {"tab", "db", format, 32, kNoRoom, nullptr},
      {std::string(1024, 'n'), "db", format, 40, kNoRoom, nullptr},
      {std::string(600, '`'), "db", format, 40, kNoRoom, nullptr},
      {"bad\xc3", "db", format, 40, kIllFormedName, nullptr},
      {"t", "d", "SELECT * FROM %.*s.%.*s", 40, kNotEscaped, nullptr},
      {"t", "d", "SELECT * FROM `%.*s`.`%.*s` WHERE `%.*s`", 40, kNotEscaped, nullptr},
      {"t", "d", "SELECT * FROM `%.*s`.`%.*s` WHERE %s", 40, kNotEscaped, nullptr},
      {"t", "d", "SELECT * FROM `%.*s`", 40, kNotEscaped, nullptr},
      {"t", "d", "SELECT `%.*s`.`%.*s` %", 40, kNotEscaped, nullptr},
      {"t", "d", "`%.*s` `%.*s`", 40, 0, "`d` `t`"},
      {"t", "d", nullptr, 40, kNotEscaped, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format ? c.format : "(null)");
    // Cut to 40 bytes so that the name of 1024 bytes does not flood the message of a failure.
    SCOPED_TRACE(c.first.substr(0, 40));
    // Must be overwritten in each case, with null when the statement is refused.
    char* statement = reinterpret_cast<char*>(1);
    EXPECT_EQ(build(c.first.data(), int64_t(c.first.size()), c.second.data(), int64_t(c.second.size()), c.format,
                    c.extra, pool, &statement),
              c.status);
    EXPECT_EQ(str(statement), str(c.statement));
  }
  xqk::failPoolAllocation("engine sql pool", 1);
  XQPool* failing = makePool("engine sql pool");
  char* statement = nullptr;
  // Names and format are good here, so the status is that of the failed allocation alone.
  EXPECT_EQ(build("t", 1, "d", 1, format, 40, failing, &statement), 0x9AFFD889u);
  xq::destroyObject(failing);
}

}  // namespace
}  // namespace metatest
