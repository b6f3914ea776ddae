#pragma once
#include <QString>
#include <QStringList>

namespace kv {

class Database;

// What bringing a database up to the tables, fields and indexes of data/Schema did.
struct SchemaUpgrade {
    // Statements that create or add something; 0 for a database that had it all.
    int DdlStatementsIssued = 0;
    // What could not be created or added, each with the engine's reason; empty
    // when the database has every table and field.
    QStringList UpgradeFailures;
};

// Opens path on db (a missing file is created, an existing one never replaced),
// adds what is missing in one transaction and closes db again. The schema only
// ever grows: tables, fields and indexes are added, never changed or dropped.
SchemaUpgrade CreateOrUpgradeDatabase(Database &db, const QString &path);

} // namespace kv
