#include "ConfigTransfer.h"
#include "ConsoleData.h"
#include "GroupMonitorsData.h"
#include "KorvaneData.h"
#include "MonitorEditing.h"
#include "Schema.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

namespace kv {

namespace {

// ---------------------------------------------------------------- the fields of the document

enum class Kind {
    Text,
    Integer,
    Flag,
    Uid,       // a UID (Double column) written as a whole number
    Type,      // a monitor type by its name
    Secret,    // an account or password in its stored, encoded form
    GroupRef,  // a monitor's group by its name (column GroupUID)
    Weekday,   // CleanupDay by its name
    Schedule,  // CleanupWhen by its name
    TimeOfDay, // CleanupAt as HH:MM
};

struct DocField {
    QString name;
    Kind kind;
};

const QStringList Weekdays = {QStringLiteral("Monday"), QStringLiteral("Tuesday"),  QStringLiteral("Wednesday"),
                              QStringLiteral("Thursday"), QStringLiteral("Friday"), QStringLiteral("Saturday"),
                              QStringLiteral("Sunday")};
const QStringList Schedules = {QStringLiteral("Never"), QStringLiteral("Daily"), QStringLiteral("Weekly"),
                               QStringLiteral("Monthly")};

// The group dialog's fields.
const QStringList &GroupEditedFields()
{
    static const QStringList fields = {
        QStringLiteral("GroupName"),      QStringLiteral("Description"),    QStringLiteral("MailtoPrimary"),
        QStringLiteral("MailtoSecondary"), QStringLiteral("MonitorInterval"), QStringLiteral("ErrorCount"),
        QStringLiteral("ErrorInterval"),  QStringLiteral("NotifyRestart"),  QStringLiteral("NotifyUP"),
        QStringLiteral("NotifyDOWN"),     QStringLiteral("Monitor"),        QStringLiteral("RestartService"),
        QStringLiteral("UserName"),       QStringLiteral("UserServer"),     QStringLiteral("UserPassword"),
        QStringLiteral("NetSendPri"),     QStringLiteral("NetSendSec"),     QStringLiteral("NetSendWarn"),
        QStringLiteral("NetSendFail"),    QStringLiteral("NetSendSuccess"), QStringLiteral("WaveFail"),
        QStringLiteral("WaveSuccess"),    QStringLiteral("WaveWarn"),       QStringLiteral("SoundFail"),
        QStringLiteral("SoundSuccess"),   QStringLiteral("SoundWarn"),      QStringLiteral("Dependency"),
        QStringLiteral("Notes1"),         QStringLiteral("Notes2"),
    };
    return fields;
}

Kind KindOfDefinition(const char *definition)
{
    const QString type = QString::fromLatin1(definition).section(QLatin1Char(' '), 1, 1).toLower();
    if (type == QLatin1String("integer"))
        return Kind::Integer;
    if (type == QLatin1String("bit"))
        return Kind::Flag;
    if (type == QLatin1String("double"))
        return Kind::Uid;
    return Kind::Text;
}

// The fields of `edited` in table order, spelled as `edited` spells them.
QList<DocField> InTableOrder(const QVector<FieldDef> &table, const QStringList &edited, const QStringList &secrets)
{
    QList<DocField> fields{{QStringLiteral("UID"), Kind::Uid}};
    for (const FieldDef &f : table) {
        const auto it = std::find_if(edited.begin(), edited.end(),
                                     [&f](const QString &e) { return e.compare(f.name(), Qt::CaseInsensitive) == 0; });
        if (it == edited.end())
            continue;
        Kind kind = secrets.contains(*it) ? Kind::Secret : KindOfDefinition(f.definition);
        if (*it == QLatin1String("GroupUID"))
            fields << DocField{QStringLiteral("Group"), Kind::GroupRef};
        else
            fields << DocField{*it, *it == QLatin1String("ServiceType") ? Kind::Type : kind};
    }
    return fields;
}

const QList<DocField> &MonitorDocFields()
{
    static const QList<DocField> fields =
        InTableOrder(MonitorFields(), MonitorDialogFields(), {QStringLiteral("UserName"), QStringLiteral("UserPassword")});
    return fields;
}

const QList<DocField> &GroupDocFields()
{
    static const QList<DocField> fields =
        InTableOrder(GroupFields(), GroupEditedFields(),
                     {QStringLiteral("UserName"), QStringLiteral("UserServer"), QStringLiteral("UserPassword")});
    return fields;
}

const QList<DocField> &SettingsDocFields()
{
    static const QList<DocField> fields = [] {
        QList<DocField> out;
        for (const FieldDef &f : SettingsFields()) {
            const QString name = f.name();
            if (name == QLatin1String("LastCleanUp") || name == QLatin1String("LastEdit"))
                continue; // kept by the maintenance and the save, not configuration
            Kind kind = KindOfDefinition(f.definition);
            if (name.startsWith(QLatin1String("SMTPUSERPASSWORD")))
                kind = Kind::Secret;
            else if (name == QLatin1String("CleanupDay"))
                kind = Kind::Weekday;
            else if (name == QLatin1String("CleanupWhen"))
                kind = Kind::Schedule;
            else if (name == QLatin1String("CleanupAt"))
                kind = Kind::TimeOfDay;
            out << DocField{name, kind};
        }
        return out;
    }();
    return fields;
}

// ---------------------------------------------------------------- values

DocNode ToDoc(Kind kind, const QVariant &v)
{
    switch (kind) {
    case Kind::Integer:
        return DocNode::number(v.toLongLong());
    case Kind::Uid:
        return DocNode::number(qint64(v.toDouble()));
    case Kind::Flag:
        return DocNode::boolean(v.toLongLong() != 0);
    case Kind::Type: {
        const QString name = KorvaneData::MonitorTypeName(v.toInt());
        return DocNode::string(name.isEmpty() ? QString::number(v.toInt()) : name);
    }
    case Kind::Weekday:
        return DocNode::string(Weekdays[std::clamp(v.toInt(), 1, 7) - 1]);
    case Kind::Schedule:
        return DocNode::string(Schedules[std::clamp(v.toInt(), 0, 3)]);
    case Kind::TimeOfDay:
        return DocNode::string(v.toTime().isValid() ? v.toTime().toString(QStringLiteral("HH:mm")) : QStringLiteral("00:00"));
    default:
        return DocNode::string(v.toString());
    }
}

QString Shown(const DocNode &n)
{
    if (n.isNull())
        return QStringLiteral("nothing");
    if (!n.isScalar())
        return n.isMap() ? QStringLiteral("a map") : QStringLiteral("a list");
    return QLatin1Char('"') + n.text + QLatin1Char('"');
}

int NameIndex(const QStringList &names, const QString &text)
{
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(text.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// The column value of a document value; false with the reason in *problem.
bool FromDoc(Kind kind, const DocNode &n, QVariant *value, QString *problem)
{
    if (kind == Kind::Text || kind == Kind::GroupRef || kind == Kind::Secret) {
        if (!n.isNull() && !n.isScalar()) {
            *problem = Shown(n) + QStringLiteral(" is not a text");
            return false;
        }
        *value = n.text;
        if (kind == Kind::Secret && !n.text.isEmpty()) {
            static const QRegularExpression stored(QStringLiteral("^([0-9A-F]{8})([0-9A-F]{32})+$"));
            if (!stored.match(n.text).hasMatch()) {
                *problem = QStringLiteral("not in the stored (encoded) form that kvctl export writes");
                return false;
            }
        }
        return true;
    }
    if (!n.isScalar()) {
        *problem = Shown(n) + QStringLiteral(" is not a value");
        return false;
    }
    const QString text = n.text.trimmed();
    switch (kind) {
    case Kind::Integer:
    case Kind::Uid: {
        bool ok = false;
        const int number = text.toInt(&ok);
        if (!ok || (kind == Kind::Uid && number < 0)) {
            *problem = Shown(n) + (kind == Kind::Uid ? QStringLiteral(" is not a UID (a whole number, 0 for none)")
                                                     : QStringLiteral(" is not a whole number"));
            return false;
        }
        *value = kind == Kind::Uid ? QVariant(double(number)) : QVariant(number);
        return true;
    }
    case Kind::Flag:
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            *value = ToDbBool(true);
        else if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            *value = ToDbBool(false);
        else {
            *problem = Shown(n) + QStringLiteral(" is neither true nor false");
            return false;
        }
        return true;
    case Kind::Type: {
        const int type = KorvaneData::MonitorTypeIndex(text);
        if (type < 0) {
            *problem = Shown(n) + QStringLiteral(" is no monitor type; the types are ")
                + KorvaneData::MonitorTypeNames().join(QStringLiteral(", "));
            return false;
        }
        *value = type;
        return true;
    }
    case Kind::Weekday:
    case Kind::Schedule: {
        const QStringList &names = kind == Kind::Weekday ? Weekdays : Schedules;
        const int index = NameIndex(names, text);
        if (index < 0) {
            *problem = Shown(n) + QStringLiteral(" is none of ") + names.join(QStringLiteral(", "));
            return false;
        }
        *value = kind == Kind::Weekday ? index + 1 : index; // the loaded form: Monday = 1
        return true;
    }
    case Kind::TimeOfDay: {
        const QTime t = QTime::fromString(text, QStringLiteral("H:mm"));
        if (!t.isValid()) {
            *problem = Shown(n) + QStringLiteral(" is not a time of day (HH:MM)");
            return false;
        }
        *value = t;
        return true;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------- settings in their loaded form

struct SettingsMember {
    const char *name;
    QString KorvaneSettings::*text = nullptr;
    int KorvaneSettings::*number = nullptr;
    bool KorvaneSettings::*flag = nullptr;
};

const QList<SettingsMember> &SettingsMembers()
{
    using S = KorvaneSettings;
    static const QList<SettingsMember> members = {
        {"SMTPHOST1", &S::SMTPHOST1},     {"SMTPFROM1", &S::SMTPFROM1},
        {"SMTPNAME1", &S::SMTPNAME1},     {"SMTPID1", &S::SMTPID1},
        {"SMTPPORT1", nullptr, &S::SMTPPORT1}, {"SMTPTIMEOUT1", nullptr, &S::SMTPTIMEOUT1},
        {"SMTPUSERNAME1", &S::SMTPUSERNAME1}, {"SMTPUSERPASSWORD1", &S::SMTPUSERPASSWORD1},
        {"SMTPHOST2", &S::SMTPHOST2},     {"SMTPFROM2", &S::SMTPFROM2},
        {"SMTPNAME2", &S::SMTPNAME2},     {"SMTPID2", &S::SMTPID2},
        {"SMTPPORT2", nullptr, &S::SMTPPORT2}, {"SMTPTIMEOUT2", nullptr, &S::SMTPTIMEOUT2},
        {"SMTPUSERNAME2", &S::SMTPUSERNAME2}, {"SMTPUSERPASSWORD2", &S::SMTPUSERPASSWORD2},
        {"SECONDWAIT", nullptr, &S::SECONDWAIT}, {"RUNALL", nullptr, nullptr, &S::RUNALL},
        {"ALLPAUSED", nullptr, nullptr, &S::ALLPAUSED}, {"MONITORENTRIES", nullptr, &S::MONITORENTRIES},
        {"LOGENTRIES", nullptr, &S::LOGENTRIES}, {"LOGDB", nullptr, nullptr, &S::LOGDB},
        {"LOGMESS", nullptr, nullptr, &S::LOGMESS}, {"CleanupWhen", nullptr, &S::CleanupWhen},
        {"CleanupDay", nullptr, &S::CleanupDay}, {"RemoveLog", nullptr, nullptr, &S::RemoveLog},
        {"RemoveLogDays", nullptr, &S::RemoveLogDays}, {"RemoveSystem", nullptr, nullptr, &S::RemoveSystem},
        {"RemoveSystemDays", nullptr, &S::RemoveSystemDays},
        {"CompressDatabase", nullptr, nullptr, &S::CompressDatabase},
        {"BackupDatabase", nullptr, nullptr, &S::BackupDatabase},
    };
    return members;
}

// The settings as loaded, with the passwords in their stored form.
Record SettingsRecord(const KorvaneSettings &s)
{
    Record r;
    for (const SettingsMember &m : SettingsMembers()) {
        const QString name = QLatin1String(m.name);
        if (m.text)
            r.set(name, s.*m.text);
        else if (m.number)
            r.set(name, s.*m.number);
        else
            r.set(name, ToDbBool(s.*m.flag));
    }
    r.set(QStringLiteral("CleanupAt"), s.CleanupAt);
    return r;
}

void SetSettingsField(KorvaneSettings &s, const QString &name, const QVariant &v)
{
    if (name == QLatin1String("CleanupAt")) {
        s.CleanupAt = v.toTime();
        return;
    }
    for (const SettingsMember &m : SettingsMembers()) {
        if (name != QLatin1String(m.name))
            continue;
        if (m.text)
            s.*m.text = v.toString();
        else if (m.number)
            s.*m.number = v.toInt();
        else
            s.*m.flag = v.toLongLong() != 0;
    }
}

KorvaneSettings StoredSettings(KorvaneData &data)
{
    KorvaneSettings s = data.Settings;
    const QList<Record> rows =
        data.db().query(QStringLiteral("SELECT SMTPUSERPASSWORD1, SMTPUSERPASSWORD2 FROM Settings LIMIT 1"));
    s.SMTPUSERPASSWORD1 = rows.isEmpty() ? QString() : rows.first().text(QStringLiteral("SMTPUSERPASSWORD1"));
    s.SMTPUSERPASSWORD2 = rows.isEmpty() ? QString() : rows.first().text(QStringLiteral("SMTPUSERPASSWORD2"));
    return s;
}

// ---------------------------------------------------------------- the configuration as it is

// A group as the console shows it: the newest staged edit, else the row; secrets as stored.
bool ReadGroupStored(KorvaneData &data, qint64 uid, Record *row)
{
    QList<Record> rows = data.db().query(QStringLiteral("SELECT * FROM Groups_ WHERE UID=? ORDER BY LastEdit DESC LIMIT 1"),
                                         {double(uid)});
    if (rows.isEmpty())
        rows = data.db().query(QStringLiteral("SELECT * FROM Groups WHERE UID=?"), {double(uid)});
    if (rows.isEmpty())
        return false;
    *row = rows.first();
    return true;
}

struct Current {
    QList<qint64> groupUids, monitorUids; // in UID order
    QHash<qint64, Record> groups, monitors;
};

bool ReadCurrent(KorvaneData &data, Current *c, QString *error)
{
    bool ok = false;
    for (const Record &r : data.db().query(QStringLiteral("SELECT UID FROM Groups ORDER BY UID"), {}, &ok)) {
        const qint64 uid = qint64(r.real(QStringLiteral("UID")));
        Record row;
        if (ReadGroupStored(data, uid, &row)) {
            c->groupUids << uid;
            c->groups.insert(uid, row);
        }
    }
    if (ok)
        for (const Record &r : data.db().query(QStringLiteral("SELECT UID FROM Monitors ORDER BY UID"), {}, &ok)) {
            const qint64 uid = qint64(r.real(QStringLiteral("UID")));
            Record row;
            if (ReadMonitorForEdit(data, uid, &row, SecretForm::Stored)) {
                c->monitorUids << uid;
                c->monitors.insert(uid, row);
            }
        }
    if (!ok)
        *error = data.db().lastError();
    return ok;
}

QString Quoted(const QString &s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// ---------------------------------------------------------------- reading a document

struct Entry {
    QString where;       // how messages name it
    qint64 uid = -1;     // the UID the document gives, -1 for none
    Record values;       // the given fields, as column values
    QStringList given;   // the given fields' names, in document order
    QString groupName;   // a monitor's group
};

const DocNode *Find(const DocNode &map, const QString &key)
{
    for (const auto &[k, v] : map.entries)
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return &v;
    return nullptr;
}

class Importer {
public:
    explicit Importer(KorvaneData &data) : m_data(data) {}

    bool validate(const DocNode &root);
    bool readCurrent(QString *error) { return ReadCurrent(m_data, &m_current, error); }
    void plan();
    int apply(bool prune);
    void printPlan(bool dryRun, bool prune) const;
    QString summary(bool dryRun, bool prune, int failures) const;
    const QStringList &problems() const { return m_problems; }

private:
    void problem(const QString &where, const QString &text) { m_problems << where + QStringLiteral(": ") + text; }
    Entry readEntry(const DocNode &node, const QList<DocField> &fields, const QString &where);
    void readList(const DocNode *list, const QString &section, const QList<DocField> &fields, QList<Entry> *entries);
    QStringList changedFields(const Entry &e, const Record &current, const QList<DocField> &fields) const;
    double groupUidOf(const Entry &monitor) const;
    void say(const QString &line) const { std::printf("%s\n", qPrintable(line)); }

    KorvaneData &m_data;
    QStringList m_problems;
    QList<Entry> m_groups, m_monitors;
    bool m_hasSettings = false;
    Entry m_settings;
    Current m_current;

    // The plan: indexes into m_groups / m_monitors, and the UIDs to delete.
    QList<int> m_groupAdd, m_monitorAdd;
    QList<QPair<int, QStringList>> m_groupStage, m_monitorStage;
    int m_groupSame = 0, m_monitorSame = 0;
    QList<qint64> m_groupDelete, m_monitorDelete;
    QStringList m_settingsChanged;
    // UIDs given to groups added in this run, by their index in m_groups.
    QHash<int, qint64> m_addedGroupUid;
};

Entry Importer::readEntry(const DocNode &node, const QList<DocField> &fields, const QString &where)
{
    Entry e;
    e.where = where;
    if (!node.isMap()) {
        problem(where, Shown(node) + QStringLiteral(" is not a map of fields"));
        return e;
    }
    // Name it by its UID or name in messages when it has one.
    for (const char *key : {"UID", "GroupName", "FriendlyName"})
        if (const DocNode *n = Find(node, QLatin1String(key)); n && n->isScalar() && !n->text.isEmpty()) {
            e.where += QStringLiteral(" (") + QLatin1String(key) + QLatin1Char(' ') + n->text + QLatin1Char(')');
            break;
        }
    for (const auto &[key, value] : node.entries) {
        const auto field = std::find_if(fields.begin(), fields.end(),
                                        [&key](const DocField &f) { return f.name.compare(key, Qt::CaseInsensitive) == 0; });
        if (field == fields.end()) {
            problem(e.where, QStringLiteral("unknown key ") + Quoted(key));
            continue;
        }
        if (e.given.contains(field->name)) {
            problem(e.where, field->name + QStringLiteral(" is given twice"));
            continue;
        }
        QVariant v;
        QString why;
        if (!FromDoc(field->kind, value, &v, &why)) {
            problem(e.where, field->name + QStringLiteral(": ") + why);
            continue;
        }
        e.given << field->name;
        if (field->kind == Kind::GroupRef)
            e.groupName = v.toString();
        else
            e.values.set(field->name, v);
    }
    if (e.values.has(QStringLiteral("UID"))) {
        e.uid = qint64(e.values.real(QStringLiteral("UID")));
        if (e.uid <= 0)
            problem(e.where, QStringLiteral("UID must be above 0; leave it out for a new one"));
    }
    return e;
}

void Importer::readList(const DocNode *list, const QString &section, const QList<DocField> &fields, QList<Entry> *entries)
{
    if (!list || list->isNull())
        return;
    if (!list->isList()) {
        problem(section, QStringLiteral("is not a list"));
        return;
    }
    QHash<qint64, QString> uids;
    for (qsizetype i = 0; i < list->items.size(); ++i) {
        Entry e = readEntry(list->items[i], fields, section + QStringLiteral(" item ") + QString::number(i + 1));
        if (e.uid > 0) {
            if (uids.contains(e.uid))
                problem(e.where, QStringLiteral("UID ") + QString::number(e.uid) + QStringLiteral(" is also given to ")
                            + uids.value(e.uid));
            uids.insert(e.uid, e.where);
        }
        *entries << e;
    }
}

bool Importer::validate(const DocNode &root)
{
    if (!root.isMap()) {
        problem(QStringLiteral("document"), QStringLiteral("is not a map with the keys Version, Settings, Groups, Monitors"));
        return false;
    }
    const QStringList sections = {QStringLiteral("Version"), QStringLiteral("Settings"), QStringLiteral("Groups"),
                                  QStringLiteral("Monitors")};
    QStringList seen;
    for (const auto &[key, value] : root.entries) {
        const int i = NameIndex(sections, key);
        if (i < 0)
            problem(QStringLiteral("document"), QStringLiteral("unknown key ") + Quoted(key));
        else if (seen.contains(sections[i]))
            problem(QStringLiteral("document"), sections[i] + QStringLiteral(" is given twice"));
        else
            seen << sections[i];
    }
    const DocNode *version = Find(root, QStringLiteral("Version"));
    if (!version)
        problem(QStringLiteral("document"), QStringLiteral("Version is missing"));
    else if (!version->isScalar() || version->text.trimmed() != QString::number(kConfigDocumentVersion))
        problem(QStringLiteral("Version"), Shown(*version) + QStringLiteral(" is not a version this kvctl reads (")
                                               + QString::number(kConfigDocumentVersion) + QLatin1Char(')'));

    if (const DocNode *settings = Find(root, QStringLiteral("Settings")); settings && !settings->isNull()) {
        m_hasSettings = true;
        m_settings = readEntry(*settings, SettingsDocFields(), QStringLiteral("Settings"));
    }
    readList(Find(root, QStringLiteral("Groups")), QStringLiteral("Groups"), GroupDocFields(), &m_groups);
    readList(Find(root, QStringLiteral("Monitors")), QStringLiteral("Monitors"), MonitorDocFields(), &m_monitors);

    // Monitors name their group, so group names must be told apart.
    QHash<QString, QString> names;
    for (const Entry &g : std::as_const(m_groups)) {
        const QString name = g.values.text(QStringLiteral("GroupName"));
        if (g.uid < 0 && name.isEmpty())
            problem(g.where, QStringLiteral("a new group needs a GroupName"));
        if (name.isEmpty())
            continue;
        if (names.contains(name.toLower()))
            problem(g.where, QStringLiteral("GroupName ") + Quoted(name) + QStringLiteral(" is also the name of ")
                        + names.value(name.toLower()));
        names.insert(name.toLower(), g.where);
    }
    for (const Entry &m : std::as_const(m_monitors)) {
        if (!m.groupName.isEmpty() && !names.contains(m.groupName.toLower()))
            problem(m.where, QStringLiteral("Group ") + Quoted(m.groupName) + QStringLiteral(" is no group of the document"));
    }
    return m_problems.isEmpty();
}

QStringList Importer::changedFields(const Entry &e, const Record &current, const QList<DocField> &fields) const
{
    QStringList changed;
    for (const DocField &f : fields) {
        if (f.name == QLatin1String("UID") || !e.given.contains(f.name))
            continue;
        if (f.kind == Kind::GroupRef) {
            if (groupUidOf(e) != current.real(QStringLiteral("GroupUID")))
                changed << f.name;
        } else if (!(ToDoc(f.kind, current.value(f.name)) == ToDoc(f.kind, e.values.value(f.name)))) {
            changed << f.name;
        }
    }
    return changed;
}

// The UID of a monitor's group: 0 for none, -1 while a new group has none yet.
double Importer::groupUidOf(const Entry &monitor) const
{
    if (monitor.groupName.isEmpty())
        return 0;
    for (int i = 0; i < m_groups.size(); ++i) {
        if (m_groups[i].values.text(QStringLiteral("GroupName")).compare(monitor.groupName, Qt::CaseInsensitive) != 0)
            continue;
        if (m_groups[i].uid > 0)
            return double(m_groups[i].uid);
        return double(m_addedGroupUid.value(i, -1));
    }
    return 0;
}

void Importer::plan()
{
    QSet<qint64> kept;
    for (int i = 0; i < m_groups.size(); ++i) {
        const Entry &g = m_groups[i];
        if (g.uid < 0 || !m_current.groups.contains(g.uid)) {
            m_groupAdd << i;
            continue;
        }
        kept << g.uid;
        const QStringList changed = changedFields(g, m_current.groups.value(g.uid), GroupDocFields());
        if (changed.isEmpty())
            ++m_groupSame;
        else
            m_groupStage << qMakePair(i, changed);
    }
    for (qint64 uid : std::as_const(m_current.groupUids))
        if (!kept.contains(uid))
            m_groupDelete << uid;

    kept.clear();
    for (int i = 0; i < m_monitors.size(); ++i) {
        const Entry &m = m_monitors[i];
        if (m.uid < 0 || !m_current.monitors.contains(m.uid)) {
            m_monitorAdd << i;
            continue;
        }
        kept << m.uid;
        const QStringList changed = changedFields(m, m_current.monitors.value(m.uid), MonitorDocFields());
        if (changed.isEmpty())
            ++m_monitorSame;
        else
            m_monitorStage << qMakePair(i, changed);
    }
    for (qint64 uid : std::as_const(m_current.monitorUids))
        if (!kept.contains(uid))
            m_monitorDelete << uid;

    if (m_hasSettings) {
        const Record current = SettingsRecord(StoredSettings(m_data));
        for (const DocField &f : SettingsDocFields())
            if (m_settings.given.contains(f.name)
                && !(ToDoc(f.kind, current.value(f.name)) == ToDoc(f.kind, m_settings.values.value(f.name))))
                m_settingsChanged << f.name;
    }
}

QString GroupLabel(qint64 uid, const Record &values)
{
    return (uid > 0 ? QStringLiteral("UID ") + QString::number(uid) + QLatin1Char(' ') : QString())
        + Quoted(values.text(QStringLiteral("GroupName")));
}

QString MonitorLabel(qint64 uid, const Record &values)
{
    return (uid > 0 ? QStringLiteral("UID ") + QString::number(uid) + QLatin1Char(' ') : QString())
        + Quoted(values.text(QStringLiteral("FriendlyName")).isEmpty() ? values.text(QStringLiteral("Server"))
                                                                       : values.text(QStringLiteral("FriendlyName")));
}

void Importer::printPlan(bool dryRun, bool prune) const
{
    for (int i : m_groupAdd)
        say(QStringLiteral("add group ") + GroupLabel(m_groups[i].uid, m_groups[i].values));
    for (const auto &[i, fields] : m_groupStage)
        say(QStringLiteral("stage group ") + GroupLabel(m_groups[i].uid, m_groups[i].values) + QStringLiteral(": ")
            + fields.join(QStringLiteral(", ")));
    for (int i : m_monitorAdd)
        say(QStringLiteral("add monitor ") + MonitorLabel(m_monitors[i].uid, m_monitors[i].values));
    for (const auto &[i, fields] : m_monitorStage)
        say(QStringLiteral("stage monitor ") + MonitorLabel(m_monitors[i].uid, m_monitors[i].values) + QStringLiteral(": ")
            + fields.join(QStringLiteral(", ")));
    const QString deleting = prune && !dryRun ? QStringLiteral("delete ") : QStringLiteral("would delete ");
    for (qint64 uid : m_monitorDelete)
        say(deleting + QStringLiteral("monitor ") + MonitorLabel(uid, m_current.monitors.value(uid)));
    for (qint64 uid : m_groupDelete)
        say(deleting + QStringLiteral("group ") + GroupLabel(uid, m_current.groups.value(uid))
            + QStringLiteral(" with its monitors"));
    if (!m_settingsChanged.isEmpty())
        say(QStringLiteral("save settings: ") + m_settingsChanged.join(QStringLiteral(", ")));
}

QString Importer::summary(bool dryRun, bool prune, int failures) const
{
    const bool deleting = prune && !dryRun;
    const auto line = [deleting](const char *what, qsizetype added, qsizetype staged, int same, qsizetype gone) {
        return QStringLiteral("%1: added %2, staged %3, unchanged %4, would delete %5, deleted %6\n")
            .arg(QLatin1String(what))
            .arg(added)
            .arg(staged)
            .arg(same)
            .arg(deleting ? 0 : gone)
            .arg(deleting ? gone : 0);
    };
    QString out = line("groups", m_groupAdd.size(), m_groupStage.size(), m_groupSame, m_groupDelete.size())
        + line("monitors", m_monitorAdd.size(), m_monitorStage.size(), m_monitorSame, m_monitorDelete.size())
        + QStringLiteral("settings: ")
        + (!m_hasSettings ? QStringLiteral("not in the document")
                          : m_settingsChanged.isEmpty() ? QStringLiteral("unchanged") : QStringLiteral("saved"))
        + QLatin1Char('\n');
    if (failures > 0)
        out += QStringLiteral("failed: %1 (see above)\n").arg(failures);
    if (dryRun)
        out += QStringLiteral("dry run: nothing was changed\n");
    return out;
}

int Importer::apply(bool prune)
{
    int failures = 0;
    const auto fail = [&failures](const QString &what, const QString &why) {
        std::fprintf(stderr, "kvctl: %s: %s\n", qPrintable(what), qPrintable(why));
        ++failures;
    };
    Database &db = m_data.db();

    if (!m_settingsChanged.isEmpty()) {
        KorvaneSettings s = StoredSettings(m_data);
        for (const QString &f : m_settingsChanged)
            SetSettingsField(s, f, m_settings.values.value(f));
        QString error;
        if (!m_data.SaveSettings(s, &error, SecretForm::Stored))
            fail(QStringLiteral("settings not saved"), error);
    }

    for (int i : std::as_const(m_groupAdd)) {
        Record row = m_groups[i].values;
        row.setTime(QStringLiteral("LastEdit"), m_data.Now());
        const qint64 uid = db.insert(QStringLiteral("Groups"), row);
        if (uid < 0)
            fail(QStringLiteral("group ") + GroupLabel(m_groups[i].uid, row) + QStringLiteral(" not added"), db.lastError());
        else
            m_addedGroupUid.insert(i, uid);
    }
    for (const auto &[i, fields] : std::as_const(m_groupStage)) {
        const Entry &g = m_groups[i];
        Record row = m_current.groups.value(g.uid);
        Record staged;
        for (const QString &f : GroupEditedFields())
            staged.set(f, fields.contains(f) ? g.values.value(f) : row.value(f));
        staged.set(QStringLiteral("UID"), double(g.uid));
        QDateTime edited = m_data.Now();
        const QDateTime replaced = row.dateTime(QStringLiteral("LastEdit"));
        if (replaced.isValid() && edited.addMSecs(-edited.time().msec()) <= replaced)
            edited = replaced.addSecs(1);
        staged.setTime(QStringLiteral("LastEdit"), edited);
        if (db.insert(QStringLiteral("Groups_"), staged) < 0)
            fail(QStringLiteral("group ") + GroupLabel(g.uid, g.values) + QStringLiteral(" not staged"), db.lastError());
    }

    for (int i : std::as_const(m_monitorAdd)) {
        const Entry &m = m_monitors[i];
        Record values = m.values;
        values.set(QStringLiteral("GroupUID"), groupUidOf(m));
        qint64 uid = -1;
        if (SaveMonitor(m_data, &uid, values, Record(), nullptr, SecretForm::Stored) != SaveResult::Saved)
            fail(QStringLiteral("monitor ") + MonitorLabel(m.uid, m.values) + QStringLiteral(" not added"), db.lastError());
    }
    for (const auto &[i, fields] : std::as_const(m_monitorStage)) {
        const Entry &m = m_monitors[i];
        const Record base = m_current.monitors.value(m.uid);
        Record values = base;
        for (const QString &f : fields)
            values.set(f == QLatin1String("Group") ? QStringLiteral("GroupUID") : f,
                       f == QLatin1String("Group") ? QVariant(groupUidOf(m)) : m.values.value(f));
        qint64 uid = m.uid;
        switch (SaveMonitor(m_data, &uid, values, base, nullptr, SecretForm::Stored)) {
        case SaveResult::Saved:
            break;
        case SaveResult::Changed:
            fail(QStringLiteral("monitor ") + MonitorLabel(m.uid, m.values) + QStringLiteral(" not staged"),
                 QStringLiteral("another session changed it meanwhile"));
            break;
        case SaveResult::Failed:
            fail(QStringLiteral("monitor ") + MonitorLabel(m.uid, m.values) + QStringLiteral(" not staged"), db.lastError());
            break;
        }
    }

    if (prune) {
        for (qint64 uid : std::as_const(m_monitorDelete)) {
            QString error;
            if (!DeleteMonitor(m_data, uid, &error))
                fail(QStringLiteral("monitor UID ") + QString::number(uid) + QStringLiteral(" not deleted"), error);
        }
        if (!m_groupDelete.isEmpty()) {
            // A monitor moved out of a deleted group by a staged edit must be in its new group first.
            m_data.PickupMonitors();
            for (qint64 uid : std::as_const(m_groupDelete)) {
                QString error;
                if (!DeleteGroup(db, uid, &error))
                    fail(QStringLiteral("group UID ") + QString::number(uid) + QStringLiteral(" not deleted"), error);
            }
        }
    }
    return failures;
}

QString TakeOption(QStringList &args, const QString &name, bool *missingValue)
{
    const int i = args.indexOf(name);
    if (i < 0)
        return QString();
    if (i + 1 >= args.size()) {
        *missingValue = true;
        args.removeAt(i);
        return QString();
    }
    const QString value = args[i + 1];
    args.remove(i, 2);
    return value;
}

// Takes --format and the file name from args: the format named, else the one of the
// file's extension, else YAML (stdout). False after saying what is wrong.
bool TakeFileAndFormat(QStringList &args, QString *file, DocFormat *format)
{
    bool missing = false;
    const QString named = TakeOption(args, QStringLiteral("--format"), &missing);
    if (missing || (!named.isEmpty() && !FormatOfName(named, format))) {
        std::fprintf(stderr, "kvctl: --format takes yaml or json\n");
        return false;
    }
    const qsizetype i = args.indexOf(QRegularExpression(QStringLiteral("^[^-].*")));
    if (i >= 0)
        *file = args.takeAt(i);
    if (!named.isEmpty())
        return true;
    *format = DocFormat::Yaml;
    if (!file->isEmpty() && !FormatOfFileName(*file, format)) {
        std::fprintf(stderr, "kvctl: %s: name a .yaml, .yml or .json file, or give --format yaml|json\n",
                     qPrintable(*file));
        return false;
    }
    return true;
}

} // namespace

DocNode ExportConfiguration(KorvaneData &data)
{
    DocNode root = DocNode::map();
    root.add(QStringLiteral("Version"), DocNode::number(kConfigDocumentVersion));

    DocNode settings = DocNode::map();
    const Record s = SettingsRecord(StoredSettings(data));
    for (const DocField &f : SettingsDocFields())
        settings.add(f.name, ToDoc(f.kind, s.value(f.name)));
    root.add(QStringLiteral("Settings"), settings);

    Current current;
    QString error;
    ReadCurrent(data, &current, &error);
    QHash<double, QString> groupNames;
    DocNode groups = DocNode::list();
    for (qint64 uid : std::as_const(current.groupUids)) {
        const Record &g = current.groups[uid];
        const QString name = g.text(QStringLiteral("GroupName"));
        for (auto it = groupNames.cbegin(); it != groupNames.cend(); ++it)
            if (it.value().compare(name, Qt::CaseInsensitive) == 0)
                std::fprintf(stderr,
                             "kvctl: warning: groups UID %lld and UID %lld are both named \"%s\"; rename one before "
                             "importing the document\n",
                             qint64(it.key()), uid, qPrintable(name));
        groupNames.insert(double(uid), name);
        DocNode group = DocNode::map();
        for (const DocField &f : GroupDocFields())
            group.add(f.name, f.name == QLatin1String("UID") ? DocNode::number(uid) : ToDoc(f.kind, g.value(f.name)));
        groups.items << group;
    }
    root.add(QStringLiteral("Groups"), groups);

    DocNode monitors = DocNode::list();
    for (qint64 uid : std::as_const(current.monitorUids)) {
        const Record &m = current.monitors[uid];
        DocNode monitor = DocNode::map();
        for (const DocField &f : MonitorDocFields()) {
            if (f.name == QLatin1String("UID"))
                monitor.add(f.name, DocNode::number(uid));
            else if (f.kind == Kind::GroupRef)
                monitor.add(f.name, DocNode::string(groupNames.value(m.real(QStringLiteral("GroupUID")))));
            else
                monitor.add(f.name, ToDoc(f.kind, m.value(f.name)));
        }
        monitors.items << monitor;
    }
    root.add(QStringLiteral("Monitors"), monitors);
    return root;
}

int RunExport(KorvaneData &data, const QStringList &arguments)
{
    QStringList args = arguments;
    DocFormat format = DocFormat::Yaml;
    QString file;
    if (!TakeFileAndFormat(args, &file, &format))
        return 2;
    if (!args.isEmpty()) {
        std::fprintf(stderr, "Usage: kvctl export [FILE] [--format yaml|json]\n");
        return 2;
    }
    if (!data.EnsureConnected()) {
        std::fprintf(stderr, "kvctl: the database cannot be reached: %s\n", qPrintable(data.db().lastError()));
        return 1;
    }
    const QByteArray text = WriteDocument(ExportConfiguration(data), format);
    if (file.isEmpty()) {
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return 0;
    }
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size() || !out.flush()) {
        std::fprintf(stderr, "kvctl: %s: %s\n", qPrintable(file), qPrintable(out.errorString()));
        return 1;
    }
    return 0;
}

int RunImport(KorvaneData &data, const QStringList &arguments)
{
    QStringList args = arguments;
    const bool dryRun = args.removeAll(QStringLiteral("--dry-run")) > 0;
    const bool prune = args.removeAll(QStringLiteral("--prune")) > 0;
    QString file;
    DocFormat format = DocFormat::Yaml;
    if (!TakeFileAndFormat(args, &file, &format))
        return 2;
    if (file.isEmpty() || !args.isEmpty()) {
        std::fprintf(stderr, "Usage: kvctl import FILE [--dry-run] [--prune] [--format yaml|json]\n");
        return 2;
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kvctl: %s: %s\n", qPrintable(file), qPrintable(in.errorString()));
        return 2;
    }
    DocNode root;
    QString error;
    if (!ParseDocument(in.readAll(), format, &root, &error)) {
        std::fprintf(stderr, "kvctl: %s: %s\nkvctl: %s: nothing imported\n", qPrintable(file), qPrintable(error),
                     qPrintable(file));
        return 2;
    }
    Importer importer(data);
    if (!importer.validate(root)) {
        for (const QString &p : importer.problems())
            std::fprintf(stderr, "kvctl: %s: %s\n", qPrintable(file), qPrintable(p));
        std::fprintf(stderr, "kvctl: %s: nothing imported\n", qPrintable(file));
        return 2;
    }
    if (!data.EnsureConnected() || !importer.readCurrent(&error)) {
        std::fprintf(stderr, "kvctl: the database cannot be read: %s\n",
                     qPrintable(error.isEmpty() ? data.db().lastError() : error));
        return 1;
    }
    importer.plan();
    importer.printPlan(dryRun, prune);
    const int failures = dryRun ? 0 : importer.apply(prune);
    std::printf("%s", qPrintable(importer.summary(dryRun, prune, failures)));
    return failures > 0 ? 1 : 0;
}

} // namespace kv
