/*
 * Turns the whole configuration (settings, groups and monitors) into a DocNode tree for export,
 * and applies such a tree back on import. Import goes through one Importer in a fixed order.
 * validate reads every section into Entry values and checks them against each other and against
 * the current database, collecting every problem instead of stopping at the first. plan sorts each
 * entry into add, stage or unchanged and lists the current rows the document leaves out for
 * deletion; printPlan says each step. apply, skipped in a dry run, writes settings, then groups,
 * then monitors, then the deletions with --prune, only through the ConfigEdits operations; nothing
 * is written unless validate found no problem.
 */
#include "ConfigTransfer.h"
#include "ConfigEdits.h"
#include "FieldValues.h"
#include "GroupEditing.h"
#include "KorvaneData.h"
#include "KvctlOutput.h"
#include "MonitorEditing.h"
#include "Schema.h"

#include <QFile>
#include <QHash>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstdio>

namespace kv {

namespace {

QString Quoted(const QString &s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// How messages show a node: a scalar's text in quotes, anything else by its kind.
QString Shown(const DocNode &n)
{
    if (n.isNull())
        return QStringLiteral("nothing");
    if (!n.isScalar())
        return n.isMap() ? QStringLiteral("a map") : QStringLiteral("a list");
    return Quoted(n.text);
}

// Case-insensitive, with the text trimmed and the names not: " weekly" gives 2 in Schedules, and a
// name not in the list gives -1.
int NameIndex(const QStringList &names, const QString &text)
{
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(text.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// The first key that matches case-insensitively, so "version" finds Version; null when there is
// none.
const DocNode *Find(const DocNode &map, const QString &key)
{
    for (const auto &[k, v] : map.entries)
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return &v;
    return nullptr;
}

DocNode FromJsonValue(const QJsonValue &v)
{
    // Order matters: a bool is tested before a number.
    if (v.isBool())
        return DocNode::boolean(v.toBool());
    // Numbers are truncated to whole ones, 2.9 becoming 2.
    if (v.isDouble())
        return DocNode::number(qint64(v.toDouble()));
    // Anything else, null included, goes through toString, which gives an empty string for a value
    // that is not a string.
    return DocNode::string(v.toString());
}

// A stored (encoded) account or password as EncodeSecret writes it: the length,
// then whole cipher blocks, in upper-case hexadecimal.
bool IsStoredSecret(const QString &text)
{
    // 8 hex digits, then one or more groups of 32: 40 or 72 characters pass, while 8 characters
    // alone or lower-case digits do not.
    static const QRegularExpression stored(QStringLiteral("^[0-9A-F]{8}([0-9A-F]{32})+$"));
    // An empty text passes as "no secret".
    return text.isEmpty() || stored.match(text).hasMatch();
}

const QString GroupKey = QStringLiteral("Group");
const QString UidKey = QStringLiteral("UID");

// ---------------------------------------------------------------- groups and monitors

// The fields of a group or monitor in the document, in table order, named as
// the field rules name them; a monitor's group as "Group" (its name).
const QStringList &DocumentFields(ConfigTable table)
{
    // UID comes first, then the table's fields in order; a field without a canonical name is left
    // out, and GroupUID is written as Group.
    static const auto inTableOrder = [](ConfigTable t) {
        QStringList fields{UidKey};
        for (const FieldDef &f : t == ConfigTable::Monitors ? MonitorFields() : GroupFields()) {
            const QString name = CanonicalFieldName(t, f.name());
            if (!name.isEmpty())
                fields << (name == QLatin1String("GroupUID") ? GroupKey : name);
        }
        return fields;
    };
    // Each list is built once, on first use, and returned by reference afterwards.
    static const QStringList monitors = inTableOrder(ConfigTable::Monitors), groups = inTableOrder(ConfigTable::Groups);
    return table == ConfigTable::Monitors ? monitors : groups;
}

// ---------------------------------------------------------------- settings

const QStringList Weekdays = {QStringLiteral("Monday"),   QStringLiteral("Tuesday"), QStringLiteral("Wednesday"),
                              QStringLiteral("Thursday"), QStringLiteral("Friday"),  QStringLiteral("Saturday"),
                              QStringLiteral("Sunday")};
// A Schedule's stored value is its index here, 0 to 3, while a Weekday's stored value is its index
// plus one.
const QStringList Schedules = {QStringLiteral("Never"), QStringLiteral("Daily"), QStringLiteral("Weekly"),
                               QStringLiteral("Monthly")};

// The settings row's fields in table order, but for what maintenance and saving keep.
const QList<SettingField> &SettingsDocFields()
{
    static const QList<SettingField> fields = [] {
        QList<SettingField> out;
        // Stamp fields are dropped from both export and import, so a document can never set them.
        for (const SettingField &f : SettingFields())
            if (f.kind != SettingKind::Stamp)
                out << f;
        return out;
    }();
    return fields;
}

DocNode ToDoc(SettingKind kind, const QVariant &v)
{
    switch (kind) {
    case SettingKind::Integer: return DocNode::number(v.toLongLong());
    case SettingKind::Flag: return DocNode::boolean(v.toLongLong() != 0);
    // Stored values out of range are clamped: weekday 0 writes Monday, 9 writes Sunday.
    case SettingKind::Weekday: return DocNode::string(Weekdays[std::clamp(v.toInt(), 1, 7) - 1]);
    // Schedule 5 writes Monthly, and -1 writes Never.
    case SettingKind::Schedule: return DocNode::string(Schedules[std::clamp(v.toInt(), 0, 3)]);
    case SettingKind::TimeOfDay:
        // An invalid time is written as midnight, so an export and re-import turns it into 00:00.
        return DocNode::string(v.toTime().isValid() ? v.toTime().toString(QStringLiteral("HH:mm")) : QStringLiteral("00:00"));
    default: return DocNode::string(v.toString());
    }
}

// The value in memory (the loaded form) of a document value; false with the reason in *problem.
bool FromDoc(SettingKind kind, const DocNode &n, QVariant *value, QString *problem)
{
    // A null value passes as empty text: Text gives "", while Integer, Flag and the named kinds
    // refuse it.
    if (!n.isNull() && !n.isScalar()) {
        *problem = Shown(n) + QStringLiteral(" is not a value");
        return false;
    }
    const QString text = n.text.trimmed();
    switch (kind) {
    case SettingKind::Text:
    case SettingKind::Secret:
        // Secrets are checked on the untrimmed text, so surrounding blanks get them refused.
        if (kind == SettingKind::Secret && !IsStoredSecret(n.text)) {
            *problem = QStringLiteral("not in the stored (encoded) form that kvctl export writes");
            return false;
        }
        *value = n.text;
        return true;
    case SettingKind::Integer: {
        bool ok = false;
        *value = text.toInt(&ok);
        if (!ok)
            *problem = Shown(n) + QStringLiteral(" is not a number");
        return ok;
    }
    case SettingKind::Flag:
        // Only the words true and false, in any case; 1, yes or on are refused.
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
            *value = ToDbBool(text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0);
            return true;
        }
        *problem = Shown(n) + QStringLiteral(" is neither true nor false");
        return false;
    case SettingKind::Weekday:
    case SettingKind::Schedule: {
        const QStringList &names = kind == SettingKind::Weekday ? Weekdays : Schedules;
        const int index = NameIndex(names, text);
        if (index < 0) {
            *problem = Shown(n) + QStringLiteral(" is none of ") + names.join(QStringLiteral(", "));
            return false;
        }
        *value = kind == SettingKind::Weekday ? index + 1 : index; // the loaded form: Monday = 1
        return true;
    }
    case SettingKind::TimeOfDay: {
        // "H:mm" takes "7:05" and "07:05" alike; "7:5" and "24:00" are refused.
        const QTime t = QTime::fromString(text, QStringLiteral("H:mm"));
        if (!t.isValid()) {
            *problem = Shown(n) + QStringLiteral(" is not a time of day (HH:MM)");
            return false;
        }
        *value = t;
        return true;
    }
    }
    return false;
}

KorvaneSettings StoredSettings(KorvaneData &data)
{
    // A copy of the loaded settings with the two SMTP passwords replaced by their text in the
    // table, so export writes them encoded and plan compares stored with stored.
    KorvaneSettings s = data.Settings;
    const QList<Record> rows =
        data.db().query(QStringLiteral("SELECT SMTPUSERPASSWORD1, SMTPUSERPASSWORD2 FROM Settings LIMIT 1"));
    // With no settings row, the passwords read empty.
    s.SMTPUSERPASSWORD1 = rows.isEmpty() ? QString() : rows.first().text(QStringLiteral("SMTPUSERPASSWORD1"));
    s.SMTPUSERPASSWORD2 = rows.isEmpty() ? QString() : rows.first().text(QStringLiteral("SMTPUSERPASSWORD2"));
    return s;
}

// ---------------------------------------------------------------- the configuration as it is

// Groups and monitors as the console shows them (the newest staged edit, else the
// row), secrets as stored.
struct Current {
    QList<qint64> groupUids, monitorUids; // in UID order
    QHash<qint64, Record> groups, monitors;
};

bool ReadCurrent(KorvaneData &data, Current *c, QString *error)
{
    bool ok = false;
    // A row ReadGroupForEdit cannot read is skipped: it is neither exported nor seen by the import
    // as existing, so an entry with its UID is added rather than staged.
    for (const Record &r : data.db().query(QStringLiteral("SELECT UID FROM Groups ORDER BY UID"), {}, &ok)) {
        const qint64 uid = qint64(r.real(UidKey));
        Record row;
        if (ReadGroupForEdit(data, uid, &row, SecretForm::Stored)) {
            c->groupUids << uid;
            c->groups.insert(uid, row);
        }
    }
    // Monitors are read only if the groups query worked; ok then reflects the second query.
    if (ok)
        for (const Record &r : data.db().query(QStringLiteral("SELECT UID FROM Monitors ORDER BY UID"), {}, &ok)) {
            const qint64 uid = qint64(r.real(UidKey));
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

// ---------------------------------------------------------------- reading a document

struct Entry {
    QString where;                        // how messages name it
    qint64 uid = -1;                      // the UID the document gives, -1 for none
    QList<QPair<QString, QString>> texts; // fields for FieldValues: name, text
    ImportedValues imported;              // secrets as stored, Dependency
    QStringList given;                    // the names of the fields given
    bool hasGroup = false;
    QString groupName; // a monitor's group
};

// Only the texts meant for FieldValues; secrets and Dependency live in imported and are left out.
Record TextsRecord(const Entry &e)
{
    Record r;
    for (const auto &[field, text] : e.texts)
        r.set(field, text);
    return r;
}

// validate must run first, because it fills m_current, which plan, the labels and groupUidOf read.
// apply fills m_addedGroupUid, so groupUidOf answers differently before and after the groups are
// added.
class Importer {
public:
    explicit Importer(KorvaneData &data) : m_data(data) {}

    // Everything is checked here, before anything is written.
    bool validate(const DocNode &root);
    void plan();
    int apply(bool prune);
    void printPlan(bool dryRun, bool prune) const;
    QString summary(bool dryRun, bool prune, int failures) const;
    const QStringList &problems() const { return m_problems; }
    bool databaseFailed() const { return m_databaseFailed; }

private:
    // Each problem is kept as "where: text"; validate succeeds only while the list stays empty.
    void problem(const QString &where, const QString &text) { m_problems << where + QStringLiteral(": ") + text; }
    Entry readEntry(const DocNode &node, ConfigTable table, const QString &where);
    void readList(const DocNode *list, const QString &section, ConfigTable table, QList<Entry> *entries);
    void checkReferences();
    void checkLoops();
    void checkTogether();
    // The entry's fields as FieldValues; with groupUid >= 0 also GroupUID.
    FieldValues fieldsOf(const Entry &e, ConfigTable table, double groupUid, QString *error) const;
    double groupUidOf(const Entry &monitor) const;
    QString groupLabel(qint64 uid, const QString &name) const;
    QString monitorLabel(qint64 uid, const Record &values) const;
    // Plan lines go to stdout, while problems and failures go through Complain.
    void say(const QString &line) const { std::printf("%s\n", qPrintable(line)); }

    KorvaneData &m_data;
    Current m_current;
    QStringList m_problems;
    QList<Entry> m_groups, m_monitors;
    bool m_databaseFailed = false;
    bool m_hasSettings = false;
    Record m_settings; // given settings, in their loaded form
    QStringList m_settingsGiven;

    // The plan: indexes into m_groups / m_monitors with the fields that change, and the UIDs to delete.
    QList<int> m_groupAdd, m_monitorAdd;
    QList<QPair<int, QStringList>> m_groupStage, m_monitorStage;
    int m_groupSame = 0, m_monitorSame = 0;
    QList<qint64> m_groupDelete, m_monitorDelete;
    QStringList m_settingsChanged;
    // Filled by apply as groups are added, and read by groupUidOf for the monitors that follow.
    QHash<int, qint64> m_addedGroupUid; // by index in m_groups, once added
};

Entry Importer::readEntry(const DocNode &node, ConfigTable table, const QString &where)
{
    Entry e;
    e.where = where;
    if (!node.isMap()) {
        problem(where, Shown(node) + QStringLiteral(" is not a map of fields"));
        return e;
    }
    // The label takes the first of these keys that has non-empty scalar text, in this order: an
    // entry giving UID 7 and a Server reads "Monitors item 3 (UID 7)".
    for (const char *key : {"UID", "GroupName", "FriendlyName", "Server"})
        if (const DocNode *n = Find(node, QLatin1String(key)); n && n->isScalar() && !n->text.isEmpty()) {
            e.where += QStringLiteral(" (") + QLatin1String(key) + QLatin1Char(' ') + n->text + QLatin1Char(')');
            break;
        }
    for (const auto &[key, value] : node.entries) {
        const bool isUid = key.compare(UidKey, Qt::CaseInsensitive) == 0;
        const bool isGroup = table == ConfigTable::Monitors && key.compare(GroupKey, Qt::CaseInsensitive) == 0;
        // UID, and Group for monitors only, are the document's own keys; every other key goes
        // through the field rules' canonical names, so other spellings of a field are accepted.
        const QString name = isUid ? UidKey : isGroup ? GroupKey : CanonicalFieldName(table, key);
        if (name.isEmpty() || name == QLatin1String("GroupUID")) {
            QString error;
            // A throwaway set with an empty value, made only to get the rules' message about the
            // unknown name.
            FieldValues(table).set(m_data, key, QString(), &error); // the field rules' own words
            // GroupUID is refused even though it is a field, so that monitors name groups only by
            // name.
            problem(e.where, name.isEmpty() ? error : QStringLiteral("name the group with Group: NAME"));
            continue;
        }
        // Duplicates are found by canonical name, so two spellings of one field count as given
        // twice.
        if (e.given.contains(name)) {
            problem(e.where, name + QStringLiteral(" is given twice"));
            continue;
        }
        if (!value.isNull() && !value.isScalar()) {
            problem(e.where, name + QStringLiteral(": ") + Shown(value) + QStringLiteral(" is not a value"));
            continue;
        }
        // A null value counts as given, with empty text.
        e.given << name;
        const QString text = value.text;
        if (isUid) {
            bool ok = false;
            e.uid = text.trimmed().toLongLong(&ok);
            // A UID that is not a number, or not above 0, is reported and reset to -1, so the
            // checks that follow treat the entry as new.
            if (!ok || e.uid <= 0) {
                problem(e.where,
                        QStringLiteral("UID ") + Quoted(text)
                            + QStringLiteral(" is not a UID above 0; leave it out for a new one"));
                e.uid = -1;
            }
        } else if (isGroup) {
            e.hasGroup = true;
            e.groupName = text;
        } else if (RuleOf(table, name).kind == FieldKind::Secret) {
            if (!IsStoredSecret(text))
                problem(e.where, name + QStringLiteral(": not in the stored (encoded) form that kvctl export writes"));
            e.imported.asStored.set(name, text);
        } else if (RuleOf(table, name).kind == FieldKind::Monitor) {
            bool ok = false;
            const qint64 uid = text.trimmed().toLongLong(&ok);
            if (!ok || uid < 0)
                problem(e.where,
                        name + QStringLiteral(" ") + Quoted(text) + QStringLiteral(" is not a monitor UID (0 for none)"));
            // A text that is not a number parses as 0 and is kept as such; the problem already
            // recorded keeps it from being written.
            e.imported.asStored.set(name, double(uid));
        } else {
            QString error;
            FieldValues check(table);
            // This FieldValues is discarded: it serves only to check the text, which is kept even
            // when refused.
            if (!check.set(m_data, name, text, &error))
                problem(e.where, error);
            e.texts.append({name, text});
        }
    }
    return e;
}

void Importer::readList(const DocNode *list, const QString &section, ConfigTable table, QList<Entry> *entries)
{
    // An absent or null section reads as no entries, so plan lists every current group or monitor
    // for deletion, which --prune then carries out.
    if (!list || list->isNull())
        return;
    if (!list->isList()) {
        problem(section, QStringLiteral("is not a list"));
        return;
    }
    QHash<qint64, QString> uids;
    for (qsizetype i = 0; i < list->items.size(); ++i) {
        // Items are numbered from 1 in messages.
        Entry e = readEntry(list->items[i], table, section + QStringLiteral(" item ") + QString::number(i + 1));
        if (e.uid > 0) {
            // Duplicate UIDs are checked within one section only, so the same UID in Groups and in
            // Monitors is no conflict.
            if (uids.contains(e.uid))
                problem(e.where,
                        QStringLiteral("UID ") + QString::number(e.uid) + QStringLiteral(" is also given to ")
                            + uids.value(e.uid));
            uids.insert(e.uid, e.where);
        }
        *entries << e;
    }
}

// Monitors name their group by its name and may depend on monitors of the document.
void Importer::checkReferences()
{
    // Names are compared lower-cased, so "Web" and "web" clash.
    QHash<QString, QString> names;
    for (const Entry &g : std::as_const(m_groups)) {
        QString name;
        for (const auto &[field, text] : g.texts)
            if (field == QLatin1String("GroupName"))
                name = text;
        // A group is new when it has no UID, and a new group without a GroupName could be named by
        // no monitor.
        if (g.uid < 0 && name.isEmpty())
            problem(g.where, QStringLiteral("a new group needs a GroupName"));
        // An existing group given without GroupName is not entered in names, so no monitor of the
        // document can name it.
        if (name.isEmpty())
            continue;
        if (names.contains(name.toLower()))
            problem(g.where,
                    QStringLiteral("GroupName ") + Quoted(name) + QStringLiteral(" is also the name of ")
                        + names.value(name.toLower()));
        names.insert(name.toLower(), g.where);
    }
    // A Dependency may name any monitor already in the database or any UID the document gives.
    QSet<qint64> monitors(m_current.monitorUids.begin(), m_current.monitorUids.end());
    for (const Entry &m : std::as_const(m_monitors))
        if (m.uid > 0)
            monitors << m.uid;
    for (const Entry &m : std::as_const(m_monitors)) {
        // An entry whose UID the database lacks is new, just as one without a UID.
        const bool isNew = m.uid < 0 || !m_current.monitors.contains(m.uid);
        // At most one of these three applies to a monitor. A monitor without a Group key keeps its
        // group; Group: "" on an existing monitor is refused only while it is in a group.
        if (m.hasGroup && !m.groupName.isEmpty() && !names.contains(m.groupName.toLower()))
            problem(m.where, QStringLiteral("Group ") + Quoted(m.groupName) + QStringLiteral(" is no group of the document"));
        else if (isNew && m.groupName.isEmpty())
            problem(m.where, QStringLiteral("a new monitor needs its Group"));
        else if (!isNew && m.hasGroup && m.groupName.isEmpty()
                 && m_current.monitors.value(m.uid).real(QStringLiteral("GroupUID")) != 0)
            problem(m.where, QStringLiteral("a monitor moves to another group, never out of every group"));
        if (!m.imported.asStored.has(QStringLiteral("Dependency")))
            continue;
        const qint64 dependency = qint64(m.imported.asStored.real(QStringLiteral("Dependency")));
        // 0 means no dependency; a monitor depending on its own UID is reported here and skipped
        // by checkLoops.
        if (dependency > 0 && dependency == m.uid)
            problem(m.where, QStringLiteral("a monitor cannot depend on itself"));
        else if (dependency > 0 && !monitors.contains(dependency))
            problem(m.where,
                    QStringLiteral("Dependency: no monitor of the document or the database has UID ")
                        + QString::number(dependency));
    }
    // Run here, so that loop messages follow the monitors' own reference problems.
    checkLoops();
    for (const Entry &g : std::as_const(m_groups)) {
        // Groups carry a Dependency too, and it is checked only for existence.
        const qint64 dependency = qint64(g.imported.asStored.real(QStringLiteral("Dependency")));
        if (dependency > 0 && !monitors.contains(dependency))
            problem(g.where,
                    QStringLiteral("Dependency: no monitor of the document or the database has UID ")
                        + QString::number(dependency));
    }
}

// The dependencies as they would stand after the import, without a loop.
void Importer::checkLoops()
{
    // The dependency map as the database holds it, with each document monitor's Dependency laid
    // over it, so a loop that the database and the document close together is found.
    DependencyMap dependencies = ReadDependencies(m_data.db());
    QHash<qint64, QString> names; // the document's names of its monitors
    for (const Entry &m : std::as_const(m_monitors)) {
        if (m.uid <= 0)
            continue; // nothing can depend on a monitor that gets its UID on insert
        if (m.imported.asStored.has(QStringLiteral("Dependency")))
            dependencies.insert(m.uid, qint64(m.imported.asStored.real(QStringLiteral("Dependency"))));
        const Record texts = TextsRecord(m);
        const QString name = texts.text(QStringLiteral("FriendlyName"));
        // Messages name a document monitor by its FriendlyName, else by its Server, else by the
        // database's display name.
        if (!name.isEmpty() || texts.has(QStringLiteral("Server")))
            names.insert(m.uid, name.isEmpty() ? texts.text(QStringLiteral("Server")) : name);
    }
    const auto nameOf = [&](qint64 uid) {
        return names.contains(uid) ? names.value(uid) : MonitorDisplayName(m_data.db(), uid);
    };
    QSet<qint64> said;
    for (const Entry &m : std::as_const(m_monitors)) {
        if (m.uid <= 0 || said.contains(m.uid) || !m.imported.asStored.has(QStringLiteral("Dependency")))
            continue;
        const QList<qint64> loop = DependencyLoopOf(dependencies, m.uid);
        if (loop.size() <= 2)
            continue; // none, or on itself: said already
        // Every member of a loop is marked, so a loop of three monitors is reported once, at the
        // first of its entries in the document.
        said.unite(QSet<qint64>(loop.begin(), loop.end()));
        problem(m.where, DependencyLoopText(loop, nameOf));
    }
}

// What depends on more than one field (a type's numbers, what EventLog[Error]
// watches for), by the console's rules, writing nothing.
void Importer::checkTogether()
{
    // Writes nothing: existing monitors go through EditMonitor in Check mode, and new ones through
    // the same merge AddMonitor makes.
    for (const Entry &m : std::as_const(m_monitors)) {
        QString error;
        // -1 keeps GroupUID out of the fields, because the group was settled by checkReferences.
        const FieldValues fields = fieldsOf(m, ConfigTable::Monitors, -1, &error);
        if (!error.isEmpty())
            continue; // said already
        if (m.uid > 0 && m_current.monitors.contains(m.uid)) {
            // Passing imported makes EditMonitor skip its own loop check, which checkLoops made
            // for the whole document, and read secrets as stored.
            const EditResult r = EditMonitor(m_data, m.uid, fields, EditMode::Check, &m.imported);
            if (!r.ok())
                problem(m.where, r.message);
            continue;
        }
        const double group = groupUidOf(m);
        Record merged;
        // A group still to be added has no UID yet (-1), so the merge starts from the defaults for
        // group 0.
        if (!MergeMonitorValues(NewMonitorValues(m_data, qint64(std::max(group, 0.0)), SecretForm::Stored), fields, &merged,
                                &error))
            problem(m.where, error);
    }
}

FieldValues Importer::fieldsOf(const Entry &e, ConfigTable table, double groupUid, QString *error) const
{
    // Stops at the first field the rules refuse, with error set and the fields given so far;
    // callers act only on an empty error.
    FieldValues fields(table);
    for (const auto &[field, text] : e.texts)
        if (!fields.set(m_data, field, text, error))
            return fields;
    if (groupUid >= 0)
        fields.set(m_data, QStringLiteral("GroupUID"), QString::number(qint64(groupUid)), error);
    return fields;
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
    // Section names match case-insensitively; unknown or repeated ones are problems, but reading
    // goes on.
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
        problem(QStringLiteral("Version"),
                Shown(*version) + QStringLiteral(" is not a version this kvctl reads (")
                    + QString::number(kConfigDocumentVersion) + QLatin1Char(')'));

    // Settings given as null count as no Settings at all, leaving every setting untouched.
    if (const DocNode *settings = Find(root, QStringLiteral("Settings")); settings && !settings->isNull()) {
        m_hasSettings = true;
        // A list here has no entries, so after this problem the loop below reads nothing.
        if (!settings->isMap())
            problem(QStringLiteral("Settings"), QStringLiteral("is not a map of settings"));
        for (const auto &[key, value] : settings->entries) {
            // Names are matched case-insensitively and only among the document's fields, so a
            // Stamp setting is unknown here.
            const auto f = std::find_if(SettingsDocFields().begin(), SettingsDocFields().end(), [&key](const SettingField &d) {
                return d.name().compare(key, Qt::CaseInsensitive) == 0;
            });
            QVariant v;
            QString why;
            if (f == SettingsDocFields().end())
                problem(QStringLiteral("Settings"), QStringLiteral("unknown setting ") + Quoted(key));
            else if (m_settingsGiven.contains(f->name()))
                problem(QStringLiteral("Settings"), f->name() + QStringLiteral(" is given twice"));
            else if (!FromDoc(f->kind, value, &v, &why))
                problem(QStringLiteral("Settings"), f->name() + QStringLiteral(": ") + why);
            else {
                m_settingsGiven << f->name();
                // Kept under the field's own spelling, in its loaded form.
                m_settings.set(f->name(), v);
            }
        }
    }
    readList(Find(root, QStringLiteral("Groups")), QStringLiteral("Groups"), ConfigTable::Groups, &m_groups);
    readList(Find(root, QStringLiteral("Monitors")), QStringLiteral("Monitors"), ConfigTable::Monitors, &m_monitors);

    QString error;
    // The database is read after the document, so the document's problems are reported even when
    // the database fails. The reference checks need m_current, so they are skipped when it cannot
    // be read.
    if (!m_data.EnsureConnected() || !ReadCurrent(m_data, &m_current, &error)) {
        m_databaseFailed = true;
        problem(QStringLiteral("database"),
                QStringLiteral("cannot be read: ") + (error.isEmpty() ? m_data.db().lastError() : error));
        return false;
    }
    checkReferences();
    // The Check-mode edits and merges in checkTogether are only run on entries that passed every
    // earlier check.
    if (m_problems.isEmpty())
        checkTogether();
    return m_problems.isEmpty();
}

// The UID of a monitor's group: 0 for none, -1 while a new group has none yet.
double Importer::groupUidOf(const Entry &monitor) const
{
    // Without a Group name, an existing monitor keeps the group it has now and a new one gets 0.
    if (monitor.groupName.isEmpty())
        return monitor.uid > 0 ? m_current.monitors.value(monitor.uid).real(QStringLiteral("GroupUID")) : 0;
    // The first document group whose GroupName matches case-insensitively decides.
    for (int i = 0; i < m_groups.size(); ++i) {
        for (const auto &[field, text] : m_groups[i].texts) {
            if (field != QLatin1String("GroupName") || text.compare(monitor.groupName, Qt::CaseInsensitive) != 0)
                continue;
            // Once apply has added that group, its new UID is used.
            if (m_addedGroupUid.contains(i))
                return double(m_addedGroupUid.value(i));
            // A group that exists now keeps its UID.
            if (m_groups[i].uid > 0 && m_current.groups.contains(m_groups[i].uid))
                return double(m_groups[i].uid);
            // A group still to be added, or one whose add failed.
            return -1;
        }
    }
    // checkReferences has refused any name that no document group carries.
    return 0;
}

void Importer::plan()
{
    // kept collects the current UIDs the document names; whatever is left over is to be deleted.
    QSet<qint64> kept;
    for (int i = 0; i < m_groups.size(); ++i) {
        const Entry &g = m_groups[i];
        // No UID, or a UID the database lacks, makes an add; the document's UID is then kept if no
        // other row has it.
        if (g.uid < 0 || !m_current.groups.contains(g.uid)) {
            m_groupAdd << i;
            continue;
        }
        kept << g.uid;
        const Record &current = m_current.groups[g.uid];
        Record expected = current;
        QString error;
        // The values an edit would store, built as EditGroup builds them: the current row, then
        // the fields, then the imported values.
        fieldsOf(g, ConfigTable::Groups, -1, &error).applyTo(&expected);
        for (const QString &f : g.imported.asStored.fieldNames())
            expected.set(f, g.imported.asStored.value(f));
        QStringList changed;
        // Compared by each dialog field's text, so only what the group dialog shows counts as a
        // change.
        for (const QString &f : GroupDialogFields())
            if (FieldText(ConfigTable::Groups, f, current) != FieldText(ConfigTable::Groups, f, expected))
                changed << f;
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
        const Record &current = m_current.monitors[m.uid];
        QString error;
        Record expected;
        // checkTogether has already passed the same merge, so its result is taken as given.
        MergeMonitorValues(current, fieldsOf(m, ConfigTable::Monitors, -1, &error), &expected, &error);
        for (const QString &f : m.imported.asStored.fieldNames())
            expected.set(f, m.imported.asStored.value(f));
        QStringList changed;
        // The group is compared by UID: a monitor moving to a group still to be added gets -1
        // here, which differs from any current GroupUID, so Group is listed as changed.
        if (groupUidOf(m) != current.real(QStringLiteral("GroupUID")))
            changed << GroupKey;
        // GroupUID is skipped among the fields, since Group above covers it.
        for (const QString &f : MonitorDialogFields())
            if (f != QLatin1String("GroupUID")
                && FieldText(ConfigTable::Monitors, f, current) != FieldText(ConfigTable::Monitors, f, expected))
                changed << f;
        if (changed.isEmpty())
            ++m_monitorSame;
        else
            m_monitorStage << qMakePair(i, changed);
    }
    for (qint64 uid : std::as_const(m_current.monitorUids))
        if (!kept.contains(uid))
            m_monitorDelete << uid;

    if (m_hasSettings) {
        const KorvaneSettings current = StoredSettings(m_data);
        for (const SettingField &f : SettingsDocFields())
            if (m_settingsGiven.contains(f.name())
                && !(ToDoc(f.kind, SettingValue(current, f)) == ToDoc(f.kind, m_settings.value(f.name()))))
                m_settingsChanged << f.name();
    }
}

QString Importer::groupLabel(qint64 uid, const QString &name) const
{
    // The UID is shown only when there is one: UID 4 "Web" for an existing group, "Web" for a new
    // one.
    return (uid > 0 ? QStringLiteral("UID ") + QString::number(uid) + QLatin1Char(' ') : QString()) + Quoted(name);
}

QString Importer::monitorLabel(qint64 uid, const Record &values) const
{
    const QString name = values.text(QStringLiteral("FriendlyName"));
    // A monitor without a FriendlyName is labelled by its Server.
    return (uid > 0 ? QStringLiteral("UID ") + QString::number(uid) + QLatin1Char(' ') : QString())
        + Quoted(name.isEmpty() ? values.text(QStringLiteral("Server")) : name);
}

void Importer::printPlan(bool dryRun, bool prune) const
{
    for (int i : m_groupAdd)
        say(QStringLiteral("add group ")
            + groupLabel(m_groups[i].uid, TextsRecord(m_groups[i]).text(QStringLiteral("GroupName"))));
    // A staged group is labelled with its current name, not the one the document gives.
    for (const auto &[i, fields] : m_groupStage)
        say(QStringLiteral("stage group ")
            + groupLabel(m_groups[i].uid, m_current.groups.value(m_groups[i].uid).text(QStringLiteral("GroupName")))
            + QStringLiteral(": ") + fields.join(QStringLiteral(", ")));
    for (int i : m_monitorAdd)
        say(QStringLiteral("add monitor ") + monitorLabel(m_monitors[i].uid, TextsRecord(m_monitors[i])));
    for (const auto &[i, fields] : m_monitorStage)
        say(QStringLiteral("stage monitor ") + monitorLabel(m_monitors[i].uid, m_current.monitors.value(m_monitors[i].uid))
            + QStringLiteral(": ") + fields.join(QStringLiteral(", ")));
    // Without --prune, or in a dry run, deletions are only announced.
    const QString deleting = prune && !dryRun ? QStringLiteral("delete ") : QStringLiteral("would delete ");
    // Monitors come before groups, the order apply deletes them in.
    for (qint64 uid : m_monitorDelete)
        say(deleting + QStringLiteral("monitor ") + monitorLabel(uid, m_current.monitors.value(uid)));
    for (qint64 uid : m_groupDelete)
        say(deleting + QStringLiteral("group ") + groupLabel(uid, m_current.groups.value(uid).text(QStringLiteral("GroupName")))
            + QStringLiteral(" with its monitors"));
    if (!m_settingsChanged.isEmpty())
        say(QStringLiteral("save settings: ") + m_settingsChanged.join(QStringLiteral(", ")));
}

QString Importer::summary(bool dryRun, bool prune, int failures) const
{
    const bool deleting = prune && !dryRun;
    // A planned deletion count lands in one column: three groups to delete give "would delete 3,
    // deleted 0" without --prune and "would delete 0, deleted 3" with it. The counts come from the
    // plan, and failures are counted on a line of their own.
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
        + (!m_hasSettings                    ? QStringLiteral("not in the document")
               : m_settingsChanged.isEmpty() ? QStringLiteral("unchanged")
                                             : QStringLiteral("saved"))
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
    // failed: what did not happen, for whom: "monitor not added: Monitors item 3 (UID 7)"
    const auto check = [&failures](const QString &failed, const QString &whom, const EditResult &r) {
        for (const QString &warning : r.warnings)
            Complain(ExitOk, QStringLiteral("warning: ") + whom + QStringLiteral(": ") + warning);
        if (r.ok())
            return true;
        Complain(ExitFailed, failed + QStringLiteral(": ") + whom + QStringLiteral(": ") + r.message);
        ++failures;
        return false;
    };
    // Wraps a field-rules error as a Refused result, so check reports it like any other.
    const auto refused = [](const QString &error) {
        EditResult r;
        r.outcome = EditResult::Refused;
        r.message = error;
        return r;
    };

    if (!m_settingsChanged.isEmpty()) {
        // Starts from the stored settings, so fields the document leaves out keep their stored
        // form.
        KorvaneSettings s = StoredSettings(m_data);
        for (const QString &f : std::as_const(m_settingsChanged))
            SetSettingValue(s, *FindSettingField(f), m_settings.value(f));
        QString error;
        // Saved with secrets as stored, as the document gives them.
        if (!m_data.SaveSettings(s, &error, SecretForm::Stored))
            check(QStringLiteral("not saved"), QStringLiteral("Settings"), refused(error));
        m_data.LoadSettings(); // what follows sees the new settings (the mail servers)
    }

    // Groups first: monitors name them.
    for (int i : std::as_const(m_groupAdd)) {
        Entry &g = m_groups[i];
        QString error;
        const FieldValues fields = fieldsOf(g, ConfigTable::Groups, -1, &error);
        // -1 for an entry without a UID, which ApplyImported ignores, so the save picks the UID.
        g.imported.uid = g.uid;
        const EditResult r = error.isEmpty() ? AddGroup(m_data, fields, EditMode::Write, &g.imported) : refused(error);
        // Added groups are remembered by index, so groupUidOf gives their monitors the new UID.
        if (check(QStringLiteral("group not added"), g.where, r))
            m_addedGroupUid.insert(i, r.uid);
    }
    for (const auto &[i, changed] : std::as_const(m_groupStage)) {
        const Entry &g = m_groups[i];
        QString error;
        const FieldValues fields = fieldsOf(g, ConfigTable::Groups, -1, &error);
        check(QStringLiteral("group not staged"), g.where,
              error.isEmpty() ? EditGroup(m_data, g.uid, fields, EditMode::Write, &g.imported) : refused(error));
    }

    for (int i : std::as_const(m_monitorAdd)) {
        Entry &m = m_monitors[i];
        QString error;
        // When a monitor's new group failed to be added, groupUidOf gives -1, fieldsOf leaves
        // GroupUID out and AddMonitor refuses the monitor, so the failure is counted for the
        // monitor too.
        const FieldValues fields = fieldsOf(m, ConfigTable::Monitors, groupUidOf(m), &error);
        m.imported.uid = m.uid;
        check(QStringLiteral("monitor not added"), m.where,
              error.isEmpty() ? AddMonitor(m_data, fields, EditMode::Write, &m.imported) : refused(error));
    }
    for (const auto &[i, changed] : std::as_const(m_monitorStage)) {
        const Entry &m = m_monitors[i];
        QString error;
        // GroupUID is passed only when the group changed, so an unchanged group is not restated.
        const FieldValues fields = fieldsOf(m, ConfigTable::Monitors, changed.contains(GroupKey) ? groupUidOf(m) : -1, &error);
        check(QStringLiteral("monitor not staged"), m.where,
              error.isEmpty() ? EditMonitor(m_data, m.uid, fields, EditMode::Write, &m.imported) : refused(error));
    }

    if (prune) {
        // Monitors are deleted before groups.
        for (qint64 uid : std::as_const(m_monitorDelete))
            check(QStringLiteral("monitor not deleted"), QStringLiteral("UID ") + QString::number(uid),
                  RemoveMonitor(m_data, uid));
        if (!m_groupDelete.isEmpty()) {
            // Monitors that a staged edit moves out of a group being deleted go to their new group first.
            m_data.PickupMonitors();
            for (qint64 uid : std::as_const(m_groupDelete))
                check(QStringLiteral("group not deleted"), QStringLiteral("UID ") + QString::number(uid),
                      RemoveGroup(m_data, uid));
        }
    }
    return failures;
}

// Takes --format and the file name from args: the format named, else the one of the
// file's extension, else YAML (stdout). False after saying what is wrong.
bool TakeFileAndFormat(QStringList &args, QString *file, DocFormat *format)
{
    QString named, error;
    // An unknown --format name is refused just as a malformed option is.
    if (!TakeOption(args, QStringLiteral("--format"), &named, &error) || (!named.isEmpty() && !FormatOfName(named, format))) {
        Complain(ExitBadInput, QStringLiteral("--format takes yaml or json"));
        return false;
    }
    // The first argument not starting with '-' is the file; it is taken out so that leftover
    // arguments can be refused.
    const qsizetype i = args.indexOf(QRegularExpression(QStringLiteral("^[^-].*")));
    if (i >= 0)
        *file = args.takeAt(i);
    if (!named.isEmpty())
        return true;
    *format = DocFormat::Yaml;
    // Without a file (an export to stdout), the default YAML stands.
    if (!file->isEmpty() && !FormatOfFileName(*file, format)) {
        Complain(ExitBadInput, *file + QStringLiteral(": name a .yaml, .yml or .json file, or give --format yaml|json"));
        return false;
    }
    return true;
}

} // namespace

bool ExportConfiguration(KorvaneData &data, DocNode *document, QString *error)
{
    Current current;
    if (!ReadCurrent(data, &current, error))
        return false;
    DocNode root = DocNode::map();
    // Keys go in this order, and WriteDocument keeps it.
    root.add(QStringLiteral("Version"), DocNode::number(kConfigDocumentVersion));

    DocNode settings = DocNode::map();
    // The SMTP passwords go out as stored, since StoredSettings rereads them.
    const KorvaneSettings s = StoredSettings(data);
    for (const SettingField &f : SettingsDocFields())
        settings.add(f.name(), ToDoc(f.kind, SettingValue(s, f)));
    root.add(QStringLiteral("Settings"), settings);

    QHash<qint64, QString> groupNames;
    DocNode groups = DocNode::list();
    for (qint64 uid : std::as_const(current.groupUids)) {
        const Record &g = current.groups[uid];
        const QString name = g.text(QStringLiteral("GroupName"));
        // Duplicate names, compared case-insensitively, only get a warning on stderr: the export
        // completes, but the import refuses such a document.
        for (auto it = groupNames.cbegin(); it != groupNames.cend(); ++it)
            if (it.value().compare(name, Qt::CaseInsensitive) == 0)
                std::fprintf(stderr,
                             "kvctl: warning: groups UID %lld and UID %lld are both named \"%s\"; rename one before "
                             "importing the document\n",
                             it.key(), uid, qPrintable(name));
        groupNames.insert(uid, name);
        DocNode group = DocNode::map();
        for (const QString &f : DocumentFields(ConfigTable::Groups))
            group.add(f, f == UidKey ? DocNode::number(uid) : FromJsonValue(FieldJson(ConfigTable::Groups, f, g)));
        groups.items << group;
    }
    root.add(QStringLiteral("Groups"), groups);

    DocNode monitors = DocNode::list();
    for (qint64 uid : std::as_const(current.monitorUids)) {
        const Record &m = current.monitors[uid];
        DocNode monitor = DocNode::map();
        for (const QString &f : DocumentFields(ConfigTable::Monitors)) {
            if (f == UidKey)
                monitor.add(f, DocNode::number(uid));
            else if (f == GroupKey)
                monitor.add(f, DocNode::string(groupNames.value(qint64(m.real(QStringLiteral("GroupUID"))))));
            else
                monitor.add(f, FromJsonValue(FieldJson(ConfigTable::Monitors, f, m)));
        }
        monitors.items << monitor;
    }
    root.add(QStringLiteral("Monitors"), monitors);
    *document = root;
    return true;
}

int RunExportCommand(QStringList args)
{
    DocFormat format = DocFormat::Yaml;
    QString file;
    if (!TakeFileAndFormat(args, &file, &format))
        return ExitBadInput;
    if (!args.isEmpty())
        return Complain(ExitBadInput, QStringLiteral("usage: kvctl export [FILE] [--format yaml|json]"));
    KorvaneData data;
    QString error;
    DocNode document;
    if (!OpenDatabase(data, &error) || !ExportConfiguration(data, &document, &error))
        return Complain(ExitFailed, error);
    const QByteArray text = WriteDocument(document, format);
    // Without a file, the document goes to stdout as it is.
    if (file.isEmpty()) {
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return ExitOk;
    }
    QFile out(file);
    // Open, write and flush must all succeed, and a short write counts as a failure.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size() || !out.flush())
        return Complain(ExitFailed, file + QStringLiteral(": ") + out.errorString());
    return ExitOk;
}

int RunImportCommand(QStringList args)
{
    // Flags are taken first, so they are not mistaken for the file name.
    const bool dryRun = TakeFlag(args, QStringLiteral("--dry-run"));
    const bool prune = TakeFlag(args, QStringLiteral("--prune"));
    QString file;
    DocFormat format = DocFormat::Yaml;
    if (!TakeFileAndFormat(args, &file, &format))
        return ExitBadInput;
    // The import needs a file; it does not read stdin.
    if (file.isEmpty() || !args.isEmpty())
        return Complain(ExitBadInput, QStringLiteral("usage: kvctl import FILE [--dry-run] [--prune] [--format yaml|json]"));
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return Complain(ExitBadInput, file + QStringLiteral(": ") + in.errorString());
    DocNode root;
    QString error;
    // One byte over the limit is enough for the parser to refuse it.
    if (!ParseDocument(in.read(kMaxDocumentBytes + 1), format, &root, &error)) {
        // Parse errors are reported with the file name before the database is opened.
        Complain(ExitBadInput, file + QStringLiteral(": ") + error);
        return Complain(ExitBadInput, file + QStringLiteral(": nothing imported"));
    }
    KorvaneData data;
    if (!OpenDatabase(data, &error))
        return Complain(ExitFailed, error);
    Importer importer(data);
    if (!importer.validate(root)) {
        for (const QString &p : importer.problems())
            Complain(ExitBadInput, file + QStringLiteral(": ") + p);
        Complain(ExitBadInput, file + QStringLiteral(": nothing imported"));
        // A database that cannot be read exits as a failure, and a faulty document as bad input.
        return importer.databaseFailed() ? ExitFailed : ExitBadInput;
    }
    importer.plan();
    importer.printPlan(dryRun, prune);
    // A dry run plans and prints but never calls apply.
    const int failures = dryRun ? 0 : importer.apply(prune);
    std::printf("%s", qPrintable(importer.summary(dryRun, prune, failures)));
    // Any failed step makes the exit a failure, though the steps that worked stay written.
    return failures > 0 ? ExitFailed : ExitOk;
}

} // namespace kv
