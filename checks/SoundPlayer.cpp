/*
 * Plays an alert sound by starting an external player program with the file as its only argument,
 * with its input and output sent to the null device, and does not wait for the sound to end. A
 * player holds one process at a time: stopCurrent kills and drops it before each new sound and on
 * destruction.
 */
#include "SoundPlayer.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace kv {

ProcessSoundPlayer::ProcessSoundPlayer() = default;

ProcessSoundPlayer::~ProcessSoundPlayer()
{
    stopCurrent();
}

const QStringList &ProcessSoundPlayer::PlayerPrograms()
{
    static const QStringList programs = {QStringLiteral("pw-play"), QStringLiteral("paplay"), QStringLiteral("aplay")};
    return programs;
}

void ProcessSoundPlayer::stopCurrent()
{
    if (!m_current)
        return;
    // A running player is killed and given up to a second to end before its QProcess object is
    // destroyed.
    if (m_current->state() != QProcess::NotRunning) {
        m_current->kill();
        m_current->waitForFinished(1000);
    }
    m_current.reset();
}

void ProcessSoundPlayer::play(const QString &file)
{
    stopCurrent();
    // Cleared first, so a missing player program or a failed start leaves it false.
    m_lastStarted = false;
    QString program;
    // The first name in list order that is found on PATH is used.
    for (const QString &name : PlayerPrograms()) {
        program = QStandardPaths::findExecutable(name);
        if (!program.isEmpty())
            break;
    }
    if (program.isEmpty())
        return;
    m_current = std::make_unique<QProcess>();
    m_current->setProgram(program);
    // An absolute path never reads as an option of the player.
    m_current->setArguments({QFileInfo(file).absoluteFilePath()});
    m_current->setStandardInputFile(QProcess::nullDevice());
    m_current->setStandardOutputFile(QProcess::nullDevice());
    m_current->setStandardErrorFile(QProcess::nullDevice());
    m_current->start();
    m_lastStarted = m_current->waitForStarted(1000);
}

void PlayAlertSound(SoundPlayer &player, const QString &file)
{
    // An empty path or one that is not a regular file returns before play, so a sound already
    // playing keeps playing.
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return;
    player.play(file);
}

} // namespace kv
