/*
 * Stands in for the alert actions in tests: each call only appends a line naming the action and
 * its argument to calls, in the order asked.
 */
#pragma once
#include "Alerts.h"
#include "CheckContext.h"

#include <QStringList>

// Alert actions that only note what was asked, in order.
class RecordingAlerts : public kv::AlertActions {
public:
    QStringList calls;
    // What RunAlertCommand reports; setting it false lets a test see a command that fails to
    // start.
    bool commandStarts = true;
    void PlayAlertSound(const QString &wave) override { calls << "sound " + wave; }
    void NotifyNetSend(kv::CheckContext &, int kind) override { calls << QString("netsend %1").arg(kind); }
    void SendUpMail(kv::CheckContext &, double uid) override { calls << QString("upmail %1").arg(uid); }
    void SendDownMail(kv::CheckContext &, double uid) override { calls << QString("downmail %1").arg(uid); }
    void SendRestartMail(kv::CheckContext &, double uid) override { calls << QString("restartmail %1").arg(uid); }
    bool RunAlertCommand(const QString &path) override
    {
        calls << "command " + path;
        return commandStarts;
    }
};
