/*
 * Turns section "Web" of the INI file into WebSettings. Load reads Listen first, then checks that
 * Certificate/PrivateKey and User/PasswordHash each come as a pair, and last reads the numeric
 * bounds. An unusable Listen, an unpaired key or a colon in User switches the endpoint off with a
 * sentence in errors. A bad number only falls back to its default. ParseListen splits host from
 * port at the last colon.
 */
#include "WebSettings.h"

#include "IniFile.h"

namespace kv {

namespace {

const QString DefaultListen = QStringLiteral("127.0.0.1:7180");

// Empty or absent text gives def without a message. Text that is not a number or lies outside
// low..high adds a sentence and also gives def. For example, RequestsPerSecond=0 with low 1
// reports the problem and yields 20.
int BoundedInteger(const IniFile &ini, const QString &key, int def, int low, int high, QStringList *errors)
{
    const QString text = ini.readString(WebIni::Section, key).trimmed();
    if (text.isEmpty())
        return def;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high) {
        errors->append(
            QStringLiteral("[Web] %1=%2 is not a number from %3 to %4; %5 is used").arg(key, text).arg(low).arg(high).arg(def));
        return def;
    }
    return value;
}

} // namespace

bool ParseListen(const QString &text, QHostAddress *address, quint16 *port, QString *error)
{
    const QString t = text.trimmed();
    // The last colon, not the first, so "[::1]:7180" splits into "[::1]" and "7180".
    const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        *error = QStringLiteral("no port: write address:port, for instance 127.0.0.1:7180");
        return false;
    }
    QString host = t.left(colon);
    const QString portText = t.mid(colon + 1);
    bool ok = false;
    const uint value = portText.toUInt(&ok);
    // The plus sign is refused explicitly on top of toUInt's check. Port 0 passes and stands for a
    // free port chosen at start.
    if (!ok || value > 65535 || portText.startsWith(QLatin1Char('+'))) {
        *error = QStringLiteral("the port \"%1\" is not a number from 1 to 65535").arg(portText);
        return false;
    }
    QHostAddress a;
    if (host == QLatin1String("*")) {
        a = QHostAddress(QHostAddress::Any);
    } else if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        a = QHostAddress(QHostAddress::LocalHost);
    } else {
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        else if (host.contains(QLatin1Char(':')))
            host.clear(); // an IPv6 address needs its brackets, or its last group reads as the port
        // setAddress takes only literal addresses, so host names other than localhost are refused
        // here rather than resolved.
        if (host.isEmpty() || !a.setAddress(host)) {
            *error =
                QStringLiteral("\"%1\" is not an IP address (write an address, [IPv6 address], localhost or *)").arg(t.left(colon));
            return false;
        }
    }
    *address = a;
    *port = quint16(value);
    return true;
}

QString WebSettings::listenText() const
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
        : address == QHostAddress(QHostAddress::Any) ? QStringLiteral("*")
                                                     : address.toString();
    return host + QLatin1Char(':') + QString::number(port);
}

WebSettings WebSettings::load(const IniFile &ini, QStringList *errors)
{
    WebSettings s;
    // hasKey tells absent (use the default) from present but empty (switch off).
    const QString listen = ini.hasKey(WebIni::Section, QStringLiteral("Listen"))
        ? ini.readString(WebIni::Section, QStringLiteral("Listen")).trimmed()
        : DefaultListen;
    if (listen.isEmpty()) {
        s.enabled = false;
        return s;
    }
    QString why;
    if (!ParseListen(listen, &s.address, &s.port, &why)) {
        errors->append(QStringLiteral("[Web] Listen=%1 is not usable: %2; the web endpoint is off").arg(listen, why));
        s.enabled = false;
        return s;
    }
    s.certificateFile = ini.readString(WebIni::Section, QStringLiteral("Certificate")).trimmed();
    s.privateKeyFile = ini.readString(WebIni::Section, QStringLiteral("PrivateKey")).trimmed();
    // True when exactly one of the two is set.
    if (s.certificateFile.isEmpty() != s.privateKeyFile.isEmpty()) {
        errors->append(QStringLiteral("[Web] needs both Certificate and PrivateKey for TLS, or neither; "
                                      "the web endpoint is off"));
        s.enabled = false;
        return s;
    }
    s.user = ini.readString(WebIni::Section, QStringLiteral("User")).trimmed();
    s.passwordHash = ini.readString(WebIni::Section, QStringLiteral("PasswordHash")).trimmed();
    if (s.user.isEmpty() != s.passwordHash.isEmpty()) {
        errors->append(QStringLiteral("[Web] needs both User and PasswordHash for authentication, or neither; "
                                      "the web endpoint is off"));
        s.enabled = false;
        return s;
    }
    // Basic authentication sends "user:password" and splits it at the first colon, so a colon in
    // the user name could never match.
    if (s.user.contains(QLatin1Char(':'))) {
        errors->append(QStringLiteral("[Web] User may not contain \":\"; the web endpoint is off"));
        s.enabled = false;
        return s;
    }
    // The defaults passed are the struct's initial values, so an unusable number keeps them. The
    // other bounds are not read from the file.
    s.maxConnections = BoundedInteger(ini, QStringLiteral("MaxConnections"), s.maxConnections, 1, 10000, errors);
    s.maxConnectionsPerAddress =
        BoundedInteger(ini, QStringLiteral("MaxConnectionsPerAddress"), s.maxConnectionsPerAddress, 1, 10000, errors);
    s.requestsPerSecond = BoundedInteger(ini, QStringLiteral("RequestsPerSecond"), s.requestsPerSecond, 1, 100000, errors);
    return s;
}

} // namespace kv
