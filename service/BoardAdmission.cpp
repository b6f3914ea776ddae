/*
 * Decides whether a board datagram from an IPv4 address is admitted, by network, by rate and by
 * cookie. The accepted networks come from a setting, or from this computer's own interfaces plus
 * loopback when the setting is empty. The rate is a count per address within each clock minute. A
 * cookie is a shortened HMAC-SHA256 of the address, the lower-cased slot and the minute number,
 * keyed with random bytes made once per object, so cookies differ between objects and change every
 * minute.
 */
#include "BoardAdmission.h"

#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace kv {

namespace {

constexpr qint64 MinuteMs = 60 * 1000;

quint32 Mask(int prefix)
{
    // The guard avoids a 32-bit shift; for example, prefix 24 gives 0xFFFFFF00 and prefix 0 gives
    // 0, which matches every address.
    return prefix <= 0 ? 0 : ~quint32(0) << (32 - prefix);
}

} // namespace

BoardAdmission::BoardAdmission()
{
    m_key.resize(32);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(m_key.data()), m_key.size() / 4);
}

QList<BoardAdmission::Network> BoardAdmission::ParseNetworks(const QString &setting, QStringList *bad)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QStringList entries = setting.split(separators, Qt::SkipEmptyParts);
    // An empty or whitespace-only setting falls back to this computer's own networks.
    if (entries.isEmpty())
        return OwnNetworks();
    QList<Network> networks;
    for (const QString &entry : entries) {
        QPair<QHostAddress, int> subnet =
            entry.contains(QLatin1Char('/')) ? QHostAddress::parseSubnet(entry) : qMakePair(QHostAddress(entry), 32);
        // Skipped entries go to bad; if every entry is bad, the list is empty and no address is
        // admitted.
        if (subnet.first.protocol() != QAbstractSocket::IPv4Protocol || subnet.second < 0 || subnet.second > 32) {
            if (bad)
                *bad << entry;
            continue;
        }
        networks << Network{subnet.first.toIPv4Address() & Mask(subnet.second), subnet.second};
    }
    return networks;
}

QList<BoardAdmission::Network> BoardAdmission::OwnNetworks()
{
    QList<Network> networks{{0x7f000000, 8}};
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        if (!iface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const int prefix = entry.prefixLength();
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && prefix >= 0 && prefix <= 32)
                networks << Network{entry.ip().toIPv4Address() & Mask(prefix), prefix};
        }
    }
    return networks;
}

bool BoardAdmission::inBoardNetworks(quint32 address) const
{
    for (const Network &n : m_networks)
        if ((address & Mask(n.prefix)) == n.address)
            return true;
    return false;
}

bool BoardAdmission::withinRate(quint32 address, qint64 now)
{
    // Counts reset at each minute boundary rather than over a sliding minute.
    const qint64 minute = now / MinuteMs;
    auto it = m_counts.find(address);
    if (it == m_counts.end()) {
        // When the table is full, entries from earlier minutes are dropped; if it is still full, a
        // new address is refused.
        if (m_counts.size() >= MaxCountedAddresses) {
            m_counts.removeIf([minute](const auto &entry) { return entry.value().minute != minute; });
            if (m_counts.size() >= MaxCountedAddresses)
                return false;
        }
        it = m_counts.insert(address, {minute, 0});
    }
    if (it->minute != minute)
        *it = {minute, 0};
    // A refused datagram still counts; with a limit of 10, the 11th and later datagrams in the
    // same minute fail.
    return ++it->datagrams <= m_perMinute;
}

QString BoardAdmission::cookieOfMinute(quint32 address, const QString &slot, qint64 minute) const
{
    const QByteArray text = QByteArray::number(address) + '\\' + slot.toLower().toUtf8() + '\\' + QByteArray::number(minute);
    // The first 32 hex characters are the first 16 bytes of the MAC.
    return QString::fromLatin1(QMessageAuthenticationCode::hash(text, m_key, QCryptographicHash::Sha256).toHex().left(32));
}

QString BoardAdmission::cookie(quint32 address, const QString &slot, qint64 now) const
{
    return cookieOfMinute(address, slot, now / MinuteMs);
}

bool BoardAdmission::cookieMatches(const QString &cookie, quint32 address, const QString &slot, qint64 now) const
{
    const qint64 minute = now / MinuteMs;
    // The previous minute is also tried, so a cookie issued at 59.9 s still matches when checked
    // at 60.1 s.
    for (qint64 m : {minute, minute - 1}) {
        const QString expected = cookieOfMinute(address, slot, m);
        // Compared in full whatever differs, so the time taken tells nothing.
        int differ = int(expected.size() ^ cookie.size());
        for (qsizetype i = 0; i < expected.size() && i < cookie.size(); ++i)
            differ |= expected[i].unicode() ^ cookie[i].unicode();
        if (differ == 0)
            return true;
    }
    return false;
}

} // namespace kv
