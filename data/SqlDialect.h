#pragma once
#include <QHash>
#include <QString>
#include <QStringList>

namespace kv {

// Every difference between the two engines' SQL, in one place. Statements are
// written once, in the form both engines run; this object supplies the pieces
// that differ. On PostgreSQL table and field names are stored in lower case so
// that the unquoted names in statements find them, and names read back are
// given the spelling the schema lists.
class SqlDialect {
public:
    explicit SqlDialect(bool postgres = false) : m_postgres(postgres) {}
    bool postgres() const { return m_postgres; }

    QString quote(const QString &name) const;
    // The column a field definition of the schema becomes ("Server Text(200)" ->
    // "Server" TEXT); empty for an unknown type.
    QString column(const QString &definition) const;
    QString createTable(const QString &table, const QString &firstDefinition) const;
    QString addColumn(const QString &table, const QString &definition) const;
    // A table without a counter has no row identity of its own on PostgreSQL: a
    // hidden "rowid" column gives it one; in a table with a counter it equals UID.
    QString addRowIdColumn(const QString &table, bool counterTable) const;
    // Rows are found by their rowid when posted, removed and read one by one: on
    // PostgreSQL the hidden column needs an index of its own (SQLite's rowid is
    // the table's key). Empty on SQLite.
    QString rowIdIndexName(const QString &table) const;
    QString createRowIdIndex(const QString &table) const;

    // The statement as this engine runs it: BEGIN IMMEDIATE, COLLATE NOCASE, and
    // LIKE, which ignores letter case on both engines.
    QString translate(const QString &sql) const;
    // "field <nullSafeEquals> ?": true also when both are null.
    QString nullSafeEquals() const;

    QString tablesQuery() const;
    QString fieldsQuery() const; // one bind: the table
    QString indexesQuery() const;
    // Each column's name and its type as a cast names it; one bind: the table.
    // PostgreSQL only: SQLite's columns take any value.
    QString columnTypesQuery() const;
    // A name the catalogue queries above give back, as the schema spells it; a
    // null string for PostgreSQL's hidden row identity, which is no field.
    QString tableNameRead(const QString &name) const;
    QString fieldNameRead(const QString &name, const QString &table) const;

    // The schema's spelling of a table or field name read back in lower case.
    static QString spelled(const QString &lowerName, const QString &table = QString());
    static QString spelledTable(const QString &lowerName);
    // A table whose UID the engine assigns.
    static bool hasCounter(const QString &table);

private:
    bool m_postgres;
};

// The schema's spelling of every identifier written in a statement, by lower case.
QHash<QString, QString> IdentifiersOf(const QString &sql);

} // namespace kv
