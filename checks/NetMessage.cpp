/*
 * Delivers short text messages to users' terminals, as write(1) does. A local user gets the text
 * written directly to each of their tty devices, found through the utmpx login records. A
 * "user@host" name on another host runs write(1) there through a remote session.
 * SendNetMessageList splits a recipient list into single sends. NetMessageText builds a monitor's
 * alert text from its row. NotifyNetSend sends that text to the primary recipients, falls back to
 * the secondary ones, and records each result as an event.
 */
#include "NetMessage.h"
#include "AlertText.h"
#include "KorvaneEnv.h"
#include "ProgramNotices.h"
#include "RemoteSession.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <paths.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

namespace kv {

namespace {

// The terminals (lines such as "pts/3") on which a user is logged in.
QStringList terminalsOf(const QByteArray &user)
{
    const QByteArray utmpFile = qgetenv("KORVANE_UTMP_FILE");
    // When the login file cannot be selected, the empty list makes SendNetMessage answer
    // kNetNameNotFound.
    if (utmpxname(utmpFile.isEmpty() ? _PATH_UTMP : utmpFile.constData()) != 0)
        return {};
    QStringList lines;
    // Rewinds to the first record. endutxent below closes the file again.
    setutxent();
    while (const utmpx *u = getutxent()) {
        if (u->ut_type != USER_PROCESS)
            continue;
        // ut_user need not end in NUL, so strnlen bounds it by the field's size.
        const QByteArray who(u->ut_user, qsizetype(strnlen(u->ut_user, sizeof u->ut_user)));
        if (who != user)
            continue;
        const QString line = QString::fromLocal8Bit(u->ut_line, qsizetype(strnlen(u->ut_line, sizeof u->ut_line)));
        // A line names a device below the terminal directory, nothing else.
        if (line.isEmpty() || line.startsWith(QLatin1Char('/')) || line.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            continue;
        // A terminal listed in several records is written to only once.
        if (!lines.contains(line))
            lines.append(line);
    }
    endutxent();
    return lines;
}

// Any line ending of a message text: CR LF, CR or LF.
const QRegularExpression &lineEnd()
{
    static const QRegularExpression re(QStringLiteral("\r\n|\r|\n"));
    return re;
}

// What reaches the terminal: control characters shown as ^X as write(1) does,
// other unprintable characters as "?", every line ending as CR LF.
QByteArray terminalText(const QString &text)
{
    QString out;
    // Splitting on every line ending means CR and LF never reach the control-character branch;
    // they come back as CR LF between lines.
    const QStringList lines = text.split(lineEnd());
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += QStringLiteral("\r\n");
        // toUcs4 joins surrogate pairs, so isPrint judges whole characters. For example, ESC
        // (0x1b) becomes "^[".
        for (const char32_t c : QStringView(lines[i]).toUcs4()) {
            if (c == U'\t')
                out += QLatin1Char('\t');
            else if (c < 0x20)
                out += QLatin1Char('^') + QChar(char16_t(c + 0x40));
            else if (c == 0x7f)
                out += QStringLiteral("^?");
            else if (!QChar::isPrint(c))
                out += QLatin1Char('?');
            else
                out += QString::fromUcs4(&c, 1);
        }
    }
    return out.toUtf8();
}

constexpr int kRemoteWriteTimeoutMs = 15000;

// write(1) for user on host, the text on its input. The text and the user
// reach the remote shell as quoted positional parameters only; "--" keeps a
// user name that starts with "-" from being read as an option.
int sendRemoteNetMessage(const QString &host, const QString &user, const QString &text)
{
    // A session that already existed is left open after the message; only one opened here is
    // closed.
    const bool borrowed = HasRemoteSession(host);
    RemoteSession *session = RemoteSessionFor(host);
    if (!session)
        return kNetBadNetPath;
    // Line endings become LF, and one trailing LF is dropped because printf adds its own.
    QString lines = QString(text).replace(lineEnd(), QStringLiteral("\n"));
    if (lines.endsWith(QLatin1Char('\n')))
        lines.chop(1);
    // The script sees $0 "sh", $1 the text and $2 the user. 2>&1 puts write's complaint into r.out
    // so it can be matched below, and LC_ALL=C keeps that complaint in its untranslated form.
    const RemoteSession::ExecResult r = session->Run({QStringLiteral("sh"), QStringLiteral("-c"),
                                                      QStringLiteral("printf '%s\\n' \"$1\" | LC_ALL=C write -- \"$2\" 2>&1"),
                                                      QStringLiteral("sh"), lines, user},
                                                     kRemoteWriteTimeoutMs);
    if (!borrowed)
        DisconnectIpcShare(host); // opened just for this message; a check's session stays
    if (!r.ok)
        return kNetBadNetPath;
    if (r.exitStatus == 0)
        return 0;
    // Any other nonzero exit is reported as EACCES.
    return r.out.contains("not logged in") ? kNetNameNotFound : EACCES;
}

} // namespace

int SendNetMessage(const QString &name, const QString &text)
{
    QString user = name;
    // The last "@" splits the name, so "a@b@host" goes to user "a@b" on "host". A local host falls
    // through with only the user part.
    const qsizetype at = user.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString host = user.mid(at + 1);
        user.truncate(at);
        if (user.isEmpty())
            return kNetNameNotFound;
        if (!IsLocalServer(host))
            return sendRemoteNetMessage(host, user, text);
    }
    if (user.isEmpty())
        return kNetNameNotFound;
    const QStringList lines = terminalsOf(user.toLocal8Bit());
    if (lines.isEmpty())
        return kNetNameNotFound;

