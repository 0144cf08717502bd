// String lists: index errors, lines, comma and delimited text in both directions, name=value entries.
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"

#include <gtest/gtest.h>

using rtl::TStringList;

namespace {

// Checks rtl::TStringList by comparing its items with plain Qt lists after edits, parsing and
// formatting. Tables pin the exact text in one direction and the parsed entries in the other, and
// round trips then confirm that quoting and parsing agree. fromComma parses into a fresh list, so
// one table row cannot influence the next. The final test treats entries as name=value pairs in
// the same list.
QStringList fromComma(const QString& text) {
    TStringList list;
    list.SetCommaText(text);
    return list.items();
}

} // namespace

TEST(StringList, EditingAndIndexErrors) {
    TStringList list;
    EXPECT_EQ(list.Add(QStringLiteral("b")), 0);
    EXPECT_EQ(list.Add(QStringLiteral("d")), 1);
    // From b, d the inserts build a, b, d, then a, b, c, d; inserting at Count is allowed and
    // appends.
    list.Insert(0, QStringLiteral("a"));
    list.Insert(2, QStringLiteral("c"));
    list.Insert(list.Count(), QStringLiteral("e"));
    EXPECT_EQ(list.items(), (QStringList{"a", "b", "c", "d", "e"}));
    list.Delete(4);
    list[0] = QStringLiteral("A");
    EXPECT_EQ(list.items(), (QStringList{"A", "b", "c", "d"}));

    // With four entries, index 4 is the first bad one for reading and deleting, while Insert still
    // accepts 4 and fails from 5. The as_const line reaches the const operator, which has its own
    // check to pass. The closing count shows that the failed calls changed nothing.
    EXPECT_THROW(list[4], rtl::EListError);
    EXPECT_THROW(list[-1], rtl::EListError);
    EXPECT_THROW(std::as_const(list)[4], rtl::EListError);
    EXPECT_THROW(list.Insert(5, QString()), rtl::EListError);
    EXPECT_THROW(list.Insert(-1, QString()), rtl::EListError);
    EXPECT_THROW(list.Delete(4), rtl::EListError);
    EXPECT_THROW(list.Names(4), rtl::EListError);
    EXPECT_EQ(list.Count(), 4);
}

TEST(StringList, IndexOfIgnoresOnlyAsciiCase) {
    const TStringList list(QStringList{"COD_EMPL", "Año", "x"});
    EXPECT_EQ(list.IndexOf(QStringLiteral("cod_empl")), 0);
    EXPECT_EQ(list.IndexOf(QStringLiteral("AñO")), 1);
    // ñ and Ñ stay different here, whereas "AñO" above matches because only its O differs in case.
    EXPECT_EQ(list.IndexOf(QStringLiteral("AÑO")), -1);
    EXPECT_EQ(list.IndexOf(QStringLiteral("y")), -1);
}

TEST(StringList, TextUsesCrLfAndSplitsAtAnyLineBreak) {
    TStringList list;
    EXPECT_EQ(list.Text(), QString());
    // LF, CRLF and a lone CR each end a line, and CRLF counts once. The break at the end adds no
    // empty entry, so five items result, and Text gives each of them a closing CRLF.
    list.SetText(QStringLiteral("a\nb\r\n\r\nc\rd\r\n"));
    EXPECT_EQ(list.items(), (QStringList{"a", "b", "", "c", "d"}));
    EXPECT_EQ(list.Text(), QStringLiteral("a\r\nb\r\n\r\nc\r\nd\r\n"));
    TStringList copy;
    copy.SetText(list.Text());
    EXPECT_EQ(copy.items(), list.items());
}

TEST(StringList, CommaTextQuotesWhatNeedsIt) {
    // Blanks, tabs, commas and quotes force quoting, with inner quotes doubled: e"f becomes
    // "e""f". An empty entry stays bare between commas, but a list holding just one empty entry is
    // written as two quotes, since empty text already stands for the empty list.
    const struct {
        QStringList items;
        QString text;
    } cases[] = {
        {{}, QString()},
        {{""}, QStringLiteral("\"\"")},
        {{"a", "b"}, QStringLiteral("a,b")},
        {{"a b", "c,d", "e\"f", "", "g"}, QStringLiteral("\"a b\",\"c,d\",\"e\"\"f\",,g")},
        {{"tab\there", "fin"}, QStringLiteral("\"tab\there\",fin")},
        {{"ñandú", "x=1"}, QStringLiteral("ñandú,x=1")},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(TStringList(t.items).CommaText(), t.text) << t.text.toStdString();
    }
}

