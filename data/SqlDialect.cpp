/*
 * Holds what differs between SQLite and PostgreSQL: where the database lives, how names are
 * spelled, and how statements and schema changes are written. DatabaseTarget::parse tells a
 * PostgreSQL URI from a file path and splits the URI into connection parts. Lookup maps built once
 * from kTables give names read back in lower case the spelling the schema writes. SqlDialect's
 * members build table, column and index statements and catalogue queries, and translate rewrites
 * statements written in SQLite form so PostgreSQL matches SQLite's letter-case and null-ordering
 * behaviour; on SQLite most of them return the statement unchanged or an empty string.
 */
#include "SqlDialect.h"
#include "Schema.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace kv {

// ---------------------------------------------------------------- target

bool DatabaseTarget::IsPostgresUri(const QString &value)
{
    // Accepts both schemes in any letter case, after surrounding spaces are dropped.
    const QString v = value.trimmed();
    return v.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || v.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

DatabaseTarget DatabaseTarget::parse(const QString &value)
{
    // m_uri is kept trimmed, while file receives the value exactly as passed in.
    DatabaseTarget t;
    t.m_uri = value.trimmed();
    if (!IsPostgresUri(t.m_uri)) {
        t.file = value;
        return t;
    }
    t.postgres = true;
    const QUrl url(t.m_uri);
    t.host = url.host(QUrl::FullyDecoded);
    // -1 when the URI names no port.
    t.port = url.port(-1);
    t.user = url.userName(QUrl::FullyDecoded);
    t.password = url.password(QUrl::FullyDecoded);
    // The leading "/" of the path is dropped: "/db" gives "db", and a URI without a path gives an
    // empty name.
    t.databaseName = url.path(QUrl::FullyDecoded).mid(1);
    const QUrlQuery query(url);
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        // The URI's own parts may also come as parameters, as libpq allows.
        if (item.first == QLatin1String("host"))
            t.host = item.second;
        else if (item.first == QLatin1String("port"))
            t.port = item.second.toInt();
        else if (item.first == QLatin1String("user"))
            t.user = item.second;
        else if (item.first == QLatin1String("password"))
            t.password = item.second;
        else if (item.first == QLatin1String("dbname"))
            t.databaseName = item.second;
        else
            t.options << item.first + QLatin1Char('=') + item.second;
    }
    return t;
}

// A file path comes back as it is; for a URI both the user-info password and any password=
// parameter are removed.
QString DatabaseTarget::uriWithoutPassword() const
{
    if (!postgres)
        return file;
    QUrl url(m_uri);
    url.setPassword(QString());
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("password"));
    url.setQuery(query);
    return url.toString();
}

QString DatabaseTarget::display() const
{
    return uriWithoutPassword();
}

// ---------------------------------------------------------------- names

namespace {

// A table as the schema spells it, its field list, and whether the engine assigns its UID;
// Monitors_ and Groups_ share the fields of Monitors and Groups but have no counter.
struct TableSpelling {
    const char *name;
    const QVector<FieldDef> &(*fields)();
    bool counter;
};

const TableSpelling kTables[] = {
    {"Monitors", MonitorFields, true},   {"Monitors_", MonitorFields, false}, {"Groups", GroupFields, true},
    {"Groups_", GroupFields, false},     {"Settings", SettingsFields, false}, {"Eventlog", EventlogFields, true},
    {"Stats", StatsFields, true},
};

using Spelling = QHash<QString, QString>;

// Lower case -> the name as the table's definition writes it (what SQLite shows).
const Spelling &tableSpelling(const QString &table)
{
    // One map per table, keyed by its lower-case name, plus a global map under the empty key in
    // which the first table in kTables order to list a name fixes its spelling; every map sends
    // "uid" to "UID".
    static const QHash<QString, Spelling> all = [] {
        QHash<QString, Spelling> out;
        Spelling global;
        for (const TableSpelling &t : kTables) {
            Spelling s;
            s.insert(QStringLiteral("uid"), QStringLiteral("UID"));
            for (const FieldDef &f : t.fields()) {
                // The field name is the first word of its definition, e.g. "SMTPPORT1 Integer"
                // gives "SMTPPORT1".
                const QString name = QString::fromLatin1(f.definition).section(QLatin1Char(' '), 0, 0);
                s.insert(name.toLower(), name);
                if (!global.contains(name.toLower()))
                    global.insert(name.toLower(), name);
            }
            out.insert(QString::fromLatin1(t.name).toLower(), s);
        }
        global.insert(QStringLiteral("uid"), QStringLiteral("UID"));
        out.insert(QString(), global);
        return out;
    }();
    // An unknown table gets this empty map, so every lookup in it misses.
    static const Spelling none;
    const auto it = all.constFind(table.toLower());
    return it == all.constEnd() ? none : *it;
}

} // namespace

