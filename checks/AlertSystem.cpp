/*
 * Passes each alert action on to the free function of the same name. The held player goes to
 * PlayAlertSound, and a failed command start is traced.
 */
#include "AlertSystem.h"
#include "CheckContext.h"
#include "CommandLauncher.h"
#include "MailNotification.h"
#include "NetMessage.h"
#include "Trace.h"

namespace kv {

// m_ownPlayer is declared before m_player, so the reference binds to an object already built.
SystemAlerts::SystemAlerts(KorvaneData &data)
    : m_data(data), m_ownPlayer(std::make_unique<ProcessSoundPlayer>()), m_player(*m_ownPlayer)
{
}

// m_ownPlayer stays empty, and the caller's player must outlive this object.
SystemAlerts::SystemAlerts(KorvaneData &data, SoundPlayer &player) : m_data(data), m_player(player)
{
}

void SystemAlerts::PlayAlertSound(const QString &waveFile)
{
    kv::PlayAlertSound(m_player, waveFile);
}

void SystemAlerts::NotifyNetSend(CheckContext &ctx, int kind)
{
    kv::NotifyNetSend(ctx, kind);
}

void SystemAlerts::SendUpMail(CheckContext &ctx, double uid)
{
    kv::SendUpMail(ctx, uid);
}

void SystemAlerts::SendDownMail(CheckContext &ctx, double uid)
{
    kv::SendDownMail(ctx, uid);
}

void SystemAlerts::SendRestartMail(CheckContext &ctx, double uid)
{
    kv::SendRestartMail(ctx, uid);
}

bool SystemAlerts::RunAlertCommand(const QString &path)
{
    const bool started = kv::RunAlertCommand(path);
    // The trace comes on top of the caller's own record of the failure.
    if (!started)
        TraceTrack(QStringLiteral("Unable to open ") + path);
    return started;
}

} // namespace kv
