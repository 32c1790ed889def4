// Value lists and values without a server.
#include <Python.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "client_fixture.h"
#include "values.h"
#include "xqk/host.h"

namespace {

using namespace xq;

// Needed for the NaN cases below, where == is false even for identical bits.
uint64_t bitsOf(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

class Values : public zeltest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // The brackets keep the three inserts apart in the expected text, including negative ones.
    xqk::addMessage(ZEL_INDEX, "814 [%d] [%d] [%d]");
  }
  // The item a value shows, straight from the list.
  static const XQCalValue& item(ZELValueList* l, int i) { return *l->ptrs[i]; }
};

// The steps build on each other: the eight slots are filled in turn, and later parts read what
// earlier ones left, such as "hello" in slot 6, the blob in slot 5 and the key "d" in slot 2.
// Reordering them changes the expected values.
TEST_F(Values, EdgeCasesOfSettersAndGetters) {
  EXPECT_EQ(zelValueListCreateWithError(-1, nullptr, nullptr), nullptr);
  EXPECT_TRUE(stderrWrites().empty()) << "n = -1 writes no text";

  ZELValueList* l = zelValueListCreate(8, "locale=en_US  ");
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(zelValueListGetTypeName(l), "valuelist");
  // The trailing blanks of the options passed in are dropped.
  EXPECT_STREQ(zelValueListGetSOptions(l), "locale=en_US");
  EXPECT_EQ(zelValueListGetNItems(l), 8);

  // Index n and -1 fail and change nothing.
  for (int bad : {8, -1}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(zelValueListSetInt32(l, bad, "k", 5), ZEL_INDEX);
    // The third insert is the item count, 8, and not the last valid index, 7.
    EXPECT_EQ(std::string(zelValueListGetLastErrorMessage(l)), "814 [" + std::to_string(bad) + "] [0] [8]");
  }
  // New items start as nil, so this also shows that the two refused settings stored nothing.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(item(l, i).type, kXQCalNil);

  // A key kept across a setting without key (or with an empty one).
  EXPECT_EQ(zelValueListSetInt32(l, 0, "a", -7), 0u);
  EXPECT_EQ(zelValueListSetInt64(l, 0, nullptr, 11), 0u);
  EXPECT_EQ(zelValueListSetInt64(l, 0, "", 12), 0u);
  EXPECT_STREQ(item(l, 0).key, "a");
  EXPECT_EQ(item(l, 0).type, kXQCalInt64);
  EXPECT_EQ(zelValueListGetLastErrorMessage(l)[0], '\0') << "a setter clears the last-error text";
  EXPECT_EQ(zelValueListSetInt32(l, 1, nullptr, -7), 0u);
  EXPECT_EQ(item(l, 1).key, nullptr);
  EXPECT_EQ(item(l, 1).value.i, -7) << "int32 kept sign-extended";

  // Doubles: every NaN becomes the missing-value pattern; infinities stay.
  struct {
    double in;
    uint64_t bits;
  } doubles[] = {{std::nan("7"), 0xFFFFFE0000000000ull},
                 {-std::numeric_limits<double>::quiet_NaN(), 0xFFFFFE0000000000ull},
                 {std::numeric_limits<double>::infinity(), 0x7FF0000000000000ull},
                 {-std::numeric_limits<double>::infinity(), 0xFFF0000000000000ull},
                 {1.5, bitsOf(1.5)}};
  for (const auto& d : doubles) {
    EXPECT_EQ(zelValueListSetDouble(l, 2, "d", d.in), 0u);
    EXPECT_EQ(bitsOf(item(l, 2).value.d), d.bits);
  }

  // Int64 from text: the largest value, and a refused text with the parser's status.
  EXPECT_EQ(zelValueListSetInt64FromString(l, 3, "big", "9223372036854775807"), 0u);
  EXPECT_EQ(item(l, 3).value.i, std::numeric_limits<int64_t>::max());
  // The refused call passes a different key on purpose. Both the old key "big" and the old value
  // must remain, so the text has to be parsed before the item is touched.
  const XQStatus refused = zelValueListSetInt64FromString(l, 3, "other", "nine");
  EXPECT_NE(refused, 0u);
  // Masking the low byte compares the rest of the status, which must differ from that of the
  // client's own codes.
  EXPECT_NE(refused & 0xFFFFFF00u, ZEL_NO_OBJECT & 0xFFFFFF00u) << "the parser's own status";
  EXPECT_EQ(zelValueListGetLastErrorMessage(l)[0], '\0');
  EXPECT_EQ(item(l, 3).value.i, std::numeric_limits<int64_t>::max());
  EXPECT_STREQ(item(l, 3).key, "big");

  // Blobs: null data of length 0; bytes with a NUL behind them; base64; refused lengths.
  EXPECT_EQ(zelValueListSetBlob(l, 4, "nullblob", nullptr, 0), 0u);
  EXPECT_EQ(item(l, 4).type, kXQCalBlob);
  EXPECT_EQ(item(l, 4).value.bytes, nullptr);
  EXPECT_EQ(item(l, 4).count, 0);
  // Null data is accepted with length 0 but refused with a positive length, and a negative length
  // is refused even with data.
  EXPECT_EQ(zelValueListSetBlob(l, 4, nullptr, nullptr, 3), ZEL_INDEX);
  EXPECT_EQ(zelValueListSetBlob(l, 4, nullptr, "ab", -1), ZEL_INDEX);
  EXPECT_EQ(item(l, 4).count, 0) << "a refused blob leaves the item";
  EXPECT_EQ(zelValueListSetBlobFromBase64(l, 5, "b64", "AAEC/w=="), 0u);
  EXPECT_EQ(item(l, 5).count, 4);
  // Compares five bytes although the count is 4, to include the zero byte stored behind the data.
  EXPECT_EQ(std::memcmp(item(l, 5).value.bytes, "\x00\x01\x02\xff\x00", 5), 0);
  // A single character is not a complete base64 group. The refusal must leave the four bytes from
  // the previous call in place.
  EXPECT_NE(zelValueListSetBlobFromBase64(l, 5, nullptr, "A"), 0u);
  EXPECT_EQ(item(l, 5).count, 4);

  // Strings: a copy, and null kept apart from "".
  char text[] = "hello";
  EXPECT_EQ(zelValueListSetString(l, 6, "s", text), 0u);
  // Changing the caller's buffer after the call would show in the item if the setter had kept the
  // address.
  text[0] = 'j';
  EXPECT_STREQ(item(l, 6).value.text, "hello");
  EXPECT_EQ(zelValueListSetString(l, 7, "n", nullptr), 0u);
  EXPECT_EQ(item(l, 7).type, kXQCalString);
  EXPECT_EQ(item(l, 7).value.text, nullptr);

  // Getters through values.
  ZELValue* v = zelValueListGetItem(l, 6);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(zelValueGetTypeName(v), "value");
  EXPECT_STREQ(zelValueGetType(v), "string");
  EXPECT_STREQ(zelValueGetString(v), "hello");
  EXPECT_EQ(zelValueGetBlob(v), nullptr) << "a pointer getter of another kind";
  EXPECT_EQ(zelValueGetList(v), nullptr);
  EXPECT_EQ(zelValueGetListItem(v, 0), nullptr);
  EXPECT_EQ(zelValueGetBlobBase64(v), nullptr);
  EXPECT_EQ(zelValueHasKeys(v), 0);
  zelValueDestroy(v);

  // Type numbers without a name read "unknown".
  for (int32_t type : {6, 8, 10, 12, 17, -1}) {
    // Written straight into the item because no setter produces these numbers. Slot 0 is usable
    // again once the time setter below replaces the type.
    l->ptrs[0]->type = type;
    ZELValue* u = zelValueListGetItem(l, 0);
    EXPECT_STREQ(zelValueGetType(u), "unknown") << type;
    zelValueDestroy(u);
  }

  // -42 as text, no leading blanks; the time and datetime forms alike.
  EXPECT_EQ(zelValueListSetTime(l, 0, nullptr, -42), 0u);
  v = zelValueListGetItem(l, 0);
  EXPECT_STREQ(zelValueGetInt64AsString(v), "-42");
  EXPECT_STREQ(zelValueGetTimeAsString(v), "-42");
  EXPECT_EQ(zelValueListSetDateTime(l, 0, nullptr, std::numeric_limits<int64_t>::min()), 0u);
  // The value was taken before this setting and still shows the new content, because it refers to
  // the list's item and not to a copy of it.
  EXPECT_STREQ(zelValueGetDateTimeAsString(v), "-9223372036854775808");
  EXPECT_STREQ(zelValueGetType(v), "datetime");
  zelValueDestroy(v);

  // The base64 buffer is reused and re-filled.
  v = zelValueListGetItem(l, 5);
  const char* first = zelValueGetBlobBase64(v);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "AAEC/w==");
  EXPECT_EQ(zelValueListSetBlob(l, 5, nullptr, "xy", 2), 0u);
  // The same value is asked again after its item has changed, so the text must be encoded anew.
  // The address stays the same, which means the earlier text is gone and a caller who needs it has
  // to copy it first.
  const char* second = zelValueGetBlobBase64(v);
  EXPECT_EQ(second, first);
  EXPECT_STREQ(second, "eHk=");
  EXPECT_EQ(zelValueGetBlobNBytes(v), 2);
  EXPECT_EQ(std::memcmp(zelValueGetBlob(v), "xy", 3), 0);
  zelValueDestroy(v);

  // The remaining setters and getters by kind.
  EXPECT_EQ(zelValueListSetBoolean(l, 1, nullptr, 0x101), 0u);
  EXPECT_EQ(zelValueListSetDate(l, 2, nullptr, -3), 0u);
  ZELValue* b = zelValueListGetItem(l, 1);
  ZELValue* d = zelValueListGetItem(l, 2);
  EXPECT_STREQ(zelValueGetType(b), "boolean");
  EXPECT_EQ(zelValueGetBoolean(b), 1) << "the low byte";
  EXPECT_STREQ(zelValueGetType(d), "date");
  EXPECT_EQ(zelValueGetDate(d), -3);
  EXPECT_EQ(item(l, 2).value.i, -3);
  // No key is passed, so the "d" set by the loop over doubles survives both the date and this
  // change to nil.
  EXPECT_EQ(zelValueListSetNil(l, 2, nullptr), 0u);
  EXPECT_STREQ(zelValueGetType(d), "nil");
  EXPECT_STREQ(zelValueGetKey(d), "d");

  // No object: neutral results.
  EXPECT_STREQ(zelValueGetType(nullptr), "unknown");
  EXPECT_EQ(zelValueGetInt64AsString(nullptr), nullptr);
  EXPECT_EQ(zelValueListSetNil(nullptr, 0, nullptr), ZEL_NO_OBJECT);
  EXPECT_EQ(zelValueListSetInt64FromString(nullptr, 0, nullptr, "1"), ZEL_NO_OBJECT);
  EXPECT_EQ(zelValueListGetNItems(nullptr), 0);
  EXPECT_EQ(zelValueIsNULL(nullptr), 1);
  EXPECT_STREQ(zelValueGetLastErrorMessage(nullptr), "Object has already been destroyed");

  // A value that lost its item.
  b->item = nullptr;
  xqk::addMessage(ZEL_LOST_OBJECT, "815");
  EXPECT_EQ(zelValueGetInt64(b), 0);
  EXPECT_STREQ(zelValueGetLastErrorMessage(b), "815");
  // The values b and d are not destroyed one by one; they go with the list, as the counts below
  // confirm.
  zelValueListDestroy(l);
  EXPECT_EQ(xqk::livePools(), poolsBefore);
  EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
}