// Tries the table's map, then the global one, then returns the input unchanged; e.g. ("smtpport1",
// "settings") gives "SMTPPORT1", and a name no table lists comes back as given.
QString SqlDialect::spelled(const QString &lowerName, const QString &table)
{
    const QString key = lowerName.toLower();
    if (!table.isEmpty()) {
        const QString s = tableSpelling(table).value(key);
        if (!s.isEmpty())
            return s;
    }
    const QString s = tableSpelling(QString()).value(key);
    return s.isEmpty() ? lowerName : s;
}

// Matches letter case aside; an unknown name is returned as given.
QString SqlDialect::spelledTable(const QString &lowerName)
{
    for (const TableSpelling &t : kTables)
        if (lowerName.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(t.name);
    return lowerName;
}

// False for any table not in kTables.
bool SqlDialect::hasCounter(const QString &table)
{
    for (const TableSpelling &t : kTables)
        if (table.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0)
            return t.counter;
    return false;
}

// Collects every identifier-like word, keywords included; the first spelling met for each
// lower-case form is kept, so "Name ... NAME" maps "name" to "Name".
QHash<QString, QString> IdentifiersOf(const QString &sql)
{
    static const QRegularExpression word(QStringLiteral("[A-Za-z_][A-Za-z0-9_]*"));
    QHash<QString, QString> out;
    auto it = word.globalMatch(sql);
    while (it.hasNext()) {
        const QString w = it.next().captured();
        if (!out.contains(w.toLower()))
            out.insert(w.toLower(), w);
    }
    return out;
}

// ---------------------------------------------------------------- statements

QString SqlDialect::quote(const QString &name) const
{
    // On PostgreSQL the name is lowered so the quoted form equals the unquoted one PostgreSQL
    // folds; embedded double quotes are doubled. quote("Settings") gives "settings" in quotes on
    // PostgreSQL, "Settings" on SQLite.
    QString n = m_postgres ? name.toLower() : name;
    n.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

QString SqlDialect::column(const QString &definition) const
{
    return m_postgres ? ToPostgresColumn(definition) : ToSqliteColumn(definition);
}

QString SqlDialect::createTable(const QString &table, const QString &firstDefinition) const
{
    const QString first = column(firstDefinition);
    // A first definition of unknown type gives no statement at all.
    if (first.isEmpty())
        return QString();
    QString columns = first;
    if (m_postgres) {
        // A counter table is told by the definition's second word, e.g. "UID AutoIncrement".
        const bool counter = firstDefinition.section(QLatin1Char(' '), 1, 1).compare(QLatin1String("AutoIncrement"), Qt::CaseInsensitive) == 0;
        // Reuses the column text after " ADD " in addRowIdColumn, so the rowid column is defined
        // in one place.
        columns += QStringLiteral(", ") + addRowIdColumn(table, counter).section(QStringLiteral(" ADD "), 1);
    }
    return QStringLiteral("CREATE TABLE ") + quote(table) + QStringLiteral(" (") + columns + QLatin1Char(')');
}

QString SqlDialect::addColumn(const QString &table, const QString &definition) const
{
    const QString c = column(definition);
    if (c.isEmpty() || c.contains(QLatin1String("AUTOINCREMENT")) || c.contains(QLatin1String("IDENTITY")))
        return QString(); // a counter cannot be added to a table that has rows
    return QStringLiteral("ALTER TABLE ") + quote(table) + QStringLiteral(" ADD ") + c;
}

QString SqlDialect::addRowIdColumn(const QString &table, bool counterTable) const
{
    // The text is in PostgreSQL form whichever engine this dialect is for: with a counter, rowid
    // is a stored copy of uid; without one it is an identity of its own.
    return QStringLiteral("ALTER TABLE ") + quote(table) + QStringLiteral(" ADD ")
        + (counterTable ? QStringLiteral("\"rowid\" BIGINT GENERATED ALWAYS AS (\"uid\") STORED")
                        : QStringLiteral("\"rowid\" BIGINT GENERATED ALWAYS AS IDENTITY"));
}

QString SqlDialect::rowIdIndexName(const QString &table) const
{
    // E.g. "Monitors" gives "kv_rowid_monitors".
    return m_postgres ? QStringLiteral("kv_rowid_") + table.toLower() : QString();
}

QString SqlDialect::createRowIdIndex(const QString &table) const
{
    if (!m_postgres)
        return QString();
    // IF NOT EXISTS lets the statement run again on a table that already has the index.
    return QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS ") + quote(rowIdIndexName(table)) + QStringLiteral(" ON ")
        + quote(table) + QStringLiteral(" (\"rowid\")");
}

namespace {

// SQLite sorts nulls before every value, PostgreSQL after: each ORDER BY term is
// given SQLite's order ("NULLS FIRST" ascending, "NULLS LAST" descending).
QString nullsSortFirst(const QString &sql)
{
    static const QRegularExpression orderBy(QStringLiteral("\\bORDER\\s+BY\\b"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression clauseEnd(QStringLiteral("^\\s*(LIMIT|OFFSET)\\b"), QRegularExpression::CaseInsensitiveOption);
    QString out;
    int from = 0;
    QRegularExpressionMatch m = orderBy.match(sql, from);
    // Handles each ORDER BY in turn, including those inside subqueries.
    while (m.hasMatch()) {
        const int listStart = int(m.capturedEnd());
        out += sql.mid(from, listStart - from);
        // The list ends at LIMIT/OFFSET, at the parenthesis that closes a subquery, or at the end.
        int depth = 0, i = listStart, termStart = listStart;
        QStringList terms;
        // depth keeps commas inside calls and subqueries from splitting terms; a ")" at depth 0
        // closes the enclosing subquery, and a space followed by LIMIT or OFFSET ends the list.
        for (; i < sql.size(); ++i) {
            const QChar c = sql[i];
            if (c == QLatin1Char('('))
                ++depth;
            else if (c == QLatin1Char(')') && depth-- == 0)
                break;
            else if (c == QLatin1Char(',') && depth == 0) {
                terms << sql.mid(termStart, i - termStart);
                termStart = i + 1;
            } else if (depth == 0 && (c == QLatin1Char(' ')) && clauseEnd.match(sql.mid(i, 8)).hasMatch())
                break;
        }
        terms << sql.mid(termStart, i - termStart);
        QStringList written;
        for (const QString &term : terms) {
            const QString t = term.trimmed();
            // A term that already names NULLS keeps its own order.
            if (t.contains(QLatin1String("NULLS"), Qt::CaseInsensitive))
                written << t;
            else if (t.endsWith(QLatin1String(" DESC"), Qt::CaseInsensitive))
                written << t + QStringLiteral(" NULLS LAST");
            else
                written << t + QStringLiteral(" NULLS FIRST");
        }
        // "ORDER BY a DESC, b LIMIT 5" becomes "ORDER BY a DESC NULLS LAST, b NULLS FIRST LIMIT
        // 5".
        out += QLatin1Char(' ') + written.join(QStringLiteral(", "));
        // Scanning resumes at the character that ended the list, so a closing ")" or " LIMIT ..."
        // is copied by a later step.
        from = i;
        m = orderBy.match(sql, from);
    }
    // The text after the last list, or the whole statement when there is no ORDER BY.
    return out + sql.mid(from);
}

} // namespace

QString SqlDialect::translate(const QString &sql) const
{
    if (!m_postgres)
        return sql;
    if (sql.compare(QLatin1String("BEGIN IMMEDIATE"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("BEGIN"); // row locks and the post's check do the rest
    QString out = sql;
    if (out.contains(QLatin1String("COLLATE NOCASE"), Qt::CaseInsensitive)) {
        // "Field=? COLLATE NOCASE" compares both sides in lower case; "Field COLLATE NOCASE" sorts so.
        static const QRegularExpression compared(QStringLiteral("([A-Za-z_][A-Za-z0-9_.]*)\\s*=\\s*\\?\\s*COLLATE NOCASE"),
                                                 QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression nocase(QStringLiteral("([A-Za-z_][A-Za-z0-9_.]*) COLLATE NOCASE"),
                                               QRegularExpression::CaseInsensitiveOption);
        // The "=? COLLATE NOCASE" form must be replaced first: the second pattern needs a name
        // before COLLATE, so it would leave "? COLLATE NOCASE" in place.
        out.replace(compared, QStringLiteral("lower(\\1)=lower(?)"));
        out.replace(nocase, QStringLiteral("lower(\\1)"));
    }
    if (out.contains(QLatin1String("ORDER BY"), Qt::CaseInsensitive))
        out = nullsSortFirst(out);
    // SQLite's LIKE ignores letter case; PostgreSQL's ILIKE is the same match.
    if (out.contains(QLatin1String("LIKE"), Qt::CaseInsensitive)) {
        // LIKE only as a whole word: names containing it stay untouched, an existing ILIKE is not
        // rewritten again, and NOT LIKE becomes NOT ILIKE.
        static const QRegularExpression like(QStringLiteral("(?<![A-Za-z0-9_])LIKE(?![A-Za-z0-9_])"),
                                             QRegularExpression::CaseInsensitiveOption);
        out.replace(like, QStringLiteral("ILIKE"));
    }
    return out;
}

QString SqlDialect::nullSafeEquals() const
{
    // SQLite's IS already treats two nulls as equal.
    return m_postgres ? QStringLiteral(" IS NOT DISTINCT FROM ?") : QStringLiteral(" IS ?");
}

QString SqlDialect::tablesQuery() const
{
    // PostgreSQL lists only base tables of the current schema; SQLite leaves out its internal
    // sqlite_ tables.
    return m_postgres ? QStringLiteral("SELECT table_name AS name FROM information_schema.tables "
                                       "WHERE table_schema = current_schema() AND table_type = 'BASE TABLE'")
                      : QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
}

QString SqlDialect::fieldsQuery() const
{
    // lower(?) because tables are stored in lower case on PostgreSQL; columns come back in their
    // table order.
    return m_postgres ? QStringLiteral("SELECT column_name AS name FROM information_schema.columns "
                                       "WHERE table_schema = current_schema() AND table_name = lower(?) "
                                       "ORDER BY ordinal_position")
                      : QStringLiteral("SELECT name FROM pragma_table_info(?)");
}

QString SqlDialect::indexesQuery() const
{
    // Both list every index, those on rowid included.
    return m_postgres ? QStringLiteral("SELECT indexname AS name FROM pg_indexes WHERE schemaname = current_schema()")
                      : QStringLiteral("SELECT name FROM sqlite_master WHERE type='index'");
}

} // namespace kv
