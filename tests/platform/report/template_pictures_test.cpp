// Large pictures of a template (page backgrounds, picture data) read as the XML reader itself reads
// them: same bytes, same errors at the same line and column, whatever the quoting or what surrounds them.
#include "platform/report/imageref.h"
#include "platform/report/report.h"
#include "platform/report/reportband.h"
#include "platform/report/reportobjects.h"
#include "platform/report/reportpage.h"
#include "tests/platform/report/engine_fixtures.h"
#include "tests/platform/report/rpt_fixtures.h"

#include <QBuffer>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using namespace rpt;

// A picture well above the size that is decoded outside the XML reader; `extra` trailing bytes give
// every length modulo three (no, one and two "=" of padding).
QByteArray bigPicture(int extra) {
    // Three consecutive lengths leave each remainder modulo three, whatever the size of the BMP
    // itself.
    return rpttest::bmpBytes(64, 64, Color::rgb(200, 10, 30)) + QByteArray(extra, '\0');
}

// The same document read entirely by the XML reader: a DOCTYPE (one more line) turns the fast path off.
QString readerOnly(const QString& xml) {
    // An XML declaration must stay at the very start, so the DOCTYPE goes right after its "?>", or
    // in front when there is none. Both branches add exactly one line break, so what follows moves
    // down one line. The first "?>" is taken for the end of the declaration; a document with
    // another processing instruction therefore needs a declaration before it.
    const qsizetype at = xml.indexOf(QLatin1String("?>"));
    return at < 0 ? QStringLiteral("<!DOCTYPE Report>\n") + xml
                  : xml.left(at + 2) + QStringLiteral("\n<!DOCTYPE Report>") + xml.mid(at + 2);
}

// A line of -1 means that the message did not have the expected form.
struct Where {
    int line = -1, column = -1;
    QString rest;
};
// Splits a load error into line, column and the text after the colon, so that the place and the
// wording can be compared separately.
Where whereOf(const QString& message) {
    static const QRegularExpression re(QStringLiteral("^Plantilla de reporte inválida \\(línea (\\d+), "
                                                      "columna (\\d+)\\): (.*)$"));
    const auto m = re.match(message);
    return m.hasMatch() ? Where{m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3)} : Where{};
}

// Gives the pictures in a fixed order: for each page the background first, then the pictures
// standing directly in its bands. The tests below index the result and rely on that order.
std::vector<QByteArray> picturesOf(const Report& report) {
    std::vector<QByteArray> out;
    for (const auto& page : report.Pages()) {
        if (page->Background) {
            out.push_back(page->Background->bytes());
        }
        for (const auto& band : page->Bands()) {
            for (const auto& object : band->Objects()) {
                if (const auto* p = dynamic_cast<const PictureObject*>(object.get()); p && p->Picture) {
                    out.push_back(p->Picture->bytes());
                }
            }
        }
    }
    return out;
}

TEST(TemplatePictures, LargePicturesLoadAsWrittenWhateverSurroundsThem) {
    struct Case {
        const char* name;
        const char* xml; // %1, %2: base64 of the two pictures
        // How many pictures must be found. It is 1 where %2 is absent or is used as plain text.
        int pictures;
    };
    const Case cases[] = {
        {"double quotes",
         "<?xml version=\"1.0\"?>\n<Report Version=\"1\">\n<Page Name=\"P\" Background=\"%1\"/>\n</Report>",
         1},
        {"single quotes and spaces around =",
         "<Report Version=\"1\"><Page Name='P' Background = '%1' LeftMargin='5'></Page></Report>", 1},
        {"picture in a band, background after other attributes",
         "<Report Version=\"1\">\n<Page Name=\"P\"\n  TopMargin=\"4\" Background=\"%1\">\n"
         "<MasterData Name=\"MD\" Height=\"50\"><Picture Name=\"I\" Width=\"10\" Height=\"10\" Data=\"%2\"/>"
         "</MasterData>\n</Page>\n</Report>",
         2},
        {"look-alikes in a comment and a processing instruction",
         "<?xml version=\"1.0\"?>\n<!-- <Page Background=\"*0\"> -->\n<?note <Page Background='*1'>?>\n"
         "<Report Version=\"1\"><Page Name=\"P\" Background=\"%1\"/></Report>",
         1},
        {"a base64-looking value of another attribute stays text",
         "<Report Version=\"1\"><Page Name=\"P\" Background=\"%1\"><MasterData Name=\"MD\" Height=\"9\">"
         "<Memo Name=\"M\" Width=\"5\" Height=\"5\" Text=\"%2\"/></MasterData></Page></Report>",
         1},
    };
    for (int extra = 0; extra < 3; ++extra) {
        // The second picture always has another length than the first (extra 2 pairs with 0), so
        // swapped pictures would not compare equal.
        const QByteArray first = bigPicture(extra), second = bigPicture((extra + 1) % 3);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", padding case " + std::to_string(extra));
            const QString xml = QString::fromUtf8(c.xml).arg(QString::fromLatin1(first.toBase64()),
                                                             QString::fromLatin1(second.toBase64()));
            // Both reports get the same content, one through each way of reading, and must end up
            // with the same pictures.
            Report fast, slow;
            fast.LoadFromXml(xml);
            slow.LoadFromXml(readerOnly(xml));
            const std::vector<QByteArray> got = picturesOf(fast);
            // Has to be an ASSERT: the lines below index got, which would be out of range if a
            // picture were missing.
            ASSERT_EQ(got.size(), static_cast<std::size_t>(c.pictures));
            EXPECT_EQ(got[0], first);
            if (c.pictures == 2) {
                EXPECT_EQ(got[1], second);
            }
            EXPECT_EQ(got, picturesOf(slow));
            // Only the last template has an object named M. Its text is valid base64 of a real
            // picture and must still arrive as the characters written, not as decoded bytes.
            if (const auto* memo = fast.FindObjectAs<MemoObject>(QStringLiteral("M"))) {
                EXPECT_EQ(memo->Text, QString::fromLatin1(second.toBase64()));
            }
        }
    }
}

