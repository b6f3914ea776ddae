/*
 * Implements the alert tests' peers, each built and torn down with its object's lifetime. The mail
 * server is a Python process whose port is read from its "READY <port>" line; received mails are
 * read back from JSON and EML file pairs in its directory. The pseudo-terminal is read from its
 * master side with poll. Login records are appended to a temporary utmp file, and the PATH change
 * is undone by the destructor. The database fixture inserts monitor and settings rows and can
 * install a clock that steps one second per reading.
 */
#include "AlertTestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utmpx.h>

namespace kvtest {

// ---------------------------------------------------------------- SmtpServer

SmtpServer::SmtpServer(const Options &options) : m_host(options.host)
{
    QStringList args{QStringLiteral(KV_TEST_SUPPORT_DIR "/smtp_server.py"), QStringLiteral("--dir"), m_dir.path(),
                     QStringLiteral("--host"), options.host};
    if (!options.user.isEmpty())
        args << QStringLiteral("--user") << options.user << QStringLiteral("--password") << options.password;
    if (options.starttls)
        args << QStringLiteral("--starttls");
    if (options.implicitTls)
        args << QStringLiteral("--implicit-tls");
    if (options.port > 0)
        args << QStringLiteral("--port") << QString::number(options.port);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), args);
    QElapsedTimer t;
    t.start();
    QByteArray out;
    // Waits up to 20 s for the ready line, giving up early if the process exits; output is
    // accumulated because the line may arrive in pieces.
    while (t.elapsed() < 20000 && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(200);
        out += m_process.readAll();
        const qsizetype at = out.indexOf("READY ");
        // The port is taken only once its newline has arrived, so the number is complete: for
        // "READY 2525\n" the text after the six-character prefix is "2525".
        if (at >= 0 && out.indexOf('\n', at) > at) {
            m_port = out.mid(at + 6, out.indexOf('\n', at) - at - 6).trimmed().toInt();
            break;
        }
    }
    // On a timeout or early exit m_port stays 0; the failure is recorded but the object still
    // exists, so tests then see port 0.
    if (m_port <= 0)
        ADD_FAILURE() << "the mail server (python3-aiosmtpd) did not start: " << out.constData();
}

SmtpServer::~SmtpServer()
{
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QList<SmtpServer::Mail> SmtpServer::mails() const
{
    QList<Mail> result;
    QDir dir(m_dir.path());
    // Mails come in file-name order; "x.json" is paired with "x.eml" by chopping the
    // five-character suffix, and a missing EML gives an empty raw.
    for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        Mail m;
        m.facts = QJsonDocument::fromJson(readAll(dir.filePath(name))).object();
        m.raw = readAll(dir.filePath(name.chopped(5) + QStringLiteral(".eml")));
        result.append(m);
    }
    return result;
}

QString SmtpServer::Mail::header(const QString &name) const
{
    // Headers end at the first blank line; with none, the whole message is treated as headers.
    const qsizetype end = raw.indexOf("\r\n\r\n");
    const QString head = QString::fromUtf8(raw.left(end < 0 ? raw.size() : end));
    QString unfolded = head;
    // Folded headers are joined: a CRLF followed by a space or tab becomes one space, so each
    // header fits on one line.
    unfolded.replace(QStringLiteral("\r\n "), QStringLiteral(" ")).replace(QStringLiteral("\r\n\t"), QStringLiteral(" "));
    for (const QString &line : unfolded.split(QStringLiteral("\r\n"))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // The first header whose name matches case-insensitively wins; a line starting with a
        // colon never matches.
        if (colon > 0 && line.left(colon).compare(name, Qt::CaseInsensitive) == 0) {
            QString value = line.mid(colon + 1);
            if (value.startsWith(QLatin1Char(' ')))
                value.remove(0, 1);
            return value;
        }
    }
    return QString();
}

QStringList SmtpServer::Mail::bodyLines() const
{
    const qsizetype start = raw.indexOf("\r\n\r\n");
    if (start < 0)
        return {};
    QString body = QString::fromUtf8(raw.mid(start + 4));
    // Dropping the final CRLF keeps split from adding an empty last element: "a\r\nb\r\n" gives
    // ["a", "b"].
    if (body.endsWith(QStringLiteral("\r\n")))
        body.chop(2);
    return body.split(QStringLiteral("\r\n"));
}

// ---------------------------------------------------------------- TestTerminal

TestTerminal::TestTerminal()
{
    char name[128] = {0};
    // On failure both descriptors stay -1, which the destructor skips.
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return;
    }
    termios raw{};
    tcgetattr(m_slave, &raw);
    // Raw mode turns off echo, line editing and newline translation, so the bytes read are exactly
    // those written.
    cfmakeraw(&raw);
    tcsetattr(m_slave, TCSANOW, &raw);
    // A non-blocking master lets read return at once instead of hanging once the data is drained.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_path = QString::fromLocal8Bit(name);
    m_line = m_path.startsWith(QStringLiteral("/dev/")) ? m_path.mid(5) : m_path;
    // Messages allowed, as after "mesg y".
    ::fchmod(m_slave, 0620);
}

TestTerminal::~TestTerminal()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

QByteArray TestTerminal::read(int waitMs, int quietMs)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < waitMs) {
        pollfd p{m_master, POLLIN, 0};
        // Until something arrives, poll waits for the rest of waitMs; after that only quietMs, and
        // a quiet period ends the read.
        const int rc = ::poll(&p, 1, got.isEmpty() ? int(waitMs - t.elapsed()) : quietMs);
        if (rc <= 0) {
            if (!got.isEmpty())
                break;
            continue;
        }
        char buf[4096];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        // End of file or an error (including EAGAIN on the non-blocking master) stops reading and
        // keeps what was read.
        if (n <= 0)
            break;
        got.append(buf, n);
    }
    return got;
}

