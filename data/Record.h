#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace kv {

// Stored forms: date-times as local-time text "YYYY-MM-DD HH:MM:SS" (sortable and
// readable), booleans as -1 and 0 so that -Sum() counts and Sum() keep their meaning.
QVariant ToDbTime(const QDateTime &t);
QDateTime FromDbTime(const QVariant &v); // invalid for null or unreadable text
inline QVariant ToDbBool(bool b)
{
    return b ? -1 : 0;
}

// One row of a table or query. Fields are found without regard to letter case.
// The row remembers the values it was read with, so that a post can tell
// whether another connection changed the row meanwhile.
class Record {
public:
    Record() = default;
    Record(QStringList names, QVector<QVariant> values, qint64 rowId = -1);

    const QStringList &fieldNames() const { return m_names; }
    int indexOf(const QString &field) const; // -1 when absent
    bool has(const QString &field) const { return indexOf(field) >= 0; }
    qint64 rowId() const { return m_rowId; }

    QVariant value(const QString &field) const; // invalid QVariant when absent
    bool isNull(const QString &field) const;    // absent or null
    QString text(const QString &field) const;   // null gives ""
    int integer(const QString &field) const;    // null gives 0; beyond 32 bits saturates
    double real(const QString &field) const;
    bool boolean(const QString &field) const; // any non-zero is true; null gives false
    QDateTime dateTime(const QString &field) const;

    // Setting a field the row does not have adds it (for inserts).
    void set(const QString &field, const QVariant &value);
    void setBool(const QString &field, bool b) { set(field, ToDbBool(b)); }
    void setTime(const QString &field, const QDateTime &t) { set(field, ToDbTime(t)); }

    bool isModified() const;
    QStringList modifiedFields() const;
    QVariant originalValue(int index) const;
    void cancel();       // back to the values it was read with
    void acceptPosted(); // the posted values are now the read values

private:
    const QVariant *present(const QString &field) const;
    const QVariant *readValueOfChanged(int index) const;

    // A field read from the database and set since keeps the value it was read with
    // here; the others still hold it in m_values (a row has some 45 fields, of
    // which a cycle changes a few).
    struct Change {
        int index;
        QVariant read;
    };

    QStringList m_names;
    QVector<QVariant> m_values;
    QList<Change> m_changed;
    QVector<bool> m_read; // the field came from the database (part of the conflict test)
    qint64 m_rowId = -1;
};

} // namespace kv
