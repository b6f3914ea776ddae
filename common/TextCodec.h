#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kv {

// Text from files, the wire and peers: UTF-8 when the bytes are valid UTF-8,
// else Latin-1, so that texts written by older single-byte programs still read
// as they were meant.
QString DecodeText(QByteArrayView bytes);
bool IsValidUtf8(QByteArrayView bytes);

// The UTF-8 form of text, cut to at most maxBytes without splitting a character.
QByteArray Utf8Prefix(const QString &text, qsizetype maxBytes);

} // namespace kv
