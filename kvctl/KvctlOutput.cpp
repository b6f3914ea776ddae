/*
 * Holds the helpers kvctl's commands share. It writes stderr messages that return their exit
 * status, takes options out of the argument list, opens the database, and prints aligned columns,
 * name/value pairs and JSON. Every printer flushes stdout once it has written. ReportEdit maps an
 * EditResult's outcome onto the exit statuses. The shown-field helpers replace a set UserPassword
 * with "****".
 */
#include "KvctlOutput.h"
#include "ConfigEdits.h"
#include "KorvaneData.h"

#include <QJsonDocument>

#include <cstdio>

namespace kv {

int Complain(int status, const QString &message)
{
    std::fprintf(stderr, "kvctl: %s\n", qPrintable(message));
    return status;
}

bool TakeFlag(QStringList &args, const QString &flag)
{
    // removeAll drops every copy of the flag, so "--json --json" counts once.
    return args.removeAll(flag) > 0;
}

bool TakeOption(QStringList &args, const QString &option, QString *value, QString *error)
{
    // Only the first occurrence is taken. When the option is absent, *value is left as it was and
    // the call succeeds. An option in last place has no value, so ["--group"] fails with "--group
    // needs a value".
    const qsizetype at = args.indexOf(option);
    if (at < 0)
        return true;
    if (at + 1 >= args.size()) {
        *error = option + QStringLiteral(" needs a value");
        return false;
    }
    *value = args[at + 1];
    args.remove(at, 2);
    return true;
}

bool OpenDatabase(KorvaneData &data, QString *error)
{
    data.PrepareDatabase();
    // A failed connection and a problem reported after preparing both count as failure. When both
    // are present, the reported problem is the message used.
    if (!data.EnsureConnected() || !data.DatabaseProblem().isEmpty()) {
        *error = data.DatabaseProblem().isEmpty() ? QStringLiteral("the database cannot be used: ") + data.db().lastError()
                                                  : data.DatabaseProblem();
        return false;
    }
    return true;
}

void PrintColumns(const QStringList &header, const QList<QStringList> &rows)
{
    // Widths start from the header names and grow with the rows. Cells beyond the header's count
    // are measured against width 0. Example: header "UID" with cells "7" and "1234" gives width 4.
    QList<qsizetype> widths;
    for (const QString &h : header)
        widths << h.size();
    for (const QStringList &row : rows)
        for (int i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = qMax(widths[i], row[i].size());
    const auto line = [&widths](const QStringList &cells) {
        QString text;
        for (int i = 0; i < cells.size(); ++i) {
            QString cell = cells[i];
            // Line breaks inside a cell become spaces, so every row stays on one line.
            cell.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
            // Every cell but the last is padded and followed by two spaces. The last cell is left
            // bare, so lines carry no trailing spaces.
            text += i + 1 < cells.size() ? cell.leftJustified(widths.value(i)) + QStringLiteral("  ") : cell;
        }
        std::printf("%s\n", qPrintable(text));
    };
    line(header);
    for (const QStringList &row : rows)
        line(row);
    std::fflush(stdout);
}

void PrintPairs(const QList<QPair<QString, QString>> &pairs)
{
    // width is the longest name plus one for the colon. Example: names "UID" and "State" give
    // width 6, so "UID:" is padded to 6. Continuation lines of a value are indented width+1 so
    // they sit under the value.
    qsizetype width = 0;
    for (const auto &p : pairs)
        width = qMax(width, p.first.size() + 1);
    for (const auto &p : pairs) {
        QString value = p.second;
        value.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        value.replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(width + 1, QLatin1Char(' ')));
        std::printf("%s %s\n", qPrintable((p.first + QLatin1Char(':')).leftJustified(width)), qPrintable(value));
    }
    std::fflush(stdout);
}

void PrintJson(const QJsonObject &document)
{
    std::fputs(QJsonDocument(document).toJson(QJsonDocument::Indented).constData(), stdout);
    std::fflush(stdout);
}

void PrintJsonLine(const QJsonObject &object)
{
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

int ReportEdit(const EditResult &r, const QString &done)
{
    // Done prints its warnings on stderr (the ExitOk returned is ignored) and then the done text.
    // Unchanged prints its message on stdout and still succeeds. Refused and NotFound return
    // ExitBadInput; Failed, or any outcome not listed, returns ExitFailed.
    switch (r.outcome) {
    case EditResult::Done:
        for (const QString &warning : r.warnings)
            Complain(ExitOk, QStringLiteral("warning: ") + warning);
        std::printf("%s\n", qPrintable(done.arg(r.uid)));
        return ExitOk;
    case EditResult::Unchanged: std::printf("%s\n", qPrintable(r.message)); return ExitOk;
    case EditResult::Refused:
    case EditResult::NotFound: return Complain(ExitBadInput, r.message);
    case EditResult::Failed: break;
    }
    return Complain(ExitFailed, r.message);
}

namespace {
bool IsSetPassword(const QString &field, const Record &row)
{
    return field == QLatin1String("UserPassword") && !row.text(field).isEmpty();
}
const QString Masked = QStringLiteral("****");
} // namespace

QString ShownFieldText(ConfigTable table, const QString &field, const Record &row)
{
    return IsSetPassword(field, row) ? Masked : FieldText(table, field, row);
}

QJsonValue ShownFieldJson(ConfigTable table, const QString &field, const Record &row)
{
    return IsSetPassword(field, row) ? QJsonValue(Masked) : FieldJson(table, field, row);
}

QJsonValue JsonTime(const QDateTime &t)
{
    if (!t.isValid())
        return QJsonValue::Null;
    // Converting to the time's own offset keeps the same local time, but the ISO string then
    // carries an explicit offset such as +02:00.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

QString StateName(int statusIcon)
{
    // 0 and any value outside the three named states give "not checked".
    switch (StateIcon(statusIcon)) {
    case StateIcon::Ok: return QStringLiteral("ok");
    case StateIcon::Warning: return QStringLiteral("warning");
    case StateIcon::Failure: return QStringLiteral("failure");
    default: return QStringLiteral("not checked");
    }
}

} // namespace kv
