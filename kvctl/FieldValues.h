#pragma once
// The field rules of kvctl's group and monitor commands (and of the import):
// which fields may be set, by which names, with which values. Names are the
// columns' (any letter case); monitor types are named as the console shows them.
// Values are checked before anything is written; a refused value says why in a
// message meant for the administrator ("unknown field ...", "... is not a number").
#include "Record.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace kv {

class KorvaneData;

enum class ConfigTable { Monitors, Groups };

// The fields that can be set, named as the columns, in the order the monitor
// dialog or the group dialog writes them. Monitors also take "Group": the name
// of a group, as the dialog chooses it, stored as GroupUID.
const QStringList &SettableFields(ConfigTable table);

// The canonical spelling of a field name given in any letter case; empty when
// the table has no such settable field.
QString CanonicalFieldName(ConfigTable table, const QString &name);

// A monitor type by its name as the console shows it ("Connection", "Ping",
// "Service Counter", ...; any letter case) or its number 0 to 7; -1 for neither.
int MonitorTypeOf(const QString &text);

// The UID of the group of that name, in any letter case as the console's
// database compared names; the first of several. 0 when there is none.
qint64 GroupUidByName(KorvaneData &data, const QString &name);

// How a field's value is read and checked.
enum class FieldKind {
    Text,    // at most maxLength characters
    Secret,  // plain text here, at most maxLength characters; stored encoded
    Number,  // whole number from minimum to maximum
    YesNo,   // yes/no, true/false, on/off, 1/0 (and -1, the stored true)
    Type,    // MonitorTypeOf
    Group,   // GroupUID: the UID of an existing group; "Group": its name
    Monitor, // Dependency: the UID of an existing monitor, 0 for none
};
struct FieldRule {
    QString name;
    FieldKind kind = FieldKind::Text;
    int maxLength = 0;               // Text, Secret; 0 for no limit
    qint64 minimum = 0, maximum = 0; // Number
};
// The rule of a canonical field name (CanonicalFieldName); a Text rule without
// limit for a name it does not know.
FieldRule RuleOf(ConfigTable table, const QString &canonicalName);

// A field's value in row (as ReadMonitorForEdit or ReadGroupForEdit give it,
// secrets decoded) as text that FieldValues::set() takes back: yes/no as "yes"
// or "no", the type by its name, numbers and UIDs in decimal, "Group" as row's
// GroupName (the group's name, which ReadMonitorForEdit joins in).
QString FieldText(ConfigTable table, const QString &canonicalName, const Record &row);
// The same as JSON: numbers and UIDs as numbers, yes/no as true/false, texts
// (the type's name among them) as strings.
QJsonValue FieldJson(ConfigTable table, const QString &canonicalName, const Record &row);

// Values given for one group or monitor, each checked when it is set. The
// values are kept in the form the dialogs hand to their save functions
// (SaveMonitor, SaveGroup): numbers as integers, yes/no as stored booleans,
// UIDs as doubles, secrets in plain text, "Group" already turned into GroupUID.
class FieldValues {
public:
    explicit FieldValues(ConfigTable table) : m_table(table) {}
    ConfigTable table() const { return m_table; }

    // Checks and keeps one value. Group names and UIDs are looked up in data's
    // database (read only). False with a message in *error; nothing is kept then.
    bool set(KorvaneData &data, const QString &field, const QString &text, QString *error);
    // "field=value" arguments, each as set(); stops at the first refused one.
    bool parse(KorvaneData &data, const QStringList &assignments, QString *error);

    // The values set, under the canonical field names.
    const Record &values() const { return m_values; }
    bool has(const QString &canonicalName) const { return m_values.has(canonicalName); }
    bool isEmpty() const { return m_values.fieldNames().isEmpty(); }
    // Writes every value set over row's (the starting values of an operation).
    void applyTo(Record *row) const;

private:
    ConfigTable m_table;
    Record m_values;
};

// The checks that depend on more than one field, over a monitor's merged
// values (ServiceType with Send, Recieve and Port): EventLog[Error] watches
// for 0, 1 or 2 (or "Errors", "Warnings", "All non success", turned into their
// number); the number boxes of a type take digits only. False with *error.
bool CheckMonitorValues(Record *values, QString *error);

} // namespace kv
