#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>

namespace kv {

// The fields of one journal entry. A field may occur more than once.
class JournalFields {
public:
    void add(const QByteArray &name, const QByteArray &value) { fields_[name].append(value); }
    bool has(const QByteArray &name) const { return fields_.contains(name); }
    QByteArray value(const QByteArray &name) const
    {
        const auto it = fields_.constFind(name);
        return it == fields_.cend() || it->isEmpty() ? QByteArray() : it->first();
    }
    QList<QByteArray> values(const QByteArray &name) const { return fields_.value(name); }
    bool isEmpty() const { return fields_.isEmpty(); }
    void clear() { fields_.clear(); }

private:
    QHash<QByteArray, QList<QByteArray>> fields_;
};

// Reads the journal export format ("journalctl -o export") as it arrives in
// chunks. Text fields are NAME=value lines; binary-safe fields are NAME, a
// newline, a 64-bit little-endian length, the data and a newline. An empty
// line ends an entry.
class JournalExportParser {
public:
    void feed(const QByteArray &chunk) { buffer_.append(chunk); }
    // Takes the next complete entry; false when more input is needed.
    bool next(JournalFields *entry);
    // At the end of the input: the last entry when it lacked its empty line.
    bool finish(JournalFields *entry);
    // Input that is not in the export format was seen.
    bool malformed() const { return malformed_; }

private:
    QByteArray buffer_;
    qsizetype pos_ = 0;
    JournalFields current_;
    bool malformed_ = false;
};

} // namespace kv
