/*
 * Holds each table's columns as definition strings in the table dialect, in table order. Each list
 * is built once into a function-local static and returned by reference. It also turns one
 * definition into a SQLite or PostgreSQL column through SqlDialect. Monitors and Monitors_ share
 * one list, as do Groups and Groups_, and the Settings list follows SettingFields().
 */
#include "Schema.h"
#include "Settings.h"
#include "SqlDialect.h"

#include <QRegularExpression>

namespace kv {

QString FieldDef::name() const
{
    // The name the upgrade looks for: testedAs when set, else the definition's first word.
    // Example: {"NetSendPri Text(200)", "NetSendPRI"} gives NetSendPRI, and {"Server Text(200)"}
    // gives Server.
    if (testedAs)
        return QString::fromLatin1(testedAs);
    return QString::fromLatin1(definition).section(QLatin1Char(' '), 0, 0);
}

const QVector<FieldDef> &MonitorFields()
{
    // Built on the first call, and later calls return the same vector. Where a second string is
    // given, it is the name the upgrade tests for instead of the definition's first word.
    static const QVector<FieldDef> f = {
        {"GroupUID Double"},
        {"Monitor Bit"},
        {"MonitorInterval Integer"},
        {"ErrorInterval Integer"},
        {"MonitorCount Integer"},
        {"Server Text(200)"},
        {"FriendlyName Text(200) [AllowZeroLength = True]"},
        {"Dependency Double"},
        {"Send Text(250) [AllowZeroLength = True]"},
        {"Recieve Text(250) [AllowZeroLength = True]"},
        {"Port Integer [AllowZeroLength = True]"},
        {"ServiceType Integer"},
        {"LastCheck DateTime"},
        {"LastOk DateTime"},
        {"LastStatus Text(200) [AllowZeroLength = True]"},
        {"LastErrStatus Text(200) [AllowZeroLength = True]"},
        {"StatusIcon Integer"},
        {"LastError DateTime"},
        {"LastPass DateTime"},
        {"LastIcon Integer"},
        {"ErrorCount Integer"},
        {"ErrorCountLeft Integer"},
        {"LastEdit DateTime"},
        {"NotifyUP Bit"},
        {"NotifyDOWN Bit"},
        {"NotifyRestart Bit"},
        {"MailtoPrimary Text(250) [AllowZeroLength = True]"},
        {"MailToSecondary Text(250) [AllowZeroLength = True]", "MailtoSecondary"},
        {"MailSubjectUP Text(250) [AllowZeroLength = True]"},
        {"MailSubjectDOWN Text(250) [AllowZeroLength = True]"},
        {"AutoSubject Bit"},
        {"NetSendPri Text(200)", "NetSendPRI"},
        {"NetSendSec Text(200)", "NetSendSEC"},
        {"NetSendWarn Bit"},
        {"NetSendFail Bit"},
        {"NetSendSuccess Bit"},
        {"Wavefail Text(200)", "WaveFail"},
        {"WaveSuccess Text(200)"},
        {"WaveWarn Text(200)"},
        {"Soundfail bit", "SoundFail"},
        {"SoundSuccess bit"},
        {"SoundWarn bit"},
        {"UserName Text(255) [AllowZeroLength = True]"},
        {"UserServer Text(255) [AllowZeroLength = True]"},
        {"UserPassword Text(255) [AllowZeroLength = True]"},
        {"ServerDownCMD Text(250) [AllowZeroLength = True]", "ServerDOWNcmd"},
        {"ServerUpCMD Text(250) [AllowZeroLength = True]", "ServerUPcmd"},
        {"RestartService Bit [AllowZeroLength = True]", "ReStartService"},
        {"StateUP Bit"},
        {"StateDOWN Bit"},
        {"StateFAIL Bit"},
        {"Notes1 LongText"},
        {"Notes2 LongText"},
    };
    return f;
}

const QVector<FieldDef> &GroupFields()
{
    // The upgrade compares names without regard to case, so MonitorInterVal here finds an existing
    // MonitorInterval column.
    static const QVector<FieldDef> f = {
        {"GroupName TEXT(200) [AllowZeroLength = True]"},
        {"Description TEXT(200) [AllowZeroLength = True]"},
        {"TotalMonitors Integer"},
        {"MonitorInterVal Integer"},
        {"ErrorInterval Integer"},
        {"ErrorCount Integer"},
        {"MailtoPrimary TEXT(200) [AllowZeroLength = True]"},
        {"MailtoSecondary TEXT(200) [AllowZeroLength = True]"},
        {"MonitorFails TEXT(200) [AllowZeroLength = True]"},
        {"MonitorSuccess TEXT(200) [AllowZeroLength = True]"},
        {"NotifyUP Bit"},
        {"NotifyDOWN Bit"},
        {"NotifyRestart Bit"},
        {"Monitor Bit"},
        {"RestartService Bit [AllowZeroLength = True]", "ReStartService"},
        {"UserName Text(255) [AllowZeroLength = True]"},
        {"UserServer Text(255) [AllowZeroLength = True]"},
        {"UserPassword Text(255) [AllowZeroLength = True]"},
        {"NetSendPri Text(200)", "NetSendPRI"},
        {"NetSendSec Text(200)", "NetSendSEC"},
        {"NetSendWarn Bit"},
        {"NetSendFail Bit"},
        {"NetSendSuccess Bit"},
        {"Wavefail Text(200)", "WaveFail"},
        {"WaveSuccess Text(200)"},
        {"WaveWarn Text(200)"},
        {"Soundfail bit", "SoundFail"},
        {"SoundSuccess bit"},
        {"SoundWarn bit"},
        {"Dependency Double"},
        {"Notes1 LongText"},
        {"Notes2 LongText"},
        {"LastEdit DateTime"},
    };
    return f;
}

const QVector<FieldDef> &SettingsFields()
{
    // Built once from SettingFields(): the Settings table gets one column per setting, in that
    // list's order. It has no UID, since the upgrade passes none for Settings and creates the
    // table with its first field.
    static const QVector<FieldDef> f = [] {
        QVector<FieldDef> out;
        for (const SettingField &field : SettingFields())
            out << field.column;
        return out;
    }();
    return f;
}

const QVector<FieldDef> &EventlogFields()
{
    // The upgrade puts indexes on ServerUID and on EntryDate of this table.
    static const QVector<FieldDef> f = {
        {"ErrorType Integer"},
        {"ServerUID Double"},
        {"EntryDate DateTime"},
        {"Message Text(255) [AllowZeroLength = True]"},
    };
    return f;
}

const QVector<FieldDef> &StatsFields()
{
    // EntryDate is a Date here, not a DateTime as in Eventlog; the upgrade indexes ServerUID.
    static const QVector<FieldDef> f = {
        {"ServerUID Double"},
        {"EntryDate Date"},
        {"State Integer"},
    };
    return f;
}

QString ToSqliteColumn(const QString &definition)
{
    // The bool picks the dialect: false for SQLite, true for PostgreSQL. A new dialect object is
    // made on each call.
    return SqlDialect(false).column(definition);
}

QString ToPostgresColumn(const QString &definition)
{
    return SqlDialect(true).column(definition);
}

} // namespace kv
