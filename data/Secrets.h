#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace kv {

// How a caller hands over or wants accounts and passwords: as typed, or in the
// stored (encoded) form, which is then written and read as it stands.
enum class SecretForm { Plain, Stored };

// The key that stored passwords were always encoded with; an installation may
// set its own in section Security, key SecretKey of the INI file.
inline constexpr const char *kDefaultSecretKey = "QuRbNoSeVaH4kDi!";

// A new installation's own key: 16 random printable characters (letters, digits,
// "-" and "_"), so that it can stand as text in the INI file.
QByteArray GenerateSecretKey();

// Stored form: upper-case hex of int32 length(P) + AES-128-ECB(P zero-padded),
// P = an 8-character time prefix + the text. Empty text is stored as empty.
QString EncodeSecret(const QString &text, const QByteArray &key, const QDateTime &now);
// Anything that cannot be decoded (not hex, not whole blocks) gives "". A key that is
// not 16 bytes long is filled with zero bytes or cut to 16.
QString DecodeSecret(const QString &stored, const QByteArray &key);

// The installation's key: key SecretKey of section Security in the INI file, read
// each time; kDefaultSecretKey when the INI file names none.
QByteArray SecretKey();
// The same two with the installation's key.
QString EncodeSecret(const QString &text, const QDateTime &now);
QString DecodeSecret(const QString &stored);
// A new installation (no database yet, no SecretKey) gets a random key of its
// own, written into the INI file; an existing one keeps the key its stored
// values were encoded with (the fixed default when the INI names none).
void EnsureSecretKey(bool newDatabase);

} // namespace kv
