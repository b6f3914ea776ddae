/*
 * Parses journal export text, fed in arbitrary chunks, into JournalFields entries. next() consumes
 * whatever complete lines the buffer holds and keeps a half-built entry in current_ across calls.
 * finish() is called once after the last chunk to flush an entry that lacks its closing empty
 * line.
 */
#include "JournalExport.h"

#include <QtEndian>

namespace kv {

bool JournalExportParser::next(JournalFields *entry)
{
    for (;;) {
        const qsizetype eol = buffer_.indexOf('\n', pos_);
        if (eol < 0)
            break;
        // Blank lines that arrive before any field has been collected are skipped rather than
        // returned as empty entries.
        if (eol == pos_) { // empty line: end of the entry
            pos_ = eol + 1;
            if (current_.isEmpty())
                continue;
            *entry = current_;
            current_.clear();
            buffer_.remove(0, pos_);
            pos_ = 0;
            return true;
        }
        const QByteArray line = buffer_.mid(pos_, eol - pos_);
        const qsizetype eq = line.indexOf('=');
        if (eq >= 0) {
            current_.add(line.left(eq), line.mid(eq + 1));
            pos_ = eol + 1;
            continue;
        }
        // Binary field: NAME \n le64 size, data, \n
        const qsizetype dataStart = eol + 1 + 8;
        // An incomplete binary field leaves pos_ at its name line, so the whole field is parsed
        // again once more input arrives.
        if (buffer_.size() < dataStart)
            break;
        const quint64 size = qFromLittleEndian<quint64>(buffer_.constData() + eol + 1);
        // A length beyond 2^40 bytes marks the stream as not in export format and discards the
        // buffer, so nothing more is parsed from it.
        if (size > quint64(1) << 40) {
            malformed_ = true;
            buffer_.clear();
            pos_ = 0;
            return false;
        }
        if (quint64(buffer_.size()) < quint64(dataStart) + size + 1)
            break;
        current_.add(line, buffer_.mid(dataStart, qsizetype(size)));
        if (buffer_.at(dataStart + qsizetype(size)) != '\n')
            malformed_ = true;
        pos_ = dataStart + qsizetype(size) + 1;
    }
    if (pos_ > 0) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
    return false;
}

bool JournalExportParser::finish(JournalFields *entry)
{
    if (next(entry))
        return true;
    // A last line without its newline still belongs to the entry.
    if (!buffer_.isEmpty()) {
        const qsizetype eq = buffer_.indexOf('=');
        if (eq >= 0)
            current_.add(buffer_.left(eq), buffer_.mid(eq + 1));
        else
            malformed_ = true;
        buffer_.clear();
    }
    if (current_.isEmpty())
        return false;
    *entry = current_;
    current_.clear();
    return true;
}

} // namespace kv
