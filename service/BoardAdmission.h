#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

namespace kv {

// Who may register a board over UDP. A datagram's source address can be forged, so
// the service lists a board only once it has proved its address: a registration is
// answered with a cookie, sent to that address alone, and the board is listed when
// it echoes the cookie. Besides, only sources in BoardNetworks are heard, each at
// most a number of times a minute. Times are milliseconds on one monotonic clock.
class BoardAdmission {
public:
    struct Network {
        quint32 address; // host order, host bits cleared
        int prefix;
    };

    BoardAdmission(); // with a random key of its own

    // The setting BoardNetworks (CIDR networks or addresses, separated by commas or
    // blanks; empty: loopback and the networks of this computer's interfaces) and the
    // datagrams each address may send a minute. bad receives the entries not understood.
    static QList<Network> ParseNetworks(const QString &setting, QStringList *bad);
    static QList<Network> OwnNetworks();

    void setNetworks(const QList<Network> &networks) { m_networks = networks; }
    void setPerMinute(int perMinute) { m_perMinute = perMinute; }
    int perMinute() const { return m_perMinute; }
    bool inBoardNetworks(quint32 address) const;

    // Counts one datagram of address; false once it has used up its share this minute.
    bool withinRate(quint32 address, qint64 now);

    // The cookie for the board in slot at address; it is accepted back for two minutes.
    QString cookie(quint32 address, const QString &slot, qint64 now) const;
    bool cookieMatches(const QString &cookie, quint32 address, const QString &slot, qint64 now) const;

    static constexpr int DefaultPerMinute = 60;
    // Addresses whose count is kept; beyond this, new addresses wait for the next minute.
    static constexpr int MaxCountedAddresses = 4096;

private:
    QString cookieOfMinute(quint32 address, const QString &slot, qint64 minute) const;

    QByteArray m_key;
    QList<Network> m_networks;
    int m_perMinute = DefaultPerMinute;
    struct Count {
        qint64 minute;
        int datagrams;
    };
    QHash<quint32, Count> m_counts;
};

} // namespace kv
