#pragma once
#include <QString>
#include <QStringList>

namespace kv {

// Where the database lives, as the INI key MDBFile names it: a PostgreSQL
// connection URI ("postgresql://user@host:port/dbname?sslmode=...") or, for any
// other value, a SQLite file.
struct DatabaseTarget {
    bool postgres = false;
    QString file; // SQLite
    QString host, user, password, databaseName;
    int port = -1;
    QStringList options; // libpq keywords from the URI's query, "key=value"

    static DatabaseTarget parse(const QString &value);
    static bool IsPostgresUri(const QString &value);
    // A SQLite file as MDBFile names it, with the home made explicit: a bare name
    // lies in the home; a relative path is taken from the home, never from the
    // working directory (that is "/" under systemd); an absolute one stays.
    static QString fileInHome(const QString &value, const QString &home);
    // What traces and messages show: the file, or the URI without its password.
    QString display() const;
    // The URI without its password, for programs run on the database (pg_dump).
    QString uriWithoutPassword() const;
    // Whether there is something to open: a server (only connecting tells
    // whether it answers) or a file that exists.
    bool exists() const;

private:
    QString m_uri;
};

} // namespace kv
