#pragma once
#include <QString>

namespace kv {

struct CheckContext;

// The alerts a check raises on a transition. Kinds of network message:
// 1 recovery, 2 warning, 3 failure.
class AlertActions {
public:
    virtual ~AlertActions() = default;
    virtual void PlayAlertSound(const QString &waveFile) = 0;
    virtual void NotifyNetSend(CheckContext &ctx, int kind) = 0;
    virtual void SendUpMail(CheckContext &ctx, double uid) = 0;
    virtual void SendDownMail(CheckContext &ctx, double uid) = 0;
    // After a watched service was restarted.
    virtual void SendRestartMail(CheckContext &ctx, double uid) = 0;
    // False when the file could not be started.
    virtual bool RunAlertCommand(const QString &path) = 0;
};

} // namespace kv
