#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

namespace kv {

// Writes one JSON document (RFC 8259) straight into a byte array, members in the
// order they are written, so that an answer's layout stays as documented.
class JsonWriter {
public:
    JsonWriter &beginObject();
    JsonWriter &endObject();
    JsonWriter &beginArray();
    JsonWriter &endArray();
    JsonWriter &key(const char *name); // ASCII names only

    JsonWriter &value(const QString &text);
    JsonWriter &value(qint64 number);
    JsonWriter &value(int number) { return value(qint64(number)); }
    JsonWriter &value(double number); // non-finite numbers are written as null
    JsonWriter &value(bool flag);
    JsonWriter &null();
    // A time as RFC 3339 text in UTC ("2026-12-13T18:40:00Z"), or null when invalid or beyond year 9999.
    JsonWriter &time(const QDateTime &t);

    template <typename T>
    JsonWriter &field(const char *name, const T &v)
    {
        return key(name).value(v);
    }
    JsonWriter &timeField(const char *name, const QDateTime &t) { return key(name).time(t); }

    void reserve(qsizetype bytes) { m_out.reserve(bytes); }
    QByteArray take() { return std::move(m_out); }

private:
    void beforeValue();
    QByteArray m_out;
    std::vector<bool> m_first; // per open container: nothing written in it yet
    bool m_afterKey = false;
};

// A string as a JSON string literal, quotes included.
void AppendJsonString(QByteArray &out, const QString &text);

} // namespace kv
