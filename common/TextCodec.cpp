/*
 * Converts bytes to text as UTF-8, falling back to Latin-1 when the bytes are not valid UTF-8, and
 * cuts UTF-8 output to a byte limit without breaking a character.
 */
#include "TextCodec.h"

#include <QStringDecoder>

namespace kv {

bool IsValidUtf8(QByteArrayView bytes)
{
    // Stateless: each call judges these bytes alone, with no state carried over from earlier
    // input.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString ignored = decoder(bytes);
    return !decoder.hasError();
}

QString DecodeText(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return QString::fromLatin1(bytes.data(), bytes.size());
    return text;
}

QByteArray Utf8Prefix(const QString &text, qsizetype maxBytes)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= maxBytes)
        return bytes;
    qsizetype end = std::max<qsizetype>(maxBytes, 0);
    // Continuation bytes are 10xxxxxx: step back to the first byte of the cut character.
    while (end > 0 && (uchar(bytes[end]) & 0xC0) == 0x80)
        --end;
    bytes.truncate(end);
    return bytes;
}

} // namespace kv
