// The engine utilities, each resolved from the loaded module by its exported
// name: text helpers, counted strings, transcoding, locales, the session
// encoding, and the five names the module shares with the adapter's util
// library, whose builds here follow their own rules.
#include <cstdlib>
#include <cstring>
#include <string>

#include "metaobject_fixture.h"
#include "xq/services.h"
#include "xq/status.h"
#include "zovjzutilities.h"

namespace metatest {
namespace {

// Functions are fetched from the loaded module by name and called with ordinary, boundary and
// failing input; the header supplies the type and the macro turns the same name into the text to
// look up. Results are compared by content and, where memory matters, by the kernel's counts of
// blocks and bytes. Copies made in the fixture's pool are not freed one by one, while a copy from
// the process heap is. Armed faults are cleared within the test that set them, so that later calls
// run normally.
#define UTIL(name) exported<decltype(&name)>(#name)

class EngineUtilities : public MetaObjectTest {
 protected:
  std::u32string wide(const std::string& s) { return xqtest::u32(s); }
};

TEST_F(EngineUtilities, EveryFunctionIsExported) {
  // The names are looked up as plain pointers, without their types, so this covers functions that
  // no test here calls. An expectation lets one run report all the missing names.
  for (const char* name :
       {"utilGetZOVSessionCEI", "utilGetString", "utilIndexOf", "utilIndexOfByLength", "utilIsFilledWithSpaces",
        "utilToUpper", "utilDupString", "utilDuplicateString", "utilCopyCharToXQMemory", "utilStripCharacter",
        "utilTranscodeXQCharToChar", "utilCopyCharToXQChar", "utilTranscodeUTF8ToXQChar", "utilTranscodeXQCharToUTF8",
        "utilGetMaxBytesPerCharacter", "utilGetLocaleHandle", "utilMoveArgument", "utilMoveIntoBufferWithLength",
        "utilGetUUID", "utilCreateTemporaryTableName", "createInstance", "destroyInstance",
        "getJSONFromMetadataObjectInst", "zovjzmetaobject", "utilFindKeyToken", "utilFindValueToken",
        "utilTrimSpaces", "utilToLower", "utilStringToLong", "utilLoadJZConfigurationFile",
        "utilLoadSinglestoreConfigurationFile", "utilCreateZOVJZJournalToStdOut", "utilCreateZOVJZJournalToFile",
        "utilDestroyZOVJZJournal", "utilConfigureLog4ZOV", "utilSwitchLogger", "utilSetLoggerLevel",
        "utilShowPoolInfo", "utilLogFormattedMessage", "utilStatusToMessage", "utilStatusToMessageV",
        "utilTranslateStatusIntoMessage", "utilTranslateStatusIntoMessageV", "utilJournalToBufferCallBack",
        "utilExceptionHandler", "utilGenerateCheckSum", "utilGetChecksumForName",
        "utilGenerateUniqueFileNameInFolder", "utilCreateUniqueName", "utilCreateFilePath",
        "utilCreateXQFilePathFromChar", "utilGetExecutableFileBaseDirectory", "utilReadFileIntoBuffer",
        "utilGetFDSize", "utilWriteProcessID", "utilWriteProcessIDToFile", "utilAdjustMappedFileSize",
        "utilTruncateMemoryMappedFile", "utilStrIndexOf", "utilGetDatabaseNameFromFunctionName",
        "utilGetMetaFileNameFromFunctionName", "utilEscapeNameWithBackTicks", "utilBuildSQLSelectStatement"})
    EXPECT_NE(exported<void*>(name), nullptr) << name;
}

// A counted string "n:text" never reads beyond its terminator, whatever n says.
TEST_F(EngineUtilities, CountedStrings) {
  auto getString = UTIL(utilGetString);
  // With a positive count the text must hold that many bytes: "5:hello world" gives 5 bytes and
  // ends at 2 + 5 = 7, while 12 is refused for a text of 11. A count of 0 or -1 takes the word up
  // to the next blank, so "-1:word" ends at 3 + 4 = 7. Without a colon the count applies from the
  // very start, digit included: "4abcdef" gives "4abc". Without a result both numbers are 0.
  const struct {
    const char* text;
    const char* result;  // null: no result
    int32_t length, end;
  } cases[] = {
      {"5:hello world", "hello", 5, 7},
      {"0:word rest", "word", 4, 6},
      {"-1:word", "word", 4, 7},
      {"11:hello world", "hello world", 11, 14},
      {"12:hello world", nullptr, 0, 0},
      {"9999999:x", nullptr, 0, 0},
      {"99999999999999999999:x", nullptr, 0, 0},
      {"3:ab", nullptr, 0, 0},
      {"4abcdef", "4abc", 4, 4},
      {"0:", nullptr, 0, 0},
      {"0: x", nullptr, 0, 0},
      {"x:abc", nullptr, 0, 0},
      {"", nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The text in a block of its exact size, so that a read beyond it shows.
    const size_t n = std::strlen(c.text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    std::memcpy(copy, c.text, n);
    // Neither -1 is a valid outcome, so the function has to set both numbers even when it finds
    // nothing.
    int32_t length = -1, end = -1;
    char* got = getString(copy, &length, &end);
    // Taken by length, as the input goes on after the word, and before the copy is freed, in case
    // the result points into it.
    EXPECT_EQ(got ? std::string(got, size_t(length)) : "(null)", c.result ? c.result : "(null)");
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(end, c.end);
    std::free(copy);
  }
  int32_t length = 7, end = 7;
  // Null text is treated like text without a result: null is returned and both numbers are
  // cleared.
  EXPECT_EQ(getString(nullptr, &length, &end), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(end, 0);
}

TEST_F(EngineUtilities, TextHelpers) {
  auto indexOf = UTIL(utilIndexOf);
  EXPECT_EQ(indexOf("ab\ncd", 0, 'c'), -1) << "a newline stops the search";
  EXPECT_EQ(indexOf("ab\0cd", 0, 'c'), -1);
  EXPECT_EQ(indexOf("a=b", 0, '='), 1);
  // The result is relative to the start position: the second '=' stands at index 3, and 3 - 2 = 1.
  // A caller has to add the start to get the index in the text.
  EXPECT_EQ(indexOf("x=y=z", 2, '='), 1) << "counted from the start";
  EXPECT_EQ(indexOf("abc", 0, 'z'), -1);
  auto indexOfByLength = UTIL(utilIndexOfByLength);
  EXPECT_EQ(indexOfByLength("a\0b\nc", 5, 0, 'c'), 4) << "NUL bytes and newlines do not stop it";
  // Relative here as well: the next 'a' from position 2 is at index 3, which gives 1.
  EXPECT_EQ(indexOfByLength("abcabc", 6, 2, 'a'), 1);
  // A start equal to the length leaves nothing to search, and in the next check a length of 2
  // hides the 'c' at index 2.
  EXPECT_EQ(indexOfByLength("abc", 3, 3, 'a'), -1);
  EXPECT_EQ(indexOfByLength("abc", 2, 0, 'c'), -1);
  auto spaces = UTIL(utilIsFilledWithSpaces);
  EXPECT_EQ(spaces("   ", 3), 1);
  // Zero characters count as filled, while a tab does not count as a space.
  EXPECT_EQ(spaces("", 0), 1);
  EXPECT_EQ(spaces(" x ", 3), 0);
  EXPECT_EQ(spaces(" \t", 2), 0);
  // An array, since the text is changed in place. The two bytes of é stay as they are; just ASCII
  // letters are raised.
  char upper[] = "abc-\xc3\xa9z";
  UTIL(utilToUpper)(upper);
  EXPECT_STREQ(upper, "ABC-\xc3\xa9Z");
  UTIL(utilToUpper)(nullptr);
  auto strip = UTIL(utilStripCharacter);
  char uuid[] = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  char* at = uuid;
  // Returns how many characters were removed. The text shrinks in place: 36 characters less 4
  // dashes leave 32.
  EXPECT_EQ(strip(&at, '-'), 4);
  EXPECT_EQ(std::strlen(uuid), 32u);
  char empty[] = "";
  at = empty;
  EXPECT_EQ(strip(&at, '-'), 0);
  EXPECT_EQ(strip(nullptr, '-'), 0);
}

TEST_F(EngineUtilities, Copies) {
  auto dup = UTIL(utilDupString);
  // Length 0 means the whole string, and a null pool means the process heap, so this copy has to
  // be given back with free.
  char* heap = dup("abcdef", 0, nullptr);
  EXPECT_STREQ(heap, "abcdef");
  std::free(heap);  // from the process heap
  const size_t blocks = xqk::liveBlocks();
  EXPECT_STREQ(dup("abcdef", 3, pool), "abc");
  EXPECT_EQ(xqk::liveBlocks(), blocks + 1);
  EXPECT_EQ(dup(nullptr, 0, pool), nullptr);
  // The rule for 0 differs from utilDupString: here a length of 0 gives no copy at all.
  auto duplicate = UTIL(utilDuplicateString);
  EXPECT_STREQ(duplicate(pool, "abcdef", 2), "ab");
  EXPECT_EQ(duplicate(pool, "abcdef", 0), nullptr);
  EXPECT_EQ(duplicate(pool, nullptr, 2), nullptr);
  auto copy = UTIL(utilCopyCharToXQMemory);
  EXPECT_STREQ(copy("x y", pool), "x y");
  EXPECT_EQ(copy(nullptr, pool), nullptr);
  // Makes the next allocation fail; the copy must then be null and not a partial text.
  xqk::failAllocation(1);
  EXPECT_EQ(copy("x", pool), nullptr);
  xqk::clearFaults();
}

TEST_F(EngineUtilities, TranscodingCharactersOfThreeAndFourBytes) {
  // Characters of one, three and four bytes, so 8 bytes stand for 3 characters and a mix-up of the
  // two counts would show.
  const std::string utf8 = "a\xe2\x82\xac\xf0\x9d\x84\x9e";  // a, U+20AC, U+1D11E
  const std::u32string text = wide(utf8);
  ASSERT_EQ(text.size(), 3u);
  const auto* chars = reinterpret_cast<const XQChar*>(text.data());

  char* out = nullptr;
  int64_t bytes = 0;
  ASSERT_EQ(UTIL(utilTranscodeXQCharToChar)(pool, chars, 3, &out, &bytes), 0u);
  EXPECT_EQ(std::string(out, size_t(bytes)), utf8);
  // The byte count leaves out the terminator, which is still written behind the text.
  EXPECT_EQ(out[bytes], '\0');
  // The byte count may be left out by passing null.
  ASSERT_EQ(UTIL(utilTranscodeXQCharToChar)(pool, chars, 3, &out, nullptr), 0u);

  // Takes a count of bytes and returns no length, so the caller depends on the terminator that the
  // next check reads up to.
  XQChar* back = UTIL(utilCopyCharToXQChar)(utf8.data(), int64_t(utf8.size()), pool);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t*>(back)), text) << "terminated";
  // Only the bytes given are read.
  XQChar* part = UTIL(utilCopyCharToXQChar)(utf8.data(), 4, pool);
  // Four bytes are the "a" and the three bytes of U+20AC; the last character must not appear.
  EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t*>(part)), U"a\u20ac");

