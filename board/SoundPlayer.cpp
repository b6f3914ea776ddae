/*
 * Checks wave headers by walking the RIFF chunks, and plays accepted files through a QSoundEffect
 * that the player owns. play checks the file, tests at most its first MiB, requires an audio
 * output, and then replaces the previous effect before starting the new one.
 */
#include "SoundPlayer.h"

#include <QAudioDevice>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>
#include <QtEndian>

namespace kv {

namespace {

quint32 Le32(const QByteArray &b, qsizetype at)
{
    // Reads unaligned little-endian values; callers must keep the whole value inside the array.
    return qFromLittleEndian<quint32>(b.constData() + at);
}
quint16 Le16(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

} // namespace

bool IsPlayableWave(const QByteArray &bytes)
{
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return false;
    bool format = false;
    // A chunk is looked at only while its full 8-byte header fits in the bytes.
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = Le32(bytes, at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > bytes.size())
                return false;
            const quint16 tag = Le16(bytes, body);
            const quint16 channels = Le16(bytes, body + 2);
            const quint32 rate = Le32(bytes, body + 4);
            const quint16 bits = Le16(bytes, body + 14);
            // 1 integer samples, 3 float samples, 0xFFFE either of them with a channel mask.
            const bool sampleKind = tag == 1 || tag == 3 || tag == 0xFFFE;
            format = sampleKind && channels > 0 && rate > 0 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            if (!format)
                return false;
        } else if (id == "data") {
            // The data chunk ends the walk; it passes only after an accepted fmt chunk, with a
            // nonzero size and at least one byte present.
            return format && size > 0 && body < bytes.size();
        }
        // Chunks are padded to an even size: a 7-byte chunk at 12 puts the next one at 12+8+7+1 =
        // 28.
        at = body + qsizetype(size) + (size & 1);
    }
    return false;
}

QtSoundPlayer::QtSoundPlayer() = default;
QtSoundPlayer::~QtSoundPlayer() = default;

bool QtSoundPlayer::play(const QString &file)
{
    const QFileInfo info(file);
    if (file.isEmpty() || !info.isFile() || !info.isReadable())
        return false;
    QFile wave(info.absoluteFilePath());
    // Only the first 1 << 20 bytes are tested, so the data chunk must start within them.
    if (!wave.open(QIODevice::ReadOnly) || !IsPlayableWave(wave.read(1 << 20)))
        return false;
    if (QMediaDevices::audioOutputs().isEmpty())
        return false; // nothing could be heard
    // A fresh effect per sound: it loads the new file and stops the old one.
    m_effect = std::make_unique<QSoundEffect>();
    m_effect->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    // A failed effect is still kept until the next play replaces it.
    if (m_effect->status() == QSoundEffect::Error)
        return false;
    m_effect->play();
    return true;
}

} // namespace kv
