// UTF-8 fields: copy, concatenation, justification, trailing white space,
// fills and squeezes; whole characters at the field's edge.
#include <gtest/gtest.h>

#include <string>

#include "utf8_support.h"
#include "xq/status.h"
#include "xq/utf8field.h"

namespace {

using utf8test::GuardedBytes;

// Signed, because the lengths and counts in these tests are int64_t and would otherwise be
// compared with an unsigned size.
int64_t len(const std::string& s) { return static_cast<int64_t>(s.size()); }
// PrintToString escapes bytes that do not print, so a failure on ill-formed text can still be read
// byte by byte.
std::string show(const std::string& s) { return testing::PrintToString(s); }

// These are std::string objects rather than literals so that the case tables can join them with +,
// as in "ab" + EURO.
const std::string EURO = "\xE2\x82\xAC";       // U+20AC, 3 bytes
const std::string E_ACUTE = "\xC3\xA9";        // U+00E9, 2 bytes
const std::string GRIN = "\xF0\x9F\x98\x80";   // U+1F600, 4 bytes

// ---------------------------------------------------------------------------
// Copy

TEST(Utf8FieldCopy, CopiesWholeCharactersAndPadsTheField) {
  // The field size and the copied count are both in bytes, and the count leaves out the padding.
  // With "ab" and the euro in a field of 4, two bytes remain for a three-byte character, so 2 is
  // returned and two blanks follow.
  struct Case {
    std::string src;
    int64_t field;
    std::string expected;
    int64_t copied;
  };
  const Case cases[] = {
      {"ab" + EURO, 4, "ab  ", 2},  // the euro would be split: left out
      {"ab" + EURO, 5, "ab" + EURO, 5},
      {"ab" + EURO, 8, "ab" + EURO + "   ", 5},
      {"a" + GRIN, 4, "a   ", 1},
      {"a" + GRIN, 5, "a" + GRIN, 5},
      {E_ACUTE, 1, " ", 0},
      {"abc", 0, "", 0},
      {"", 3, "   ", 0},
      {"ab\xE2\x82", 6, "ab    ", 2},  // a source that ends inside a character
  };
  for (const Case& c : cases) {
    // For the empty source, data() already points at the unreadable page, so even a single read
    // would fault.
    const GuardedBytes src(c.src);  // nothing past the source is read
    // The '#' filling makes a byte that was never written differ from a blank written as padding.
    std::string field(static_cast<size_t>(c.field), '#');
    EXPECT_EQ(xqzsu8Copy(src.data(), src.size(), field.data(), c.field), c.copied) << show(c.src) << c.field;
    EXPECT_EQ(field, c.expected) << show(c.src) << c.field;
    // A fresh buffer, so that the first call's result cannot stand in for what the entry taking an
    // encoding writes.
    std::string viaText(static_cast<size_t>(c.field), '#');
    EXPECT_EQ(xqzsu8CopyText(src.data(), src.size(), XQ_ENC_UTF8, viaText.data(), c.field), c.copied);
    EXPECT_EQ(viaText, c.expected);
  }
}

TEST(Utf8FieldCopy, NullSourceGivesBlanksAndOverlapIsSafe) {
  std::string field = "abcd";
  // The length of 3 must not matter when the source is null: nothing counts as copied, yet all
  // four bytes become blanks.
  EXPECT_EQ(xqzsu8Copy(nullptr, 3, field.data(), len(field)), 0);
  EXPECT_EQ(field, "    ");

  std::string buffer = "xx" + EURO + "yz";  // copy the text two bytes to the left, over itself
  // The target covers the whole source, and the two padding blanks land on bytes 5 and 6, where
  // the source's "yz" stood. The text therefore has to be moved before the padding is written.
  EXPECT_EQ(xqzsu8Copy(buffer.data() + 2, 5, buffer.data(), 7), 5);
  EXPECT_EQ(buffer, EURO + "yz  ");
}

// ---------------------------------------------------------------------------
// Concatenation

TEST(Utf8FieldConcat, PiecesSeparatorsAndTheFieldEdge) {
  // An empty piece still counts as a piece, so an empty c leaves a separator after b where there
  // is room: "ab", "cd" and "" give "ab,cd,". After a character or separator that does not fit,
  // nothing more is written, even if a later piece would fit: the euro needs three bytes with two
  // left, and the one-byte "b" is dropped too.
  struct Case {
    const char* what;
    int64_t field;
    const char* separator;
    std::string a, b, c;
    std::string written;  // Concat2's bytes; Concat pads the rest with blanks
  };
  const Case cases[] = {
      {"the field ends inside the second piece", 4, ",", "ab", "cd", "", "ab,c"},
      {"everything fits", 12, ",", "ab", "cd", "ef", "ab,cd,ef"},
      {"no separator", 12, nullptr, "ab", "cd", "ef", "abcdef"},
      {"a separator that fills the field ends the work", 3, ",", "ab", "cd", "", "ab,"},
      {"a multi-byte separator", 12, "\xC2\xB7", "ab", "cd", "", "ab\xC2\xB7" "cd\xC2\xB7"},
      {"a separator that does not fit ends the work", 4, "\xC2\xB7", "abc", "d", "", "abc"},
      {"a character at the edge is left out whole", 4, ",", "ab", E_ACUTE + "x", "", "ab,"},
      {"a four-byte character at the edge", 6, nullptr, "a", GRIN, GRIN, "a" + GRIN},
      {"no piece follows one cut back", 3, nullptr, "a" + EURO, "b", "", "a"},
      {"empty pieces still take their separator", 8, ",", "", "", "x", ",,x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string two(static_cast<size_t>(c.field), '#');
    const int64_t n2 = xqzsu8Concat2(two.data(), c.field, c.separator, int64_t{3}, c.a.data(), len(c.a), c.b.data(),
                                     len(c.b), c.c.data(), len(c.c));
    EXPECT_EQ(n2, len(c.written));
    EXPECT_EQ(two.substr(0, static_cast<size_t>(n2)), c.written);
    // Concat2 must leave the bytes after its result alone, so they still hold the '#' filling.
    EXPECT_EQ(two.substr(static_cast<size_t>(n2)), std::string(static_cast<size_t>(c.field - n2), '#'));

    std::string padded(static_cast<size_t>(c.field), '#');
    const int64_t n1 = xqzsu8Concat(padded.data(), c.field, c.separator, int64_t{3}, c.a.data(), len(c.a),
                                    c.b.data(), len(c.b), c.c.data(), len(c.c));
    // Both forms return the bytes of joined text; the blanks Concat adds are not counted.
    EXPECT_EQ(n1, n2);
    EXPECT_EQ(padded, c.written + std::string(static_cast<size_t>(c.field - n1), ' '));
  }
  EXPECT_EQ(xqzsu8ConcatText(1, 2, 3), 0);
}

// ---------------------------------------------------------------------------
// Justification

TEST(Utf8FieldJustify, MovesTheTextAndReportsWhereItIs) {
  // The length and offset are in bytes and describe the text as it stands after the call. Centring
  // three bytes in ten leaves seven blanks, 7 / 2 = 3 of them on the left, hence offset 3. An
  // unknown letter changes only the status: the field stays as it was and both values are still
  // reported.
  struct Case {
    std::string field;
    int32_t letter;
    XQStatus status;
    std::string expected;
    int64_t length, offset;
  };
  const Case cases[] = {
      {"abc       ", 'C', 0, "   abc    ", 3, 3},  // the odd blank goes to the right
      {"abc       ", 'c', 0, "   abc    ", 3, 3},
      {"abc       ", 0x100 | 'C', 0, "   abc    ", 3, 3},  // only the low byte counts
      {"abc       ", 'R', 0, "       abc", 3, 7},
      {"   a b    ", 'L', 0, "a b       ", 3, 0},
      {"  " + EURO + "   ", 'r', 0, "     " + EURO, 3, 5},
      {"  abc     ", 'N', 0, "  abc     ", 3, 2},
      {"  abc     ", 'X', XQS_BAD_JUSTIFY, "  abc     ", 3, 2},
      {"          ", 'C', 0, "          ", 0, 0},
      {"", 'C', 0, "", 0, 0},
  };
  for (const Case& c : cases) {
    std::string field = c.field;
    // Starting from -1 shows that both outputs are set even where the right answer is 0, as for a
    // blank or empty field.
    int64_t length = -1, offset = -1;
    EXPECT_EQ(xqzsu8Justify(field.data(), len(field), c.letter, &length, &offset), c.status) << show(c.field);
    EXPECT_EQ(field, c.expected) << show(c.field) << char(c.letter);
    EXPECT_EQ(length, c.length) << show(c.field);
    EXPECT_EQ(offset, c.offset) << show(c.field);
  }
  std::string field = "ab  ";
  // Both outputs may be null; the text is moved all the same.
  EXPECT_EQ(xqzsu8Justify(field.data(), len(field), 'R', nullptr, nullptr), 0u);
  EXPECT_EQ(field, "  ab");
}

// ---------------------------------------------------------------------------
// Trailing white space

TEST(Utf8FieldStrip, EachModeDropsItsOwnSet) {
  // Each number is the byte length left after stripping. "abc", a tab and a blank make five bytes:
  // modes 0 and 2 drop the blank and stop at the tab, leaving 4, while mode 1 drops both, leaving
  // 3.
  struct Case {
    std::string text;
    int64_t mode0, mode1, mode2;
  };
  const Case cases[] = {
      {"abc\t ", 4, 3, 4},               // mode 2 keeps the tab
      {"abc\xE3\x80\x80", 6, 3, 3},      // U+3000
      {"abc\xC2\xA0\xE2\x80\x89", 8, 3, 3},  // U+00A0, U+2009
      {"abc\xC2\x85", 5, 3, 5},          // U+0085 only in the full set
      {"abc\xE2\x80\xA8\xE2\x81\x9F\xE1\x9A\x80", 12, 3, 3},  // U+2028, U+205F, U+1680
      {"abc\xE2\x80\x8B", 6, 6, 6},      // U+200B is no white space
      {"abc\xE3\x80", 5, 5, 5},          // a cut-short character stops the walk
      {"\x80\x80  ", 2, 2, 2},           // stray continuation bytes are no white space
      {"  \r\n", 4, 0, 4},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    // In the text that ends in a cut-short character, looking for its missing third byte would
    // touch the unreadable page.
    const GuardedBytes g(c.text);
    EXPECT_EQ(xqzsu8StripBlanks(g.data(), g.size(), 0), c.mode0) << show(c.text);
    EXPECT_EQ(xqzsu8StripBlanks(g.data(), g.size(), 1), c.mode1) << show(c.text);
    EXPECT_EQ(xqzsu8StripBlanks(g.data(), g.size(), 2), c.mode2) << show(c.text);
    // A mode outside 0 to 2 acts like mode 1.
    EXPECT_EQ(xqzsu8StripBlanks(g.data(), g.size(), 7), c.mode1) << show(c.text);
  }
}

// ---------------------------------------------------------------------------
// Fills and squeezes

TEST(Utf8FieldFill, WholeCopiesOnlyTheRestLeftAlone) {
  // The filled count is the largest multiple of the character's size that fits: 7 / 2 gives three
  // copies, 6 bytes, and the seventh byte keeps its '#' instead of becoming a blank.
  struct Case {
    std::string character;
    int64_t field;
    int64_t filled;
    std::string expected;
  };
  const Case cases[] = {
      {E_ACUTE, 7, 6, E_ACUTE + E_ACUTE + E_ACUTE + "#"},
      {"x", 5, 5, "xxxxx"},
      {EURO, 2, 0, "##"},
      {GRIN, 9, 8, GRIN + GRIN + "#"},
      {"x", 0, 0, ""},
  };
  for (const Case& c : cases) {
    std::string field(static_cast<size_t>(c.field), '#');
    EXPECT_EQ(xqzsu8FillChars(field.data(), c.field, c.character.c_str()), c.filled) << show(c.character);
    EXPECT_EQ(field, c.expected);
    std::string viaText(static_cast<size_t>(c.field), '#');
    EXPECT_EQ(xqszu8FillCharsText(viaText.data(), c.field, c.character.c_str()), c.filled);
    EXPECT_EQ(viaText, c.expected);
  }
}

TEST(Utf8FieldSqueeze, RunsBecomeOneAndTheFieldIsPadded) {
  // Only runs of the given character shrink, so squeezing "a" in "aaabba" keeps "bb" and gives
  // "abba" with two blanks to restore the six bytes.
  struct Case {
    std::string field;
    std::string character;
    std::string expected;
  };
  const Case cases[] = {
      {"aaabba", "a", "abba  "},
      {"  a  b ", " ", " a b   "},
      {"x" + EURO + EURO + EURO + "y" + EURO, EURO, "x" + EURO + "y" + EURO + "      "},
      {E_ACUTE + E_ACUTE + "e" + E_ACUTE, E_ACUTE, E_ACUTE + "e" + E_ACUTE + "  "},
      // A character cut short by the field's end goes; an ill-formed byte
      // inside the field stays, and so does what follows it.
      {EURO + EURO + "\xE2\x82", EURO, EURO + "     "},
      {"ab\xF0" "d", E_ACUTE, "ab\xF0" "d"},
      {"", "a", ""},
  };
  for (const Case& c : cases) {
    const GuardedBytes g(c.field);
    // The squeeze works in place, so the guard page catches writes past the field as well as
    // reads. The return value is the whole field's size, not the length of the squeezed text.
    EXPECT_EQ(xqzsu8Squeeze(g.data(), g.size(), c.character.c_str()), g.size()) << show(c.field);
    // Built with an explicit size because no terminating zero follows the field; a search for one
    // could run into the guard page.
    EXPECT_EQ(std::string(g.data(), static_cast<size_t>(g.size())), c.expected) << show(c.field);
    // Taken from the case again, since the bytes in g have already been squeezed.
    std::string viaText = c.field;
    EXPECT_EQ(xqzsu8SqueezeText(viaText.data(), len(viaText), c.character.c_str()), len(viaText));
    EXPECT_EQ(viaText, c.expected);
  }
}

}  // namespace
