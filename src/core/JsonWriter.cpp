/*
 * Writes a QJsonValue as indented JSON bytes, by hand rather than through QJsonDocument. Arrays
 * and objects put one member per line, indented two spaces per depth, with " : " between key and
 * value. Strings are escaped byte by byte over their UTF-8, with an option to escape slashes.
 * Integral numbers are written as plain digits.
 */
#include "core/JsonWriter.h"

#include <QJsonArray>
#include <QJsonObject>

#include <charconv>
#include <cmath>

namespace velnote
{

namespace
{

// Bytes that need no escape, including every UTF-8 byte from 0x80 up, are appended in one run when
// the next escape or the end is reached.
void writeString(QByteArray &out, const QString &text, bool escapeSlashes)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    const char *run = utf8.constData();
    const char *const end = run + utf8.size();
    // Plain bytes are copied in runs; indexes hold megabytes of text.
    for (const char *p = run; p != end; ++p) {
        const char c = *p;
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && c != '"' && c != '\\' && (c != '/' || !escapeSlashes))
            continue;
        out.append(run, p - run);
        run = p + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '/': out += "\\/"; break;
        default: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        }
        }
    }
    out.append(run, end - run);
    out += '"';
}

void writeNumber(QByteArray &out, double d)
{
    // JSON has no form for NaN or infinity, so they are written as null.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[32];
    const double integral = std::trunc(d);
    // Below 2^53 every integral double is exact and fits a long long. So 1e15 is written as
    // 1000000000000000, where the shortest double form could use an exponent.
    if (integral == d && std::fabs(d) < 9007199254740992.0) {
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d));
        out.append(buf, r.ptr - buf);
        return;
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, d); // shortest round-trip form
    out.append(buf, r.ptr - buf);
}

void writeValue(QByteArray &out, const QJsonValue &v, int depth, bool escapeSlashes)
{
    // A member is indented one level deeper than its container's closing bracket. At depth 0,
    // members get two spaces and the bracket none.
    const auto indent = [&out, depth] { out.append(2 * (depth + 1), ' '); };
    const auto closing = [&out, depth] { out.append(2 * depth, ' '); };
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        break;
    case QJsonValue::Bool:
        out += v.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double:
        writeNumber(out, v.toDouble());
        break;
    case QJsonValue::String:
        writeString(out, v.toString(), escapeSlashes);
        break;
    case QJsonValue::Array: {
        const QJsonArray a = v.toArray();
        if (a.isEmpty()) {
            out += "[]";
            break;
        }
        out += "[\n";
        for (qsizetype i = 0; i < a.size(); ++i) {
            indent();
            writeValue(out, a.at(i), depth + 1, escapeSlashes);
            out += i + 1 < a.size() ? ",\n" : "\n";
        }
        closing();
        out += ']';
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        if (o.isEmpty()) {
            out += "{}";
            break;
        }
        out += "{\n";
        qsizetype i = 0;
        for (auto it = o.begin(); it != o.end(); ++it, ++i) { // keys come sorted
            indent();
            writeString(out, it.key(), escapeSlashes);
            out += " : ";
            writeValue(out, it.value(), depth + 1, escapeSlashes);
            out += i + 1 < o.size() ? ",\n" : "\n";
        }
        closing();
        out += '}';
        break;
    }
    }
}

} // namespace

QByteArray writeJson(const QJsonValue &value, JsonWriteOptions options)
{
    QByteArray out;
    // The first line gets no indent, and options.depth sets the indent of the nested lines. This
    // lets the result be placed inside text that is already at that depth.
    writeValue(out, value, options.depth, options.escapeSlashes);
    return out;
}

} // namespace velnote
