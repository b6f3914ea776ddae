#pragma once
#include <QString>
#include <QStringList>
#include <memory>

class QProcess;

namespace kv {

// Plays a sound file without waiting for it to end.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void play(const QString &file) = 0;
};

// Plays through a short-lived player process: the first of pw-play, paplay and
// aplay found on PATH. A new sound ends the one still playing.
class ProcessSoundPlayer : public SoundPlayer {
public:
    ProcessSoundPlayer();
    ~ProcessSoundPlayer() override;
    void play(const QString &file) override;
    // False when no player program was found for the last sound.
    bool lastStarted() const { return m_lastStarted; }

    static const QStringList &PlayerPrograms();

private:
    void stopCurrent();
    std::unique_ptr<QProcess> m_current;
    bool m_lastStarted = false;
};

// Plays the file when it exists; a missing file does nothing.
void PlayAlertSound(SoundPlayer &player, const QString &file);

} // namespace kv