    const QByteArray ttyDir = qgetenv("KORVANE_TTY_DIR");
    const QString dir = ttyDir.isEmpty() ? QStringLiteral("/dev") : QString::fromLocal8Bit(ttyDir);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm"));
    const QByteArray message = "\r\n\a"
        + terminalText(QStringLiteral("Message from Korvane on ") + ComputerName() + QStringLiteral(" at ") + stamp
                       + QStringLiteral(" ...\r") + text)
        + "\r\nEOF\r\n";

    // Each refusing terminal overwrites the status, so the last refusal is what is returned when
    // none took the text.
    int status = kNetNameNotFound;
    bool delivered = false;
    for (const QString &line : lines) {
        const QByteArray path = QDir(dir).filePath(line).toLocal8Bit();
        // O_NONBLOCK keeps a stalled terminal from blocking the send, and O_NOCTTY keeps the
        // device from becoming this process's controlling terminal.
        const int fd = ::open(path.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            status = errno;
            continue;
        }
        struct stat st {};
        // Only a terminal whose owner lets messages in (mesg y) is written to.
        if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd) || !(st.st_mode & S_IWGRP)) {
            status = EACCES;
            ::close(fd);
            continue;
        }
        // Even a partial write counts as delivered. A write of zero bytes is reported as EAGAIN.
        const ssize_t n = ::write(fd, message.constData(), size_t(message.size()));
        if (n > 0)
            delivered = true;
        else
            status = n < 0 ? errno : EAGAIN;
        ::close(fd);
    }
    return delivered ? 0 : status;
}

// Names are taken from the end: "a;b,c" sends to c, then b, then a. Empty parts, as in "a;;b", are
// skipped. One failure does not stop the rest; it only makes the result -1.
int SendNetMessageList(const QString &list, const QString &text, const std::function<int(const QString &, const QString &)> &send)
{
    bool ok = true;
    QString rest = list;
    const auto sendPart = [&](const QString &part) {
        if (!part.isEmpty() && send(part, text) != 0)
            ok = false;
    };
    for (;;) {
        const qsizetype cut = std::max(rest.lastIndexOf(QLatin1Char(';')), rest.lastIndexOf(QLatin1Char(',')));
        if (cut < 0)
            break;
        sendPart(rest.mid(cut + 1));
        rest.truncate(cut);
    }
    sendPart(rest);
    return ok ? 0 : -1;
}

int SendNetMessageList(const QString &list, const QString &text)
{
    return SendNetMessageList(list, text, [](const QString &name, const QString &t) { return SendNetMessage(name, t); });
}

QString NetMessageText(const Record &row, int kind)
{
    // A null FriendlyName falls back to Server. An empty but non-null one is used as it is.
    const QString name = row.isNull(QStringLiteral("FriendlyName")) ? row.text(QStringLiteral("Server"))
                                                                    : row.text(QStringLiteral("FriendlyName"));
    QString head;
    QDateTime when;
    // Kind 1 takes its time from LastOk. Kind 2 and every other kind take it from LastError.
    switch (kind) {
    case 1:
        head = QStringLiteral("Korvane message on: [");
        when = row.dateTime(QStringLiteral("LastOk"));
        break;
    case 2:
        head = QStringLiteral("Korvane warning on: [");
        when = row.dateTime(QStringLiteral("LastError"));
        break;
    default:
        head = QStringLiteral("Korvane failure on: [");
        when = row.dateTime(QStringLiteral("LastError"));
        break;
    }
    // For example: "Korvane failure on: [web1]\r\r<time>: <LastStatus>\r".
    return head + name + QStringLiteral("]\r\r") + AlertTimeText(when) + QStringLiteral(": ")
        + row.text(QStringLiteral("LastStatus")) + QLatin1Char('\r');
}

void NotifyNetSend(CheckContext &ctx, int kind)
{
    KorvaneData &data = ctx.data;
    const double uid = ctx.uid();
    const QString text = NetMessageText(ctx.row, kind);
    const QString primary = ctx.row.text(QStringLiteral("NetSendPri"));
    const QString secondary = ctx.row.text(QStringLiteral("NetSendSec"));
    // Without primary recipients, nothing is sent, and the secondary ones are not tried.
    if (primary.isEmpty()) {
        data.RecordEvent(EventType::NotifyFailed, uid, QStringLiteral("Notifier recipients not configured"));
        return;
    }
    ShowStatus(QStringLiteral("Running"), QStringLiteral(" Sending message to: ") + primary, ctx.rowNumber, ctx.rowCount);
    if (SendNetMessageList(primary, text) == 0) {
        data.RecordEvent(EventType::Notified, uid, QStringLiteral("Notified: ") + primary);
        return;
    }
    ShowStatus(QStringLiteral("Running"), QStringLiteral(" Sending message to: ") + secondary, ctx.rowNumber, ctx.rowCount);
    if (secondary.isEmpty()) {
        data.RecordEvent(EventType::NotifyFailed, uid, QStringLiteral("Failed to notify: ") + primary);
        return;
    }
    // The primary failure gets an event of its own only when there is a secondary list to fall
    // back on.
    data.RecordEvent(EventType::NotifyPrimaryFailed, uid, QStringLiteral("Failed to notify: ") + primary);
    if (SendNetMessageList(secondary, text) == 0)
        data.RecordEvent(EventType::Notified, uid, QStringLiteral("Notified: ") + secondary);
    else
        data.RecordEvent(EventType::NotifyFailed, uid, QStringLiteral("Failed to notify: ") + secondary);
}

} // namespace kv
