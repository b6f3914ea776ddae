/*
 * Serialises JSON by appending text directly to one buffer. A stack of per-container flags decides
 * where commas go, and a flag set by key() stops the comma before that key's value. Callers must
 * balance begin and end calls and follow each key with exactly one value; nothing here checks the
 * nesting.
 */
#include "JsonWriter.h"

#include <cmath>
#include <cstdio>

namespace kv {

void AppendJsonString(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8(); // lone surrogates become U+FFFD
    // Sized for the usual case of no escapes plus the two quotes; escapes simply grow the buffer
    // further.
    out.reserve(out.size() + utf8.size() + 2);
    out.append('"');
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (c < 0x20) {
                out.append("\\u00");
                out.append(hex[c >> 4]);
                out.append(hex[c & 15]);
            } else {
                out.append(ch);
            }
        }
    }
    out.append('"');
}

void JsonWriter::beforeValue()
{
    // A key has already taken the container's comma decision, so its value gets none.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    // At top level the stack is empty, so no comma is ever written there.
    if (!m_first.empty()) {
        if (!m_first.back())
            m_out.append(',');
        m_first.back() = false;
    }
}

JsonWriter &JsonWriter::beginObject()
{
    beforeValue();
    m_out.append('{');
    m_first.push_back(true);
    return *this;
}

JsonWriter &JsonWriter::endObject()
{
    m_out.append('}');
    m_first.pop_back();
    return *this;
}

JsonWriter &JsonWriter::beginArray()
{
    beforeValue();
    m_out.append('[');
    m_first.push_back(true);
    return *this;
}

JsonWriter &JsonWriter::endArray()
{
    m_out.append(']');
    m_first.pop_back();
    return *this;
}

JsonWriter &JsonWriter::key(const char *name)
{
    beforeValue();
    m_out.append('"').append(name).append("\":");
    m_afterKey = true;
    return *this;
}

JsonWriter &JsonWriter::value(const QString &text)
{
    beforeValue();
    AppendJsonString(m_out, text);
    return *this;
}

JsonWriter &JsonWriter::value(qint64 number)
{
    beforeValue();
    m_out.append(QByteArray::number(number));
    return *this;
}

JsonWriter &JsonWriter::value(double number)
{
    beforeValue();
    if (std::isfinite(number))
        m_out.append(QByteArray::number(number, 'g', 15));
    else
        m_out.append("null");
    return *this;
}

JsonWriter &JsonWriter::value(bool flag)
{
    beforeValue();
    m_out.append(flag ? "true" : "false");
    return *this;
}

JsonWriter &JsonWriter::null()
{
    beforeValue();
    m_out.append("null");
    return *this;
}

JsonWriter &JsonWriter::time(const QDateTime &t)
{
    const QDateTime utc = t.toUTC();
    const QDate d = utc.date();
    // The year is checked on the UTC date so that it fits the four-digit field; null() takes care
    // of the comma itself.
    if (!t.isValid() || d.year() < 0 || d.year() > 9999)
        return null();
    beforeValue();
    // Written by hand: QDateTime::toString costs more than the rest of a monitor.
    const QTime c = utc.time();
    // The quoted text is 22 characters, so 24 leaves room for the terminating zero.
    char text[24];
    const int n = std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02dZ\"", d.year(), d.month(), d.day(),
                                c.hour(), c.minute(), c.second());
    m_out.append(text, n);
    return *this;
}

} // namespace kv
