// Value conversions between the runtime and Qt Sql.
#include "platform/db/values.h"

#include "platform/rtl/exceptions.h"

#include <QByteArray>
#include <QRegularExpression>
#include <cmath>
#include <optional>

namespace db {

namespace {

// The layout ToDb writes for date-times, and for SQLite dates too. Its parts run from year to
// millisecond at fixed width, so the texts sort in time order, and IsoDateTime reads it back as
// its 23-character form.
const char* const kDateTimeText = "yyyy-MM-dd HH:mm:ss.zzz";

// Latin-1 maps characters 0 to 255 to the byte of the same number, so this is the inverse of the
// fromLatin1 calls in FromDb. Both sides must keep the same encoding or binary data changes on a
// round trip.
QByteArray BlobBytes(const rtl::Variant& value) {
    // Blobs are held one character per byte.
    if (value.isStr())
        return value.rawString().toLatin1();
    // A value that is not a string has no bytes of its own, so its text form is stored.
    return value.toString().toUtf8();
}

// The texts the databases hold ("yyyy-MM-dd", then " HH:mm", ":ss", ".zzz", with a space or a T),
// read without Qt's date-time parser: it works through the local time zone (mktime for every
// value), slow on large result sets and blind to times that a daylight-saving change skips.
std::optional<rtl::TDateTime> IsoDateTime(QStringView t) {
    // Reads exactly count ASCII digits at a fixed position. It checks the length itself and leaves
    // out untouched on failure, so it may be called past the end of the text.
    const auto digits = [&t](qsizetype at, int count, std::uint16_t& out) {
        if (at + count > t.size())
            return false;
        int v = 0;
        for (int i = 0; i < count; ++i) {
            const QChar c = t[at + i];
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            v = v * 10 + (c.unicode() - '0');
        }
        out = static_cast<std::uint16_t>(v);
        return true;
    };
    std::uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
    // The order of these tests matters: the size is checked before t[4] and t[7] are read.
    if (!digits(0, 4, y) || t.size() < 10 || t[4] != QLatin1Char('-') || !digits(5, 2, mo) ||
        t[7] != QLatin1Char('-') || !digits(8, 2, d))
        return std::nullopt;
    if (t.size() > 10) {
        // Hours never stand alone: after the date at least " HH:mm" must follow, which makes 16
        // characters.
        if ((t[10] != QLatin1Char(' ') && t[10] != QLatin1Char('T')) || !digits(11, 2, h) || t.size() < 16 ||
            t[13] != QLatin1Char(':') || !digits(14, 2, mi))
            return std::nullopt;
        if (t.size() > 16 && (t[16] != QLatin1Char(':') || !digits(17, 2, sec)))
            return std::nullopt;
        // Milliseconds need all three digits: ".5" or ".123456" is refused here and left to the
        // slower formats in DateFromText.
        if (t.size() > 19 && (t.size() != 23 || t[19] != QLatin1Char('.') || !digits(20, 3, ms)))
            return std::nullopt;
        if (t.size() != 16 && t.size() != 19 && t.size() != 23)
            return std::nullopt;
    }
    rtl::TDateTime date = 0, time = 0;
    // These calls reject impossible values such as month 13 or hour 25. The encoded time serves
    // only as that check; the fraction of the day is worked out below.
    if (!rtl::TryEncodeDate(y, mo, d, date) || !rtl::TryEncodeTime(h, mi, sec, ms, time))
        return std::nullopt;
    // The same sum as a value read through QDateTime gives.
    const int msecs = ((h * 60 + mi) * 60 + sec) * 1000 + ms;
    // The whole part is the day and the fraction the time: 06:00 is 21600000 ms of 86400000, so
    // 0.25 is added.
    return date + msecs / double(rtl::MSecsPerDay);
}

// Tries the fixed-position reader first, then Qt's formats, then a time alone. A text that none of
// them reads raises EDatabaseError quoting it as it was before trimming.
rtl::Variant DateFromText(const QString& text) {
    const QString t = text.trimmed();
    if (const std::optional<rtl::TDateTime> dt = IsoDateTime(t))
        return rtl::Variant::fromDate(*dt);
    static const char* const formats[] = {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss",
                                          "yyyy-MM-dd HH:mm",        "yyyy-MM-ddTHH:mm:ss.zzz",
                                          "yyyy-MM-ddTHH:mm:ss",     "yyyy-MM-dd"};
    // Reached only when the fast reader refused the text, so the cost of Qt's parser is not paid
    // for ordinary values.
    for (const char* f : formats) {
        const QDateTime dt = QDateTime::fromString(t, QLatin1String(f));
        if (dt.isValid())
            return rtl::Variant::fromDate(FromQDateTime(dt));
    }
    // A time without a date becomes a bare fraction of a day: "12:00:00" gives 0.5.
    for (const char* f : {"HH:mm:ss.zzz", "HH:mm:ss"}) {
        const QTime tm = QTime::fromString(t, QLatin1String(f));
        if (tm.isValid())
            return rtl::Variant::fromDate(tm.msecsSinceStartOfDay() / double(rtl::MSecsPerDay));
    }
    throw rtl::EDatabaseError(QStringLiteral("Valor de fecha no válido: '%1'").arg(text));
}

} // namespace

// The parts are carried over as wall-clock values in Qt's default local time, with no zone
// conversion asked for.
QDateTime ToQDateTime(rtl::TDateTime value) {
    std::uint16_t y, mo, d, h, mi, s, ms;
    rtl::DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// Takes the date and time as the QDateTime shows them, so its zone or offset is not applied. An
// invalid time counts as midnight.
rtl::TDateTime FromQDateTime(const QDateTime& value) {
    const QDate d = value.date();
    const QTime t = value.time();
    return rtl::EncodeDate(static_cast<std::uint16_t>(d.year()), static_cast<std::uint16_t>(d.month()),
                           static_cast<std::uint16_t>(d.day())) +
           (t.isValid() ? t.msecsSinceStartOfDay() / double(rtl::MSecsPerDay) : 0.0);
}

// Works in three steps: settle the field type, pick the Qt type that a null must carry, then
// convert the value. The second and third switches must agree for each type, so that a null and a
// value of one field reach the driver as the same Qt type.
QVariant ToDb(const rtl::Variant& value, data::TFieldType type, DriverKind kind) {
    using namespace data;
    // With no declared type, the value's own type decides.
    if (type == ftUnknown) {
        switch (value.type()) {
        case rtl::VarType::SmallInt:
        case rtl::VarType::Integer:
        case rtl::VarType::ShortInt:
        case rtl::VarType::Byte:
        case rtl::VarType::Word:
            type = ftInteger;
            break;
        // LongWord goes to the 64-bit group because it reaches 4294967295, beyond the 2147483647
        // an Int holds.
        case rtl::VarType::LongWord:
        case rtl::VarType::Int64:
        case rtl::VarType::UInt64:
            type = ftLargeint;
            break;
        case rtl::VarType::Single:
        case rtl::VarType::Double:
        case rtl::VarType::Currency:
            type = ftFloat;
            break;
        case rtl::VarType::Boolean:
            type = ftBoolean;
            break;
        case rtl::VarType::Date:
            type = ftDateTime;
            break;
        default:
            type = ftString;
        }
    }
    QMetaType meta;
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        meta = QMetaType(QMetaType::Int);
        break;
    case ftLargeint:
        meta = QMetaType(QMetaType::LongLong);
        break;
    case ftFloat:
    case ftCurrency:
        meta = QMetaType(QMetaType::Double);
        break;
    case ftBoolean:
        meta = QMetaType(QMetaType::Bool);
        break;
    case ftBlob:
        meta = QMetaType(QMetaType::QByteArray);
        break;
    default:
        meta = QMetaType(QMetaType::QString);
    }
    // The result is a null that still has a type, so the driver can tell a null number from a null
    // text. Dates and times use the text type, since they are sent as text below.
    if (value.isEmptyOrNull())
        return QVariant(meta);
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        return QVariant(value.toInt());
    case ftLargeint:
        return QVariant(static_cast<qlonglong>(value.toInt64()));
    case ftFloat:
    case ftCurrency:
        return QVariant(value.toDouble());
    case ftBoolean:
        return QVariant(value.toBool());
    case ftBlob:
        return QVariant(BlobBytes(value));
    case ftDate:
        // Flooring drops the time of day: 45000.75 is written as day 45000. Other servers get the
        // bare date, while SQLite gets the full layout with a zero time, the same as its
        // date-times, so the two compare as text.
        if (kind != DriverKind::SQLite)
            return QVariant(
                ToQDateTime(std::floor(value.toDateTime())).toString(QStringLiteral("yyyy-MM-dd")));
        return QVariant(ToQDateTime(std::floor(value.toDateTime())).toString(QLatin1String(kDateTimeText)));
    // Only the fraction of the day is sent: 0.75 becomes "18:00:00.000".
    case ftTime:
        return QVariant(
            ToQDateTime(rtl::TimeOf(value.toDateTime())).time().toString(QStringLiteral("HH:mm:ss.zzz")));
    case ftDateTime:
        return QVariant(ToQDateTime(value.toDateTime()).toString(QLatin1String(kDateTimeText)));
    default:
        return QVariant(value.toString());
    }
}