TEST_F(Values, NestedListsAndListsTakenFromValues) {
  ZELValueList* l = zelValueListCreate(2, nullptr);
  ASSERT_NE(l, nullptr);
  // Index 2 is just past the end of a two-item list, and the next call asks for a negative size.
  // Neither may turn the target item into a list.
  EXPECT_EQ(zelValueListCreateListAt(l, 2, "x", 1), nullptr);
  EXPECT_EQ(zelValueListCreateListAt(l, 0, "x", -1), nullptr);
  EXPECT_EQ(l->ptrs[0]->type, kXQCalNil);

  ZELValueList* nested = zelValueListCreateListAt(l, 0, "target", 3);
  ASSERT_NE(nested, nullptr);
  EXPECT_STREQ(zelValueListGetTypeName(nested), "valuelist");
  EXPECT_EQ(zelValueListSetString(nested, 0, "", "first has an empty key"), 0u);
  EXPECT_EQ(zelValueListSetInt32(nested, 1, "b", 2), 0u);
  EXPECT_EQ(zelValueListSetInt32(nested, 2, "c", 3), 0u);
  zelValueListDestroy(nested);  // the parent stays usable

  ZELValue* v = zelValueListGetItem(l, 0);
  EXPECT_STREQ(zelValueGetType(v), "list");
  EXPECT_STREQ(zelValueGetKey(v), "target");
  // The nested list's own handle is already destroyed, so its items must belong to the parent.
  EXPECT_EQ(zelValueGetListNItems(v), 3);
  // The later items do have the keys "b" and "c", so a single keyed item is not enough to make
  // this 1.
  EXPECT_EQ(zelValueHasKeys(v), 0) << "the first item's key is empty";
  ZELValue* second = zelValueGetListItem(v, 1);
  EXPECT_EQ(zelValueGetInt32(second), 2);
  EXPECT_EQ(zelValueGetListItem(v, 3), nullptr);
  EXPECT_EQ(std::string(zelValueGetLastErrorMessage(v)), "814 [3] [0] [3]");

  // A list taken from the value shares its items.
  ZELValueList* view = zelValueGetList(v);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(zelValueListGetNItems(view), 3);
  // Written through the list taken from the value and read back through the value itself. Giving
  // the first item a key turns the answer of the key check from 0 to 1.
  EXPECT_EQ(zelValueListSetString(view, 0, "a", "now keyed"), 0u);
  EXPECT_EQ(zelValueHasKeys(v), 1);
  EXPECT_STREQ(zelValueGetString(zelValueGetListItem(v, 0)), "now keyed");
  zelValueListDestroy(view);
  EXPECT_EQ(zelValueListSetInt32(l, 1, "after", 1), 0u);

  // Destroying the top-level list frees every copy, nested list and value.
  zelValueListDestroy(l);
  EXPECT_EQ(xqk::livePools(), poolsBefore);
  EXPECT_EQ(xqk::liveBlocks(), blocksBefore);
}

