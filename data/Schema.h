#pragma once
#include "FieldDef.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace kv {

// The field lists in table order; row 1 (UID) is handled by the upgrade itself.
const QVector<FieldDef> &MonitorFields(); // Monitors and Monitors_, without UID
const QVector<FieldDef> &GroupFields();   // Groups and Groups_, without UID
const QVector<FieldDef> &SettingsFields();
const QVector<FieldDef> &EventlogFields(); // without UID
const QVector<FieldDef> &StatsFields();    // without UID

// The SQLite column definition for a field definition in the table dialect
// ("Text(200) [AllowZeroLength = True]" -> TEXT, "Bit" -> INTEGER, ...).
QString ToSqliteColumn(const QString &definition);
// The same for PostgreSQL: lower-case name, DOUBLE PRECISION, BIGINT identity.
QString ToPostgresColumn(const QString &definition);

} // namespace kv
