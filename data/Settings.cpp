/*
 * Maps the one-row Settings table to and from KorvaneSettings through a static list of field
 * descriptions. Each description pairs a column with a kind, a pointer to its member, and the
 * values it takes when the column is null or when the table has no row. SettingValue and
 * SetSettingValue reach a member through std::visit on that pointer, and SettingsFromRow and
 * SettingsToRow convert each kind between its stored and loaded form, with passwords handed to
 * caller-supplied decode and encode functions. LoadSettings and SaveSettings run these against the
 * database's first Settings row.
 */
#include "Settings.h"
#include "KorvaneData.h"
#include "Record.h"
#include "Trace.h"

#include <algorithm>

namespace kv {

const QList<SettingField> &SettingFields()
{
    // Built once, on the first call, by an immediately invoked lambda; being a static local,
    // references and pointers into it stay valid for the rest of the run, which FindSettingField
    // relies on.
    static const QList<SettingField> fields = [] {
        using S = KorvaneSettings;
        using K = SettingKind;
        // A null QString: Text and Secret columns give empty text both when null and when no row
        // exists, except where an entry names its own value.
        const QString none;
        const QString sender = QString::fromLatin1(kPlaceholderSender);
        // Each entry is column definition, kind, member, value when the column is null, value when
        // the table has no row; e.g. SMTPPORT1 loads 0 from a null column but 25 when the table is
        // empty, and LOGDB false versus true.
        return QList<SettingField>{
            {{"SMTPHOST1 Text(250) [AllowZeroLength = True]"}, K::Text, &S::SMTPHOST1, none, none},
            {{"SMTPFROM1 Text(250) [AllowZeroLength = True]"}, K::Text, &S::SMTPFROM1, none, sender},
            {{"SMTPNAME1 Text(250) [AllowZeroLength = True]"}, K::Text, &S::SMTPNAME1, none, QStringLiteral("Primary serverresponse")},
            {{"SMTPID1 Text(250) [AllowZeroLength = True]"}, K::Text, &S::SMTPID1, none, none},
            {{"SMTPPORT1 Integer"}, K::Integer, &S::SMTPPORT1, 0, 25},
            {{"SMTPTIMEOUT1 Integer"}, K::Integer, &S::SMTPTIMEOUT1, 1500, 1500},
            {{"SMTPUSERNAME1 Text(250) [AllowZeroLength = True]"}, K::Text, &S::SMTPUSERNAME1, none, none},
            {{"SMTPUSERPASSWORD1 Text(250) [AllowZeroLength = True]"}, K::Secret, &S::SMTPUSERPASSWORD1, none, none},
            {{"SMTPHOST2 Text(250) [AllowZeroLength = True]"}, K::Text, &S::SMTPHOST2, none, none},
            {{"SMTPFROM2 Text(250) [AllowZeroLength = True]"}, K::Text, &S::SMTPFROM2, none, sender},
            {{"SMTPNAME2 Text(250) [AllowZeroLength = True]"}, K::Text, &S::SMTPNAME2, none, QStringLiteral("Backup serverresponse")},
            {{"SMTPID2 Text(250) [AllowZeroLength = True]"}, K::Text, &S::SMTPID2, none, none},
            {{"SMTPPORT2 Integer"}, K::Integer, &S::SMTPPORT2, 0, 25},
            {{"SMTPTIMEOUT2 Integer"}, K::Integer, &S::SMTPTIMEOUT2, 1500, 1500},
            {{"SMTPUSERNAME2 Text(250) [AllowZeroLength = True]"}, K::Text, &S::SMTPUSERNAME2, none, none},
            {{"SMTPUSERPASSWORD2 Text(250) [AllowZeroLength = True]"}, K::Secret, &S::SMTPUSERPASSWORD2, none, none},
            {{"SECONDWAIT Integer"}, K::Integer, &S::SECONDWAIT, 60, 60},
            {{"RUNALL Bit"}, K::Flag, &S::RUNALL, false, false},
            {{"ALLPAUSED Bit"}, K::Flag, &S::ALLPAUSED, false, false},
            {{"MONITORENTRIES Integer"}, K::Integer, &S::MONITORENTRIES, 20, 20},
            {{"LOGENTRIES Integer"}, K::Integer, &S::LOGENTRIES, 7, 7},
            {{"LOGDB Bit"}, K::Flag, &S::LOGDB, false, true},
            {{"LOGMESS Bit"}, K::Flag, &S::LOGMESS, false, true},
            // Without a row the maintenance fields keep what they hold.
            {{"CleanupWhen Integer"}, K::Schedule, &S::CleanupWhen, 0, {}},
            {{"CleanupDay Integer"}, K::Weekday, &S::CleanupDay, 7, {}},
            {{"CleanupAt DateTime"}, K::TimeOfDay, &S::CleanupAt, QTime(0, 0), {}},
            {{"RemoveLog Bit"}, K::Flag, &S::RemoveLog, false, {}},
            {{"RemoveLogDays Integer"}, K::Integer, &S::RemoveLogDays, 90, {}},
            {{"RemoveSystem Bit"}, K::Flag, &S::RemoveSystem, false, {}},
            {{"RemoveSystemDays Integer"}, K::Integer, &S::RemoveSystemDays, 90, {}},
            {{"CompressDatabase Bit"}, K::Flag, &S::CompressDatabase, false, {}},
            {{"BackupDatabase Bit"}, K::Flag, &S::BackupDatabase, false, {}},
            {{"LastCleanup DateTime", "LastCleanUp"}, K::Stamp, &S::LastCleanUp, {}, {}},
            {{"LastEdit DateTime"}, K::Stamp, {}, {}, {}},
        };
    }();
    return fields;
}

// Linear search in table order; the first name equal letter case aside wins, so "smtpport1" finds
// SMTPPORT1, and the pointer stays valid because the list is static.
const SettingField *FindSettingField(const QString &name)
{
    for (const SettingField &f : SettingFields())
        if (f.name().compare(name, Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

QVariant SettingValue(const KorvaneSettings &s, const SettingField &f)
{
    // std::visit dispatches on the pointer the variant holds: the monostate of LastEdit gives an
    // invalid QVariant, any other reads the member through its pointer and wraps it in a QVariant
    // of the member's own type.
    return std::visit(
        [&s](auto member) -> QVariant {
            if constexpr (std::is_same_v<decltype(member), std::monostate>)
                return QVariant();
            else
                return QVariant::fromValue(s.*member);
        },
        f.member);
}

void SetSettingValue(KorvaneSettings &s, const SettingField &f, const QVariant &value)
{
    std::visit(
        [&s, &value](auto member) {
            using M = decltype(member);
            // Each branch converts to the member's type; a monostate field matches none, so
            // setting LastEdit changes nothing, and a bool takes toLongLong() != 0, so -1 and 1
            // both give true.
            if constexpr (std::is_same_v<M, QString KorvaneSettings::*>)
                s.*member = value.toString();
            else if constexpr (std::is_same_v<M, int KorvaneSettings::*>)
                s.*member = value.toInt();
            else if constexpr (std::is_same_v<M, bool KorvaneSettings::*>)
                s.*member = value.toLongLong() != 0;
            else if constexpr (std::is_same_v<M, QTime KorvaneSettings::*>)
                s.*member = value.toTime();
            else if constexpr (std::is_same_v<M, QDateTime KorvaneSettings::*>)
                s.*member = value.toDateTime();
        },
        f.member);
}

namespace {

// Turns one column into its member's loaded form; a null column yields whenNull whatever the kind.
QVariant loadedValue(const Record &r, const SettingField &f, const std::function<QString(const QString &)> &decode)
{
    const QString name = f.name();
    if (r.isNull(name))
        return f.whenNull;
    switch (f.kind) {
    case SettingKind::Secret: return decode(r.text(name));
    case SettingKind::Integer:
    case SettingKind::Schedule: return r.integer(name);
    // Stored 0 loads as 1 and 6 as 7; any stored value above 6 is held at 7.
    case SettingKind::Weekday: return std::min(r.integer(name) + 1, 7);
    case SettingKind::Flag: return r.boolean(name);
    case SettingKind::TimeOfDay: {
        // The column is first read as a date-time and only its time kept.
        QTime t = r.dateTime(name).time();
        if (!t.isValid()) {
            // A time of day may be stored alone ("03:00:00").
            t = QTime::fromString(r.text(name).trimmed(), QStringLiteral("HH:mm:ss"));
            // Neither a date-time nor "HH:mm:ss" text: midnight, the same time SettingsToRow
            // writes for an invalid time.
            if (!t.isValid())
                t = QTime(0, 0);
        }
        return t;
    }
    // Text, and Stamp, which SettingsFromRow never passes in.
    default: return r.text(name);
    }
}

} // namespace

void SettingsFromRow(const Record &row, KorvaneSettings &s, const std::function<QString(const QString &)> &decode)
{
    // Stamps are skipped: LoadSettings reads LastCleanUp from the row itself, and LastEdit has no
    // member.
    for (const SettingField &f : SettingFields())
        if (f.kind != SettingKind::Stamp)
            SetSettingValue(s, f, loadedValue(row, f, decode));
}

void SettingsWithoutRow(KorvaneSettings &s)
{
    // Fields whose withoutRow is invalid ({}) are not touched, so CleanupDay, RemoveLog and the
    // other maintenance members keep whatever the struct already held.
    for (const SettingField &f : SettingFields())
        if (f.withoutRow.isValid())
            SetSettingValue(s, f, f.withoutRow);
}

void SettingsToRow(const KorvaneSettings &s, Record &row, const std::function<QString(const QString &)> &encode)
{
    // Every field is visited, but the Stamp case writes nothing, so the row's LastCleanUp and
    // LastEdit keep their column values.
    for (const SettingField &f : SettingFields()) {
        const QString name = f.name();
        const QVariant v = SettingValue(s, f);
        switch (f.kind) {
        case SettingKind::Text: row.set(name, v.toString()); break;
        case SettingKind::Secret: row.set(name, encode(v.toString())); break;
        case SettingKind::Integer:
        case SettingKind::Schedule: row.set(name, v.toInt()); break;
        // E.g. 0 in memory is clamped to 1 and stored 0; 8 is clamped to 7 and stored 6.
        case SettingKind::Weekday:
            row.set(name, std::clamp(v.toInt(), 1, 7) - 1); // stored Monday = 0 ... Sunday = 6
            break;
        case SettingKind::Flag: row.setBool(name, v.toBool()); break;
        case SettingKind::TimeOfDay: {
            // A time of day is stored on the engine's day zero, as date-times are.
            const QTime t = v.toTime();
            // An invalid time is written as midnight.
            row.setTime(name, QDateTime(QDate(1899, 12, 30), t.isValid() ? t : QTime(0, 0)));
            break;
        }
        case SettingKind::Stamp: break;
        }
    }
}

// ---------------------------------------------------------------- the data object's settings

void KorvaneData::LoadSettings()
{
    // Without a connection Settings is left exactly as it was.
    if (!EnsureConnected())
        return;
    TraceCycle(QStringLiteral("Loading settings"));
    bool ok = false;
    // Only the first row is read, however many the table holds.
    QList<Record> rows = m_db.select(QStringLiteral("Settings"), QStringLiteral("LIMIT 1"), {}, &ok);
    if (!ok) {
        EditError(m_db.lastError());
        return;
    }
    // An empty table only sets the no-row defaults in memory; no row is written.
    if (rows.isEmpty()) {
        SettingsWithoutRow(Settings);
        TraceCycle(QStringLiteral("Settings Loaded"));
        return;
    }
    Record &r = rows.first();
    SettingsFromRow(r, Settings, [this](const QString &stored) { return DecodeSecret(stored); });
    // A null LastCleanUp is set to now in memory and in the row, and posted so later loads find a
    // date; if the post fails the row edit is cancelled and a database-error event recorded, but
    // the in-memory value stays now.
    if (r.isNull(QStringLiteral("LastCleanUp"))) {
        Settings.LastCleanUp = Now();
        r.setTime(QStringLiteral("LastCleanUp"), Settings.LastCleanUp);
        if (!m_db.post(QStringLiteral("Settings"), r)) {
            EditError(m_db.lastError());
            r.cancel();
            RecordEvent(EventType::DatabaseError, 0, QStringLiteral("Failed to update stats for record!"));
        }
    } else {
        Settings.LastCleanUp = r.dateTime(QStringLiteral("LastCleanUp"));
    }
    TraceCycle(QStringLiteral("Settings Loaded"));
}

bool KorvaneData::SaveSettings(const KorvaneSettings &v, QString *error, SecretForm secrets)
{
    // Reports through EditError and, when given, through *error, and returns false so each check
    // can end with return fail(...).
    const auto fail = [this, error](const QString &why) {
        EditError(why);
        if (error)
            *error = why;
        return false;
    };
    if (!EnsureConnected())
        return fail(QStringLiteral("the database cannot be reached"));
    bool ok = false;
    QList<Record> rows = m_db.select(QStringLiteral("Settings"), QStringLiteral("LIMIT 1"), {}, &ok);
    if (!ok)
        return fail(m_db.lastError());
    // With no row a blank Record is filled and inserted; otherwise the first row is edited in
    // place, which keeps the columns SettingsToRow does not write.
    Record row = rows.isEmpty() ? Record() : rows.first();
    SettingsToRow(v, row,
                  [&](const QString &value) { return secrets == SecretForm::Stored ? value : EncodeSecret(value, Now()); });
    // Stamped here on every save, since SettingsToRow skips stamps.
    row.setTime(QStringLiteral("LastEdit"), Now());
    if (rows.isEmpty()) {
        // insert reports failure as a negative result.
        if (m_db.insert(QStringLiteral("Settings"), row) < 0)
            return fail(m_db.lastError());
        return true;
    }
    if (!m_db.post(QStringLiteral("Settings"), row))
        return fail(m_db.lastError());
    return true;
}

} // namespace kv
