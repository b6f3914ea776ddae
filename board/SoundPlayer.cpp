#include "SoundPlayer.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

namespace kv {

QtSoundPlayer::QtSoundPlayer() = default;
QtSoundPlayer::~QtSoundPlayer() = default;

bool QtSoundPlayer::play(const QString &file)
{
    const QFileInfo info(file);
    if (file.isEmpty() || !info.isFile() || !info.isReadable())
        return false;
    // A fresh effect per sound: it loads the new file and stops the old one.
    m_effect = std::make_unique<QSoundEffect>();
    m_effect->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    if (m_effect->status() == QSoundEffect::Error)
        return false;
    m_effect->play();
    return true;
}

} // namespace kv