// ---------------------------------------------------------------- TestLogins

TestLogins::TestLogins() : m_file(m_dir.filePath(QStringLiteral("utmp")))
{
    QFile f(m_file);
    // Opening for writing creates the file empty, so readers see no logins until add is called.
    f.open(QIODevice::WriteOnly);
    qputenv("KORVANE_UTMP_FILE", m_file.toLocal8Bit());
}

TestLogins::~TestLogins()
{
    qunsetenv("KORVANE_UTMP_FILE");
}

void TestLogins::add(const QString &user, const QString &line)
{
    utmpx u{};
    u.ut_type = USER_PROCESS;
    // Each record gets its own pid, starting at 4001.
    u.ut_pid = ++m_pid;
    const QByteArray l = line.toLocal8Bit(), who = user.toLocal8Bit();
    strncpy(u.ut_line, l.constData(), sizeof u.ut_line);
    // The utmp id is the last four characters of the line, for example "ts/3" for "pts/3".
    strncpy(u.ut_id, l.right(4).constData(), sizeof u.ut_id);
    strncpy(u.ut_user, who.constData(), sizeof u.ut_user);
    strncpy(u.ut_host, "test", sizeof u.ut_host);
    u.ut_tv.tv_sec = int32_t(::time(nullptr));
    QFile f(m_file);
    f.open(QIODevice::Append);
    f.write(reinterpret_cast<const char *>(&u), sizeof u);
}

// ---------------------------------------------------------------- TestPath

TestPath::TestPath(bool exclusive) : m_oldPath(qgetenv("PATH"))
{
    // Exclusive mode makes the directory the whole PATH, so only its scripts can be found.
    qputenv("PATH", exclusive ? m_dir.path().toLocal8Bit() : m_dir.path().toLocal8Bit() + ':' + m_oldPath);
}

TestPath::~TestPath()
{
    qputenv("PATH", m_oldPath);
}

QString TestPath::addScript(const QString &name, const QString &body) const
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    return path;
}

// ---------------------------------------------------------------- AlertDb

AlertDb::AlertDb(const QString &ini)
{
    // The INI file is written before the database is prepared, so preparation sees it.
    if (!ini.isEmpty())
        home.writeIni(ini);
    data.PrepareDatabase();
}

kv::Record AlertDb::addMonitor(const QVariantMap &fields)
{
    kv::Record row;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // Bools and date-times go through the record's typed setters; every other value is stored
        // as given.
        if (it.value().typeId() == QMetaType::Bool)
            row.setBool(it.key(), it.value().toBool());
        else if (it.value().typeId() == QMetaType::QDateTime)
            row.setTime(it.key(), it.value().toDateTime());
        else
            row.set(it.key(), it.value());
    }
    const qint64 uid = data.db().insert(QStringLiteral("Monitors"), row);
    EXPECT_GT(uid, 0) << data.db().lastError().toStdString();
    // Reading the row back by UID returns the stored columns, not just the fields passed in.
    const QList<kv::Record> rows = data.db().select(QStringLiteral("Monitors"), QStringLiteral("WHERE UID = ?"), {uid});
    return rows.value(0);
}

kv::Record AlertDb::reload(const kv::Record &monitor)
{
    return data.db()
        .select(QStringLiteral("Monitors"), QStringLiteral("WHERE UID = ?"), {monitor.value(QStringLiteral("UID"))})
        .value(0);
}

QList<QPair<int, QString>> AlertDb::events(double uid)
{
    QList<QPair<int, QString>> result;
    for (const kv::Record &r :
         data.db().query(QStringLiteral("SELECT ErrorType, Message FROM Eventlog WHERE ServerUID = ? ORDER BY UID"), {uid}))
        result.append({r.integer(QStringLiteral("ErrorType")), r.text(QStringLiteral("Message"))});
    return result;
}

void AlertDb::writeSettings(const QVariantMap &fields)
{
    // Deleting first leaves exactly the one row inserted below.
    data.db().exec(QStringLiteral("DELETE FROM Settings"));
    kv::Record row;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        row.set(it.key(), it.value().typeId() == QMetaType::Bool ? kv::ToDbBool(it.value().toBool()) : it.value());
    EXPECT_GE(data.db().insert(QStringLiteral("Settings"), row), 0) << data.db().lastError().toStdString();
    data.LoadSettings();
}

void AlertDb::useSteppingClock(const QDateTime &start)
{
    // The lambda and the fixture share the time through the pointer, and each call returns the
    // current time, then advances it: starting at 10:00:00 the readings are 10:00:00, 10:00:01 and
    // so on.
    m_time = std::make_shared<QDateTime>(start);
    auto time = m_time;
    data.SetClock([time] {
        const QDateTime now = *time;
        *time = time->addSecs(1);
        return now;
    });
}

// ---------------------------------------------------------------- files

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList waitForLines(const QString &path, int lines, int waitMs)
{
    QElapsedTimer t;
    t.start();
    QStringList got;
    for (;;) {
        // Empty lines are skipped, so a trailing newline is not counted; after waitMs the lines
        // are returned even when fewer than asked for.
        got = QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (got.size() >= lines || t.elapsed() > waitMs)
            return got;
        QThread::msleep(20);
    }
}

} // namespace kvtest
