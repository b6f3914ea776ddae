#pragma once
// Peers and fixtures of the alert tests: a real mail server, pseudo-terminals
// with a utmp file naming them, fake player programs on PATH, a monitor row in
// a real database.
#include "AlertSystem.h"
#include "CheckContext.h"
#include "KorvaneData.h"
#include "TestHome.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace kvtest {

// aiosmtpd on loopback (tests/support/smtp_server.py).
class SmtpServer {
public:
    struct Options {
        QString host = QStringLiteral("127.0.0.1");
        QString user;
        QString password;
        bool starttls = false;
        bool implicitTls = false; // TLS from the first byte, as on port 465
        int port = 0;             // 0: any free port
    };
    explicit SmtpServer(const Options &options);
    SmtpServer() : SmtpServer(Options{}) {}
    ~SmtpServer();
    int port() const { return m_port; }
    QString host() const { return m_host; }
    // The self-signed certificate of a STARTTLS server (for 127.0.0.1 and localhost).
    QString certificateFile() const { return m_dir.path() + QStringLiteral("/cert.pem"); }

    struct Mail {
        QJsonObject facts;                         // mail_from, rcpt_tos, helo, tls, auth_mechanism, login
        QByteArray raw;                            // as received
        QString header(const QString &name) const; // unfolded, "" when absent
        QStringList bodyLines() const;
    };
    QList<Mail> mails() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_host;
    int m_port = 0;
};

// A pseudo-terminal the test owns, in raw mode; text written to its slave side
// is read from the master.
class TestTerminal {
public:
    TestTerminal();
    ~TestTerminal();
    QString line() const { return m_line; }       // "pts/N"
    QString devicePath() const { return m_path; } // "/dev/pts/N"
    // Everything that arrived within waitMs (returns early after quietMs without new data).
    QByteArray read(int waitMs = 2000, int quietMs = 200);

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_line;
    QString m_path;
};

// A utmp file naming logins (user on terminal line); $KORVANE_UTMP_FILE points
// at it while the object lives.
class TestLogins {
public:
    TestLogins();
    ~TestLogins();
    void add(const QString &user, const QString &line);

private:
    QTemporaryDir m_dir;
    QString m_file;
    int m_pid = 4000;
};

// A directory put in front of PATH (or as the whole PATH) while the object lives.
class TestPath {
public:
    explicit TestPath(bool exclusive = false);
    ~TestPath();
    QString dir() const { return m_dir.path(); }
    // Writes an executable shell script into the directory.
    QString addScript(const QString &name, const QString &body) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

// A Korvane home with a prepared database, the data layer and one monitor row.
class AlertDb {
public:
    // ini: the text of the INI file written before the database is prepared.
    explicit AlertDb(const QString &ini = QString());
    TestHome home;
    kv::KorvaneData data;
    // Inserts a monitor with the given fields and returns it, read back as the cycle reads it.
    kv::Record addMonitor(const QVariantMap &fields);
    kv::Record reload(const kv::Record &monitor);
    bool post(kv::Record &monitor) { return data.db().post(QStringLiteral("Monitors"), monitor); }
    // (ErrorType, Message) of the events of a monitor in the order they were written.
    QList<QPair<int, QString>> events(double uid);
    // Writes the settings row and loads it.
    void writeSettings(const QVariantMap &fields);
    // A clock that moves one second forward at every reading.
    void useSteppingClock(const QDateTime &start);

private:
    std::shared_ptr<QDateTime> m_time;
};

// Records what the player was asked to play.
class RecordingPlayer : public kv::SoundPlayer {
public:
    void play(const QString &file) override { files.append(file); }
    QStringList files;
};

// Reads a whole file ("" when missing).
QByteArray readAll(const QString &path);
// Waits until the file holds at least `lines` lines or waitMs passed; returns its lines.
QStringList waitForLines(const QString &path, int lines, int waitMs = 5000);

} // namespace kvtest
