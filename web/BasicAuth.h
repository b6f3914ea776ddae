#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

namespace kv {

// HTTP basic authentication against one user whose password is stored as a
// crypt(3) hash: yescrypt ("$y$", `mkpasswd -m yescrypt`), SHA-512-crypt ("$6$",
// `openssl passwd -6`) or any other method the system's libcrypt knows.
// Hashing is slow on purpose, so credentials that passed are remembered (as
// their SHA-256, never as text) and the next request with them costs nothing.
class BasicAuth {
public:
    BasicAuth(QString user, QByteArray passwordHash);

    bool enabled() const { return !m_user.isEmpty(); }
    // True when crypt(3) knows the hash's method (checked once at start).
    static bool HashUsable(const QByteArray &hash);
    // The value of an "Authorization" header: "Basic " + base64 of "user:password".
    bool accepts(const QByteArray &authorization);

    static QByteArray Challenge() { return QByteArrayLiteral("Basic realm=\"Korvane\", charset=\"UTF-8\""); }

private:
    bool verify(const QByteArray &password) const;

    QString m_user;
    QByteArray m_hash;
    QList<QByteArray> m_passed; // SHA-256 of header values that passed, newest last
    static constexpr int Remembered = 64;
};

} // namespace kv
