/*
 * Checks and converts the values kvctl may set on groups and monitors. RuleOf sorts a canonical
 * field name into a FieldKind. FieldValues::set reads a text under that rule, looking up group and
 * monitor UIDs in the database, and keeps the result in a Record. applyTo later writes those kept
 * values over a row. FieldText and FieldJson work the other way, turning a read row into text or
 * JSON that set() takes back. CheckMonitorValues runs last, over a monitor's merged values,
 * because its checks depend on the ServiceType.
 */
#include "FieldValues.h"
#include "GroupEditing.h"
#include "KorvaneData.h"
#include "MonitorEditing.h"
#include "Schema.h"

#include <QRegularExpression>

namespace kv {

namespace {

// The account boxes of the dialogs take 100 characters: encoded, that still fits
// the 255 characters of the column.
constexpr int SecretLength = 100;
// The number boxes of the dialogs take nine digits.
constexpr qint64 LargestCount = 999999999;

// Not a column: set() turns it into GroupUID, and FieldText reads it from the row's GroupName.
const QString GroupNameField = QStringLiteral("Group");

// The account name and password are secret in both tables; UserServer is secret only for groups.
bool IsSecret(ConfigTable table, const QString &field)
{
    return field == QLatin1String("UserName") || field == QLatin1String("UserPassword")
        || (table == ConfigTable::Groups && field == QLatin1String("UserServer"));
}

// The length of a Text(n) column, 0 for a long text.
int ColumnLength(ConfigTable table, const QString &field)
{
    // Captures n from a definition that begins "NAME Text(n)", in any letter case. A definition
    // starting "Server Text(64)" gives 64; one with no Text(n) after its first word gives 0.
    static const QRegularExpression length(QStringLiteral("^\\S+\\s+Text\\((\\d+)\\)"),
                                           QRegularExpression::CaseInsensitiveOption);
    // A field matches either the FieldDef's name or the first word of its definition, in either
    // case ignoring letter case. The first match wins.
    const QVector<FieldDef> &defs = table == ConfigTable::Monitors ? MonitorFields() : GroupFields();
    for (const FieldDef &def : defs) {
        if (def.name().compare(field, Qt::CaseInsensitive) != 0
            && QString::fromLatin1(def.definition).section(QLatin1Char(' '), 0, 0).compare(field, Qt::CaseInsensitive) != 0)
            continue;
        const QRegularExpressionMatch m = length.match(QString::fromLatin1(def.definition));
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    }
    // An unknown field gets 0, which RuleOf and set() read as no length limit.
    return 0;
}

bool ReadYesNo(const QString &text, bool *value)
{
    const QString t = text.trimmed().toLower();
    // "-1" is accepted because it is the stored form of true. The return assigns true to *value
    // and returns that true.
    for (const char *yes : {"yes", "true", "on", "1", "-1", "y"})
        if (t == QLatin1String(yes))
            return *value = true;
    for (const char *no : {"no", "false", "off", "0", "n"})
        if (t == QLatin1String(no)) {
            *value = false;
            return true;
        }
    return false;
}

// A whole number written with decimal digits only, an optional sign first.
bool ReadWhole(const QString &text, qint64 *value)
{
    // At most 18 digits, so toLongLong cannot overflow a qint64, whose largest value has 19
    // digits. For example, "+42" gives 42, while "4.2", "" and a 19-digit number are refused.
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]{1,18}$"));
    const QString t = text.trimmed();
    if (!whole.match(t).hasMatch())
        return false;
    *value = t.toLongLong();
    return true;
}

// error may be null. The result is always false, so callers can write "return Refuse(...)".
bool Refuse(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// The position in this list is the number stored in Recieve: 0 Errors, 1 Warnings, 2 All non
// success.
const QStringList WatchForNames = {QStringLiteral("Errors"), QStringLiteral("Warnings"), QStringLiteral("All non success")};

} // namespace

const QStringList &SettableFields(ConfigTable table)
{
    // Built once. "Group" goes right after GroupUID; if GroupUID were absent, indexOf gives -1 and
    // "Group" would go first.
    static const QStringList monitors = [] {
        QStringList fields = MonitorDialogFields();
        fields.insert(fields.indexOf(QStringLiteral("GroupUID")) + 1, GroupNameField);
        return fields;
    }();
    return table == ConfigTable::Monitors ? monitors : GroupDialogFields();
}

// The input is trimmed and compared without letter case. For monitors, " group " gives "Group". A
// name that is not settable gives an empty string even if the table has that column.
QString CanonicalFieldName(ConfigTable table, const QString &name)
{
    for (const QString &field : SettableFields(table))
        if (field.compare(name.trimmed(), Qt::CaseInsensitive) == 0)
            return field;
    return QString();
}

int MonitorTypeOf(const QString &text)
{
    // The name is tried first; a number is accepted only if it indexes MonitorTypeNames. For
    // example, "3" gives 3 when there are more than three names.
    const int byName = MonitorTypeIndex(text.trimmed());
    if (byName >= 0)
        return byName;
    qint64 number = -1;
    if (ReadWhole(text, &number) && number >= 0 && number < MonitorTypeNames().size())
        return int(number);
    return -1;
}

qint64 GroupUidByName(KorvaneData &data, const QString &name)
{
    if (!data.EnsureConnected())
        return 0;
    // COLLATE NOCASE with ORDER BY UID picks the lowest UID among groups whose names differ only
    // in letter case. No row gives an invalid variant, whose toLongLong is 0.
    return data.db()
        .scalar(QStringLiteral("SELECT UID FROM Groups WHERE GroupName=? COLLATE NOCASE ORDER BY UID LIMIT 1"), {name})
        .toLongLong();
}

FieldRule RuleOf(ConfigTable table, const QString &field)
{
    FieldRule rule;
    rule.name = field;
    // The secret test comes first, so the account fields never fall through to Text. Their limit
    // is the dialog's limit, not the column's.
    if (IsSecret(table, field)) {
        rule.kind = FieldKind::Secret;
        rule.maxLength = SecretLength;
    } else if (field == QLatin1String("ServiceType")) {
        rule.kind = FieldKind::Type;
    } else if (field == QLatin1String("GroupUID") || field == GroupNameField) {
        rule.kind = FieldKind::Group;
    } else if (field == QLatin1String("Dependency")) {
        rule.kind = FieldKind::Monitor;
    } else if (field == QLatin1String("Port")) {
        rule.kind = FieldKind::Number;
        // minimum stays at FieldRule's default of 0, so Port takes 0 to 65535.
        rule.maximum = 65535;
    } else if (field == QLatin1String("MonitorInterval") || field == QLatin1String("ErrorCount")
               || field == QLatin1String("ErrorInterval")) {
        rule.kind = FieldKind::Number;
        rule.maximum = LargestCount;
    } else if (QStringList{QStringLiteral("Monitor"), QStringLiteral("RestartService"), QStringLiteral("NotifyUP"),
                           QStringLiteral("NotifyDOWN"), QStringLiteral("NotifyRestart"), QStringLiteral("AutoSubject"),
                           QStringLiteral("NetSendWarn"), QStringLiteral("NetSendFail"), QStringLiteral("NetSendSuccess"),
                           QStringLiteral("SoundFail"), QStringLiteral("SoundSuccess"), QStringLiteral("SoundWarn")}
                   .contains(field)) {
        rule.kind = FieldKind::YesNo;
    } else {
        rule.kind = FieldKind::Text;
        // Every field not named above is text, limited by its column's Text(n) length or
        // unlimited.
        rule.maxLength = ColumnLength(table, field);
    }
    return rule;
}

QString FieldText(ConfigTable table, const QString &field, const Record &row)
{
    const FieldRule rule = RuleOf(table, field);
    switch (rule.kind) {
    case FieldKind::Number: return QString::number(row.integer(field));
    case FieldKind::YesNo: return row.boolean(field) ? QStringLiteral("yes") : QStringLiteral("no");
    case FieldKind::Type: return MonitorTypeName(row.integer(field));
    case FieldKind::Group:
        // The group's name comes from the row's GroupName, which ReadMonitorForEdit joins in.
        // GroupUID is read as a real and cut to an integer for printing.
        if (field == GroupNameField)
            return row.text(QStringLiteral("GroupName"));
        return QString::number(qint64(row.real(QStringLiteral("GroupUID"))));
    case FieldKind::Monitor: return QString::number(qint64(row.real(field)));
    case FieldKind::Text:
    // Texts and secrets fall through to the row's raw text; secrets are already decoded in the
    // row.
    case FieldKind::Secret: break;
    }
    return row.text(field);
}

QJsonValue FieldJson(ConfigTable table, const QString &field, const Record &row)
{
    switch (RuleOf(table, field).kind) {
    case FieldKind::Number: return row.integer(field);
    case FieldKind::YesNo: return row.boolean(field);
    case FieldKind::Group:
        // UIDs go out as doubles, the only number type JSON has. "Group" breaks out to FieldText
        // and stays a string, as do Type and the texts.
        if (field != GroupNameField)
            return double(qint64(row.real(QStringLiteral("GroupUID"))));
        break;
    case FieldKind::Monitor: return double(qint64(row.real(field)));
    default: break;
    }
    return FieldText(table, field, row);
}

bool FieldValues::set(KorvaneData &data, const QString &field, const QString &text, QString *error)
{
    // The field is resolved to its canonical name before anything else. An unknown name is refused
    // with the full list of settable fields.
    const QString name = CanonicalFieldName(m_table, field);
    const QString what = m_table == ConfigTable::Monitors ? QStringLiteral("monitor") : QStringLiteral("group");
    if (name.isEmpty())
        return Refuse(error,
                      QStringLiteral("unknown %1 field \"%2\" (the fields: %3)")
                          .arg(what, field, SettableFields(m_table).join(QStringLiteral(", "))));
    const FieldRule rule = RuleOf(m_table, name);
    switch (rule.kind) {
    case FieldKind::Text:
    case FieldKind::Secret:
        // The length is counted in QString characters. A maxLength of 0 skips the check.
        if (rule.maxLength > 0 && text.size() > rule.maxLength)
            return Refuse(
                error,
                QStringLiteral("%1 is %2 characters long; it takes at most %3").arg(name).arg(text.size()).arg(rule.maxLength));
        m_values.set(name, text);
        return true;
    case FieldKind::Number: {
        qint64 n = 0;
        if (!ReadWhole(text, &n))
            return Refuse(error, QStringLiteral("%1 \"%2\" is not a number").arg(name, text));
        if (n < rule.minimum || n > rule.maximum)
            return Refuse(
                error, QStringLiteral("%1 %2 is out of range (%3 to %4)").arg(name).arg(n).arg(rule.minimum).arg(rule.maximum));
        // int(n) cannot truncate here, because n already lies between 0 and a maximum of at most
        // 999999999.
        m_values.set(name, int(n));
        return true;
    }
    case FieldKind::YesNo: {
        bool on = false;
        if (!ReadYesNo(text, &on))
            return Refuse(error, QStringLiteral("%1 \"%2\" is neither yes nor no").arg(name, text));
        m_values.setBool(name, on);
        return true;
    }
    case FieldKind::Type: {
        const int type = MonitorTypeOf(text);
        if (type < 0)
            return Refuse(error,
                          QStringLiteral("unknown monitor type \"%1\" (the types: %2)")
                              .arg(text, MonitorTypeNames().join(QStringLiteral(", "))));
        m_values.set(name, type);
        return true;
    }
    // Both "Group" and "GroupUID" end up under GroupUID, so the later assignment wins. For
    // example, Group=web followed by GroupUID=7 keeps 7.
    case FieldKind::Group: {
        if (!data.EnsureConnected())
            return Refuse(error, QStringLiteral("the database cannot be read: ") + data.db().lastError());
        QVariant uid;
        if (name == GroupNameField) {
            // As the dialog does: the first group of that name.
            uid = GroupUidByName(data, text);
            // The connection was checked just above, so 0 here means no group has that name.
            if (uid.toLongLong() == 0)
                return Refuse(error, QStringLiteral("unknown group \"%1\"").arg(text));
        } else {
            qint64 n = 0;
            if (!ReadWhole(text, &n))
                return Refuse(error, QStringLiteral("GroupUID \"%1\" is not a number").arg(text));
            // The UID is bound as a double, the form this code uses for every UID. No row gives an
            // invalid or null variant.
            uid = data.db().scalar(QStringLiteral("SELECT UID FROM Groups WHERE UID=?"), {double(n)});
            if (!uid.isValid() || uid.isNull())
                return Refuse(error, QStringLiteral("unknown group UID %1").arg(n));
        }
        m_values.set(QStringLiteral("GroupUID"), double(uid.toLongLong()));
        return true;
    }
    case FieldKind::Monitor: {
        qint64 n = 0;
        if (!ReadWhole(text, &n))
            return Refuse(error, QStringLiteral("%1 \"%2\" is not a number (a monitor UID, 0 for none)").arg(name, text));
        if (n < 0)
            return Refuse(error, QStringLiteral("%1 %2 is out of range (a monitor UID, 0 for none)").arg(name).arg(n));
        // 0 means no dependency and is kept without a lookup. Only a positive UID must name an
        // existing monitor.
        if (n > 0) {
            if (!data.EnsureConnected())
                return Refuse(error, QStringLiteral("the database cannot be read: ") + data.db().lastError());
            const QVariant found = data.db().scalar(QStringLiteral("SELECT UID FROM Monitors WHERE UID=?"), {double(n)});
            if (!found.isValid() || found.isNull())
                return Refuse(error, QStringLiteral("%1: unknown monitor UID %2").arg(name).arg(n));
        }
        m_values.set(name, double(n));
        return true;
    }
    }
    return false;
}

bool FieldValues::parse(KorvaneData &data, const QStringList &assignments, QString *error)
{
    for (const QString &a : assignments) {
        // eq of -1 (no "=") and eq of 0 (empty field name) are both refused. The split is at the
        // first "=", so "FIELD=a=b" gives the value "a=b". Values set before a refused assignment
        // stay kept.
        const qsizetype eq = a.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return Refuse(error, QStringLiteral("\"%1\" is not of the form field=value").arg(a));
        if (!set(data, a.left(eq), a.mid(eq + 1), error))
            return false;
    }
    return true;
}

void FieldValues::applyTo(Record *row) const
{
    // Only the fields that were set are written; the row's other fields keep their values.
    for (const QString &field : m_values.fieldNames())
        row->set(field, m_values.value(field));
}

bool CheckMonitorValues(Record *values, QString *error)
{
    const int type = values->integer(QStringLiteral("ServiceType"));
    // The patterns allow zero digits, so an empty box passes. The lambda returns Refuse's false,
    // which leaves the message in *error.
    const auto digits = [&](const char *field, bool sign) {
        static const QRegularExpression unsignedDigits(QStringLiteral("^[0-9]*$")), signedDigits(QStringLiteral("^-?[0-9]*$"));
        const QString text = values->text(QLatin1String(field));
        if ((sign ? signedDigits : unsignedDigits).match(text).hasMatch())
            return true;
        return Refuse(
            error, QStringLiteral("%1 \"%2\" is not a number (type %3)").arg(QLatin1String(field), text, MonitorTypeName(type)));
    };
    // Types not listed here have no cross-field check and always pass.
    switch (MonitorType(type)) {
    case MonitorType::ServiceCounter: // the numbers of services
    case MonitorType::Ping:           // bytes and time-out
        return digits("Send", false) && digits("Recieve", false);
    // signedDigits allows one leading minus, as a signed 32-bit checksum needs. The length of the
    // number is not checked.
    case MonitorType::FileIntegrity: // the checksum, a signed 32-bit number
        return digits("Recieve", true);
    // The watch value is trimmed and matched by number or by name, then written back as its
    // number. For example, "warnings" becomes "1". This write is why values is not const.
    case MonitorType::EventLogError: { // what to watch for
        const QString watch = values->text(QStringLiteral("Recieve")).trimmed();
        for (int i = 0; i < WatchForNames.size(); ++i)
            if (watch == QString::number(i) || watch.compare(WatchForNames[i], Qt::CaseInsensitive) == 0) {
                values->set(QStringLiteral("Recieve"), QString::number(i));
                return true;
            }
        return Refuse(error,
                      QStringLiteral("Recieve \"%1\" is not what EventLog[Error] watches for (0 Errors, 1 Warnings, "
                                     "2 All non success)")
                          .arg(watch));
    }
    case MonitorType::DiskFree: // the gigabytes
        return digits("Recieve", false);
    default: return true;
    }
}

} // namespace kv
