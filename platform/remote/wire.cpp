// JSON encoding and decoding of the HTTP interface's requests, answers and variants.
#include "platform/remote/wire.h"

#include "platform/remote/remoteerror.h"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

namespace remote::wire {

using nlohmann::json;

namespace {

// Translates requests, answers and variants to and from JSON text for both ends of the HTTP
// interface. Bodies pass through parseObject, which limits size and nesting (TooDeep stops the
// parser), and then through small member readers that check type and range before a value is used.
// Variants travel as tagged objects, so their exact type survives, and data packets travel as XML
// inside a JSON string. Faults in a request are raised as BadRequest, while a malformed answer is
// raised as Internal, because there the server's reply is at fault.
struct TooDeep {};

// Being noreturn, it lets the checks below go straight on to use the value, and lets decoders end
// in a call to it without a return.
[[noreturn]] void bad(const QString& reason) {
    throw ERemoteError(Status::BadRequest, QStringLiteral("Solicitud inválida: ") + reason);
}

std::string utf8(const QString& s) {
    return s.toStdString();
}
QString fromUtf8(const std::string& s) {
    return QString::fromStdString(s);
}

// `isAnswer` decides who is blamed for malformed text: the server (Internal) or the sender of the
// request (BadRequest). An oversized body is TooLarge either way.
json parseObject(std::string_view body, bool isAnswer) {
    // Checked before parsing, so that an oversized body costs no parsing work or memory for a
    // document.
    if (body.size() > kMaxBodyBytes)
        throw ERemoteError(Status::TooLarge,
                           QStringLiteral("La solicitud excede el tamaño máximo permitido"));
    // The callback bounds nesting so that no input can exhaust the stack of the decoders.
    json::parser_callback_t depthLimit = [](int depth, json::parse_event_t, json&) {
        // Throws because returning false would only discard the value and let the parser go on.
        // TooDeep is no json::exception, so it reaches its own handler.
        if (depth > kMaxDepth)
            throw TooDeep{};
        return true;
    };
    json doc;
    try {
        doc = json::parse(body.begin(), body.end(), depthLimit);
    } catch (const TooDeep&) {
        if (isAnswer)
            throw ERemoteError(Status::Internal,
                               QStringLiteral("Respuesta inválida del servidor de aplicaciones"));
        bad(QStringLiteral("el JSON está anidado demasiado profundo"));
    } catch (const json::exception& e) {
        if (isAnswer)
            throw ERemoteError(Status::Internal,
                               QStringLiteral("Respuesta inválida del servidor de aplicaciones: ") +
                                   QString::fromUtf8(e.what()));
        bad(QStringLiteral("el cuerpo no es JSON válido (%1)").arg(QString::fromUtf8(e.what())));
    }
    // Valid JSON may also be a list or a bare value; the member lookups that follow need an
    // object.
    if (!doc.is_object()) {
        if (isAnswer)
            throw ERemoteError(Status::Internal,
                               QStringLiteral("Respuesta inválida del servidor de aplicaciones"));
        bad(QStringLiteral("se esperaba un objeto JSON"));
    }
    return doc;
}

// The pointer leads into `obj` and must not outlive it. Null means the member is absent; a member
// holding JSON null is still returned.
const json* member(const json& obj, const char* name) {
    auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

// JSON null counts as absent. `required` asks only for presence: an empty text passes. `maxChars`
// counts UTF-16 units of the QString, not bytes, and a negative value means no limit.
QString stringMember(const json& obj, const char* name, bool required, int maxChars = -1) {
    const json* v = member(obj, name);
    if (!v || v->is_null()) {
        if (required)
            bad(QStringLiteral("falta el campo \"%1\"").arg(QLatin1String(name)));
        return {};
    }
    if (!v->is_string())
        bad(QStringLiteral("el campo \"%1\" debe ser un texto").arg(QLatin1String(name)));
    QString s = fromUtf8(v->get<std::string>());
    if (maxChars >= 0 && s.size() > maxChars)
        bad(QStringLiteral("el campo \"%1\" es demasiado largo").arg(QLatin1String(name)));
    return s;
}

// Absent and null give `fallback`, which is not checked against the range. Both limits are
// inclusive, and `hi` must not be negative because it is also compared as unsigned.
std::int64_t intMember(const json& obj, const char* name, std::int64_t fallback, std::int64_t lo,
                       std::int64_t hi) {
    const json* v = member(obj, name);
    if (!v || v->is_null())
        return fallback;
    // A number written with a decimal point, such as 5.0, is a float to the parser and is refused.
    if (!v->is_number_integer())
        bad(QStringLiteral("el campo \"%1\" debe ser un número entero").arg(QLatin1String(name)));
    // Must precede the signed conversion: 18446744073709551615 would turn into -1 there and could
    // pass the range check.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(hi))
        bad(QStringLiteral("el campo \"%1\" está fuera de rango").arg(QLatin1String(name)));
    const std::int64_t n = v->get<std::int64_t>();
    if (n < lo || n > hi)
        bad(QStringLiteral("el campo \"%1\" está fuera de rango").arg(QLatin1String(name)));
    return n;
}

// Absent and null read as false; 0, 1 and "true" are refused.
bool boolMember(const json& obj, const char* name) {
    const json* v = member(obj, name);
    if (!v || v->is_null())
        return false;
    if (!v->is_boolean())
        bad(QStringLiteral("el campo \"%1\" debe ser true o false").arg(QLatin1String(name)));
    return v->get<bool>();
}

// Variants.

json encodeVariant(const rtl::Variant& v) {
    using rtl::VarType;
    // Builds the common shape, for example {"t":"i4","v":7}. The tags must match those
    // decodeVariant knows.
    auto tagged = [](const char* t, json value) { return json{{"t", t}, {"v", std::move(value)}}; };
    switch (v.type()) {
    case VarType::Empty:
        return json{{"t", "empty"}};
    case VarType::Null:
        return json{{"t", "null"}};
    case VarType::SmallInt:
        return tagged("i2", v.toInt());
    case VarType::Integer:
        return tagged("i4", v.toInt());
    case VarType::ShortInt:
        return tagged("i1", v.toInt());
    case VarType::Byte:
        return tagged("u1", v.toInt());
    case VarType::Word:
        return tagged("u2", v.toInt());
    case VarType::LongWord:
        return tagged("u4", v.toInt64());
    case VarType::Int64:
        return tagged("i8", v.toInt64());
    case VarType::UInt64:
        // No unsigned 64-bit accessor: the decimal text carries the full range.
        return tagged("u8", static_cast<std::uint64_t>(v.toString().toULongLong()));
    case VarType::Single:
        // Widening a float to double is exact, so the cast back in decodeVariant restores the same
        // value.
        return tagged("r4", v.toDouble());
    case VarType::Double:
        return tagged("r8", v.toDouble());
    case VarType::Currency:
        // The scaled integer is sent instead of a decimal number, so the amount arrives without
        // rounding.
        return tagged("cy", v.toCurrency().scaled);
    case VarType::Date:
        return tagged("date", v.toDouble());
    case VarType::Boolean:
        return tagged("bool", v.toBool());
    case VarType::OleStr:
        // The three string kinds share one form of text and differ only in the tag, by which the
        // decoder restores the kind.
        return tagged("ostr", utf8(v.rawString()));
    case VarType::String:
        return tagged("astr", utf8(v.rawString()));
    case VarType::UString:
        return tagged("str", utf8(v.rawString()));
    case VarType::Array: {
        json items = json::array();
        // Both bounds are inclusive. An empty array has its high bound below the low one, so the
        // loop adds nothing and only "lo" keeps its position.
        for (int i = v.arrayLowBound(); i <= v.arrayHighBound(); ++i)
            items.push_back(encodeVariant(v.at(i)));
        return json{{"t", "array"}, {"lo", v.arrayLowBound()}, {"v", std::move(items)}};
    }
    }
    // Reached only by a type value outside the cases above, which is sent as empty.
    return json{{"t", "empty"}};
}

// Reads one tagged object, calling itself for the items of an array. Callers start with depth 1.
// The helper lambdas check that "v" is present and of the right JSON type, and quote the tag in
// their messages.
rtl::Variant decodeVariant(const json& j, int depth) {
    // Counts variants, not JSON levels: each nested array takes one step here but two levels in
    // the parser, its object and its list.
    if (depth > kMaxDepth)
        bad(QStringLiteral("variante anidada demasiado profunda"));
    if (!j.is_object())
        bad(QStringLiteral("una variante debe ser un objeto {\"t\":...,\"v\":...}"));
    // Limited to 8 characters, which is longer than any known tag, so an overlong one is refused
    // before the comparisons.
    const QString t = stringMember(j, "t", true, 8);
    const json* v = member(j, "v");
    // Returns an integer within the inclusive limits or raises. For "u1" the limits are 0 and 255,
    // so 300 is refused.
    auto needInt = [&](std::int64_t lo, std::int64_t hi) -> std::int64_t {
        if (!v || !v->is_number_integer())
            bad(QStringLiteral("la variante \"%1\" necesita un entero").arg(t));
        // As in intMember, large unsigned values are caught before they could wrap into negative
        // ones.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(hi))
            bad(QStringLiteral("la variante \"%1\" está fuera de rango").arg(t));
        const std::int64_t n = v->get<std::int64_t>();
        if (n < lo || n > hi)
            bad(QStringLiteral("la variante \"%1\" está fuera de rango").arg(t));
        return n;
    };
    // Integers are accepted as well: {"t":"r8","v":3} gives 3.0.
    auto needNumber = [&]() -> double {
        if (!v || !v->is_number())
            bad(QStringLiteral("la variante \"%1\" necesita un número").arg(t));
        return v->get<double>();
    };
    auto needString = [&]() -> QString {
        if (!v || !v->is_string())
            bad(QStringLiteral("la variante \"%1\" necesita un texto").arg(t));
        return fromUtf8(v->get<std::string>());
    };
    // For "empty" and "null" a "v" member is ignored.
    if (t == QLatin1String("empty"))
        return {};
    if (t == QLatin1String("null"))
        return rtl::Variant::null();
    // The range is checked before the narrowing cast: 40000 is refused instead of wrapping to
    // -25536.
    if (t == QLatin1String("i2"))
        return rtl::Variant::fromSmallInt(static_cast<std::int16_t>(needInt(INT16_MIN, INT16_MAX)));
    if (t == QLatin1String("i4"))
        return rtl::Variant(static_cast<int>(needInt(INT32_MIN, INT32_MAX)));
    if (t == QLatin1String("i1"))
        return rtl::Variant::fromShortInt(static_cast<std::int8_t>(needInt(INT8_MIN, INT8_MAX)));
    if (t == QLatin1String("u1"))
        return rtl::Variant::fromByte(static_cast<std::uint8_t>(needInt(0, UINT8_MAX)));
    if (t == QLatin1String("u2"))
        return rtl::Variant::fromWord(static_cast<std::uint16_t>(needInt(0, UINT16_MAX)));
    if (t == QLatin1String("u4"))
        return rtl::Variant::fromLongWord(static_cast<std::uint32_t>(needInt(0, UINT32_MAX)));
    // The limits span the whole type, so the unsigned check in needInt does the work:
    // 9223372036854775808 is refused.
    if (t == QLatin1String("i8"))
        return rtl::Variant(static_cast<std::int64_t>(needInt(INT64_MIN, INT64_MAX)));
    if (t == QLatin1String("u8")) {
        // needInt cannot serve here, since its result is signed and would lose the upper half of
        // the range. The parser stores integers without a minus sign as unsigned, so -1 is the
        // kind of value the second test refuses.
        if (!v || !v->is_number_integer() || (!v->is_number_unsigned() && v->get<std::int64_t>() < 0))
            bad(QStringLiteral("la variante \"u8\" necesita un entero sin signo"));
        return rtl::Variant::fromUInt64(v->get<std::uint64_t>());
    }
    if (t == QLatin1String("r4"))
        return rtl::Variant::fromSingle(static_cast<float>(needNumber()));
    if (t == QLatin1String("r8"))
        return rtl::Variant(needNumber());
    // Takes the scaled integer as encodeVariant wrote it, without multiplying or dividing.
    if (t == QLatin1String("cy"))
        return rtl::Variant(rtl::Currency{needInt(INT64_MIN, INT64_MAX)});
    if (t == QLatin1String("date")) {
        const double d = needNumber();
        // The upper limit lies one above MaxDateTime, which leaves room for a time of day after
        // it.
        if (d < rtl::MinDateTime || d > rtl::MaxDateTime + 1)
            bad(QStringLiteral("fecha fuera de rango"));
        return rtl::Variant::fromDate(d);
    }
    if (t == QLatin1String("bool")) {
        if (!v || !v->is_boolean())
            bad(QStringLiteral("la variante \"bool\" necesita true o false"));
        return rtl::Variant(v->get<bool>());
    }
    if (t == QLatin1String("str"))
        return rtl::Variant(needString());
    if (t == QLatin1String("ostr"))
        return rtl::Variant::fromOleStr(needString());
    if (t == QLatin1String("astr"))
        return rtl::Variant::fromAnsiString(needString());
    if (t == QLatin1String("array")) {
        if (!v || !v->is_array())
            bad(QStringLiteral("la variante \"array\" necesita una lista"));
        // Checked before the array is created, so the sender cannot choose an arbitrary
        // allocation, and before the count is narrowed to int.
        if (v->size() > static_cast<std::size_t>(kMaxArrayItems))
            bad(QStringLiteral("la lista tiene demasiados elementos"));
        const int count = static_cast<int>(v->size());
        // The low bound is optional and starts at 0. Its limits keep the sums below far from the
        // ends of int.
        const std::int64_t lo = intMember(j, "lo", 0, -1000000, 1000000);
        // The high bound is inclusive: lo 1 with 3 items makes 1..3, and lo 0 with none makes
        // 0..-1.
        rtl::Variant out = rtl::Variant::createArray(static_cast<int>(lo), static_cast<int>(lo) + count - 1);
        // List positions count from 0 and array indexes from lo, so item 0 of a 1-based array goes
        // to index 1.
        for (int i = 0; i < count; ++i)
            out.at(static_cast<int>(lo) + i) = decodeVariant((*v)[static_cast<std::size_t>(i)], depth + 1);
        return out;
    }
    bad(QStringLiteral("tipo de variante desconocido \"%1\"").arg(t));
}

// An absent or null list reads as empty. Each item starts at depth 1, so siblings do not use up
// one another's nesting. `name` serves only the messages.
std::vector<rtl::Variant> decodeVariantList(const json* list, const char* name) {
    std::vector<rtl::Variant> out;
    if (!list || list->is_null())
        return out;
    if (!list->is_array())
        bad(QStringLiteral("el campo \"%1\" debe ser una lista").arg(QLatin1String(name)));
    if (list->size() > static_cast<std::size_t>(kMaxArrayItems))
        bad(QStringLiteral("el campo \"%1\" tiene demasiados elementos").arg(QLatin1String(name)));
    out.reserve(list->size());
    for (const json& item : *list)
        out.push_back(decodeVariant(item, 1));
    return out;
}

json encodeVariantList(const std::vector<rtl::Variant>& values) {
    json out = json::array();
    for (const rtl::Variant& v : values)
        out.push_back(encodeVariant(v));
    return out;
}

// Parameters: {"name":"PCOD_EMPR","type":"smallint","value":{...}}.

constexpr std::array<std::pair<data::TFieldType, const char*>, 19> kFieldTypes{{
    {data::ftUnknown, "unknown"},
    {data::ftSmallint, "smallint"},
    {data::ftInteger, "integer"},
    {data::ftLargeint, "largeint"},
    {data::ftWord, "word"},
    {data::ftFloat, "float"},
    {data::ftCurrency, "currency"},
    {data::ftBoolean, "boolean"},
    {data::ftDate, "date"},
    {data::ftTime, "time"},
    {data::ftDateTime, "datetime"},
    {data::ftString, "string"},
    {data::ftFixedChar, "fixedchar"},
    {data::ftWideString, "widestring"},
    {data::ftFixedWideChar, "fixedwidechar"},
    {data::ftMemo, "memo"},
    {data::ftWideMemo, "widememo"},
    {data::ftBlob, "blob"},
    {data::ftAutoInc, "autoinc"},
}};

// A type missing from the table is sent as "unknown", so the receiver gets the value but not the
// declared type.
const char* fieldTypeName(data::TFieldType t) {
    for (const auto& [type, name] : kFieldTypes)
        if (type == t)
            return name;
    return "unknown";
}

// The match is exact, including case. Unlike the way out, an unfamiliar name is refused here and
// not read as unknown.
data::TFieldType fieldTypeFromName(const QString& name) {
    for (const auto& [type, text] : kFieldTypes)
        if (name == QLatin1String(text))
            return type;
    bad(QStringLiteral("tipo de parámetro desconocido \"%1\"").arg(name));
}

// Keeps the order of the parameters. Two requests with the same parameters in another order
// therefore encode differently, and RemoteDataSet::FetchCurrent sees them as different.
json encodeParams(const data::TParams& params) {
    json out = json::array();
    for (int i = 0; i < params.Count(); ++i) {
        const data::TParam& p = params.Items(i);
        out.push_back(json{{"name", utf8(p.Name)},
                           {"type", fieldTypeName(p.DataType)},
                           {"value", encodeVariant(p.Value())}});
    }
    return out;
}

data::TParams decodeParams(const json* list) {
    data::TParams out;
    if (!list || list->is_null())
        return out;
    if (!list->is_array())
        bad(QStringLiteral("el campo \"params\" debe ser una lista"));
    // Checked before the first parameter is decoded.
    if (list->size() > 1000)
        bad(QStringLiteral("demasiados parámetros"));
    for (const json& item : *list) {
        if (!item.is_object())
            bad(QStringLiteral("cada parámetro debe ser un objeto"));
        const QString name = stringMember(item, "name", true, 64);
        // Trimming serves only this test: a name with spaces around it is stored as it came.
        if (name.trimmed().isEmpty())
            bad(QStringLiteral("un parámetro no tiene nombre"));
        // The type may be left out, null or empty, and then reads as "unknown"; a text that is not
        // in the table is refused.
        const data::TFieldType type = fieldTypeFromName(stringMember(item, "type", false, 16).isEmpty()
                                                            ? QStringLiteral("unknown")
                                                            : stringMember(item, "type", false, 16));
        // The direction does not travel, so each decoded parameter is an input.
        data::TParam& p = out.CreateParam(type, name, data::ptInput);
        const json* value = member(item, "value");
        // A missing "value" becomes a null variant. A bare JSON null is refused by decodeVariant;
        // the encoded form is {"t":"null"}.
        p.SetValue(value ? decodeVariant(*value, 1) : rtl::Variant::null());
    }
    return out;
}

// Shared by the single and the grouped fetch, so a call has the same form in both.
json fetchToJson(const FetchRequest& request) {
    json doc{{"provider", utf8(request.providerName)},
             {"params", encodeParams(request.params)},
             {"company", request.company},
             {"auditFields", request.auditFields}};
    // Left out when empty, which fetchFromJson reads back as an empty commandText.
    if (!request.commandText.isEmpty())
        doc["sql"] = utf8(request.commandText);
    return doc;
}

// Only "provider" is required. The other members fall back to no parameters, company 0, no audit
// fields and an empty statement.
FetchRequest fetchFromJson(const json& doc) {
    FetchRequest f;
    f.providerName = stringMember(doc, "provider", true, 200);
    f.params = decodeParams(member(doc, "params"));
    f.company = static_cast<int>(intMember(doc, "company", 0, INT32_MIN, INT32_MAX));
    f.auditFields = boolMember(doc, "auditFields");
    f.commandText = stringMember(doc, "sql", false, 1000000);
    return f;
}

// The caller must have checked that `packet` is a string. Errors of the XML reader are rtl
// exceptions, turned into ERemoteError here so that a broken packet reads as a malformed answer.
data::DataPacket packetFromJson(const json& packet) {
    try {
        return data::DataPacket::fromXml(fromUtf8(packet.get<std::string>()));
    } catch (const rtl::Exception& e) {
        throw ERemoteError(Status::Internal,
                           QStringLiteral("Respuesta inválida del servidor de aplicaciones: ") + e.Message());
    }
}

json answerObject(std::string_view body) {
    return parseObject(body, true);
}

[[noreturn]] void badAnswer(const char* what) {
    throw ERemoteError(
        Status::Internal,
        QStringLiteral("Respuesta inválida del servidor de aplicaciones: falta %1").arg(QLatin1String(what)));
}

} // namespace

// The path alone picks the kind, by exact match and before the body is looked at, so an unknown
// path is NotFound whatever it carries. Only the members belonging to that kind are filled in the
// returned Request.
Request decodeRequest(std::string_view path, std::string_view body) {
    Request r;
    if (path == "/v1/login")
        r.kind = RequestKind::Login;
    else if (path == "/v1/logout")
        r.kind = RequestKind::Logout;
    else if (path == "/v1/fetch")
        r.kind = RequestKind::Fetch;
    else if (path == "/v1/fetchmany")
        r.kind = RequestKind::FetchMany;
    else if (path == "/v1/call")
        r.kind = RequestKind::Call;
    else
        throw ERemoteError(Status::NotFound,
                           QStringLiteral("Ruta desconocida: %1")
                               .arg(QString::fromUtf8(
                                   path.data(), static_cast<int>(std::min<std::size_t>(path.size(), 200)))));
    // A logout needs no data, so a blank body is enough. One with any other content must still be
    // a JSON object, though none of its members is read.
    if (r.kind == RequestKind::Logout && body.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return r;
    const json doc = parseObject(body, false);
    switch (r.kind) {
    case RequestKind::Login:
        r.user = stringMember(doc, "user", true, 64);
        r.password = stringMember(doc, "password", true, 1024);
        break;
    case RequestKind::Logout:
        break;
    case RequestKind::Fetch:
        r.fetch = fetchFromJson(doc);
        break;
    case RequestKind::FetchMany: {
        // Unlike "params" and "args", this list may not be absent or null; an empty one is
        // accepted and gives no fetches.
        const json* calls = member(doc, "calls");
        if (!calls || !calls->is_array())
            bad(QStringLiteral("falta la lista \"calls\""));
        // The same limit as Transport::fetchMany, enforced here before any call is decoded.
        if (calls->size() > std::size_t(kMaxFetchCalls))
            bad(QStringLiteral("más de %1 consultas en una solicitud").arg(kMaxFetchCalls));
        r.fetches.reserve(calls->size());
        for (const json& call : *calls) {
            if (!call.is_object())
                bad(QStringLiteral("cada consulta de \"calls\" debe ser un objeto"));
            // One malformed call refuses the whole request; only calls that decode can end with an
            // outcome of their own.
            r.fetches.push_back(fetchFromJson(call));
        }
        break;
    }
    case RequestKind::Call:
        r.call.method = stringMember(doc, "method", true, 200);
        r.call.args = decodeVariantList(member(doc, "args"), "args");
        break;
    }
    return r;
}

std::string encodeLoginRequest(const QString& user, const QString& password) {
    return json{{"user", utf8(user)}, {"password", utf8(password)}}.dump();
}

// Besides being sent, this text is what RemoteDataSet compares to tell whether a fetch is still
// current. That relies on equal requests giving equal text, which holds because json keeps an
// object's keys sorted.
std::string encodeFetchRequest(const FetchRequest& request) {
    return fetchToJson(request).dump();
}

// The position in "calls" is the only link between a call and its result, so the order must be
// kept.
std::string encodeFetchManyRequest(const std::vector<FetchRequest>& requests) {
    json calls = json::array();
    for (const FetchRequest& r : requests)
        calls.push_back(fetchToJson(r));
    return json{{"calls", std::move(calls)}}.dump();
}

std::string encodeCallRequest(const CallRequest& request) {
    return json{{"method", utf8(request.method)}, {"args", encodeVariantList(request.args)}}.dump();
}

std::string encodeLoginResult(const LoginResult& result) {
    return json{{"token", utf8(result.token)},
                {"session", result.sessionId},
                {"user", utf8(result.user)},
                {"server", kServerName}}
        .dump();
}

// Token and session are required, since later calls depend on them. A missing or non-text "user"
// is tolerated and leaves the field empty.
LoginResult decodeLoginResult(std::string_view body) {
    const json doc = answerObject(body);
    LoginResult r;
    const json* token = member(doc, "token");
    const json* session = member(doc, "session");
    if (!token || !token->is_string())
        badAnswer("token");
    if (!session || !session->is_number_integer())
        badAnswer("session");
    r.token = fromUtf8(token->get<std::string>());
    r.sessionId = session->get<int>();
    if (const json* user = member(doc, "user"); user && user->is_string())
        r.user = fromUtf8(user->get<std::string>());
    return r;
}

std::string encodeFetchResult(const FetchResult& result) {
    return json{{"packet", utf8(result.packet.toXml())}}.dump();
}

FetchResult decodeFetchResult(std::string_view body) {
    const json doc = answerObject(body);
    const json* packet = member(doc, "packet");
    if (!packet || !packet->is_string())
        badAnswer("packet");
    FetchResult r;
    r.packet = packetFromJson(*packet);
    return r;
}

// A result holds either "packet" or "status" with "error"; decodeFetchManyResult tells the two
// apart by the packet.
std::string encodeFetchManyResult(const std::vector<FetchOutcome>& outcomes) {
    json results = json::array();
    for (const FetchOutcome& o : outcomes) {
        if (o.ok)
            results.push_back(json{{"packet", utf8(o.result.packet.toXml())}});
        else
            results.push_back(json{{"status", static_cast<int>(o.status)}, {"error", utf8(o.error)}});
    }
    return json{{"results", std::move(results)}}.dump();
}

// `expected` is the number of calls sent. Results are matched to calls by position, so any other
// count would give a dataset the rows of another call and is refused.
std::vector<FetchOutcome> decodeFetchManyResult(std::string_view body, std::size_t expected) {
    const json doc = answerObject(body);
    const json* results = member(doc, "results");
    if (!results || !results->is_array())
        badAnswer("results");
    if (results->size() != expected)
        throw ERemoteError(Status::Internal,
                           QStringLiteral("Respuesta inválida del servidor de aplicaciones: %1 resultados "
                                          "para %2 consultas")
                               .arg(results->size())
                               .arg(expected));
    std::vector<FetchOutcome> out;
    out.reserve(expected);
    for (const json& item : *results) {
        if (!item.is_object())
            badAnswer("un resultado");
        FetchOutcome o;
        // A text "packet" settles it as a success, and any "status" beside it is not read.
        if (const json* packet = member(item, "packet"); packet && packet->is_string()) {
            o.ok = true;
            o.result.packet = packetFromJson(*packet);
        } else {
            const json* status = member(item, "status");
            const json* error = member(item, "error");
            // A refusal must carry both its code and its message; with either missing the whole
            // answer is rejected, including results already decoded.
            if (!status || !status->is_number_integer() || !error || !error->is_string())
                badAnswer("packet o error");
            const int code = status->get<int>();
            // Only the statuses a call can end with; anything else reads as a server failure.
            switch (code) {
            case 400:
            case 401:
            case 403:
            case 404:
            case 413:
            case 500:
            case 503:
                // The cast is limited to the listed codes, so `status` holds a named Status value;
                // 418, for instance, becomes Internal.
                o.status = static_cast<Status>(code);
                break;
            default:
                o.status = Status::Internal;
            }
            o.error = fromUtf8(error->get<std::string>());
        }
        out.push_back(std::move(o));
    }
    return out;
}

std::string encodeCallResult(const CallResult& result) {
    return json{{"result", encodeVariant(result.result)}, {"args", encodeVariantList(result.args)}}.dump();
}

// The variant decoders are shared with requests and raise BadRequest. Here the text came from the
// server, so that status is changed to Internal and the message kept.
CallResult decodeCallResult(std::string_view body) {
    const json doc = answerObject(body);
    CallResult r;
    try {
        const json* result = member(doc, "result");
        // Only "result" must be present; absent "args" give an empty list.
        if (!result)
            badAnswer("result");
        r.result = decodeVariant(*result, 1);
        r.args = decodeVariantList(member(doc, "args"), "args");
    } catch (const ERemoteError& e) {
        // Errors that already carry another status, such as the Internal of badAnswer, pass
        // through unchanged.
        if (e.status() != Status::BadRequest)
            throw;
        throw ERemoteError(Status::Internal,
                           QStringLiteral("Respuesta inválida del servidor de aplicaciones: ") + e.Message());
    }
    return r;
}

std::string encodeError(const QString& message) {
    return json{{"error", utf8(message)}}.dump();
}

// Used when a failure is already being handled, so it raises nothing: a body that is not JSON, or
// has no text under "error", gives an empty string and the caller must supply its own message.
QString decodeError(std::string_view body) {
    try {
        // With exceptions turned off, malformed text gives a discarded value, which is not an
        // object and so falls through to the empty result.
        const json doc = json::parse(body.begin(), body.end(), nullptr, false);
        if (doc.is_object()) {
            auto it = doc.find("error");
            if (it != doc.end() && it->is_string())
                return fromUtf8(it->get<std::string>());
        }
    } catch (...) {
    }
    return {};
}

std::string variantToJson(const rtl::Variant& value) {
    return encodeVariant(value).dump();
}

// Does not use parseObject, so faults here, nesting included, are raised as BadRequest. The text
// must hold one tagged variant; decodeVariant refuses a bare number or string.
rtl::Variant variantFromJson(std::string_view text) {
    json doc;
    json::parser_callback_t depthLimit = [](int depth, json::parse_event_t, json&) {
        if (depth > kMaxDepth)
            throw TooDeep{};
        return true;
    };
    try {
        doc = json::parse(text.begin(), text.end(), depthLimit);
    } catch (const TooDeep&) {
        bad(QStringLiteral("el JSON está anidado demasiado profundo"));
    } catch (const json::exception& e) {
        bad(QStringLiteral("el texto no es JSON válido (%1)").arg(QString::fromUtf8(e.what())));
    }
    return decodeVariant(doc, 1);
}

} // namespace remote::wire