// Date fields are decided by the type the driver delivered, the others first by the field type and
// then, where that settles nothing, by the delivered type. The field type alone is not enough,
// since SQLite can return a value of another type than the column declares.
rtl::Variant FromDb(const QVariant& value, data::TFieldType type) {
    using namespace data;
    if (!value.isValid() || value.isNull())
        return rtl::Variant::null();
    const int id = value.metaType().id();
    if (IsDateTimeType(type)) {
        rtl::Variant v;
        if (id == QMetaType::QDateTime)
            v = rtl::Variant::fromDate(FromQDateTime(value.toDateTime()));
        else if (id == QMetaType::QDate)
            v = rtl::Variant::fromDate(FromQDateTime(QDateTime(value.toDate(), QTime(0, 0))));
        else if (id == QMetaType::QTime)
            v = rtl::Variant::fromDate(value.toTime().msecsSinceStartOfDay() / double(rtl::MSecsPerDay));
        else if (id == QMetaType::Double || id == QMetaType::LongLong || id == QMetaType::Int)
            v = rtl::Variant::fromDate(value.toDouble()); // stored as days
        else
            v = DateFromText(value.toString());
        // A date field drops any time part, including the zero time ToDb writes for SQLite.
        if (type == ftDate)
            return rtl::Variant::fromDate(rtl::DateOf(v.toDateTime()));
        return v;
    }
    switch (type) {
    case ftBlob:
        // One character per byte, as BlobBytes expects when the value is written again.
        return rtl::Variant::fromAnsiString(QString::fromLatin1(value.toByteArray()));
    case ftFixedChar:
    case ftFixedWideChar: {
        // Fixed-length columns come back padded on some servers; values are kept unpadded.
        QString s = value.toString();
        // Only trailing spaces go; leading ones stay, and a value made of blanks becomes empty.
        qsizetype end = s.size();
        while (end > 0 && s[end - 1] == QLatin1Char(' '))
            --end;
        s.truncate(end);
        return rtl::Variant(s);
    }
    case ftFloat:
    case ftCurrency:
        // Numeric columns may come as text; Qt reads them in the C locale, not the user's.
        if (id == QMetaType::QString) {
            bool ok = false;
            const double d = value.toString().trimmed().toDouble(&ok);
            if (ok)
                return rtl::Variant(d);
        }
        // Text that is not a number is not an error: it leaves the switch and is returned as a
        // string by the one below.
        break;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        if (id == QMetaType::QString) {
            bool ok = false;
            // Only whole numbers pass: "42" becomes an integer, while "4.5" fails and comes back
            // as text.
            const qlonglong n = value.toString().trimmed().toLongLong(&ok);
            if (ok)
                return rtl::Variant(static_cast<std::int64_t>(n));
        }
        break;
    case ftBoolean:
        if (id == QMetaType::QString) {
            const QString s = value.toString().trimmed().toLower();
            // PostgreSQL writes true as "t". Text other than these three spellings, in either
            // case, reads as false.
            return rtl::Variant(s == QLatin1String("t") || s == QLatin1String("true") ||
                                s == QLatin1String("1"));
        }
        return rtl::Variant(value.toBool());
    default:
        break;
    }
    // The field type left the choice open, so the value keeps the kind it arrived with, integers
    // wider than Int as 64-bit.
    switch (id) {
    case QMetaType::Int:
    case QMetaType::Short:
        return rtl::Variant(value.toInt());
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return rtl::Variant(static_cast<std::int64_t>(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return rtl::Variant(value.toDouble());
    case QMetaType::Bool:
        return rtl::Variant(value.toBool());
    case QMetaType::QByteArray:
        // Bytes in a text column are decoded as UTF-8; elsewhere they stay one character per byte,
        // like a blob.
        if (IsStringType(type) || type == ftMemo || type == ftWideMemo)
            return rtl::Variant(QString::fromUtf8(value.toByteArray()));
        return rtl::Variant::fromAnsiString(QString::fromLatin1(value.toByteArray()));
    default:
        return rtl::Variant(value.toString());
    }
}

// Compares the upper-cased name without its parentheses, and the order of the tests is part of the
// result: exact names come before the looser "contains" tests. size stays 0 except for character
// types.
data::TFieldType SqliteDeclaredType(const QString& declared, int& size) {
    using namespace data;
    size = 0;
    const QString t = declared.trimmed().toUpper();
    if (t.isEmpty())
        return ftUnknown;
    // Takes the first number after the parenthesis: VARCHAR(30) gives 30, and DECIMAL(10,2) gives
    // 10, which the numeric branch ignores.
    static const QRegularExpression sizeRe(QStringLiteral("\\(\\s*(\\d+)"));
    const auto m = sizeRe.match(t);
    const int n = m.hasMatch() ? m.captured(1).toInt() : 0;
    const QString base = t.section(QLatin1Char('('), 0, 0).trimmed();
    if (base == QLatin1String("SMALLINT") || base == QLatin1String("INT2") ||
        base == QLatin1String("TINYINT"))
        return ftSmallint;
    if (base == QLatin1String("BIGINT") || base == QLatin1String("INT8"))
        return ftLargeint;
    if (base == QLatin1String("BOOLEAN") || base == QLatin1String("BOOL") || base == QLatin1String("BIT"))
        return ftBoolean;
    if (base == QLatin1String("DATETIME") || base.startsWith(QLatin1String("TIMESTAMP")))
        return ftDateTime;
    if (base == QLatin1String("DATE"))
        return ftDate;
    if (base == QLatin1String("TIME"))
        return ftTime;
    // Must follow the SMALLINT and BIGINT tests, whose names also contain INT. It catches INTEGER,
    // MEDIUMINT and the like.
    if (base.contains(QLatin1String("INT")))
        return ftInteger;
    if (base.contains(QLatin1String("BLOB")) || base == QLatin1String("BYTEA") || base.contains("BINARY"))
        return ftBlob;
    if (base.startsWith(QLatin1String("VARCHAR")) || base.startsWith(QLatin1String("NVARCHAR")) ||
        base.startsWith(QLatin1String("CHARACTER VARYING")) || base.startsWith(QLatin1String("VARYING"))) {
        // Without a length in the declaration, size stays 0.
        size = n;
        return ftString;
    }
    if (base == QLatin1String("CHAR") || base == QLatin1String("NCHAR") ||
        base == QLatin1String("CHARACTER")) {
        // In SQL a CHAR without a length holds one character.
        size = n > 0 ? n : 1;
        return ftFixedChar;
    }
    if (base.contains(QLatin1String("TEXT")) || base.contains(QLatin1String("CLOB")))
        return ftMemo;
    if (base.contains(QLatin1String("REAL")) || base.contains(QLatin1String("FLOA")) ||
        base.contains(QLatin1String("DOUB")) || base.contains(QLatin1String("NUMERIC")) ||
        base.contains(QLatin1String("DECIMAL")) || base.contains(QLatin1String("MONEY")))
        return ftFloat;
    // An unrecognised name is treated as a string without a length, whereas a blank declaration
    // gave ftUnknown above.
    return ftString;
}

// The case numbers are PostgreSQL's fixed identifiers for its built-in types. length matters only
// to the character types; the others leave size at 0.
data::TFieldType PostgresType(int oid, int length, int& size) {
    using namespace data;
    size = 0;
    switch (oid) {
    case 16: // bool
        return ftBoolean;
    case 17: // bytea
        return ftBlob;
    case 20: // int8
        return ftLargeint;
    case 21: // int2
        return ftSmallint;
    case 23: // int4
    case 26: // oid
        return ftInteger;
    case 25: // text
        return ftMemo;
    case 700:  // float4
    case 701:  // float8
    case 790:  // money
    case 1700: // numeric
        // Exact numerics are held as doubles too; FromDb turns them into numbers when the driver
        // delivers them as text.
        return ftFloat;
    case 18:   // "char"
    case 1042: // char(n)
        size = length > 0 ? length : 1;
        return ftFixedChar;
    case 19:   // name
    case 1043: // varchar(n)
        // A varchar declared without a length has no positive length to report, so size becomes 0.
        size = length > 0 ? length : 0;
        return ftString;
    case 1082: // date
        return ftDate;
    case 1083: // time
    case 1266: // timetz
        return ftTime;
    case 1114: // timestamp
    case 1184: // timestamptz
        return ftDateTime;
    default:
        // Types outside the list, such as uuid or arrays, are left for the caller to decide.
        return ftUnknown;
    }
}

} // namespace db
