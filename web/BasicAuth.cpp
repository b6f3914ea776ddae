#include "BasicAuth.h"

#include <QCryptographicHash>

#include <crypt.h>
#include <memory>
#include <openssl/crypto.h>

namespace kv {

namespace {

// crypt_r with a buffer of our own: the web thread and any other caller never share one.
QByteArray CryptWith(const QByteArray &phrase, const QByteArray &setting)
{
    auto data = std::make_unique<crypt_data>();
    const char *out = crypt_r(phrase.constData(), setting.constData(), data.get());
    // libcrypt marks a failure with a string that starts with "*", or returns null.
    if (!out || *out == '*')
        return QByteArray();
    return QByteArray(out);
}

} // namespace

BasicAuth::BasicAuth(QString user, QByteArray passwordHash) : m_user(std::move(user)), m_hash(std::move(passwordHash))
{
}

bool BasicAuth::HashUsable(const QByteArray &hash)
{
    return !hash.isEmpty() && CryptWith(QByteArrayLiteral("probe"), hash).size() == hash.size();
}

bool BasicAuth::verify(const QByteArray &password) const
{
    const QByteArray computed = CryptWith(password, m_hash);
    return computed.size() == m_hash.size() && CRYPTO_memcmp(computed.constData(), m_hash.constData(), m_hash.size()) == 0;
}

bool BasicAuth::accepts(const QByteArray &authorization)
{
    if (!enabled())
        return true;
    const QByteArray value = authorization.trimmed();
    if (value.size() < 7 || qstrnicmp(value.constData(), "basic ", 6) != 0)
        return false;
    const QByteArray key = QCryptographicHash::hash(value, QCryptographicHash::Sha256);
    if (m_passed.contains(key))
        return true;
    const auto result = QByteArray::fromBase64Encoding(value.mid(6).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    const QByteArray &decoded = *result;
    const qsizetype colon = decoded.indexOf(':');
    if (colon < 0)
        return false;
    const QByteArray user = decoded.left(colon);
    const QByteArray password = decoded.mid(colon + 1);
    // The hash is computed whatever the user, so a wrong name takes as long as a wrong password.
    const bool passwordOk = verify(password);
    if (!passwordOk || user != m_user.toUtf8())
        return false;
    if (m_passed.size() >= Remembered)
        m_passed.removeFirst();
    m_passed << key;
    return true;
}

} // namespace kv
