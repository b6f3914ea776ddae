#pragma once
#include "Alerts.h"

namespace kv {

class TADOData;

// Alert actions that are not delivered yet: each one leaves a line in the
// track trace so that what would have been sent can be seen.
class PendingAlerts : public AlertActions {
public:
    explicit PendingAlerts(TADOData &data) : m_data(data) {}
    void PlayAlertSound(const QString &waveFile) override;
    void NotifyNetSend(CheckContext &ctx, int kind) override;
    void SendUpMail(CheckContext &ctx, double uid) override;
    void SendDownMail(CheckContext &ctx, double uid) override;
    bool RunAlertCommand(const QString &path) override;

private:
    TADOData &m_data;
};

} // namespace kv