// A broken template with a large picture fails with the message and the place the XML reader gives
// for the same document.
TEST(TemplatePictures, ErrorsNameThePlaceInTheFileAsWritten) {
    const QString big = QString::fromLatin1(bigPicture(1).toBase64());
    // 6000 bytes become 8000 base64 characters without padding. The encoding is valid, so the
    // error has to come from the check of the picture format.
    const QString notAPicture = QString::fromLatin1(QByteArray(6000, 'x').toBase64());
    struct Case {
        const char* name;
        QString xml;
        // Only a part of the expected text; the full wording is compared between the two reports
        // instead.
        const char* message;
    };
    const Case cases[] = {
        {"unknown property after the picture, same line",
         QStringLiteral("<Report Version=\"1\">\n<Page Name=\"P\" Background=\"%1\"><MasterData Name=\"MD\" "
                        "Height=\"5\"><Memo Name=\"M\" Bogus=\"1\"/></MasterData></Page>\n</Report>")
             .arg(big),
         "propiedad desconocida \"Bogus\""},
        {"bad value after the picture in the same tag",
         QStringLiteral("<Report Version=\"1\">\n  <Page Name=\"P\" Background=\"%1\" LeftMargin=\"diez\"/>\n"
                        "</Report>")
             .arg(big),
         "no es un número"},
        {"base64 of bytes that are no picture",
         QStringLiteral("<Report Version=\"1\">\n<Page Name=\"P\" Background=\"%1\"/>\n</Report>")
             .arg(notAPicture),
         "no es PNG, JPEG ni BMP"},
        {"a value written like the reader's stand-in is no picture",
         QStringLiteral("<Report Version=\"1\">\n<Page Name=\"P\" Background=\"%1\"/>\n<Page Name=\"Q\" "
                        "Background=\"*0\"/>\n</Report>")
             .arg(big),
         "no está en base64"},
        {"a character reference inside the base64",
         QStringLiteral("<Report Version=\"1\">\n<Page Name=\"P\" Background=\"&#65;%1\"/>\n</Report>")
             .arg(big),
         "base64"},
        {"an unterminated value",
         QStringLiteral("<Report Version=\"1\">\n<Page Name=\"P\" Background=\"%1").arg(big),
         "XML mal formado"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Report fast, slow;
        const Where f = whereOf(enginetest::errorOf([&] { fast.LoadFromXml(c.xml); }));
        const Where s = whereOf(enginetest::errorOf([&] { slow.LoadFromXml(readerOnly(c.xml)); }));
        // A line of -1 would make the comparisons below meaningless. The template is loaded once
        // more just to print the raw message, which whereOf has dropped.
        ASSERT_GT(f.line, 0) << enginetest::errorOf([&] { fast.LoadFromXml(c.xml); }).toStdString();
        EXPECT_TRUE(f.rest.contains(QString::fromUtf8(c.message))) << f.rest.toStdString();
        EXPECT_EQ(f.line + 1, s.line);
        EXPECT_EQ(f.column, s.column);
        EXPECT_EQ(f.rest, s.rest);
        // A failed load leaves no pages, not even those read before the error, such as the valid
        // page P ahead of the bad page Q.
        EXPECT_TRUE(fast.Pages().empty());
    }
}

// Saved and read again, a template keeps its large pictures byte for byte.
TEST(TemplatePictures, SavedTemplateReadsBackItsLargePictures) {
    Report report;
    report.LoadFromXml(QStringLiteral("<Report Version=\"1\"><Page Name=\"P\" Background=\"%1\"/></Report>")
                           .arg(QString::fromLatin1(bigPicture(2).toBase64())));
    QByteArray saved;
    {
        QBuffer out(&saved);
        out.open(QIODevice::WriteOnly);
        report.SaveToXml(out);
    }
    Report again;
    QBuffer in(&saved);
    in.open(QIODevice::ReadOnly);
    again.LoadFromXml(in);
    // bigPicture gives the same bytes on each call, so the expected value can be built anew.
    // Comparing whole vectors also checks that there is exactly one picture.
    EXPECT_EQ(picturesOf(again), std::vector<QByteArray>{bigPicture(2)});
}

} // namespace
