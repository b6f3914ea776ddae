/*
 * Turns an MDBFile value into a DatabaseTarget. A value with a postgres scheme is split by QUrl
 * into host, port, user, password and database name, and query items override those parts or are
 * kept as options. Any other value is stored untrimmed as the SQLite file.
 */
#include "DatabaseTarget.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

namespace kv {

bool DatabaseTarget::IsPostgresUri(const QString &value)
{
    const QString v = value.trimmed();
    return v.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || v.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

QString DatabaseTarget::fileInHome(const QString &value, const QString &home)
{
    // A value without a slash is a bare name, joined uncleaned: "k.mdb" with home "/var/kv" gives
    // "/var/kv/k.mdb".
    if (!value.contains(QLatin1Char('/')))
        return home + QLatin1Char('/') + value;
    if (QFileInfo(value).isRelative())
        return QDir::cleanPath(home + QLatin1Char('/') + value);
    return value;
}

DatabaseTarget DatabaseTarget::parse(const QString &value)
{
    DatabaseTarget t;
    t.m_uri = value.trimmed();
    if (!IsPostgresUri(t.m_uri)) {
        t.file = value;
        return t;
    }
    t.postgres = true;
    const QUrl url(t.m_uri);
    t.host = url.host(QUrl::FullyDecoded);
    // Stays -1 when the URI names no port.
    t.port = url.port(-1);
    t.user = url.userName(QUrl::FullyDecoded);
    t.password = url.password(QUrl::FullyDecoded);
    // mid(1) drops the path's leading slash: "/mon" gives "mon".
    t.databaseName = url.path(QUrl::FullyDecoded).mid(1);
    const QUrlQuery query(url);
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        // The URI's own parts may also come as parameters, as libpq allows.
        if (item.first == QLatin1String("host"))
            t.host = item.second;
        else if (item.first == QLatin1String("port"))
            t.port = item.second.toInt();
        else if (item.first == QLatin1String("user"))
            t.user = item.second;
        else if (item.first == QLatin1String("password"))
            t.password = item.second;
        else if (item.first == QLatin1String("dbname"))
            t.databaseName = item.second;
        else
            t.options << item.first + QLatin1Char('=') + item.second;
    }
    return t;
}

QString DatabaseTarget::uriWithoutPassword() const
{
    if (!postgres)
        return file;
    // The password is removed from both the authority and the query.
    QUrl url(m_uri);
    url.setPassword(QString());
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("password"));
    url.setQuery(query);
    return url.toString();
}

QString DatabaseTarget::display() const
{
    return uriWithoutPassword();
}

bool DatabaseTarget::exists() const
{
    // A server counts as present without connecting.
    return postgres || QFileInfo::exists(file);
}

} // namespace kv
