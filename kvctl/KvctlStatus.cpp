/*
 * Carries out kvctl status. It sends the service a ReportState request, gathers the answer on the
 * console's mailslot for a limited time, then reads the group list from the database and prints
 * both, with a totals row over all groups. The service part and the database part fail separately:
 * either one gives ExitFailed, but whatever could be read is still printed. The answer is
 * addressed to the console's slot, so kvctl hears it only when no console holds that slot.
 */
#include "KvctlStatus.h"
#include "ConsoleData.h"
#include "KorvaneData.h"
#include "KvctlGroups.h"
#include "KvctlOutput.h"
#include "Mailslot.h"
#include "ServiceRequest.h"
#include "SlotCodes.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>

#include <cstdio>

namespace kv {

namespace {

// What the service said to the status request.
struct ServiceAnswer {
    bool reachable = false; // the request was handed over
    bool listened = false;  // this kvctl held the console's slot for the answer
    bool complete = false;  // the answer ended with the database location
    QString error;
    QList<SlotMessage> messages;
    // -1 means no notice of that kind arrived; otherwise the value is 0 or 1.
    int paused = -1, cycleRunning = -1;
    QString database;
    QList<QPair<QString, QString>> statusLines; // ConsoleNotice::Status: caption, detail
};

// The slot is opened before the request is sent, so no early answer is missed, and an empty string
// from open means it was opened. The loop ends at the ServiceDatabase notice or after the given
// seconds, whichever comes first.
ServiceAnswer AskService(int seconds)
{
    ServiceAnswer a;
    Mailslot slot;
    // The answer goes to the console's slot; listen there when no console holds it.
    a.listened = slot.open(ConsoleSlotName).isEmpty();
    a.reachable = SendServiceRequest(ServiceRequest::ReportState, &a.error);
    if (!a.reachable || !a.listened)
        return a;
    QEventLoop loop;
    QObject::connect(&slot, &Mailslot::messageReceived, &loop, [&](const SlotMessage &m) {
        // Every message is kept for --messages, including those that are not ToConsole notices.
        a.messages << m;
        if (SlotCode(m.Code) != SlotCode::ToConsole)
            return;
        const ConsoleNotice notice = ConsoleNotice(m.Value);
        if (notice == ConsoleNotice::Paused)
            a.paused = m.Param1 != 0;
        else if (notice == ConsoleNotice::CycleRunning)
            a.cycleRunning = m.Param1 != 0;
        else if (notice == ConsoleNotice::Status)
            a.statusLines.append({m.Text1, m.Text2});
        else if (notice == ConsoleNotice::ServiceDatabase) {
            // The location is Text2 followed by Text1. Only this notice marks the answer complete.
            a.database = m.Text2 + m.Text1;
            a.complete = true;
            loop.quit();
        }
    });
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return a;
}

QJsonValue Flag(int value)
{
    // -1 (no notice) becomes null; any other value becomes a bool.
    return value < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(value != 0);
}

} // namespace

int RunStatusCommand(QStringList args)
{
    const bool json = TakeFlag(args, QStringLiteral("--json"));
    const bool messages = TakeFlag(args, QStringLiteral("--messages"));
    QString seconds, error;
    if (!TakeOption(args, QStringLiteral("--seconds"), &seconds, &error))
        return Complain(ExitBadInput, error);
    if (!args.isEmpty())
        return Complain(ExitBadInput, QStringLiteral("usage: kvctl status [--json] [--messages] [--seconds N]"));
    // number starts true when --seconds is absent, so the default of 3 passes. Otherwise toInt
    // sets it: "abc" fails as not a number, and "0" is rejected by the test for zero or less.
    bool number = seconds.isEmpty();
    const int wait = seconds.isEmpty() ? 3 : seconds.toInt(&number);
    if (!number || wait <= 0)
        return Complain(ExitBadInput, QStringLiteral("--seconds \"%1\" is not a number of seconds").arg(seconds));
    const ServiceAnswer answer = AskService(wait);
    int status = ExitOk;
    if (!answer.reachable)
        status = Complain(ExitFailed, answer.error);
    else if (answer.listened && !answer.complete)
        status = Complain(ExitFailed, QStringLiteral("no complete answer from KVService"));

    // The database is read even when the service part failed, so the group table can still print.
    KorvaneData data;
    bool ok = false;
    QList<GroupListRow> groups;
    if (OpenDatabase(data, &error))
        groups = ReadGroupList(data.db(), &ok);
    // An empty error means OpenDatabase succeeded and only ReadGroupList failed. Otherwise
    // OpenDatabase's message is kept.
    if (!ok && error.isEmpty())
        error = QStringLiteral("the groups cannot be read: ") + data.db().lastError();
    // The counts are summed over all groups, the status is the highest of any group, and the times
    // are the latest. Example: groups with 1 and 2 down give 3 down.
    GroupListRow total;
    for (const GroupListRow &g : std::as_const(groups)) {
        total.monitors += g.monitors;
        total.watched += g.watched;
        total.up += g.up;
        total.down += g.down;
        total.warnings += g.warnings;
        total.status = qMax(total.status, g.status);
        if (g.lastCheck > total.lastCheck)
            total.lastCheck = g.lastCheck;
        if (g.lastError > total.lastError)
            total.lastError = g.lastError;
    }

    if (json) {
        QJsonArray lines, list;
        for (const auto &l : answer.statusLines)
            lines << QJsonObject{{QStringLiteral("caption"), l.first}, {QStringLiteral("detail"), l.second.trimmed()}};
        for (const GroupListRow &g : std::as_const(groups))
            list << GroupSummaryJson(g);
        QJsonObject totals = GroupSummaryJson(total);
        // The totals drop the fields that identify a single group and add the number of groups.
        for (const char *key : {"uid", "name", "description", "staged"})
            totals.remove(QLatin1String(key));
        totals.insert(QStringLiteral("groups"), int(groups.size()));
        PrintJson(
            {{QStringLiteral("service"),
              QJsonObject{{QStringLiteral("reachable"), answer.reachable},
                          {QStringLiteral("answered"), answer.complete},
                          {QStringLiteral("error"), answer.error.isEmpty() ? QJsonValue::Null : QJsonValue(answer.error)},
                          {QStringLiteral("paused"), Flag(answer.paused)},
                          {QStringLiteral("cycleRunning"), Flag(answer.cycleRunning)},
                          {QStringLiteral("database"), answer.database.isEmpty() ? QJsonValue::Null : QJsonValue(answer.database)},
                          {QStringLiteral("status"), lines}}},
             {QStringLiteral("groups"), list},
             {QStringLiteral("totals"), totals}});
    } else {
        // --messages replaces the service summary with the raw slot messages.
        if (messages) {
            for (const SlotMessage &m : answer.messages)
                PrintSlotMessage(m);
        } else if (!answer.reachable) {
            std::printf("Service: not reachable\n");
        } else if (!answer.listened) {
            std::printf("Service: request handed over; the answer goes to the console, which holds its slot\n");
        } else {
            QStringList state;
            state << (answer.complete ? QStringLiteral("answering") : QStringLiteral("no complete answer"));
            if (answer.paused >= 0)
                state << (answer.paused ? QStringLiteral("monitors paused") : QStringLiteral("monitors released"));
            if (answer.cycleRunning >= 0)
                state << (answer.cycleRunning ? QStringLiteral("cycle running") : QStringLiteral("waiting for the next cycle"));
            std::printf("Service: %s\n", qPrintable(state.join(QStringLiteral(", "))));
            if (!answer.database.isEmpty())
                std::printf("Database: %s\n", qPrintable(answer.database));
            for (const auto &l : answer.statusLines)
                std::printf("Status: %s %s\n", qPrintable(l.first), qPrintable(l.second.trimmed()));
        }
        if (ok) {
            std::printf("\n");
            QList<QStringList> rows;
            for (const GroupListRow &g : std::as_const(groups))
                rows << GroupSummaryCells(g);
            // The total row reuses the group cell layout: the first cell is blanked and the second
            // carries the caption.
            QStringList all = GroupSummaryCells(total);
            all[0] = QString();
            all[1] = QStringLiteral("Total (%1 groups)").arg(groups.size());
            rows << all;
            PrintColumns(GroupSummaryHeader(), rows);
        }
        std::fflush(stdout);
    }
    // A database failure returns ExitFailed after everything readable has been printed. Otherwise
    // the service's status decides.
    if (!ok)
        return Complain(ExitFailed, error);
    return status;
}

} // namespace kv