TEST_F(Values, FailedCopiesLeaveTheItemAsItWas) {
  ZELValueList* l = zelValueListCreate(1, nullptr);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(zelValueListSetString(l, 0, "old", "before"), 0u);
  for (int nth : {1, 2}) {  // the key's copy, then the text's
    SCOPED_TRACE(nth);
    xqk::failAllocation(nth);
    // Both copies have to succeed before the item changes. With the second allocation failing, the
    // new key has already been copied, yet the item must still show "old".
    EXPECT_EQ(zelValueListSetString(l, 0, "new", "after"), ZEL_NOMEM);
    xqk::clearFaults();
    EXPECT_STREQ(l->ptrs[0]->key, "old");
    EXPECT_STREQ(l->ptrs[0]->value.text, "before");
  }
  xqk::failAllocation(1);
  // The item holds a string at this point, and a failed nested list must not replace it.
  EXPECT_EQ(zelValueListCreateListAt(l, 0, "k", 2), nullptr);
  xqk::clearFaults();
  EXPECT_EQ(l->ptrs[0]->type, kXQCalString);
  zelValueListDestroy(l);

  // A failed creation at each allocation leaves nothing.
  for (int nth = 1; nth < 12; ++nth) {
    // Moves the failure one allocation further each round. In a round where the creation needs
    // fewer allocations it succeeds, and m is a real list.
    xqk::failAllocation(nth);
    ZELValueList* m = zelValueListCreate(4, "a=b");
    xqk::clearFaults();
    // A failed creation may leave a Python exception pending, which would otherwise carry over
    // into the next round.
    PyErr_Clear();
    // Handles both outcomes, since m is null after a failure, and the counts must return to their
    // starting values either way.
    zelValueListDestroy(m);
    EXPECT_EQ(xqk::livePools(), poolsBefore) << nth;
    EXPECT_EQ(xqk::liveBlocks(), blocksBefore) << nth;
  }
}

}  // namespace
