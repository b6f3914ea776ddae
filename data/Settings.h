#pragma once
#include "FieldDef.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>
#include <QVariant>

#include <functional>
#include <type_traits>
#include <variant>

namespace kv {

class Record;

// The global settings row as loaded into memory, one member per field.
struct KorvaneSettings {
    QString SMTPHOST1, SMTPFROM1, SMTPNAME1, SMTPID1;
    int SMTPPORT1 = 0;
    int SMTPTIMEOUT1 = 0;
    QString SMTPUSERNAME1, SMTPUSERPASSWORD1; // password decoded, in memory only
    QString SMTPHOST2, SMTPFROM2, SMTPNAME2, SMTPID2;
    int SMTPPORT2 = 0;
    int SMTPTIMEOUT2 = 0;
    QString SMTPUSERNAME2, SMTPUSERPASSWORD2;
    int CleanupWhen = 0;
    int CleanupDay = 0;
    QTime CleanupAt = QTime(0, 0);
    bool RemoveLog = false;
    int RemoveLogDays = 0;
    bool RemoveSystem = false;
    int RemoveSystemDays = 0;
    bool CompressDatabase = false;
    bool BackupDatabase = false;
    QDateTime LastCleanUp;
    bool LOGDB = false;
    bool LOGMESS = false;
    int SECONDWAIT = 0;
    bool RUNALL = false;
    bool ALLPAUSED = false;
    int LOGENTRIES = 0;
    int MONITORENTRIES = 0;
};

// Sender address used when the settings table has no row at all.
inline constexpr const char *kPlaceholderSender = "korvane@localhost";

// What a field holds; it decides how the field is loaded, stored, edited and
// written in the configuration document.
enum class SettingKind {
    Text,
    Secret, // stored encoded, decoded in memory
    Integer,
    Flag,      // stored as -1 and 0
    Schedule,  // CleanupWhen: 0 never, 1 daily, 2 weekly, 3 monthly
    Weekday,   // CleanupDay: stored Monday = 0 ... Sunday = 6, loaded 1 ... 7
    TimeOfDay, // CleanupAt: stored on the engine's day zero
    Stamp,     // written by the programs, never edited: LastCleanUp, LastEdit
};

using SettingMember = std::variant<std::monostate, QString KorvaneSettings::*, int KorvaneSettings::*,
                                   bool KorvaneSettings::*, QTime KorvaneSettings::*, QDateTime KorvaneSettings::*>;

// One field of the Settings row.
struct SettingField {
    FieldDef column; // its definition in the table, and its name
    SettingKind kind;
    SettingMember member; // none for LastEdit
    QVariant whenNull;    // loaded (in the loaded form) when the row's field is null
    QVariant withoutRow;  // loaded when the table has no row; none: the member is left as it is
    QString name() const { return column.name(); }
};

// Every field of the Settings row, in table order.
const QList<SettingField> &SettingFields();
// The field of that name, letter case aside; nullptr when there is none.
const SettingField *FindSettingField(const QString &name);

// The member of a field in its loaded form (QString, int, bool, QTime or QDateTime);
// invalid for a field without one.
QVariant SettingValue(const KorvaneSettings &s, const SettingField &f);
void SetSettingValue(KorvaneSettings &s, const SettingField &f, const QVariant &value);

// Every field but the stamps from the first row; passwords through decode.
void SettingsFromRow(const Record &row, KorvaneSettings &s, const std::function<QString(const QString &)> &decode);
// What a database without a settings row stands for.
void SettingsWithoutRow(KorvaneSettings &s);
// Every field but the stamps into a row in their stored form; passwords through encode.
void SettingsToRow(const KorvaneSettings &s, Record &row, const std::function<QString(const QString &)> &encode);

} // namespace kv
