/*
 * Encrypts and decrypts short secrets with AES-128 through OpenSSL, using a key kept in the ini
 * file under Security/SecretKey. EncodeSecret() puts the current second three times in front of
 * the text, pads it with zeros to whole blocks and encrypts it. It then stores a 4-byte length and
 * the ciphertext as upper-case hex. DecodeSecret() reverses this and skips that prefix.
 * EnsureSecretKey() writes a fresh random key for a new database when none is set.
 */
#include "Secrets.h"

#include "IniFile.h"
#include "KorvaneEnv.h"
#include "PrivateFile.h"
#include "Trace.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace kv {

namespace {

QByteArray fitKey(const QByteArray &key)
{
    // AES-128 takes exactly 16 bytes; a shorter key is filled with zero bytes, a longer one cut.
    return key.leftJustified(16, '\0', true);
}

// Runs one cipher pass with padding off, so the input must be whole 16-byte blocks and the output
// has the same length. out gets 16 spare bytes for OpenSSL and is then cut to what it wrote, and
// any OpenSSL failure gives false.
bool aesEcb(bool encrypt, const QByteArray &key, const QByteArray &in, QByteArray *out)
{
    if (in.size() % 16 != 0)
        return false;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx)
        return false;
    const QByteArray k = fitKey(key);
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char *>(k.constData()),
                          nullptr, encrypt ? 1 : 0)
        != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    out->resize(in.size() + 16);
    int len = 0, tail = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out->data()), &len,
                         reinterpret_cast<const unsigned char *>(in.constData()), int(in.size()))
        != 1)
        return false;
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out->data()) + len, &tail) != 1)
        return false;
    out->resize(len + tail);
    return true;
}

} // namespace

QByteArray GenerateSecretKey()
{
    // 64 symbols: each random byte gives 6 bits without bias, 96 bits in all.
    static const char symbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    unsigned char random[16];
    // An empty key means the random source failed, and EnsureSecretKey() then writes nothing.
    if (RAND_bytes(random, sizeof random) != 1)
        return QByteArray();
    QByteArray key(16, '\0');
    for (int i = 0; i < 16; ++i)
        key[i] = symbols[random[i] & 63];
    return key;
}

QString EncodeSecret(const QString &text, const QByteArray &key, const QDateTime &now)
{
    if (text.isEmpty())
        return QString();
    // The prefix is the two-digit second written as "ss:ss.ss", 8 bytes, which DecodeSecret()
    // skips with mid(8). Example: text "abc" gives 11 plain bytes, padded to 16, so 4 + 16 bytes
    // make 40 hex characters.
    const QString sec = now.toString(QStringLiteral("ss"));
    const QByteArray plain = (sec + QLatin1Char(':') + sec + QLatin1Char('.') + sec + text).toLatin1();
    QByteArray padded = plain;
    if (padded.size() % 16)
        padded.append(QByteArray(16 - padded.size() % 16, '\0'));
    QByteArray cipher;
    if (!aesEcb(true, key, padded, &cipher))
        return QString();
    // The unpadded length goes first as 4 bytes, lowest byte first.
    QByteArray out(4, '\0');
    const quint32 n = quint32(plain.size());
    for (int i = 0; i < 4; ++i)
        out[i] = char((n >> (8 * i)) & 0xFF);
    out += cipher;
    return QString::fromLatin1(out.toHex().toUpper());
}

QString DecodeSecret(const QString &stored, const QByteArray &key)
{
    // It must be longer than the 8 hex characters of the length and even in count, or "" is
    // returned with no decryption tried.
    if (stored.size() <= 8 || stored.size() % 2 != 0)
        return QString();
    for (QChar c : stored) {
        const char16_t u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
        if (!hex)
            return QString();
    }
    const QByteArray bytes = QByteArray::fromHex(stored.toLatin1());
    // The 4-byte length is not read back; the padding is removed below by stripping trailing zero
    // bytes.
    const QByteArray cipher = bytes.mid(4);
    QByteArray plain;
    // With padding off, a wrong key still decrypts to some bytes; only an input that is not whole
    // blocks or an OpenSSL error gives "".
    if (cipher.isEmpty() || !aesEcb(false, key, cipher, &plain))
        return QString();
    QByteArray value = plain.mid(8);
    while (!value.isEmpty() && value.endsWith('\0'))
        value.chop(1);
    return QString::fromLatin1(value);
}

QByteArray SecretKey()
{
    // Read on every call, so a key just written by EnsureSecretKey() applies at once; without an
    // entry, kDefaultSecretKey is used.
    return IniFile(KorvaneIniPath())
        .readString(QStringLiteral("Security"), QStringLiteral("SecretKey"), QString::fromLatin1(kDefaultSecretKey))
        .toLatin1();
}

QString EncodeSecret(const QString &text, const QDateTime &now)
{
    return EncodeSecret(text, SecretKey(), now);
}

QString DecodeSecret(const QString &stored)
{
    return DecodeSecret(stored, SecretKey());
}

void EnsureSecretKey(bool newDatabase)
{
    IniFile ini(KorvaneIniPath());
    // Only a new database gets a generated key, and never over an existing one, since secrets
    // already stored would no longer decode.
    if (!newDatabase || ini.hasKey(QStringLiteral("Security"), QStringLiteral("SecretKey")))
        return;
    const QByteArray key = GenerateSecretKey();
    if (key.isEmpty() || !ini.writeString(QStringLiteral("Security"), QStringLiteral("SecretKey"), QString::fromLatin1(key))) {
        TraceTrack(QStringLiteral("ERROR: Unable to write a new secret key to ") + ini.path());
        return;
    }
    // The key is no secret in a file everyone may read.
    if (!MakeFilePrivate(ini.path(), kSharedFileMode))
        TraceTrack(QStringLiteral("ERROR: Unable to restrict access to ") + ini.path());
}

} // namespace kv