  // The next two functions are given a transcoder by the caller, whereas utilTranscodeXQCharToChar
  // has to create one, as the failing factory below shows.
  auto* toXQChar = static_cast<XQTranscoder*>(xqzGetTpFromUTF8(h));
  auto* toUtf8 = static_cast<XQTranscoder*>(xqzGetTpToUTF8(h));
  XQChar* w = nullptr;
  int64_t n = 0;
  ASSERT_EQ(UTIL(utilTranscodeUTF8ToXQChar)(pool, toXQChar, utf8.data(), int64_t(utf8.size()), &w, &n), 0u);
  EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t*>(w), size_t(n)), text);
  ASSERT_EQ(UTIL(utilTranscodeXQCharToUTF8)(pool, toUtf8, chars, 3, &out, &bytes), 0u);
  EXPECT_EQ(std::string(out, size_t(bytes)), utf8);
  // A missing transcoder is reported as a status.
  EXPECT_EQ(UTIL(utilTranscodeXQCharToUTF8)(pool, nullptr, chars, 3, &out, &bytes), XQS_INVALID);
  xqk::failAllocation(1);
  EXPECT_EQ(UTIL(utilTranscodeXQCharToChar)(pool, chars, 3, &out, &bytes), XQS_NOMEM);
  // The pointer still held the earlier text, so null shows that a failure clears it.
  EXPECT_EQ(out, nullptr);
  xqk::clearFaults();
  xqk::failFactory("xqnlsTPCreateFromXQChar");
  EXPECT_EQ(UTIL(utilTranscodeXQCharToChar)(pool, chars, 3, &out, &bytes), XQS_UNAVAILABLE);
  xqk::clearFaults();
  // An ill-formed character: the transcoder's status, no text.
  const XQChar surrogate[] = {0xD800};
  // 0xD800 is half of a surrogate pair and no character by itself. The status says that a
  // replacement was made, yet the call counts as failed and gives no text.
  EXPECT_EQ(UTIL(utilTranscodeXQCharToChar)(pool, surrogate, 1, &out, &bytes), XQS_UTF8_REPLACED);
  EXPECT_EQ(out, nullptr);
}