TEST(StringList, SetCommaTextSplitsAtCommasAndBlanksOutsideQuotes) {
    // Blanks separate entries like commas do, but blanks around a comma add none: "  a ,  b  "
    // gives two. A comma at either end does add an empty entry. A closing quote ends its entry, so
    // "a"b reads as a and b, and an unclosed quote takes the rest of the text.
    const struct {
        QString text;
        QStringList items;
    } cases[] = {
        {QStringLiteral("A B \"C D\""), {"A", "B", "C D"}},
        {QStringLiteral("\"VNmTprot\",\"VNmTprot\""), {"VNmTprot", "VNmTprot"}},
        {QStringLiteral("  a ,  b  "), {"a", "b"}},
        {QStringLiteral("a,,b"), {"a", "", "b"}},
        {QStringLiteral("a,"), {"a", ""}},
        {QStringLiteral(",a"), {"", "a"}},
        {QStringLiteral("\"x, y\" z"), {"x, y", "z"}},
        {QStringLiteral("\"a\"\"b\""), {"a\"b"}},
        {QStringLiteral("\"a\"b"), {"a", "b"}},
        {QStringLiteral("\"sin cierre, x"), {"sin cierre, x"}},
        {QStringLiteral("\"\""), {""}},
        {QStringLiteral("   "), {}},
        {QString(), {}},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(fromComma(t.text), t.items) << t.text.toStdString();
    }
}

TEST(StringList, CommaTextRoundTrips) {
    // The risky lists are those that look alike as text: no entry, one empty entry and two empty
    // entries must come back as different lists.
    const QList<QStringList> lists{
        {},
        {""},
        {"", ""},
        {" lead", "trail ", "  "},
        {"\"", "\"\"", "a\"b\"", ","},
        {"a", "", "b", ""},
        {"linea\r\nnueva", "x"},
        {"AND COD_EMPL = 10", "X", "Y"},
    };
    for (const QStringList& items : lists) {
        const QString text = TStringList(items).CommaText();
        EXPECT_EQ(fromComma(text), items) << text.toStdString();
    }
}

TEST(StringList, DelimitedTextWithOtherDelimitersAndStrictMode) {
    EXPECT_EQ(TStringList(QStringList{"a;b", "c d", "e"}).DelimitedText(QLatin1Char(';')),
              QStringLiteral("\"a;b\";\"c d\";e"));
    EXPECT_EQ(TStringList(QStringList{"it's", "x"}).DelimitedText(QLatin1Char('|'), QLatin1Char('\'')),
              QStringLiteral("'it''s'|x"));

    TStringList list;
    list.SetDelimitedText(QStringLiteral("COD_EMPR;COD_PROT"), QLatin1Char(';'));
    EXPECT_EQ(list.items(), (QStringList{"COD_EMPR", "COD_PROT"}));
    // Without strict mode a blank splits too, so "a b; c" has three entries. In strict mode only
    // the delimiter does: blanks are kept, as in " c", and the final semicolon yields an empty
    // entry. Quotes work in both modes.
    list.SetDelimitedText(QStringLiteral("a b; c"), QLatin1Char(';'));
    EXPECT_EQ(list.items(), (QStringList{"a", "b", "c"}));
    list.SetDelimitedText(QStringLiteral("a b; c;"), QLatin1Char(';'), QLatin1Char('"'), true);
    EXPECT_EQ(list.items(), (QStringList{"a b", " c", ""}));
    list.SetDelimitedText(QStringLiteral("\"x;y\";z w"), QLatin1Char(';'), QLatin1Char('"'), true);
    EXPECT_EQ(list.items(), (QStringList{"x;y", "z w"}));

    const QStringList items{"a b", "c;d", "'q'", ""};
    list.SetDelimitedText(TStringList(items).DelimitedText(QLatin1Char(';'), QLatin1Char('\'')),
                          QLatin1Char(';'), QLatin1Char('\''), true);
    EXPECT_EQ(list.items(), items);
}

TEST(StringList, NameValueEntries) {
    // Lookup ignores case and takes the first match, so "servidor=otro" is never reached. The cut
    // is at the first equals sign, which leaves C:\a=b whole, and an entry without one has an
    // empty name.
    TStringList list(QStringList{"Servidor=velora01", "sin igual", "Ruta=C:\\a=b", "servidor=otro"});
    EXPECT_EQ(list.Values(QStringLiteral("SERVIDOR")), QStringLiteral("velora01"));
    EXPECT_EQ(list.Values(QStringLiteral("ruta")), QStringLiteral("C:\\a=b"));
    EXPECT_EQ(list.Values(QStringLiteral("falta")), QString());
    EXPECT_EQ(list.Names(0), QStringLiteral("Servidor"));
    EXPECT_EQ(list.Names(1), QString());

    // The first match is replaced in place and takes the spelling of the name passed in. Unknown
    // names are appended.
    list.SetValue(QStringLiteral("servidor"), QStringLiteral("nuevo"));
    EXPECT_EQ(list[0], QStringLiteral("servidor=nuevo"));
    EXPECT_EQ(list[3], QStringLiteral("servidor=otro"));
    list.SetValue(QStringLiteral("Puerto"), QStringLiteral("8080"));
    EXPECT_EQ(list[4], QStringLiteral("Puerto=8080"));
    // Setting an empty value removes the entry, so "Ruta" disappears and the later ones move up;
    // for an unknown name nothing is added.
    list.SetValue(QStringLiteral("RUTA"), QString());
    EXPECT_EQ(list.items(), (QStringList{"servidor=nuevo", "sin igual", "servidor=otro", "Puerto=8080"}));
    list.SetValue(QStringLiteral("falta"), QString());
    EXPECT_EQ(list.Count(), 4);
}
