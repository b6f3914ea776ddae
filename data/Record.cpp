#include "Record.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace kv {

static const char *kDbTimeFormat = "yyyy-MM-dd HH:mm:ss";

QVariant ToDbTime(const QDateTime &t)
{
    if (!t.isValid())
        return QVariant(QMetaType::fromType<QString>());
    if (t.timeSpec() != Qt::LocalTime)
        return t.toLocalTime().toString(QLatin1String(kDbTimeFormat));
    // The cycle stores the same local time in several fields of every row: it
    // is written out once (per thread). Its date and time are read without
    // the time zone (the moment since the epoch would read the zone file).
    thread_local QDate lastDate;
    thread_local QTime lastTime;
    thread_local QString lastText;
    const QDate date = t.date();
    const QTime time = t.time();
    if (lastText.isEmpty() || date != lastDate || time != lastTime) {
        lastText = t.toString(QLatin1String(kDbTimeFormat));
        lastDate = date;
        lastTime = time;
    }
    return lastText;
}

QDateTime FromDbTime(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return {};
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    const QString s = v.toString().trimmed();
    QDateTime t = QDateTime::fromString(s, QLatin1String(kDbTimeFormat));
    if (!t.isValid())
        t = QDateTime::fromString(s, Qt::ISODate);
    if (!t.isValid()) {
        const QDate d = QDate::fromString(s, Qt::ISODate);
        if (d.isValid())
            t = QDateTime(d, QTime(0, 0));
    }
    return t;
}

Record::Record(QStringList names, QVector<QVariant> values, qint64 rowId)
    : m_names(std::move(names)), m_values(std::move(values)), m_read(m_values.size(), true), m_rowId(rowId)
{
}

static bool SameName(const QString &a, const QString &b)
{
    // Field names are ASCII: names of another length never match, and most differ in length.
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

int Record::indexOf(const QString &field) const
{
    // The cycle asks the same few names, most written once in the code, of many rows
    // that share one list of names: where a name was found last for that list is
    // tried first (and checked, since the memory of either may have been reused).
    struct Hint {
        const void *names = nullptr;
        const void *field = nullptr;
        int index = -1;
    };
    thread_local std::array<Hint, 64> hints;
    const void *names = m_names.constData();
    Hint &hint = hints[((quintptr(field.constData()) >> 3) ^ (quintptr(names) >> 4)) % hints.size()];
    if (hint.names == names && hint.field == field.constData() && hint.index < m_names.size()
        && SameName(m_names[hint.index], field))
        return hint.index;
    for (int i = 0; i < m_names.size(); ++i)
        if (SameName(m_names[i], field)) {
            hint = {names, field.constData(), i};
            return i;
        }
    return -1;
}

QVariant Record::value(const QString &field) const
{
    const int i = indexOf(field);
    return i < 0 ? QVariant() : m_values[i];
}

// The value of the field, or null when the row lacks it or it is null.
const QVariant *Record::present(const QString &field) const
{
    const int i = indexOf(field);
    if (i < 0 || !m_values[i].isValid() || m_values[i].isNull())
        return nullptr;
    return &m_values[i];
}

bool Record::isNull(const QString &field) const
{
    return !present(field);
}

QString Record::text(const QString &field) const
{
    const QVariant *v = present(field);
    return v ? v->toString() : QString();
}

int Record::integer(const QString &field) const
{
    const QVariant *found = present(field);
    if (!found)
        return 0;
    const QVariant &v = *found;
    bool ok = false;
    if (v.typeId() != QMetaType::Double) {
        const qlonglong n = v.toLongLong(&ok);
        if (ok)
            return int(std::clamp<qlonglong>(n, INT_MIN, INT_MAX));
    }
    // Real numbers and texts such as "1e10": beyond 32 bits they saturate, never wrap.
    const double d = v.toDouble(&ok);
    if (!ok || std::isnan(d))
        return 0;
    return int(std::clamp(d, double(INT_MIN), double(INT_MAX)));
}

double Record::real(const QString &field) const
{
    const QVariant *v = present(field);
    return v ? v->toDouble() : 0.0;
}

bool Record::boolean(const QString &field) const
{
    const QVariant *found = present(field);
    if (!found)
        return false;
    const QVariant &v = *found;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        return s.toDouble() != 0.0;
    }
    return v.toDouble() != 0.0;
}

QDateTime Record::dateTime(const QString &field) const
{
    return FromDbTime(value(field));
}

void Record::set(const QString &field, const QVariant &value)
{
    const int i = indexOf(field);
    if (i < 0) {
        m_names << field;
        m_values << value;
        m_read << false;
        return;
    }
    if (m_read[i] && !readValueOfChanged(i))
        m_changed.append({i, m_values[i]});
    m_values[i] = value;
}

const QVariant *Record::readValueOfChanged(int index) const
{
    for (const Change &c : m_changed)
        if (c.index == index)
            return &c.read;
    return nullptr;
}

QVariant Record::originalValue(int index) const
{
    if (index < 0 || index >= m_values.size() || !m_read[index])
        return QVariant();
    const QVariant *read = readValueOfChanged(index);
    return read ? *read : m_values[index];
}

bool Record::isModified() const
{
    return !modifiedFields().isEmpty();
}

QStringList Record::modifiedFields() const
{
    QStringList out;
    for (int i = 0; i < m_names.size(); ++i) {
        if (!m_read[i]) { // added by set(): always part of a write
            out << m_names[i];
            continue;
        }
        const QVariant *was = readValueOfChanged(i);
        if (!was)
            continue;
        const QVariant &now = m_values[i];
        const bool nowNull = now.isNull();
        const bool wasNull = was->isNull();
        if (nowNull != wasNull || (!nowNull && now != *was))
            out << m_names[i];
    }
    return out;
}

void Record::cancel()
{
    QStringList names;
    QVector<QVariant> values;
    for (int i = 0; i < m_names.size(); ++i) {
        if (!m_read[i])
            continue;
        names << m_names[i];
        values << originalValue(i);
    }
    m_names = names;
    m_values = values;
    m_changed.clear();
    m_read = QVector<bool>(values.size(), true);
}

void Record::acceptPosted()
{
    m_changed.clear();
    if (m_read.contains(false))
        m_read = QVector<bool>(m_values.size(), true);
}

} // namespace kv
