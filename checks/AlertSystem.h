#pragma once
#include "Alerts.h"
#include "SoundPlayer.h"

#include <memory>

namespace kv {

class KorvaneData;

// The alerts as the service raises them on this computer: mail through the
// primary or backup server, a network message to terminals, a sound through a
// player process and a command opened on its own.
class SystemAlerts : public AlertActions {
public:
    explicit SystemAlerts(KorvaneData &data);
    // Plays sounds through the given player (kept by the caller).
    SystemAlerts(KorvaneData &data, SoundPlayer &player);

    void PlayAlertSound(const QString &waveFile) override;
    void NotifyNetSend(CheckContext &ctx, int kind) override;
    void SendUpMail(CheckContext &ctx, double uid) override;
    void SendDownMail(CheckContext &ctx, double uid) override;
    void SendRestartMail(CheckContext &ctx, double uid) override;
    bool RunAlertCommand(const QString &path) override;

private:
    KorvaneData &m_data;
    std::unique_ptr<SoundPlayer> m_ownPlayer;
    SoundPlayer &m_player;
};

} // namespace kv
