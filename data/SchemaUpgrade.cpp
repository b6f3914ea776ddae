/*
 * Brings a database up to the field lists of Schema by adding only what is missing.
 * CreateOrUpgradeDatabase() opens the target, starts one upgrade transaction and runs an Upgrader
 * over seven tables in a fixed order. It then creates indexes, commits and closes. Upgrader writes
 * into the caller's SchemaUpgrade: each table, field, row identity or row identity index statement
 * counts one whether it succeeds or not. Each failure appends a line, and the steps go on after
 * it.
 */
#include "SchemaUpgrade.h"
#include "Database.h"
#include "DatabaseTarget.h"
#include "FieldDef.h"
#include "Schema.h"
#include "Transaction.h"

#include "Trace.h"

namespace kv {

namespace {

// One upgrade's steps on one connection, counting what they issue and what failed.
class Upgrader {
public:
    Upgrader(Database &db, SchemaUpgrade &result) : m_db(db), m_result(result) {}

    // The count is taken before the statement runs, so DdlStatementsIssued includes failed
    // attempts.
    void CreateTable(const QString &table, const QString &firstFieldDefinition)
    {
        // SQLite needs at least one column: the table is created with its first field.
        ++m_result.DdlStatementsIssued;
        if (!m_db.exec(m_db.dialect().createTable(table, firstFieldDefinition))) {
            TraceTrack(QStringLiteral("ERROR: Failed to create table ") + table + QLatin1Char('!'));
            m_result.UpgradeFailures << QStringLiteral("table ") + table + QStringLiteral(": ") + m_db.lastError();
        }
    }

    // An empty statement means the dialect knows no column type for the definition, and the
    // failure then says "unknown field type" instead of an engine error. The report names the
    // field by the definition's first word, e.g. "field Monitors.Port: …"; callers here ignore the
    // result.
    bool AddField(const QString &table, const QString &definition)
    {
        ++m_result.DdlStatementsIssued;
        const QString statement = m_db.dialect().addColumn(table, definition);
        if (statement.isEmpty() || !m_db.exec(statement)) {
            TraceTrack(QStringLiteral("ERROR: Failed to create field ") + definition + QLatin1Char('!'));
            m_result.UpgradeFailures << QStringLiteral("field ") + table + QLatin1Char('.')
                    + definition.section(QLatin1Char(' '), 0, 0) + QStringLiteral(": ")
                    + (statement.isEmpty() ? QStringLiteral("unknown field type") : m_db.lastError());
            return false;
        }
        return true;
    }

    void UpgradeTable(const QString &table, const QStringList &tableList, const QString &uidDefinition,
                      const QVector<FieldDef> &fields)
    {
        // A table is created with its UID or, for Settings, which has none, with its first field.
        // Either way, the fields() read below already sees that column, so it is not added twice.
        const QString firstDefinition = uidDefinition.isEmpty() ? QString::fromLatin1(fields.first().definition) : uidDefinition;
        if (!tableList.contains(table, Qt::CaseInsensitive))
            CreateTable(table, firstDefinition);
        // present is read once, after any create, and is not updated as columns are added. This
        // relies on each name appearing once in fields.
        QStringList present = m_db.fields(table);
        auto has = [&present](const QString &name) { return present.contains(name, Qt::CaseInsensitive); };
        if (!uidDefinition.isEmpty() && !has(QStringLiteral("UID")))
            AddField(table, uidDefinition);
        // The second argument is true only when SqlDialect::hasCounter(table) holds and present
        // has a UID. A UID added just above on this run is not in present, so it does not count.
        if (!m_db.hasRowId(table)) {
            ++m_result.DdlStatementsIssued;
            if (!m_db.exec(m_db.dialect().addRowIdColumn(table, SqlDialect::hasCounter(table) && has(QStringLiteral("UID")))))
                m_result.UpgradeFailures << QStringLiteral("row identity of ") + table + QStringLiteral(": ")
                        + m_db.lastError();
        }
        // Names are compared without regard to case, so a field differing from its column only in
        // letter case is not added again.
        for (const FieldDef &f : fields) {
            if (!has(f.name()))
                AddField(table, QString::fromLatin1(f.definition));
        }
    }

