#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QSoundEffect;

namespace kv {

// Plays the board's wave files. The window and the preferences dialog only talk to
// this interface, so a test can see which sounds were asked for.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Starts playing the file without waiting for it; false when the file does not
    // exist or playing could not be started. A new sound ends the one still playing.
    virtual bool play(const QString &file) = 0;
};

// True when the bytes are a wave file Qt Multimedia can decode: RIFF/WAVE with a
// format chunk of integer or float samples and a data chunk.
bool IsPlayableWave(const QByteArray &bytes);

// Playback through Qt Multimedia. Playing fails when the file is no playable wave
// file or the computer has no audio output.
class QtSoundPlayer : public SoundPlayer {
public:
    QtSoundPlayer();
    ~QtSoundPlayer() override;
    bool play(const QString &file) override;

private:
    std::unique_ptr<QSoundEffect> m_effect;
};

} // namespace kv
