// The template file: reading and writing a Report in the engine's XML format (docs/report-templates.md).
#include "platform/report/imageref.h"
#include "platform/report/report.h"
#include "platform/report/templatecheck.h"
#include "platform/rtl/exceptions.h"

#include <QBuffer>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace rpt {

namespace {

// Loads a report template from XML and saves it back, with the same property tables driving both
// directions. On load, LoadFromXml clears the report, liftPictures swaps large base64 pictures for
// short placeholders, and TemplateReader walks the elements, applies their attributes and finally
// runs checkTemplate. Value readers throw BadValue, which the reader turns into an exception with
// line and column. On save, SaveToXml writes a table property only where it differs from a default
// object, page names excepted, so a default and a missing attribute mean the same.
constexpr int kVersion = 1;

// A faulty value; the reader adds the position.
struct BadValue {
    QString message;
};

double readNumber(const QString& v) {
    bool ok = false;
    const double d = v.trimmed().toDouble(&ok); // C locale: "." decimals
    if (!ok || !std::isfinite(d)) {
        throw BadValue{QStringLiteral("\"%1\" no es un número").arg(v)};
    }
    return d;
}
// Twelve significant digits keep the binary tail of a double out of the file: 215.9 is written as
// "215.9". A value that needs more digits is rounded on saving.
QString writeNumber(double d) {
    return QString::number(d, 'g', 12);
}
// Accepts the two lower-case words exactly as writeBool produces them; "True", "1" and an empty
// value throw.
bool readBool(const QString& v) {
    if (v == QLatin1String("true")) {
        return true;
    }
    if (v == QLatin1String("false")) {
        return false;
    }
    throw BadValue{QStringLiteral("\"%1\" no es true ni false").arg(v)};
}
QString writeBool(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
// The length is tested first, so v[0] is not read from an empty string. "#ff8000" becomes the
// number 0xFF8000, which the shifts split into 255, 128 and 0.
Color readColor(const QString& v) {
    bool ok = v.size() == 7 && v[0] == QLatin1Char('#');
    const uint rgb = ok ? QStringView(v).mid(1).toUInt(&ok, 16) : 0;
    if (!ok) {
        throw BadValue{QStringLiteral("\"%1\" no es un color #rrggbb").arg(v)};
    }
    return Color::rgb(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                      static_cast<int>(rgb & 0xFF));
}
// Zero padding keeps the seven characters that readColor insists on: a component of 5 is written
// "05", so 5, 128, 0 gives "#058000".
QString writeColor(const Color& c) {
    return QStringLiteral("#%1%2%3")
        .arg(c.r, 2, 16, QLatin1Char('0'))
        .arg(c.g, 2, 16, QLatin1Char('0'))
        .arg(c.b, 2, 16, QLatin1Char('0'));
}

// Pairs an enum value with its word in the file. One table serves both directions: readEnum
// searches it by name and writeEnum by value.
template <typename E>
struct EnumName {
    E value;
    const char* name;
};
// Compares with case, so "Left" does not match "left". When no row fits, the message lists the
// names of the whole table, which keeps it correct when a row is added.
template <typename E, std::size_t N>
E readEnum(const QString& v, const EnumName<E> (&names)[N]) {
    for (const auto& n : names) {
        if (v == QLatin1String(n.name)) {
            return n.value;
        }
    }
    QStringList allowed;
    for (const auto& n : names) {
        allowed << QLatin1String(n.name);
    }
    throw BadValue{QStringLiteral("\"%1\" no es uno de %2").arg(v, allowed.join(QLatin1String(", ")))};
}
// A value without a row gives an empty string, which readEnum would reject on the next load. A new
// enumerator therefore needs a row in its table too.
template <typename E, std::size_t N>
QString writeEnum(E v, const EnumName<E> (&names)[N]) {
    for (const auto& n : names) {
        if (n.value == v) {
            return QLatin1String(n.name);
        }
    }
    return QString();
}

// The names in these tables are part of the file format: after a change to one, templates saved
// with the old name fail in readEnum.
const EnumName<HAlign> kHAligns[] = {{HAlign::Left, "left"},
                                     {HAlign::Center, "center"},
                                     {HAlign::Right, "right"},
                                     {HAlign::Justify, "justify"}};
const EnumName<VAlign> kVAligns[] = {
    {VAlign::Top, "top"}, {VAlign::Center, "center"}, {VAlign::Bottom, "bottom"}};
const EnumName<StretchMode> kStretch[] = {{StretchMode::None, "none"},
                                          {StretchMode::MaxHeight, "maxheight"},
                                          {StretchMode::ActualHeight, "actualheight"}};
const EnumName<FrameStyle> kFrameStyles[] = {{FrameStyle::Single, "single"}, {FrameStyle::Double, "double"}};
const EnumName<PaperSize> kPapers[] = {{PaperSize::Letter, "letter"}, {PaperSize::Custom, "custom"}};
const EnumName<Orientation> kOrientations[] = {{Orientation::Portrait, "portrait"},
                                               {Orientation::Landscape, "landscape"}};
// Unlike the other tables, these names are element names and not attribute values: readPage looks
// up the tag here and SaveToXml opens a band's element with the result.
const EnumName<BandKind> kBandKinds[] = {
    {BandKind::PageHeader, "PageHeader"}, {BandKind::MasterData, "MasterData"}, {BandKind::Header, "Header"},
    {BandKind::DetailData, "DetailData"}, {BandKind::Child, "Child"},           {BandKind::Footer, "Footer"}};

// Combines a comma list into side bits; "left, top" gives SideLeft | SideTop, and a repeated side
// changes nothing. "none" and "all" count only as the whole value, so "all,left" throws. An empty
// value throws as well, because split returns one empty part.
unsigned readSides(const QString& v) {
    if (v == QLatin1String("none")) {
        return SideNone;
    }
    if (v == QLatin1String("all")) {
        return SideAll;
    }
    unsigned sides = SideNone;
    for (const QString& part : v.split(QLatin1Char(','))) {
        const QString s = part.trimmed();
        if (s == QLatin1String("left")) {
            sides |= SideLeft;
        } else if (s == QLatin1String("top")) {
            sides |= SideTop;
        } else if (s == QLatin1String("right")) {
            sides |= SideRight;
        } else if (s == QLatin1String("bottom")) {
            sides |= SideBottom;
        } else {
            throw BadValue{
                QStringLiteral("\"%1\" no es un lado (left, top, right, bottom, all, none)").arg(s)};
        }
    }
    return sides;
}
// The sides come out in a fixed order whatever the order they were read in: "right,left" is saved
// as "left,right".
QString writeSides(unsigned sides) {
    if (sides == SideNone) {
        return QStringLiteral("none");
    }
    if (sides == SideAll) {
        return QStringLiteral("all");
    }
    QStringList parts;
    if (sides & SideLeft) {
        parts << QStringLiteral("left");
    }
    if (sides & SideTop) {
        parts << QStringLiteral("top");
    }
    if (sides & SideRight) {
        parts << QStringLiteral("right");
    }
    if (sides & SideBottom) {
        parts << QStringLiteral("bottom");
    }
    return parts.join(QLatin1Char(','));
}
// The flags are cleared first, so the value replaces the font's style and does not add to it: a
// bold font given "italic" ends up italic only. "regular" must stand alone; as part of a list it
// throws.
void readFontStyle(Font& f, const QString& v) {
    f.bold = f.italic = f.underline = false;
    if (v == QLatin1String("regular")) {
        return;
    }
    for (const QString& part : v.split(QLatin1Char(','))) {
        const QString s = part.trimmed();
        if (s == QLatin1String("bold")) {
            f.bold = true;
        } else if (s == QLatin1String("italic")) {
            f.italic = true;
        } else if (s == QLatin1String("underline")) {
            f.underline = true;
        } else {
            throw BadValue{
                QStringLiteral("\"%1\" no es un estilo (bold, italic, underline, regular)").arg(s)};
        }
    }
}
// A font with no flag set needs the word "regular", since readFontStyle rejects an empty value.
QString writeFontStyle(const Font& f) {
    QStringList parts;
    if (f.bold) {
        parts << QStringLiteral("bold");
    }
    if (f.italic) {
        parts << QStringLiteral("italic");
    }
    if (f.underline) {
        parts << QStringLiteral("underline");
    }
    return parts.isEmpty() ? QStringLiteral("regular") : parts.join(QLatin1Char(','));
}
// Pictures taken out of the template's bytes before the XML reader sees them (see liftPictures): the
// reader meets a short "*N" in their place and takes picture N from here.
struct LiftedPicture {
    QByteArray decoded;
    qint64 line = 0;    // 1-based, as the XML reader counts
    qint64 removed = 0; // characters the placeholder is shorter than the value it replaced
};
// The table rows are plain function pointers with no room for context, so readImage finds the
// lifted pictures through this pointer. TemplateReader sets it for its own lifetime, and
// thread_local keeps loads on different threads apart.
thread_local const std::vector<LiftedPicture>* tLifted = nullptr;

// Takes a lifted picture by its placeholder, or else decodes the text as base64. "*2" means the
// third entry of the list. A "*" without a usable index falls through to the decoder, which
// rejects it because "*" is not a base64 character. On both paths the bytes must also form a valid
// image.
std::shared_ptr<const ImageRef> readImage(const QString& v) {
    if (tLifted && v.startsWith(QLatin1Char('*'))) {
        bool ok = false;
        const qsizetype n = QStringView(v).mid(1).toLongLong(&ok);
        if (ok && n >= 0 && n < static_cast<qsizetype>(tLifted->size())) {
            auto image = ImageRef::fromBytes((*tLifted)[static_cast<std::size_t>(n)].decoded);
            if (!image->isValid()) {
                throw BadValue{QStringLiteral("la imagen no es PNG, JPEG ni BMP legible")};
            }
            return image;
        }
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(v.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // An empty attribute decodes without an error to zero bytes, so it is the second test that
    // rejects it.
    if (!decoded || decoded.decoded.isEmpty()) {
        throw BadValue{QStringLiteral("la imagen no está en base64")};
    }
    auto image = ImageRef::fromBytes(decoded.decoded);
    if (!image->isValid()) {
        throw BadValue{QStringLiteral("la imagen no es PNG, JPEG ni BMP legible")};
    }
    return image;
}
// No picture gives an empty string. For a page background that equals the default, so the
// attribute is left out. toBase64 pads its result to a multiple of four, the form that
// decodeBase64 handles fastest.
QString writeImage(const std::shared_ptr<const ImageRef>& image) {
    return image ? QString::fromLatin1(image->bytes().toBase64()) : QString();
}

// A property: how to read an attribute into the object and how to write it back.
template <typename T>
struct Prop {
    const char* name;
    // Only lambdas without captures convert to this pointer type, so a reader has to work from the
    // object and the text alone.
    void (*read)(T&, const QString&);
    // Null in the Version row that TemplateReader::read adds for loading. The rows that SaveToXml
    // goes through must have a function here.
    QString (*write)(const T&);
};

// Table rows: a generic lambda converts to the row's function pointers, so the object type comes
// from the table.
#define CZ_NUM(attr, member)                                                                                 \
    {                                                                                                        \
        attr, [](auto& o, const QString& v) { o.member = readNumber(v); },                                   \
            [](const auto& o) { return writeNumber(o.member); }                                              \
    }
#define CZ_BOOL(attr, member)                                                                                \
    {                                                                                                        \
        attr, [](auto& o, const QString& v) { o.member = readBool(v); },                                     \
            [](const auto& o) { return writeBool(o.member); }                                                \
    }
// Stores the text as it is, without trimming or checking, so an empty value is accepted.
#define CZ_STR(attr, member)                                                                                 \
    {                                                                                                        \
        attr, [](auto& o, const QString& v) { o.member = v; }, [](const auto& o) { return o.member; }        \
    }
#define CZ_COLOR(attr, member)                                                                               \
    {                                                                                                        \
        attr, [](auto& o, const QString& v) { o.member = readColor(v); },                                    \
            [](const auto& o) { return writeColor(o.member); }                                               \
    }
// The table is named inside lambdas that capture nothing, so it has to be an array at namespace
// scope and not an automatic local.
#define CZ_ENUM(attr, member, table)                                                                         \
    {                                                                                                        \
        attr, [](auto& o, const QString& v) { o.member = readEnum(v, table); },                              \
            [](const auto& o) { return writeEnum(o.member, table); }                                         \
    }
// The rows shared by memos, pictures, lines and sub-reports. The macro ends without a comma, so
// the table that uses it adds one.
#define CZ_BOX                                                                                               \
    CZ_STR("Name", Name), CZ_NUM("Left", Left), CZ_NUM("Top", Top), CZ_NUM("Width", Width),                  \
        CZ_NUM("Height", Height), CZ_BOOL("Visible", Visible), CZ_STR("OnBeforePrint", OnBeforePrint)

// Attributes are saved in the order of the rows. Version has no row because it belongs to the file
// and not to the Report: the reader adds one for itself and SaveToXml writes the attribute by
// hand.
const Prop<Report> kReportProps[] = {
    CZ_BOOL("ConvertNulls", ConvertNulls),
    CZ_STR("PrinterName", PrinterName),
    CZ_STR("UserSettingsKey", UserSettingsKey),
    CZ_BOOL("PreviewAllowEdit", Preview.allowEdit),
    CZ_NUM("PreviewZoom", Preview.zoom),
    Prop<Report>{"PreviewButtons",
                 [](Report& r, const QString& v) {
                     // Skipping empty parts makes an empty attribute an empty list and not a list
                     // with one nameless button; "a,,b" gives a and b.
                     r.Preview.buttons = v.split(QLatin1Char(','), Qt::SkipEmptyParts);
                 },
                 [](const Report& r) { return r.Preview.buttons.join(QLatin1Char(',')); }},
};

const Prop<ReportPage> kPageProps[] = {
    CZ_STR("Name", Name),
    CZ_ENUM("PaperSize", Paper, kPapers),
    CZ_NUM("PaperWidth", PaperWidth),
    CZ_NUM("PaperHeight", PaperHeight),
    CZ_ENUM("Orientation", PageOrientation, kOrientations),
    CZ_NUM("LeftMargin", LeftMargin),
    CZ_NUM("TopMargin", TopMargin),
    CZ_NUM("RightMargin", RightMargin),
    CZ_NUM("BottomMargin", BottomMargin),
    CZ_BOOL("SubReportOnly", SubReportOnly),
    Prop<ReportPage>{"Background", [](ReportPage& p, const QString& v) { p.Background = readImage(v); },
                     [](const ReportPage& p) { return writeImage(p.Background); }},
};

// The band's kind is not a row: it is the element name, already fixed when the band is created and
// before any attribute is applied.
const Prop<Band> kBandProps[] = {
    CZ_STR("Name", Name),
    CZ_NUM("Top", Top),
    CZ_NUM("Height", Height),
    CZ_BOOL("Visible", Visible),
    CZ_STR("OnBeforePrint", OnBeforePrint),
    CZ_STR("Child", Child),
    CZ_BOOL("Stretched", Stretched),
    CZ_BOOL("AllowSplit", AllowSplit),
};
// Only data bands have these.
const Prop<Band> kDataBandProps[] = {
    CZ_STR("DataSet", DataSet),
    CZ_BOOL("StartNewPage", StartNewPage),
    CZ_BOOL("PrintIfDetailEmpty", PrintIfDetailEmpty),
    CZ_STR("Header", Header),
    CZ_STR("Footer", Footer),
    CZ_BOOL("FooterAfterEach", FooterAfterEach),
    CZ_STR("OutlineText", OutlineText),
};

// FontName, FontSize and FontStyle each change their own part of the same font, so their order in
// the file does not matter.
const Prop<MemoObject> kMemoProps[] = {
    CZ_BOX,
    CZ_STR("Text", Text),
    CZ_BOOL("AllowExpressions", AllowExpressions),
    CZ_STR("DisplayFormat", DisplayFormat),
    CZ_ENUM("HAlign", HorzAlign, kHAligns),
    CZ_ENUM("VAlign", VertAlign, kVAligns),
    CZ_STR("FontName", TextFont.family),
    CZ_NUM("FontSize", TextFont.size),
    Prop<MemoObject>{"FontStyle", [](MemoObject& m, const QString& v) { readFontStyle(m.TextFont, v); },
                     [](const MemoObject& m) { return writeFontStyle(m.TextFont); }},
    CZ_COLOR("FontColor", FontColor),
    Prop<MemoObject>{"Frame", [](MemoObject& m, const QString& v) { m.FrameLines.sides = readSides(v); },
                     [](const MemoObject& m) { return writeSides(m.FrameLines.sides); }},
    CZ_NUM("FrameWidth", FrameLines.width),
    CZ_COLOR("FrameColor", FrameLines.color),
    CZ_ENUM("FrameStyle", FrameLines.style, kFrameStyles),
    Prop<MemoObject>{
        "Fill",
        [](MemoObject& m, const QString& v) {
            // "none" has to be tested before readColor, which would reject it. It clears the
            // optional, and the write function turns an empty optional back into "none".
            m.Fill = v == QLatin1String("none") ? std::nullopt : std::optional<Color>(readColor(v));
        },
        [](const MemoObject& m) { return m.Fill ? writeColor(*m.Fill) : QStringLiteral("none"); }},
    CZ_BOOL("WordWrap", WordWrap),
    CZ_BOOL("AllowHTMLTags", AllowHTMLTags),
    CZ_ENUM("StretchMode", Stretch, kStretch),
    CZ_STR("HighlightCondition", HighlightCondition),
    CZ_COLOR("HighlightColor", HighlightColor),
};

const Prop<PictureObject> kPictureProps[] = {
    CZ_BOX,
    CZ_STR("DataSet", DataSet),
    CZ_STR("DataField", DataField),
    Prop<PictureObject>{"Data", [](PictureObject& p, const QString& v) { p.Picture = readImage(v); },
                        [](const PictureObject& p) { return writeImage(p.Picture); }},
    CZ_BOOL("Center", Center),
    CZ_BOOL("KeepAspect", KeepAspect),
    CZ_BOOL("Stretch", Stretch),
};

// StretchMode takes a name from kStretch, as it does for memos, whereas the Stretch attribute of a
// picture is a true/false value.
const Prop<LineObject> kLineProps[] = {
    CZ_BOX,
    CZ_NUM("LineWidth", LineWidth),
    CZ_COLOR("Color", LineColor),
    CZ_ENUM("Style", Style, kFrameStyles),
    CZ_ENUM("StretchMode", Stretch, kStretch),
};

// Page is kept as text and not looked up while reading, so a sub-report may name a page that comes
// later in the file.
const Prop<SubReportObject> kSubReportProps[] = {
    CZ_BOX,
    CZ_STR("Page", Page),
};

struct Position {
    qint64 line = 0;
    qint64 column = 0;
};

[[noreturn]] void fail(const Position& at, const QString& message) {
    // The message goes in last because it can quote text from the file: a "%2" inside it would be
    // taken for a placeholder by a later arg call.
    throw rtl::Exception(QStringLiteral("Plantilla de reporte inválida (línea %1, columna %2): %3")
                             .arg(at.line)
                             .arg(at.column)
                             .arg(message));
}

// These four are the only white space XML knows. isspace would also accept vertical tab and form
// feed.
bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// Names the two attributes whose row uses readImage; a lifted value of any other attribute would
// be stored as the literal text "*0". This overload serves the byte scan in liftPictures and the
// one below serves TemplateReader::here, so both have to change together with the tables.
bool isPictureAttribute(QByteArrayView element, QByteArrayView attribute) {
    return (element == "Page" && attribute == "Background") || (element == "Picture" && attribute == "Data");
}
bool isPictureAttribute(QStringView element, QStringView attribute) {
    return (element == QLatin1String("Page") && attribute == QLatin1String("Background")) ||
           (element == QLatin1String("Picture") && attribute == QLatin1String("Data"));
}

// Base64 as written by SaveToXml (length a multiple of four, "=" only at the end), decoded through a
// table: Qt's decoder takes several times the instructions per character. Anything else goes to Qt's
// decoder, which also accepts the looser forms.
std::optional<QByteArray> decodeBase64(QByteArrayView in) {
    // Built once, on first use. Bytes outside the alphabet, "=" among them, map to -1, and the
    // negative sign is the error mark tested below. The element type is signed char because plain
    // char may be unsigned.
    static const std::array<signed char, 256> kValues = [] {
        std::array<signed char, 256> t{};
        t.fill(-1);
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int k = 0; k < 64; ++k) {
            t[static_cast<uchar>(alphabet[k])] = static_cast<signed char>(k);
        }
        return t;
    }();
    const qsizetype n = in.size();
    // The loop below works in groups of four, so other lengths go to Qt. Zero has to leave here
    // too, because in[n - 1] needs a character to look at.
    if (n == 0 || n % 4 != 0) {
        auto r = QByteArray::fromBase64Encoding(in.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
        return r ? std::optional<QByteArray>(std::move(r.decoded)) : std::nullopt;
    }
    const qsizetype pad = in[n - 1] == '=' ? (in[n - 2] == '=' ? 2 : 1) : 0;
    // The size must be exact, as the buffer starts uninitialised and is filled through a raw
    // pointer. "TWFu" has 4 / 4 * 3 = 3 bytes, "TWE=" has 2 and "TQ==" has 1.
    QByteArray out(n / 4 * 3 - pad, Qt::Uninitialized);
    const auto* src = reinterpret_cast<const uchar*>(in.data());
    auto* dst = reinterpret_cast<uchar*>(out.data());
    const auto value = [&](qsizetype k) { return static_cast<int>(kValues[src[k]]); };
    // A padded last group is kept out of the loop, where its "=" would count as a bad character.
    // An "=" anywhere earlier does fail there.
    const qsizetype whole = pad ? n - 4 : n;
    for (qsizetype k = 0; k < whole; k += 4) {
        const int a = value(k), b = value(k + 1), c = value(k + 2), d = value(k + 3);
        // Or-ing the four values keeps the sign bit of any -1, so one test covers the whole group.
        if ((a | b | c | d) < 0) {
            return std::nullopt;
        }
        // Four values of six bits make 24 bits, cut into three bytes. "TWFu" is 19, 22, 5, 46,
        // which gives 0x4D616E and so the bytes 4D, 61, 6E.
        const auto bits = static_cast<unsigned>((a << 18) | (b << 12) | (c << 6) | d);
        *dst++ = static_cast<uchar>(bits >> 16);
        *dst++ = static_cast<uchar>(bits >> 8);
        *dst++ = static_cast<uchar>(bits);
    }
    if (pad) {
        // With two "=" the third value must be set to 0, since looking it up would give -1 and
        // fail the test below.
        const int a = value(n - 4), b = value(n - 3), c = pad == 1 ? value(n - 2) : 0;
        if ((a | b | c) < 0) {
            return std::nullopt;
        }
        const auto bits = static_cast<unsigned>((a << 18) | (b << 12) | (c << 6));
        *dst++ = static_cast<uchar>(bits >> 16);
        // One "=" leaves two bytes and two leave one: "TWE=" gives 0x4D6100, of which 4D and 61
        // are kept.
        if (pad == 1) {
            *dst++ = static_cast<uchar>(bits >> 8);
        }
    }
    return out;
}

// Values shorter than this go through the XML reader as they are.
constexpr qsizetype kLiftFrom = 4096;

// The XML reader tokenises an attribute character by character: for a page background of a few MB
// that is most of a template's load. Large base64 pictures are decoded here straight from the raw
// bytes and replaced by "*N" (N: their index in `lifted`). Only plain values of start tags this scan
// follows are taken; anything it does not follow (a DOCTYPE, a tag it cannot read, a picture value
// already starting with '*', an encoding that is not ASCII-based) gives the bytes back unchanged, so
// the reader judges the file exactly as written.
QByteArray liftPictures(const QByteArray& in, std::vector<LiftedPicture>& lifted) {
    lifted.clear();
    // Clearing the list matters as much as returning the input. Pictures decoded before the scan
    // gave up are still present as text in the bytes, and a leftover entry would make
    // TemplateReader correct columns for a cut that was not made.
    const auto unchanged = [&] {
        lifted.clear();
        return in;
    };
    const char* d = in.constData();
    const qsizetype n = in.size();
    // A first byte of 0xFE or 0xFF begins a UTF-16 byte order mark, and a zero among the first two
    // bytes points to characters wider than one byte. A search for single "<" bytes would mislead
    // there. A UTF-8 mark starts with 0xEF and passes.
    if (n >= 2 && (static_cast<uchar>(d[0]) >= 0xFE || d[0] == 0 || d[1] == 0)) {
        return unchanged();
    }
    // Byte range of a value without its quotes, `to` being the closing quote. cuts[k] belongs to
    // lifted[k], so both lists grow together.
    struct Cut {
        qsizetype from, to;
    };
    std::vector<Cut> cuts;
    qint64 line = 1;
    // `line` is the line number at this offset. Line breaks are counted from here only when a
    // picture is lifted, so no stretch of the file is counted twice.
    qsizetype counted = 0;
    qsizetype i = 0;
    for (;;) {
        const qsizetype lt = in.indexOf('<', i);
        if (lt < 0) {
            break;
        }
        const QByteArrayView rest(d + lt, n - lt);
        // Returns the offset just past the end marker, or -1 if the marker is missing, which the
        // test at the end of the round turns into giving up.
        const auto skipTo = [&](const char* end, qsizetype from) {
            const qsizetype e = in.indexOf(end, from);
            return e < 0 ? qsizetype(-1) : e + static_cast<qsizetype>(std::strlen(end));
        };
        // The order of these tests matters: comments and CDATA sections also begin with "<!" and
        // must be recognised before the general case gives up. The search starts after the opening
        // marker, so "<!-->" does not count as a closed comment.
        if (rest.startsWith("<!--")) {
            i = skipTo("-->", lt + 4);
        } else if (rest.startsWith("<![CDATA[")) {
            i = skipTo("]]>", lt + 9);
        } else if (rest.startsWith("<?")) {
            i = skipTo("?>", lt + 2);
        } else if (rest.startsWith("<!")) {
            return unchanged(); // a DOCTYPE: its entities and defaults are the reader's business
        } else if (rest.startsWith("</")) {
            i = skipTo(">", lt + 2);
        } else {
            qsizetype p = lt + 1;
            const qsizetype nameFrom = p;
            while (p < n && !isXmlSpace(d[p]) && d[p] != '/' && d[p] != '>') {
                ++p;
            }
            const QByteArrayView element(d + nameFrom, p - nameFrom);
            // Each round takes one attribute. The loop ends well only at ">" or "/>", with p just
            // behind it; running out of bytes or meeting an unexpected character returns the input
            // unchanged.
            for (;;) {
                while (p < n && isXmlSpace(d[p])) {
                    ++p;
                }
                if (p >= n) {
                    return unchanged();
                }
                if (d[p] == '>') {
                    ++p;
                    break;
                }
                if (d[p] == '/') {
                    if (p + 1 < n && d[p + 1] == '>') {
                        p += 2;
                        break;
                    }
                    return unchanged();
                }
                const qsizetype attrFrom = p;
                while (p < n && !isXmlSpace(d[p]) && d[p] != '=' && d[p] != '>' && d[p] != '/') {
                    ++p;
                }
                const QByteArrayView attribute(d + attrFrom, p - attrFrom);
                while (p < n && isXmlSpace(d[p])) {
                    ++p;
                }
                if (p >= n || d[p] != '=') {
                    return unchanged();
                }
                ++p;
                while (p < n && isXmlSpace(d[p])) {
                    ++p;
                }
                if (p >= n || (d[p] != '"' && d[p] != '\'')) {
                    return unchanged();
                }
                const qsizetype from = p + 1;
                // Looks for the same quote character that opened the value, so an apostrophe
                // inside double quotes belongs to the value. If the opening quote is the last
                // byte, the length is 0 and nothing is found.
                const void* quote = std::memchr(d + from, d[p], static_cast<std::size_t>(n - from));
                if (!quote) {
                    return unchanged();
                }
                const qsizetype to = static_cast<const char*>(quote) - d;
                // Moves past the closing quote before any of the `continue` statements below, so
                // that they resume at the next attribute. It also keeps a ">" inside a value from
                // being taken for the end of the tag.
                p = to + 1;
                if (!isPictureAttribute(element, attribute)) {
                    continue;
                }
                // If another picture were lifted, readImage would take this text from the file for
                // one of the placeholders. With nothing lifted it reaches the base64 decoder and
                // is rejected there.
                if (to > from && d[from] == '*') {
                    return unchanged();
                }
                if (to - from < kLiftFrom) {
                    continue;
                }
                // Entities, spaces or any other character than base64's: left to the reader, which
                // reports them as it always did.
                std::optional<QByteArray> decoded = decodeBase64(QByteArrayView(d + from, to - from));
                if (!decoded || decoded->isEmpty()) {
                    continue;
                }
                line += std::count(d + counted, d + from, '\n');
                counted = to; // base64 holds no line breaks
                const QByteArray placeholder =
                    '*' + QByteArray::number(static_cast<qlonglong>(lifted.size()));
                // The placeholder was numbered with the size before this push, which is the index
                // the picture now gets. A first value of 8000 characters becomes "*0", so 7998 is
                // stored as the number of characters removed.
                lifted.push_back({std::move(*decoded), line, (to - from) - placeholder.size()});
                cuts.push_back({from, to});
            }
            i = p;
        }
        if (i < 0) {
            return unchanged();
        }
    }
    // Without cuts the input is returned as it is, which shares its data and avoids building a
    // copy.
    if (cuts.empty()) {
        return unchanged();
    }
    QByteArray out;
    out.reserve(n);
    qsizetype at = 0;
    // Copies the text up to each value, then the placeholder, then goes on behind the value. The
    // quotes lie outside the cuts and stay. k must match the number used when the picture was
    // stored, since its `removed` was measured with it.
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        out.append(d + at, cuts[k].from - at);
        out.append('*').append(QByteArray::number(static_cast<qulonglong>(k)));
        at = cuts[k].to;
    }
    out.append(d + at, n - at);
    return out;
}

} // namespace

// Makes one pass over the XML, filling the report as it goes and noting where pages, bands and
// objects begin, so that a fault found by checkTemplate can still be given a position. The report,
// the device and the list of lifted pictures are not owned and must outlive the reader. One
// instance reads one file.
class TemplateReader {
public:
    TemplateReader(Report& report, QIODevice& device, const std::vector<LiftedPicture>& lifted)
        : report_(report), xml_(&device), lifted_(lifted) {
        // Null when nothing was lifted, so that readImage skips placeholders altogether.
        tLifted = lifted_.empty() ? nullptr : &lifted_;
    }
    // The list belongs to LoadFromXml, while tLifted lives as long as the thread. Resetting it
    // here also covers the case where read throws.
    ~TemplateReader() { tLifted = nullptr; }
    TemplateReader(const TemplateReader&) = delete;
    TemplateReader& operator=(const TemplateReader&) = delete;

    void read() {
        if (!xml_.readNextStartElement()) {
            failXml(QStringLiteral("el archivo no tiene un elemento <Report>"));
        }
        if (xml_.name() != QLatin1String("Report")) {
            failHere(QStringLiteral("el elemento raíz es <%1>, no <Report>").arg(xml_.name()));
        }
        const Position at = here();
        // A local copy of the table, so that Version can be checked like any other attribute
        // without a member in Report to hold it.
        std::vector<Prop<Report>> props(std::begin(kReportProps), std::end(kReportProps));
        props.push_back(Prop<Report>{"Version",
                                     [](Report&, const QString& v) {
                                         // Compared as text, so only "1" is accepted and "01" is
                                         // not. The check runs when the attribute is present.
                                         if (v != QString::number(kVersion)) {
                                             throw BadValue{
                                                 QStringLiteral("la versión %1 no se conoce").arg(v)};
                                         }
                                     },
                                     nullptr});
        applyAttributes(report_, std::span<const Prop<Report>>(props), at);
        while (xml_.readNextStartElement()) {
            if (xml_.name() == QLatin1String("Variables")) {
                readVariables();
            } else if (xml_.name() == QLatin1String("Page")) {
                readPage();
            } else {
                unknownElement();
            }
        }
        checkEnd();
        // Runs only once the whole file has been read without an error, so it sees the complete
        // report.
        if (auto fault = checkTemplate(report_)) {
            auto it = positions_.find(fault->where);
            fail(it == positions_.end() ? Position{} : it->second, fault->message);
        }
    }

private:
    // Where the reader is in the file as written: a lifted picture on this line took characters out.
    Position here() const {
        Position at{xml_.lineNumber(), xml_.columnNumber()};
        if (lifted_.empty()) {
            return at;
        }
        // Only pictures the reader has already reached may shift a column; one further along the
        // same line must not affect an earlier position. For that reason the start element's
        // placeholders are noted before the correction below.
        if (xml_.isStartElement()) {
            for (const QXmlStreamAttribute& attr : xml_.attributes()) {
                if (isPictureAttribute(xml_.name(), attr.name()) &&
                    attr.value().startsWith(QLatin1Char('*'))) {
                    bool ok = false;
                    const qlonglong k = attr.value().mid(1).toLongLong(&ok);
                    if (ok && k >= 0) {
                        // Placeholders are numbered in file order, so meeting "*2" means that
                        // pictures 0, 1 and 2 have been passed and seen_ becomes 3. max keeps the
                        // count from falling when here is called again on an element.
                        seen_ = std::max(seen_, static_cast<std::size_t>(k) + 1);
                    }
                }
            }
        }
        for (std::size_t k = 0; k < seen_ && k < lifted_.size(); ++k) {
            // Adds back what the cuts on this line took out: column 60 after a "*0" that replaced
            // 8000 characters becomes 60 + 7998 = 8058. Pictures on other lines do not move the
            // column.
            if (lifted_[k].line == at.line) {
                at.column += lifted_[k].removed;
            }
        }
        return at;
    }
    [[noreturn]] void failHere(const QString& message) { fail(here(), message); }
    // An error from the parser takes precedence over the fallback, because it is the real cause
    // when no element could be read. checkEnd can pass an empty fallback since it has already seen
    // such an error.
    [[noreturn]] void failXml(const QString& fallback) {
        if (xml_.hasError()) {
            fail(here(), QStringLiteral("XML mal formado: %1").arg(xml_.errorString()));
        }
        fail(here(), fallback);
    }
    // readNextStartElement returns false both at the parent's end tag and on malformed XML. Each
    // element loop is therefore followed by this check; without it a truncated file would look
    // like one that ended normally.
    void checkEnd() {
        if (xml_.hasError()) {
            failXml(QString());
        }
    }
    // Does not return. Callers rely on that, for example readPage, whose `kind` would otherwise
    // stay unset.
    [[noreturn]] void unknownElement() {
        checkEnd();
        failHere(QStringLiteral("elemento desconocido <%1>").arg(xml_.name()));
    }

    // Finds the row for each attribute of the current element by exact name and runs its reader on
    // the target. `more` adds rows that only some elements have. A name without a row is an error,
    // so a misspelling does not pass unnoticed. Members without an attribute keep their defaults,
    // which is what allows the writer to leave defaults out.
    template <typename T>
    void applyAttributes(T& target, std::span<const Prop<T>> props, const Position& at,
                         std::span<const Prop<T>> more = {}) {
        for (const QXmlStreamAttribute& attr : xml_.attributes()) {
            const Prop<T>* found = nullptr;
            for (const auto* list : {&props, &more}) {
                for (const Prop<T>& p : *list) {
                    if (attr.name() == QLatin1String(p.name)) {
                        found = &p;
                    }
                }
            }
            if (!found) {
                fail(at,
                     QStringLiteral("propiedad desconocida \"%1\" en <%2>").arg(attr.name(), xml_.name()));
            }
            try {
                found->read(target, attr.value().toString());
            } catch (const BadValue& bad) {
                // The value reader knew only the text; the attribute and element are added here.
                // FontSize="big" on a memo gives: "big" no es un número en FontSize de <Memo>.
                fail(at, QStringLiteral("%1 en %2 de <%3>").arg(bad.message, attr.name(), xml_.name()));
            }
        }
    }

    void readVariables() {
        while (xml_.readNextStartElement()) {
            if (xml_.name() != QLatin1String("Category")) {
                unknownElement();
            }
            // Taken while the reader is on the start tag, because the position moves on as the
            // children are read.
            const Position at = here();
            VariableCategory category;
            for (const QXmlStreamAttribute& attr : xml_.attributes()) {
                if (attr.name() != QLatin1String("Name")) {
                    fail(at, QStringLiteral("propiedad desconocida \"%1\" en <Category>").arg(attr.name()));
                }
                category.name = attr.value().toString();
            }
            while (xml_.readNextStartElement()) {
                if (xml_.name() != QLatin1String("Variable")) {
                    unknownElement();
                }
                const Position vat = here();
                ReportVariable var;
                for (const QXmlStreamAttribute& attr : xml_.attributes()) {
                    if (attr.name() == QLatin1String("Name")) {
                        var.name = attr.value().toString();
                    } else if (attr.name() == QLatin1String("Value")) {
                        // The value is built from the attribute's text, with no attempt to
                        // recognise a number. Without the attribute the Variant stays as
                        // constructed.
                        var.value = rtl::Variant(attr.value().toString());
                    } else {
                        fail(vat,
                             QStringLiteral("propiedad desconocida \"%1\" en <Variable>").arg(attr.name()));
                    }
                }
                if (var.name.isEmpty()) {
                    fail(vat, QStringLiteral("la variable no tiene nombre"));
                }
                if (report_.FindVariable(var.name)) {
                    fail(vat, QStringLiteral("la variable \"%1\" está declarada dos veces").arg(var.name));
                }
                category.variables.push_back(std::move(var));
                // Moves on to the variable's end tag. Otherwise the next readNextStartElement
                // would meet that end tag, return false and finish the category after one
                // variable.
                xml_.skipCurrentElement();
            }
            checkEnd();
            report_.Variables().push_back(std::move(category));
        }
        checkEnd();
    }

    // Pages, bands and objects are added to the report first, with an empty name, and then filled
    // in place from their attributes. A failure can therefore leave a half-built report, which
    // LoadFromXml clears.
    void readPage() {
        const Position at = here();
        ReportPage& page = report_.AddPage(QString());
        positions_[&page] = at;
        applyAttributes(page, std::span<const Prop<ReportPage>>(kPageProps), at);
        while (xml_.readNextStartElement()) {
            const QString kindName = xml_.name().toString();
            // Left without a value on purpose of flow: either readEnum supplies one or the catch
            // block ends in unknownElement. The catch also replaces readEnum's message about a bad
            // value with one about an unknown element.
            BandKind kind;
            try {
                kind = readEnum(kindName, kBandKinds);
            } catch (const BadValue&) {
                unknownElement();
            }
            const Position bat = here();
            Band& band = page.AddBand(kind, QString());
            positions_[&band] = bat;
            // The extra rows depend on the band's kind, so a data-only attribute such as DataSet
            // on another kind of band is reported as an unknown property.
            applyAttributes(band, std::span<const Prop<Band>>(kBandProps), bat,
                            band.isDataBand() ? std::span<const Prop<Band>>(kDataBandProps)
                                              : std::span<const Prop<Band>>());
            while (xml_.readNextStartElement()) {
                const Position oat = here();
                // The branches need the concrete type to pick their table; this base pointer is
                // kept so that the address recorded in positions_ is that of the ReportObject,
                // whatever its class.
                ReportObject* object = nullptr;
                if (xml_.name() == QLatin1String("Memo")) {
                    auto& o = band.AddObject<MemoObject>(QString());
                    applyAttributes(o, std::span<const Prop<MemoObject>>(kMemoProps), oat);
                    object = &o;
                } else if (xml_.name() == QLatin1String("Picture")) {
                    auto& o = band.AddObject<PictureObject>(QString());
                    applyAttributes(o, std::span<const Prop<PictureObject>>(kPictureProps), oat);
                    object = &o;
                } else if (xml_.name() == QLatin1String("Line")) {
                    auto& o = band.AddObject<LineObject>(QString());
                    applyAttributes(o, std::span<const Prop<LineObject>>(kLineProps), oat);
                    object = &o;
                } else if (xml_.name() == QLatin1String("SubReport")) {
                    auto& o = band.AddObject<SubReportObject>(QString());
                    applyAttributes(o, std::span<const Prop<SubReportObject>>(kSubReportProps), oat);
                    object = &o;
                } else {
                    unknownElement();
                }
                positions_[object] = oat;
                // This call is needed even for a correct file, because it carries the reader past
                // the object's end tag. A true result means that a child element was found.
                if (xml_.readNextStartElement()) {
                    failHere(QStringLiteral("<%1> no puede contener otros elementos").arg(xml_.name()));
                }
                checkEnd();
            }
            checkEnd();
        }
        checkEnd();
    }

    Report& report_;
    QXmlStreamReader xml_;
    const std::vector<LiftedPicture>& lifted_;
    // mutable because here is const but has to remember how far the reader has come.
    mutable std::size_t seen_ = 0; // lifted pictures the reader has passed
    // Keyed by address, which works because the reader only adds to the report while it runs.
    // Bands are held through unique_ptr, so a page's later additions do not move them.
    std::map<const void*, Position> positions_;
};

namespace {

// Compares the written text and not the members, so numbers that agree to twelve digits count as
// equal. The default object is built once for each type. What is left out here is restored on load
// by the default of a newly added object.
template <typename T>
void writeProps(QXmlStreamWriter& xml, const T& object, std::span<const Prop<T>> props) {
    static const T defaults{};
    for (const Prop<T>& p : props) {
        const QString value = p.write(object);
        if (value != p.write(defaults)) {
            xml.writeAttribute(QLatin1String(p.name), value);
        }
    }
}

// A band is constructed from its kind, so the comparison uses a fresh band of the same kind and
// not one default shared by all.
template <typename T>
void writeBandProps(QXmlStreamWriter& xml, const Band& band, std::span<const Prop<T>> props) {
    const Band defaults(band.Kind);
    for (const Prop<T>& p : props) {
        const QString value = p.write(band);
        if (value != p.write(defaults)) {
            xml.writeAttribute(QLatin1String(p.name), value);
        }
    }
}

} // namespace

// Replaces the whole content of the report. `lifted` and `bytes` are locals of this function
// because the reader works on them by reference until read has finished.
void Report::LoadFromXml(QIODevice& device) {
    Clear();
    std::vector<LiftedPicture> lifted;
    QByteArray bytes = liftPictures(device.readAll(), lifted);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        // The reader is a temporary, so it is destroyed at the end of this statement, or before
        // the handler runs if read throws. In both cases tLifted is reset while `lifted` still
        // exists.
        TemplateReader(*this, buffer, lifted).read();
    } catch (...) {
        // A template is loaded completely or not at all: after any failure the report is empty,
        // and the same exception goes on to the caller. The earlier content is already gone by
        // then.
        Clear();
        throw;
    }
}

// Converting to UTF-8 bytes lets text take the same path as a file, picture lifting included.
void Report::LoadFromXml(const QString& xml) {
    QByteArray bytes = xml.toUtf8();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    LoadFromXml(buffer);
}

void Report::LoadFromFile(const QString& path) {
    QFile file(path);
    // The file is opened before LoadFromXml clears anything, so a path that cannot be opened
    // leaves the current report as it was.
    if (!file.open(QIODevice::ReadOnly)) {
        throw rtl::EFOpenError(QStringLiteral("No se pudo abrir la plantilla de reporte \"%1\".").arg(path));
    }
    LoadFromXml(file);
}

// QFile opens Qt resource paths, which begin with ":/", like ordinary files, so nothing special is
// needed.
void Report::LoadFromResource(const QString& path) {
    LoadFromFile(path);
}

// Writes the elements in the nesting that TemplateReader expects: variables by category, then
// pages with their bands and the bands' objects.
void Report::SaveToXml(QIODevice& device) const {
    QXmlStreamWriter xml(&device);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("Report"));
    xml.writeAttribute(QStringLiteral("Version"), QString::number(kVersion));
    {
        // Report has no public default instance to compare with; compare with a fresh one.
        const Report defaults;
        for (const Prop<Report>& p : kReportProps) {
            const QString value = p.write(*this);
            if (value != p.write(defaults)) {
                xml.writeAttribute(QLatin1String(p.name), value);
            }
        }
    }
    // An empty list writes no Variables element, and the reader does not ask for one.
    if (!variables_.empty()) {
        xml.writeStartElement(QStringLiteral("Variables"));
        for (const VariableCategory& cat : variables_) {
            xml.writeStartElement(QStringLiteral("Category"));
            xml.writeAttribute(QStringLiteral("Name"), cat.name);
            for (const ReportVariable& var : cat.variables) {
                xml.writeEmptyElement(QStringLiteral("Variable"));
                xml.writeAttribute(QStringLiteral("Name"), var.name);
                // Without the attribute, loading leaves the Variant as constructed. Other values
                // are saved as text and come back as text, so the number 5 returns as "5".
                if (!var.value.isEmpty()) {
                    xml.writeAttribute(QStringLiteral("Value"), rtl::VarToStr(var.value));
                }
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    for (const auto& page : pages_) {
        xml.writeStartElement(QStringLiteral("Page"));
        {
            const ReportPage defaults;
            for (const Prop<ReportPage>& p : kPageProps) {
                const QString value = p.write(*page);
                // A page's name is written even when it is empty and equals the default.
                // string_view makes this a comparison of characters; comparing the pointer with a
                // literal would compare addresses.
                if (value != p.write(defaults) || p.name == std::string_view("Name")) {
                    xml.writeAttribute(QLatin1String(p.name), value);
                }
            }
        }
        for (const auto& band : page->Bands()) {
            xml.writeStartElement(writeEnum(band->Kind, kBandKinds));
            // QXmlStreamWriter takes attributes only until the element gets content, so both sets
            // of band properties must be written before the first object.
            writeBandProps(xml, *band, std::span<const Prop<Band>>(kBandProps));
            if (band->isDataBand()) {
                writeBandProps(xml, *band, std::span<const Prop<Band>>(kDataBandProps));
            }
            for (const auto& object : band->Objects()) {
                // kind() decides the cast, so it must agree with the object's real class. With no
                // default case, compilers can warn when a new kind is not handled.
                switch (object->kind()) {
                case ComponentKind::Memo:
                    // writeEmptyElement leaves the tag open for attributes and the next write
                    // closes it, so the objects need no writeEndElement.
                    xml.writeEmptyElement(QStringLiteral("Memo"));
                    writeProps(xml, static_cast<const MemoObject&>(*object),
                               std::span<const Prop<MemoObject>>(kMemoProps));
                    break;
                case ComponentKind::Picture:
                    xml.writeEmptyElement(QStringLiteral("Picture"));
                    writeProps(xml, static_cast<const PictureObject&>(*object),
                               std::span<const Prop<PictureObject>>(kPictureProps));
                    break;
                case ComponentKind::Line:
                    xml.writeEmptyElement(QStringLiteral("Line"));
                    writeProps(xml, static_cast<const LineObject&>(*object),
                               std::span<const Prop<LineObject>>(kLineProps));
                    break;
                case ComponentKind::SubReport:
                    xml.writeEmptyElement(QStringLiteral("SubReport"));
                    writeProps(xml, static_cast<const SubReportObject&>(*object),
                               std::span<const Prop<SubReportObject>>(kSubReportProps));
                    break;
                // Present to complete the switch; nothing is written for it.
                case ComponentKind::Band:
                    break;
                }
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
}

// The writer puts UTF-8 on the device, so the bytes are decoded as such. The text can be passed to
// the QString overload of LoadFromXml.
QString Report::SaveToXml() const {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    SaveToXml(buffer);
    return QString::fromUtf8(bytes);
}

} // namespace rpt