    void CreateIndexes()
    {
        // Staging rows are looked up by UID and ordered by LastEdit; the history by monitor.
        // The event lists read the newest events first and stop after a few hundred.
        // The console lists and deletes a group's monitors.
        const QStringList indexes = m_db.indexes();
        const struct {
            const char *name, *definition;
        } wanted[] = {{"StatsServer", "Stats (ServerUID)"},          {"EventlogServer", "Eventlog (ServerUID)"},
                      {"EventlogEntryDate", "Eventlog (EntryDate)"}, {"MonitorsGroup", "Monitors (GroupUID)"},
                      {"MonitorsStagedUID", "Monitors_ (UID)"},      {"GroupsStagedUID", "Groups_ (UID)"}};
        for (const auto &index : wanted) {
            if (!indexes.contains(QLatin1String(index.name), Qt::CaseInsensitive))
                m_db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS ") + QLatin1String(index.name) + QStringLiteral(" ON ")
                          + QLatin1String(index.definition));
        }
        for (const char *name : {"Groups", "Groups_", "Monitors", "Monitors_", "Settings", "Eventlog", "Stats"}) {
            const QString table = QLatin1String(name);
            const QString index = m_db.dialect().rowIdIndexName(table);
            // An empty rowIdIndexName means the dialect needs no such index for the table, so
            // nothing is issued.
            if (index.isEmpty() || indexes.contains(index, Qt::CaseInsensitive))
                continue;
            ++m_result.DdlStatementsIssued;
            if (!m_db.exec(m_db.dialect().createRowIdIndex(table)))
                m_result.UpgradeFailures << QStringLiteral("row identity index of ") + table + QStringLiteral(": ")
                        + m_db.lastError();
        }
    }

private:
    Database &m_db;
    SchemaUpgrade &m_result;
};

} // namespace

SchemaUpgrade CreateOrUpgradeDatabase(Database &db, const QString &path)
{
    SchemaUpgrade result;
    // Closed first so the open below starts from no connection.
    db.close();
    // A missing file is created by opening it; an existing one is never replaced.
    const bool existed = DatabaseTarget::parse(path).exists();
    // Existence is checked before the open because opening creates a missing file. On failure the
    // result stays at 0 statements and no failures, and only the trace tells of it.
    if (!db.open(path, true)) {
        if (!existed)
            TraceTrack(QStringLiteral("ERROR: Database creation failed!"));
        TraceTrack(QStringLiteral("ERROR: Database connection failed!")
                   + (db.isPostgres() ? QLatin1Char(' ') + db.lastError() : QString()));
        return result;
    }
    // One transaction for the whole upgrade: a new file is laid out in one write,
    // and a second program that opens the database meanwhile waits for it.
    Transaction upgrade(db, Transaction::Lock::Upgrade);
    Upgrader steps(db, result);
    // The tables are listed once before any step; the list only decides which tables to create,
    // and each name appears once below.
    const QStringList tableList = db.tables();
    // The tables without an underscore get an AutoIncrement UID, the ones ending in an underscore
    // a plain Double UID, and Settings none.
    steps.UpgradeTable(QStringLiteral("Groups"), tableList, QStringLiteral("UID AutoIncrement"), GroupFields());
    steps.UpgradeTable(QStringLiteral("Groups_"), tableList, QStringLiteral("UID Double"), GroupFields());
    steps.UpgradeTable(QStringLiteral("Monitors"), tableList, QStringLiteral("UID AutoIncrement"), MonitorFields());
    steps.UpgradeTable(QStringLiteral("Monitors_"), tableList, QStringLiteral("UID Double"), MonitorFields());
    steps.UpgradeTable(QStringLiteral("Settings"), tableList, QString(), SettingsFields());
    steps.UpgradeTable(QStringLiteral("Eventlog"), tableList, QStringLiteral("UID AutoIncrement"), EventlogFields());
    steps.UpgradeTable(QStringLiteral("Stats"), tableList, QStringLiteral("UID AutoIncrement"), StatsFields());
    steps.CreateIndexes();
    // A failed commit adds one failure line, while DdlStatementsIssued still counts every
    // statement tried.
    if (!upgrade.commit()) {
        TraceTrack(QStringLiteral("ERROR: Database upgrade not saved: ") + db.lastError());
        result.UpgradeFailures << QStringLiteral("saving the upgrade: ") + db.lastError();
    }
    // Closed on both the success and the commit-failure path.
    db.close();
    return result;
}

} // namespace kv
