// Staged configuration edits: the console appends edited copies of monitors and
// groups to Monitors_ and Groups_; the pickup copies them into the live rows.
#include "KorvaneData.h"
#include "Trace.h"

#include <QDateTime>

namespace kv {

namespace {

// How a copied field is carried over. A null stays null; any other value is
// stored in the field's own type.
enum class Carry { Text, Number, Flag, Time, Whole };

struct CopiedField {
    const char *name;
    Carry carry;
};

// Configuration fields only: identity, UserServer and the state the cycle keeps are never copied.
const CopiedField kMonitorFields[] = {
    {"Server", Carry::Text},         {"GroupUID", Carry::Number},      {"FriendlyName", Carry::Text},
    {"Dependency", Carry::Number},   {"Monitor", Carry::Flag},         {"MonitorInterval", Carry::Number},
    {"ErrorCount", Carry::Number},   {"ErrorInterval", Carry::Number}, {"ServiceType", Carry::Number},
    {"Port", Carry::Number},         {"Recieve", Carry::Text},         {"Send", Carry::Text},
    {"RestartService", Carry::Flag}, {"NotifyUP", Carry::Flag},        {"NotifyDOWN", Carry::Flag},
    {"NotifyRestart", Carry::Flag},  {"MailtoPrimary", Carry::Text},   {"MailtoSecondary", Carry::Text},
    {"MailSubjectUP", Carry::Text},  {"MailSubjectDOWN", Carry::Text}, {"AutoSubject", Carry::Flag},
    {"ServerDOWNcmd", Carry::Text},  {"ServerUPcmd", Carry::Text},     {"UserName", Carry::Text},
    {"UserPassword", Carry::Text},   {"NetSendPri", Carry::Text},      {"NetSendSec", Carry::Text},
    {"NetSendWarn", Carry::Flag},    {"NetSendFail", Carry::Flag},     {"NetSendSuccess", Carry::Flag},
    {"WaveFail", Carry::Text},       {"WaveSuccess", Carry::Text},     {"WaveWarn", Carry::Text},
    {"SoundFail", Carry::Flag},      {"SoundSuccess", Carry::Flag},    {"SoundWarn", Carry::Flag},
    {"Notes1", Carry::Whole},        {"Notes2", Carry::Whole},         {"LastEdit", Carry::Time},
};

const CopiedField kGroupFields[] = {
    {"GroupName", Carry::Text},       {"Description", Carry::Text},       {"Dependency", Carry::Number},
    {"Monitor", Carry::Flag},         {"MonitorInterval", Carry::Number}, {"ErrorCount", Carry::Number},
    {"ErrorInterval", Carry::Number}, {"RestartService", Carry::Flag},    {"NotifyUP", Carry::Flag},
    {"NotifyDOWN", Carry::Flag},      {"NotifyRestart", Carry::Flag},     {"MailtoPrimary", Carry::Text},
    {"MailtoSecondary", Carry::Text}, {"UserName", Carry::Text},          {"UserServer", Carry::Text},
    {"UserPassword", Carry::Text},    {"NetSendPri", Carry::Text},        {"NetSendSec", Carry::Text},
    {"NetSendWarn", Carry::Flag},     {"NetSendFail", Carry::Flag},       {"NetSendSuccess", Carry::Flag},
    {"WaveFail", Carry::Text},        {"WaveSuccess", Carry::Text},       {"WaveWarn", Carry::Text},
    {"SoundFail", Carry::Flag},       {"SoundSuccess", Carry::Flag},      {"SoundWarn", Carry::Flag},
    {"Notes1", Carry::Whole},         {"Notes2", Carry::Whole},           {"LastEdit", Carry::Time},
};

QVariant carried(const Record &from, const CopiedField &field)
{
    const QString name = QLatin1String(field.name);
    if (from.isNull(name))
        return QVariant(QMetaType::fromType<QString>()); // null
    switch (field.carry) {
    case Carry::Text: return from.text(name);
    case Carry::Number: return qlonglong(from.integer(name));
    case Carry::Flag: return ToDbBool(from.boolean(name));
    case Carry::Time: return ToDbTime(from.dateTime(name));
    case Carry::Whole: break;
    }
    return from.value(name);
}

// True when the staged edit was made after the live row's last edit; a live row
// never edited counts as the earliest time, a staged row without a time as well.
bool isNewer(const Record &staged, const Record &live)
{
    const QDateTime stagedAt = staged.dateTime(QStringLiteral("LastEdit"));
    if (!stagedAt.isValid())
        return false;
    const QDateTime liveAt = live.dateTime(QStringLiteral("LastEdit"));
    return !liveAt.isValid() || stagedAt > liveAt;
}

template <size_t N>
void pickupStaged(KorvaneData &data, const QString &liveTable, const QString &stagingTable, const CopiedField (&fields)[N])
{
    if (!data.EnsureConnected())
        return;
    Database &db = data.db();
    bool ok = false;
    // One pass over the rows staged when it starts, oldest edit first; rows staged
    // meanwhile wait for the next pickup, so the pass always ends.
    QList<Record> stagedRows = db.select(stagingTable, QStringLiteral("ORDER BY LastEdit ASC, rowid ASC"), {}, &ok);
    if (!ok) {
        EditError(db.lastError());
        return;
    }
    for (Record &staged : stagedRows) {
        const QVariant uid = staged.value(QStringLiteral("UID"));
        const QList<Record> liveRows = db.select(liveTable, QStringLiteral("WHERE UID=? ORDER BY LastEdit ASC"), {uid}, &ok);
        if (!ok) {
            // Not known whether the row is gone: leave the edit for a later pickup.
            EditError(db.lastError());
            continue;
        }
        bool applied = false;
        if (liveRows.isEmpty()) {
            // The monitor or group was deleted after the edit was staged. The edit can
            // never apply; kept, it would be re-read every cycle for ever and could
            // land on an unrelated row should that identity ever be given out again.
            TraceTrack(QStringLiteral("Staged edit of ") + liveTable + QStringLiteral(" UID#") + uid.toString()
                       + QStringLiteral(" has no live row and is dropped"));
            applied = true;
        } else {
            Record live = liveRows.first();
            if (isNewer(staged, live)) {
                for (const CopiedField &f : fields)
                    live.set(QLatin1String(f.name), carried(staged, f));
            }
            applied = db.post(liveTable, live);
            if (!applied) {
                // Typically another connection changed the live row: the edit stays staged.
                EditError(db.lastError());
                live.cancel();
            }
        }
        if (applied && !db.remove(stagingTable, staged))
            EditError(db.lastError());
    }
}

} // namespace

void KorvaneData::PickupMonitors()
{
    pickupStaged(*this, QStringLiteral("Monitors"), QStringLiteral("Monitors_"), kMonitorFields);
}

void KorvaneData::PickupGroups()
{
    pickupStaged(*this, QStringLiteral("Groups"), QStringLiteral("Groups_"), kGroupFields);
}

} // namespace kv