TEST_F(EngineUtilities, LocalesEncodingsAndTheSessionEncoding) {
  auto locale = UTIL(utilGetLocaleHandle);
  XQLocale* l = nullptr;
  ASSERT_EQ(locale("en_US", 5, &l), 0u);
  ASSERT_NE(l, nullptr);
  // The caller owns the locale it receives and destroys it.
  xq::destroyObject(l);
  const struct {
    std::string name;
    XQStatus status;
  } cases[] = {
      {"xx_YY", ZOVJZMETA_E_LOCALE},
      {std::string(61, 'a'), ZOVJZMETA_E_LOCALE},
      {std::string(60, 'a'), ZOVJZMETA_E_LOCALE},  // of the form, and unknown
      {"", ZOVJZMETA_E_LOCALE},
      {"en US", ZOVJZMETA_E_LOCALE},
      {"fr_FR", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A value that is neither null nor a real locale, so the check below proves that a failed call
    // sets the pointer to null.
    l = reinterpret_cast<XQLocale*>(1);
    EXPECT_EQ(locale(c.name.data(), int64_t(c.name.size()), &l), c.status);
    EXPECT_EQ(l != nullptr, c.status == 0);
    xq::destroyObject(l);
  }
  EXPECT_EQ(locale(nullptr, 5, &l), ZOVJZMETA_E_LOCALE);

  auto maxBytes = UTIL(utilGetMaxBytesPerCharacter);
  EXPECT_EQ(maxBytes(XQ_ENC_UTF8), 4);
  EXPECT_EQ(maxBytes(XQ_ENC_LATIN1), 1) << "no description";
  auto cei = UTIL(utilGetZOVSessionCEI);
  EXPECT_EQ(cei(), XQ_ENC_UTF8);
  xqk::setSessionEncoding(XQ_ENC_LATIN1);
  EXPECT_EQ(cei(), XQ_ENC_LATIN1);
  // Latin-1 was in force just before, so UTF-8 coming back shows the default and not a remembered
  // value.
  xqk::clearOption("XQNLS.LQX_SESSION_CEI");
  EXPECT_EQ(cei(), XQ_ENC_UTF8) << "no option: UTF-8";
}

// The module's builds of the names it shares with the adapter's util library.
TEST_F(EngineUtilities, SharedNamesFollowTheEngineRules) {
  auto append = UTIL(utilMoveIntoBufferWithLength);
  // Allocated from the pool that is passed to the function, because growing replaces the buffer
  // through that pool.
  char* buffer = static_cast<char*>(xq::slotFn<xq::PoolAllocFn>(pool, xq::POOL_ALLOC)(pool, 10, 0));
  std::memcpy(buffer, "01234", 5);
  int64_t used = 5, capacity = 10;
  ASSERT_EQ(append(pool, "56789", 5, &buffer, &used, &capacity), 0u);
  // 5 bytes used and 5 new ones would fill the 10 exactly, yet the buffer grows, to 5 + 5 + 1024 =
  // 1034. An exact fit therefore does not count as room.
  EXPECT_EQ(capacity, 1034) << "used + length + 1024";
  EXPECT_EQ(used, 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  ASSERT_EQ(append(pool, "x", 1, &buffer, &used, &capacity), 0u);
  EXPECT_EQ(capacity, 1034) << "room left: no growth";

  // An argument goes through utilMoveIntoBuffer into this build: a new
  // buffer grows to its length + 1024; its text is cut at 1023 bytes.
  auto argument = UTIL(utilMoveArgument);
  char* args = nullptr;
  int64_t argsUsed = 0, argsCapacity = 0;
  ASSERT_EQ(argument(pool, "n", "v", &args, &argsUsed, &argsCapacity), 0u);
  EXPECT_EQ(std::string(args, size_t(argsUsed)), " n=\"v\"");
  // The text is 6 bytes long: the blank, the name, the equals sign, two quotes and the value.
  EXPECT_EQ(argsCapacity, 6 + 1024);
  ASSERT_EQ(argument(pool, "n", nullptr, &args, &argsUsed, &argsCapacity), 0u);
  EXPECT_EQ(argsUsed, 6) << "a null value appends nothing";
  const std::string longValue(2000, 'v');
  ASSERT_EQ(argument(pool, "long", longValue.c_str(), &args, &argsUsed, &argsCapacity), 0u);
  // The full text would be 2008 bytes. After the cut, 7 bytes up to the opening quote and 1016 of
  // the value remain, and the call still returns 0. The total of 1029 stays below the capacity of
  // 1030.
  EXPECT_EQ(argsUsed, 6 + 1023);
  EXPECT_EQ(std::string(args + 6, 8), " long=\"v");

  // A growth that fails leaves an empty buffer, not a null one with bytes.
  xqk::failReallocation(1);
  // 11 bytes are in use, so 2000 more exceed the 1034 and force the reallocation that was set to
  // fail.
  EXPECT_EQ(append(pool, longValue.data(), 2000, &buffer, &used, &capacity), XQS_NOMEM);
  xqk::clearFaults();
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(capacity, 0);
  // With all three values reset, the same variables work like a new buffer.
  ASSERT_EQ(append(pool, "ab", 2, &buffer, &used, &capacity), 0u);
  EXPECT_EQ(std::string(buffer, 2), "ab");

  // Transcoding sizes its buffer at four bytes a character and one more.
  const std::u32string ten = U"0123456789";
  char* out = nullptr;
  int64_t bytes = 0;
  const size_t held = xqk::heldBytes();
  ASSERT_EQ(UTIL(utilTranscodeXQCharToChar)(pool, reinterpret_cast<const XQChar*>(ten.data()), 10, &out, &bytes), 0u);
  // 10 characters at four bytes and one more make 41, although these digits need just 11. The size
  // comes from the character count, before the real length is known.
  EXPECT_EQ(xqk::heldBytes() - held, 41u);
  EXPECT_EQ(std::string(out), "0123456789");

  // UUID texts and temporary-table names.
  char* uuid = nullptr;
  int64_t length = 0;
  auto getUuid = UTIL(utilGetUUID);
  ASSERT_EQ(getUuid(pool, &uuid, &length, 0), 0u);
  EXPECT_EQ(length, 36);
  EXPECT_EQ(uuid[8], '-');
  ASSERT_EQ(getUuid(pool, &uuid, &length, 1), 0u);
  // 32 hexadecimal digits remain when the 4 dashes of the 36 characters are stripped.
  EXPECT_EQ(length, 32);
  EXPECT_EQ(std::string(uuid).find('-'), std::string::npos);
  // The low byte of 0x100 is 0, so the dashes stay.
  ASSERT_EQ(getUuid(pool, &uuid, &length, 0x100), 0u);
  EXPECT_EQ(length, 36) << "the strip flag is a byte wide";
  xqk::failUuid(0x803FC290);
  // The generator's status is passed on unchanged, and the pointer that held the earlier text
  // becomes null.
  EXPECT_EQ(getUuid(pool, &uuid, &length, 1), 0x803FC290u);
  EXPECT_EQ(uuid, nullptr);
  xqk::clearFaults();
  const char* name = UTIL(utilCreateTemporaryTableName)(pool);
  ASSERT_NE(name, nullptr);
  // The letter "t" and the 32 digits of a UUID without dashes; the check below also requires upper
  // case.
  EXPECT_EQ(std::strlen(name), 33u);
  EXPECT_EQ(name[0], 't');
  EXPECT_EQ(std::string(name + 1).find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

}  // namespace
}  // namespace metatest
