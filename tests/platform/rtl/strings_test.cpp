// Text routines: trimming, case, comparing, replacing, 1-based positions and quoting.
#include "platform/rtl/strings.h"

#include <gtest/gtest.h>

#include <string>

using namespace rtl;

namespace {

// Runs the free text functions of rtl on short literals and compares the outcome as UTF-8. The
// helper q turns a literal into a QString and s turns a result back, so a failed check prints
// readable text. Larger rule sets sit in tables whose loops name the failing input, and quoting is
// also checked by undoing it.
std::string s(const QString& text) {
    return text.toStdString();
}

QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

TEST(Strings, TrimRemovesControlCharactersAndBlanksOnly) {
    EXPECT_EQ(s(Trim(q("  a b \t\r\n"))), "a b");
    // The limit is by code: 0x01 and 0x1F go just like a blank because they lie at or below
    // U+0020.
    EXPECT_EQ(s(Trim(QString(QChar(1)) + q("x") + QChar(0x1f))), "x");
    EXPECT_EQ(s(Trim(q("\u00a0x\u00a0"))), "\u00a0x\u00a0"); // a no-break space is above U+0020
    EXPECT_EQ(s(Trim(q(" \t "))), "");
    EXPECT_EQ(s(TrimLeft(q("  a  "))), "a  ");
    EXPECT_EQ(s(TrimRight(q("  a \n"))), "  a");
    EXPECT_EQ(s(TrimRight(q(""))), "");
}

TEST(Strings, PlainCaseTouchesOnlyAsciiLettersAnsiCaseTouchesAll) {
    EXPECT_EQ(s(UpperCase(q("añb-z"))), "AñB-Z");
    EXPECT_EQ(s(LowerCase(q("ÁBÑ"))), "ÁbÑ");
    EXPECT_EQ(s(AnsiUpperCase(q("añb"))), "AÑB");
    EXPECT_EQ(s(AnsiLowerCase(q("ÁBÑ"))), "ábñ");

    // SameText folds only ASCII letters, so ñ and Ñ differ, while the Ansi variant treats them as
    // equal. Ordering follows the folded text: "a" sorts before "B" as 65 against 66, though the
    // raw code of "a" is 97. When one text is the start of the other, the shorter comes first.
    EXPECT_TRUE(SameText(q("Código"), q("CóDIGO")));
    EXPECT_FALSE(SameText(q("ñ"), q("Ñ")));
    EXPECT_FALSE(SameText(q("ab"), q("abc")));
    EXPECT_TRUE(AnsiSameText(q("ñandú"), q("ÑANDÚ")));
    EXPECT_LT(CompareText(q("a"), q("B")), 0);
    EXPECT_GT(CompareText(q("b"), q("A")), 0);
    EXPECT_GT(CompareText(q("ab"), q("A")), 0);
    EXPECT_EQ(CompareText(q("ABC"), q("abc")), 0);
    // '_' lies between the upper and lower case letters: plain comparison folds to upper case.
    EXPECT_GT(CompareText(q("_"), q("a")), 0);
    EXPECT_LT(AnsiCompareText(q("árbol"), q("ÁRBOLES")), 0);
    EXPECT_EQ(AnsiCompareText(q("Ñu"), q("ñU")), 0);
}

TEST(Strings, StringReplaceTable) {
    // Without flags only the first exact match is replaced. The search moves left to right past
    // what it has handled: "aaa" with "aa" gives "ba", and replacing "a" by "aa" doubles the text
    // once instead of looping for ever. An empty search text changes nothing. Ignoring case covers
    // Ñ here, unlike SameText.
    const struct {
        const char* text;
        const char* from;
        const char* to;
        int flags;
        const char* expected;
    } cases[] = {
        {"aXbXc", "X", "-", 0, "a-bXc"},
        {"aXbXc", "X", "-", rfReplaceAll, "a-b-c"},
        {"aXbxc", "x", "-", rfReplaceAll, "aXb-c"},
        {"aXbxc", "x", "-", rfReplaceAll | rfIgnoreCase, "a-b-c"},
        {"aXbxc", "x", "-", rfIgnoreCase, "a-bxc"},
        {"Ñandú ñu", "ñ", "n", rfReplaceAll | rfIgnoreCase, "nandú nu"},
        {"aaa", "aa", "b", rfReplaceAll, "ba"},
        {"aa", "a", "aa", rfReplaceAll, "aaaa"},
        {"abc", "", "x", rfReplaceAll, "abc"},
        {"abc", "zz", "x", rfReplaceAll, "abc"},
        {"", "a", "x", rfReplaceAll, ""},
        {"O'Brien", "'", "''", rfReplaceAll, "O''Brien"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(StringReplace(q(c.text), q(c.from), q(c.to), c.flags)), c.expected) << c.text;
    }
}

TEST(Strings, PosCopyAndStringOfCharAreOneBasedAndClipped) {
    // Position 0 means not found, which is also the answer for an empty search text.
    EXPECT_EQ(Pos(q("b"), q("abcb")), 2);
    EXPECT_EQ(Pos(q("x"), q("abc")), 0);
    EXPECT_EQ(Pos(q(""), q("abc")), 0);
    EXPECT_EQ(Pos(q("abcd"), q("abc")), 0);

    // A start below 1 counts as 1 without shortening the count, so 0 and -5 with count 2 both give
    // "ab". A count past the end is cut, 5 with 10 giving "ef", and a start behind the last
    // character or a count of zero or less gives empty text.
    const struct {
        int index, count;
        const char* expected;
    } copies[] = {{2, 3, "bcd"}, {1, 6, "abcdef"}, {0, 2, "ab"}, {-5, 2, "ab"}, {5, 10, "ef"},
                  {6, 1, "f"},   {7, 1, ""},       {2, 0, ""},   {2, -1, ""}};
    for (const auto& c : copies) {
        EXPECT_EQ(s(Copy(q("abcdef"), c.index, c.count)), c.expected) << c.index << "," << c.count;
    }
    EXPECT_EQ(s(StringOfChar(QLatin1Char('0'), 3)), "000");
    EXPECT_EQ(s(StringOfChar(QLatin1Char('0'), -1)), "");
}

TEST(Strings, QuotingRoundTrips) {
    EXPECT_EQ(s(QuotedStr(q("it's"))), "'it''s'");
    EXPECT_EQ(s(QuotedStr(q(""))), "''");
    EXPECT_EQ(s(QuotedStr(q("a\"b"), QLatin1Char('"'))), "\"a\"\"b\"");
    // A single quote is the hardest case: quoted it becomes four quotes, the outer pair plus the
    // doubled one, and must return as one.
    const char* const texts[] = {"", "it's", "''", "a'b'c", "'"};
    for (const char* t : texts) {
        EXPECT_EQ(s(DequotedStr(QuotedStr(q(t)))), t);
    }
    EXPECT_EQ(s(DequotedStr(q("abc"))), "abc");
    EXPECT_EQ(s(DequotedStr(q("'abc"))), "'abc"); // no closing quote: unchanged
    EXPECT_EQ(s(DequotedStr(q("'a'b"))), "a");    // text after the closing quote is dropped
    EXPECT_EQ(s(DequotedStr(q("\"x\""), QLatin1Char('"'))), "x");
}
