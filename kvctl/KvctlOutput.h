#pragma once
// What kvctl's configuration commands share: the exit statuses, the messages on
// stderr, the opening of the database, and the two forms of output: aligned
// columns for people and one JSON document (--json) for programs.
#include "FieldValues.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

namespace kv {

class KorvaneData;
struct EditResult;

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;   // the database or the service failed, a test failed
constexpr int ExitBadInput = 2; // a wrong command line, field, value, group or UID: nothing written

// "kvctl: " + message on stderr; returns status.
int Complain(int status, const QString &message);

// Takes the flag out of args; true when it was there.
bool TakeFlag(QStringList &args, const QString &flag);
// Takes "--option VALUE" out of args into *value; false with *error when the
// option is there without a value.
bool TakeOption(QStringList &args, const QString &option, QString *value, QString *error);

// Finds, prepares (as the console does at its start) and connects the database;
// false with *error when it cannot be used.
bool OpenDatabase(KorvaneData &data, QString *error);

// Columns under a header, each as wide as its widest cell, two spaces apart.
void PrintColumns(const QStringList &header, const QList<QStringList> &rows);
// "Name: value" lines, names padded to one width.
void PrintPairs(const QList<QPair<QString, QString>> &pairs);
// One JSON document, indented, ended by a line end.
void PrintJson(const QJsonObject &document);
// One JSON object on one line (the events of --follow).
void PrintJsonLine(const QJsonObject &object);

// What an operation came to: for Done its warnings on stderr and `done` (with
// %1 for the UID) on stdout; why it was refused or failed on stderr. The exit status.
int ReportEdit(const EditResult &result, const QString &done);

// A field's value as show prints it: as FieldText and FieldJson, a set password as "****".
QString ShownFieldText(ConfigTable table, const QString &field, const Record &row);
QJsonValue ShownFieldJson(ConfigTable table, const QString &field, const Record &row);

// A time for JSON: ISO 8601 with the offset of local time; null when none.
QJsonValue JsonTime(const QDateTime &t);

// What the states 0 to 3 of StatusIcon mean: "not checked", "ok", "warning", "failure".
QString StateName(int statusIcon);

} // namespace kv
