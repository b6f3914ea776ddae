/*
 * Builds monitor alert mails and delivers them over SMTP with libcurl. sendMonitorMail fills a
 * MailMessage from the row and the newest Eventlog entries. DeliverMonitorMail then tries the
 * primary server and, if that fails, the backup server through SendMailThrough. SendMailThrough
 * checks the addresses, renders the message with MailWireText and runs one runSmtp conversation.
 * CheckSmtpLogin runs the same conversation with a NOOP to test an account. runSmtp makes the TCP
 * connect itself through openConnected, so the configured time-out bounds only the connect. It
 * chooses TLS and certificate checking from the MailSecurity settings read from the ini file.
 */
#include "MailNotification.h"
#include "AlertText.h"
#include "MailHeaders.h"
#include "ProgramNotices.h"

#include "IniFile.h"
#include "KorvaneEnv.h"
#include "ServiceLog.h"
#include "Trace.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv {

namespace {

// This is used when a server's configured time-out is zero or negative.
constexpr int kDefaultConnectTimeoutMs = 1500;
// Only this port uses the smtps scheme, with TLS from the first byte. Other ports start in plain
// text, and CURLOPT_USE_SSL decides whether STARTTLS is tried or required.
constexpr int kImplicitTlsPort = 465;
// A body line longer than this many bytes, not counting CRLF, forces quoted-printable for the
// whole body.
constexpr qsizetype kMaxPlainLine = 998;

// ---------------------------------------------------------------- wire text

QStringList bodyLines(const QString &body)
{
    // CRLF, CR and LF each end a line. The bodies built in this file use "\r", so "a\r\rb" gives
    // "a", "" and "b".
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    return body.split(lineEnd);
}

// The whole body is encoded when any line has a byte of 0x80 or above, a control character other
// than tab, DEL, or is too long.
bool needsEncoding(const QList<QByteArray> &lines)
{
    for (const QByteArray &line : lines) {
        if (line.size() > kMaxPlainLine)
            return true;
        for (const char ch : line) {
            const auto c = static_cast<unsigned char>(ch);
            if (c >= 0x80 || (c < 0x20 && c != '\t') || c == 0x7f)
                return true;
        }
    }
    return false;
}

QByteArray quotedPrintableLine(const QByteArray &line)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    int column = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool last = i == line.size() - 1;
        QByteArray piece;
        // Space and tab stay literal except as the last byte, where they become =20 or =09 so that
        // trailing blanks survive transport. "=" itself is always encoded.
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
            piece = QByteArray(1, char(c));
        else
            piece = QByteArray("=") + hex[c >> 4] + hex[c & 15];
        // A soft break "=\r\n" is inserted before a piece that would pass column 75, so an encoded
        // triplet is never split. For example, "é" is the UTF-8 bytes C3 A9 and becomes "=C3=A9".
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += int(piece.size());
    }
    return out;
}

// Addresses are joined by a comma and a folded continuation line, so a long list does not produce
// one overlong header line.
QByteArray addressHeader(const char *name, const QList<MailAddress> &list)
{
    QByteArray value;
    for (const MailAddress &a : list) {
        if (!value.isEmpty())
            value += ",\r\n ";
        value += MailboxHeaderText(a);
    }
    return QByteArray(name) + ": " + value + "\r\n";
}

MailAddress senderOf(const MailMessage &m)
{
    const QList<MailAddress> parsed = ParseMailAddressList(m.fromAddress);
    // Without a parsable fromAddress, the placeholder sender is used. A non-empty fromName
    // replaces any name parsed from the address.
    MailAddress from = parsed.isEmpty() ? MailAddress{QString(), QString::fromLatin1(kPlaceholderSender)} : parsed.first();
    if (!m.fromName.isEmpty())
        from.name = m.fromName;
    return from;
}

// ---------------------------------------------------------------- libcurl glue

struct Upload {
    QByteArray data;
    qsizetype position = 0;
};

// This is the curl read callback. It copies at most size*count bytes from the current position,
// and returning 0 at the end finishes the upload.
size_t readUpload(char *buffer, size_t size, size_t count, void *user)
{
    auto *u = static_cast<Upload *>(user);
    const size_t n = std::min(size * count, size_t(u->data.size() - u->position));
    memcpy(buffer, u->data.constData() + u->position, n);
    u->position += qsizetype(n);
    return n;
}

// The TCP connect is made here so that the configured time-out bounds only the
// connect; curl's own connect time-out would also cover the SMTP greeting.
struct ConnectBound {
    // The deadline is started when runSmtp builds this struct, before the transfer begins, so name
    // resolution also uses up connect time.
    QDeadlineTimer deadline;
    int error = 0; // errno of a connect that failed
};

curl_socket_t openConnected(void *user, curlsocktype purpose, curl_sockaddr *address)
{
    // Only the main connection is opened here; curl gets CURL_SOCKET_BAD for any other socket
    // purpose.
    if (purpose != CURLSOCKTYPE_IPCXN)
        return CURL_SOCKET_BAD;
    auto *bound = static_cast<ConnectBound *>(user);
    const int fd = ::socket(address->family, address->socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->protocol);
    if (fd < 0)
        return CURL_SOCKET_BAD;
    int rc = ::connect(fd, &address->addr, address->addrlen);
    bound->error = rc < 0 ? errno : 0;
    if (rc < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        // poll is retried after EINTR with whatever time remains. Once the deadline has passed,
        // the remaining time is 0 and the wait ends at once.
        do
            rc = ::poll(&p, 1, int(bound->deadline.remainingTime()));
        while (rc < 0 && errno == EINTR);
        int err = 0;
        socklen_t len = sizeof err;
        // A poll that timed out reports ETIMEDOUT. A socket error read with SO_ERROR replaces it,
        // so the error names the real reason.
        bound->error = rc == 0 ? ETIMEDOUT : 0;
        rc = (rc == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ? 0 : -1;
        if (err != 0)
            bound->error = err;
    }
    if (rc != 0) {
        ::close(fd);
        return CURL_SOCKET_BAD;
    }
    return fd;
}

// openConnected has already connected the socket, and this tells curl to skip its own connect.
int socketAlreadyConnected(void *, curl_socket_t, curlsocktype)
{
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// ---------------------------------------------------------------- composition

enum class MonitorMail { Restart, Up, Down };

// The newest event of one type for the monitor, as a body line; empty when there is none.
QString latestEventLine(KorvaneData &data, double uid, EventType type, const QString &label)
{
    // Entries are ordered newest first, with UID breaking ties between entries of the same date.
    const QList<Record> rows =
        data.db().query(QStringLiteral("SELECT EntryDate, Message FROM Eventlog WHERE ServerUID = ? AND ErrorType = ? "
                                       "ORDER BY EntryDate DESC, UID DESC LIMIT 1"),
                        {uid, int(type)});
    if (rows.isEmpty())
        return QString();
    const Record &e = rows.first();
    const QDateTime when = e.dateTime(QStringLiteral("EntryDate"));
    // A stored date that cannot be read as a time is shown as its raw text.
    const QString whenText = when.isValid() ? AlertTimeText(when) : e.text(QStringLiteral("EntryDate"));
    // The line holds the label, the time, a tab and the message, and ends in "\r" like the rest of
    // the body.
    return label + whenText + QLatin1Char('\t') + e.text(QStringLiteral("Message")) + QLatin1Char('\r');
}

void sendMonitorMail(CheckContext &ctx, double uid, MonitorMail kind)
{
    KorvaneData &data = ctx.data;
    // When EnsureConnected reports false, no mail is sent and nothing is recorded.
    if (!data.EnsureConnected())
        return;
    const Record &r = ctx.row;
    const QDateTime lastOk = r.dateTime(QStringLiteral("LastOk"));
    const QString lineL = lastOk.isValid()
        ? QStringLiteral("Last successfull run was ") + AlertTimeText(lastOk) + QStringLiteral("\r\r")
        : QStringLiteral("Last successfull never occured!\r\r");
    const QString lineS = latestEventLine(data, uid, EventType::Up, QStringLiteral("Last Success: \t"));
    const QString lineE = latestEventLine(data, uid, EventType::Failure, QStringLiteral("Last Error: \t"));
    const QString lineF = latestEventLine(data, uid, EventType::Warning, QStringLiteral("Last Fail: \t"));

    ShowStatus(QStringLiteral("Notify!"), QStringLiteral(" Sending mail notification!"), ctx.rowNumber, ctx.rowCount);

    const QDateTime now = data.Now();
    MailMessage m;
    m.recipients = r.text(QStringLiteral("MailtoPrimary"));
    m.copyRecipients = r.text(QStringLiteral("MailtoSecondary"));
    // The order is last run, success, warning ("Last Fail") and failure ("Last Error"). An event
    // type with no entry adds an empty string, so its line simply disappears.
    m.body = lineL + lineS + lineF + lineE + QStringLiteral("\rAutomated server response");
    switch (kind) {
    case MonitorMail::Restart:
        m.subject = r.text(QStringLiteral("Send")) + QStringLiteral(" on (") + r.text(QStringLiteral("Server"))
            + QStringLiteral(") Was Restarted At ") + AlertTimeText(now);
        break;
    case MonitorMail::Up: m.subject = r.text(QStringLiteral("MailSubjectUP")) + QLatin1Char(' ') + AlertTimeText(now); break;
    case MonitorMail::Down:
        m.subject = r.text(QStringLiteral("MailSubjectDOWN")) + QLatin1Char(' ') + AlertTimeText(now);
        break;
    }
    // Only a down mail for an EventLogError monitor carries the lines the check stored in
    // data.EventLogLines.
    if (kind == MonitorMail::Down && MonitorType(r.integer(QStringLiteral("ServiceType"))) == MonitorType::EventLogError) {
        QStringList appendix;
        appendix << QString() << r.text(QStringLiteral("Send")) + QStringLiteral(" log on ") + r.text(QStringLiteral("Server"))
                 << QString() << data.EventLogLines << QString() << QStringLiteral("End of partial log file!");
        m.body += QLatin1Char('\r') + appendix.join(QLatin1Char('\r'));
    }
    m.date = now;
    // This is the primary server's sender; DeliverMonitorMail switches to the second sender before
    // it tries the backup server.
    m.fromAddress = data.Settings.SMTPFROM1;
    m.fromName = data.Settings.SMTPNAME1;
    DeliverMonitorMail(data, uid, std::move(m));
}

} // namespace

QByteArray MailWireText(const MailMessage &message)
{
    QByteArray out;
    // A message without a valid date is stamped with the current time.
    const QDateTime date = message.date.isValid() ? message.date : QDateTime::currentDateTime();
    out += "Date: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    out += addressHeader("From", {senderOf(message)});
    const QList<MailAddress> to = ParseMailAddressList(message.recipients);
    // To and Cc headers are written only for lists that parse to at least one entry. Bad entries
    // are dropped here silently, but SendMailThrough refuses them before it renders.
    if (!to.isEmpty())
        out += addressHeader("To", to);
    const QList<MailAddress> cc = ParseMailAddressList(message.copyRecipients);
    if (!cc.isEmpty())
        out += addressHeader("Cc", cc);
    out += "Subject: " + EncodeHeaderText(message.subject) + "\r\n";
    // Each call creates a new UUID, so two renderings of the same message carry different ids.
    out += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@korvane>\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=UTF-8\r\n";

    QList<QByteArray> lines;
    for (const QString &line : bodyLines(message.body))
        lines.append(line.toUtf8());
    const bool encode = needsEncoding(lines);
    // One encoding covers the whole body, so a single long or non-ASCII line switches every line
    // to quoted-printable.
    out += encode ? "Content-Transfer-Encoding: quoted-printable\r\n" : "Content-Transfer-Encoding: 7bit\r\n";
    out += "\r\n";
    // Every line, the last one included, ends in CRLF.
    for (const QByteArray &line : lines)
        out += (encode ? quotedPrintableLine(line) : line) + "\r\n";
    return out;
}

MailSecurity MailSecurity::FromIni()
{
    const IniFile ini(KorvaneIniPath());
    const QString section = QStringLiteral("Mail");
    MailSecurity s;
    // Without an ini entry, plain authentication and unchecked certificates are both off, and no
    // CA file is set.
    s.allowPlainAuth = ini.readBool(section, QStringLiteral("AllowPlainAuth"), false);
    s.caFile = ini.readString(section, QStringLiteral("CAFile")).trimmed();
    s.acceptAnyCertificate = ini.readBool(section, QStringLiteral("AcceptAnyCertificate"), false);
    return s;
}

namespace {

void warnMail(const QString &server, const QString &text)
{
    qWarning("Korvane mail through %s: %s", qPrintable(server), qPrintable(text));
}

// Why an attempt with an account was refused; empty when the failure was another one.
QString refusalReason(CURLcode rc, const QString &server, const MailSecurity &security, const char *curlText)
{
    // Only these three curl codes count as refusals. Any other failure returns empty, which leaves
    // refused false.
    switch (rc) {
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("no TLS: %1 offers no STARTTLS and the password is only sent encrypted").arg(server);
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("certificate of %1 not verified: %2").arg(server, QString::fromUtf8(curlText));
    case CURLE_SSL_CACERT_BADFILE:
        return security.caFile.isEmpty() ? QStringLiteral("the system's CA certificates cannot be read")
                                         : QStringLiteral("CA file %1 cannot be used").arg(security.caFile);
    default: return QString();
    }
}

// Where one SMTP conversation goes. The URL is built from parts, so a host or
// greeting name cannot change what it addresses.
struct SmtpTarget {
    QString server;
    QUrl url;
    bool implicitTls = false;
};

// An empty host or a port outside 1 to 65535 is rejected before any URL is built. The trimmed HELO
// name is put into the URL path, and curl uses that part as the name it greets with.
bool smtpTarget(const QString &host, const QString &heloName, int port, SmtpTarget *target, QString *error)
{
    target->server = host.trimmed();
    if (target->server.isEmpty()) {
        setError(error, QStringLiteral("no server"));
        return false;
    }
    if (port <= 0 || port > 65535) {
        setError(error, QStringLiteral("invalid port"));
        return false;
    }
    target->implicitTls = port == kImplicitTlsPort;
    target->url.setScheme(target->implicitTls ? QStringLiteral("smtps") : QStringLiteral("smtp"));
    // StrictMode rejects a host that is not a valid host name or address, and the URL and
    // empty-host check below then report it.
    target->url.setHost(target->server, QUrl::StrictMode);
    target->url.setPort(port);
    target->url.setPath(QLatin1Char('/') + heloName.trimmed());
    if (!target->url.isValid() || target->url.host().isEmpty()) {
        setError(error, QStringLiteral("invalid server name"));
        return false;
    }
    return true;
}

// The server's last reply, for the reason of a failure. Only the server's lines
// are kept: the client's carry the account.
int keepLastReply(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    // Each incoming line overwrites the last one, so only the server's final reply is left,
    // trimmed.
    if (type == CURLINFO_HEADER_IN)
        *static_cast<QByteArray *>(user) = QByteArray(data, qsizetype(size)).trimmed();
    return 0;
}

// One conversation with the server: the connect bounded by timeoutMs, the
// greeting, TLS and LOGIN authentication as the account and security ask, then
// what request sets up. False with the reason in error on any failure.
bool runSmtp(const SmtpTarget &target, const QString &userName, const QString &password, int timeoutMs, int dialogueTimeoutMs,
             const MailSecurity &security, const std::function<void(CURL *)> &request, QString *error, bool *refused)
{
    static std::once_flag curlReady;
    // curl's global setup runs once per process, even when several threads send mail.
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL *curl = curl_easy_init();
    if (!curl) {
        setError(error, QStringLiteral("cannot create the SMTP client"));
        return false;
    }
    const QString &server = target.server;
    // For example, timeoutMs 0 and a dialogue of 500 give a 1500 ms connect and a 1000 ms
    // dialogue, so the whole attempt is limited to 2500 ms.
    const int connectMs = timeoutMs > 0 ? timeoutMs : kDefaultConnectTimeoutMs;
    const int dialogueMs = std::max(dialogueTimeoutMs, 1000);
    ConnectBound bound{QDeadlineTimer(connectMs)};
    const QByteArray urlText = target.url.toEncoded();
    const QByteArray user = userName.toUtf8();
    QByteArray secret = password.toUtf8();
    char errorBuffer[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(curl, CURLOPT_URL, urlText.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, target.implicitTls ? "smtps" : "smtp");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openConnected);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &bound);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, socketAlreadyConnected);
    // Everything up to the start of the transfer (resolving, connect, greeting,
    // TLS, authentication) and the whole attempt end within connect + dialogue.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(connectMs + dialogueMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(connectMs + dialogueMs));
    // The response time-out is in whole seconds, rounded up, so 2500 ms becomes 3 s.
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long((dialogueMs + 999) / 1000));
    // A login is attempted only when both the user name and the password are non-empty.
    const bool logsIn = !user.isEmpty() && !secret.isEmpty();
    const QByteArray caFile = QFile::encodeName(security.caFile);
    if (logsIn) {
        // The password only goes out encrypted, to a server whose certificate checks out.
        if (security.allowPlainAuth)
            warnMail(server, QStringLiteral("AllowPlainAuth=1: the password may be sent without TLS"));
        // CURLUSESSL_ALL makes a server without STARTTLS fail with CURLE_USE_SSL_FAILED, which
        // refusalReason reports.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(security.allowPlainAuth ? CURLUSESSL_TRY : CURLUSESSL_ALL));
        if (security.acceptAnyCertificate) {
            warnMail(server, QStringLiteral("AcceptAnyCertificate=1: the server's certificate is not checked"));
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        } else {
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
            if (!caFile.isEmpty()) {
                warnMail(server,
                         QStringLiteral("CAFile=%1: certificates are checked against this file only").arg(security.caFile));
                curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
                // Clearing CAPATH leaves the given file as the only source of trusted
                // certificates.
                curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
            }
        }
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, secret.constData());
        // The LOGIN mechanism is forced, and CheckSmtpLogin relies on its 235 reply.
        curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    } else {
        // Without an account nothing secret crosses: encryption when the relay offers
        // it, as relays practise it, and a relay with any certificate still gets the mail.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    QByteArray lastReply;
    // Verbose mode is needed for the debug callback to see the server's lines. These options are
    // set before request runs, so CheckSmtpLogin's request replaces keepLastReply with watchLogin,
    // and lastReply then stays empty.
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, keepLastReply);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &lastReply);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    // request runs after all common options, so any option it sets wins.
    request(curl);

    const CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
        // curl's detailed message is preferred, and its generic text for the code is used only
        // when the buffer is empty.
        const char *curlText = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
        const QString refusal = logsIn ? refusalReason(rc, server, security, curlText) : QString();
        if (refused)
            *refused = !refusal.isEmpty();
        QString reason = refusal.isEmpty() ? QString::fromUtf8(curlText) : refusal;
        // The system's reason is added, for example "Couldn't connect to server (Connection
        // refused)".
        if (rc == CURLE_COULDNT_CONNECT && bound.error != 0)
            reason += QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(bound.error)) + QLatin1Char(')');
        // The server's own words when it said no (4xx, 5xx); a reply that echoes the password is left out.
        const bool rejection = lastReply.startsWith('4') || lastReply.startsWith('5');
        // The reply is also searched for the base64 form, since LOGIN sends the password that way.
        if (rejection && (secret.isEmpty() || (!lastReply.contains(secret) && !lastReply.contains(secret.toBase64()))))
            reason += QStringLiteral(" (server: ") + QString::fromUtf8(lastReply) + QLatin1Char(')');
        setError(error, reason);
    }
    curl_easy_cleanup(curl);
    // The password copy is overwritten only after cleanup, once curl no longer holds a pointer to
    // it.
    secret.fill('\0');
    return rc == CURLE_OK;
}

size_t discardReply(char *, size_t size, size_t count, void *)
{
    // The NOOP reply is accepted and dropped.
    return size * count;
}

// Watches the server's replies for the one that accepts the login (235); the
// lines the client sends, which carry the account, are never looked at.
int watchLogin(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    // Only a server line that starts with "235" counts.
    if (type == CURLINFO_HEADER_IN && size >= 3 && std::memcmp(data, "235", 3) == 0)
        *static_cast<bool *>(user) = true;
    return 0;
}

} // namespace

bool SendMailThrough(const QString &host, const QString &heloName, int port, const QString &userName,
                     const QString &password, int timeoutMs, const MailMessage &message, QString *error,
                     int dialogueTimeoutMs, const MailSecurity &security, bool *refused)
{
    // refused is reset first, so an early return leaves it false.
    if (refused)
        *refused = false;
    SmtpTarget target;
    if (!smtpTarget(host, heloName, port, &target, error))
        return false;

    bool recipientsOk = true, copiesOk = true;
    // A single bad entry in either list stops the whole mail.
    const QList<MailAddress> to = ParseMailAddressList(message.recipients, &recipientsOk);
    const QList<MailAddress> cc = ParseMailAddressList(message.copyRecipients, &copiesOk);
    if (!recipientsOk || !copiesOk) {
        setError(error, QStringLiteral("invalid recipient address"));
        return false;
    }
    if (to.isEmpty() && cc.isEmpty()) {
        setError(error, QStringLiteral("no recipients"));
        return false;
    }
    bool senderOk = true;
    // The sender is only checked for bad entries. An empty fromAddress passes, and senderOf then
    // falls back to the placeholder.
    ParseMailAddressList(message.fromAddress, &senderOk);
    if (!senderOk) {
        setError(error, QStringLiteral("invalid sender address"));
        return false;
    }

    // The message is rendered once and uploaded from position 0.
    Upload upload{MailWireText(message)};
    // The envelope sender is the first parsed sender address, without a display name.
    const QByteArray from = '<' + senderOf(message).address.toUtf8() + '>';
    curl_slist *rcpt = nullptr;
    // The envelope holds To and Cc alike, each address in angle brackets.
    for (const MailAddress &a : to + cc)
        rcpt = curl_slist_append(rcpt, ('<' + a.address.toUtf8() + '>').constData());
    const bool sent = runSmtp(
        target, userName, password, timeoutMs, dialogueTimeoutMs, security,
        [&](CURL *curl) {
            curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
            curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
            curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
            curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(upload.data.size()));
        },
        error, refused);
    // The recipient list is freed only after the transfer has finished with it.
    curl_slist_free_all(rcpt);
    return sent;
}

bool CheckSmtpLogin(const QString &host, const QString &heloName, int port, const QString &userName, const QString &password,
                    int timeoutMs, QString *error, int dialogueTimeoutMs, const MailSecurity &security, bool *refused)
{
    if (refused)
        *refused = false;
    // A login test without an account is refused before any connection is made.
    if (userName.isEmpty() || password.isEmpty()) {
        setError(error, QStringLiteral("no user name or password"));
        return false;
    }
    SmtpTarget target;
    if (!smtpTarget(host, heloName, port, &target, error))
        return false;
    bool accepted = false;
    // NOOP after the login: nothing is sent to anyone, and the server has
    // answered the login before it answers this.
    const bool talked = runSmtp(
        target, userName, password, timeoutMs, dialogueTimeoutMs, security,
        [&](CURL *curl) {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "NOOP");
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardReply);
            curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, watchLogin);
            curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &accepted);
            curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        },
        error, refused);
    // The conversation can succeed without a 235 reply, for example when the server offers no
    // login. That case still returns false with this reason.
    if (talked && !accepted)
        setError(error, QStringLiteral("%1 did not accept a LOGIN authentication").arg(target.server));
    return talked && accepted;
}

namespace {

// A failed delivery is said on stderr too, where the administrator looks first.
void sayMailNotSent(const MailMessage &message, const QString &through, const QString &reason)
{
    QString to = message.recipients.trimmed();
    if (!message.copyRecipients.trimmed().isEmpty())
        to += QStringLiteral(", ") + message.copyRecipients.trimmed();
    // The subject and recipients are inserted unchanged; through is empty when no server is named.
    ServiceLog::warning(QStringLiteral("Mail \"%1\" to %2 not sent%3: %4").arg(message.subject, to, through, reason));
}

QString throughServer(const QString &host, int port)
{
    return QStringLiteral(" through %1:%2").arg(host.trimmed()).arg(port);
}

} // namespace

// The primary server is tried first, then the backup server with the second sender. error and
// refused are reused, so the second attempt overwrites the first attempt's reason.
void DeliverMonitorMail(KorvaneData &data, double uid, MailMessage message)
{
    const KorvaneSettings &s = data.Settings;
    const QString &to = message.recipients;
    const MailSecurity security = MailSecurity::FromIni();
    QString error;
    bool refused = false;
    // A refusal to protect the password is the administrator's to fix: its reason goes into the row.
    const auto why = [&]() -> QString { return refused ? QStringLiteral(" (") + error + QLatin1Char(')') : QString(); };
    // why() is evaluated when it is called, so it reflects the most recent attempt.
    if (SendMailThrough(s.SMTPHOST1, s.SMTPID1, s.SMTPPORT1, s.SMTPUSERNAME1, s.SMTPUSERPASSWORD1, s.SMTPTIMEOUT1, message,
                        &error, kSmtpDialogueTimeoutMs, security, &refused)) {
        data.RecordEvent(EventType::Notified, uid,
                         QStringLiteral("Notification sent to: ") + to + QStringLiteral(" through ") + s.SMTPHOST1
                             + QLatin1Char('!'));
        return;
    }
    // The trace is written even when no primary host is set; error then holds "no server".
    TraceTrack(QStringLiteral("Mail through primary server [") + s.SMTPHOST1 + QStringLiteral("] failed: ") + error);
    if (!s.SMTPHOST1.isEmpty()) {
        sayMailNotSent(message, throughServer(s.SMTPHOST1, s.SMTPPORT1), error);
        data.RecordEvent(EventType::NotifyPrimaryFailed, uid,
                         QStringLiteral("Failed to send to: ") + to + QStringLiteral(" through ") + s.SMTPHOST1
                             + QStringLiteral(". Trying backup server!") + why());
    } else {
        data.RecordEvent(EventType::Failure, uid, QStringLiteral("NO Primary SMTP Server has been configured!"));
    }

    // Only the sender changes for the backup server; the subject, date, body and recipients stay
    // the same.
    message.fromAddress = s.SMTPFROM2;
    message.fromName = s.SMTPNAME2;
    if (SendMailThrough(s.SMTPHOST2, s.SMTPID2, s.SMTPPORT2, s.SMTPUSERNAME2, s.SMTPUSERPASSWORD2, s.SMTPTIMEOUT2, message,
                        &error, kSmtpDialogueTimeoutMs, security, &refused)) {
        data.RecordEvent(EventType::Notified, uid,
                         QStringLiteral("Notification sent to: ") + to + QStringLiteral(" through ") + s.SMTPHOST2
                             + QLatin1Char('!'));
        return;
    }
    TraceTrack(QStringLiteral("Mail through backup server [") + s.SMTPHOST2 + QStringLiteral("] failed: ") + error);
    if (!s.SMTPHOST2.isEmpty()) {
        sayMailNotSent(message, throughServer(s.SMTPHOST2, s.SMTPPORT2), error);
        data.RecordEvent(EventType::NotifyFailed, uid,
                         QStringLiteral("Failed to send to: ") + to + QStringLiteral(" through ") + s.SMTPHOST2
                             + QLatin1Char('!') + why());
    } else {
        // The stderr line about no configured server is written only when neither host is set. A
        // single missing host is reported through the other branches.
        if (s.SMTPHOST1.isEmpty())
            sayMailNotSent(message, QString(), QStringLiteral("no SMTP server is configured"));
        data.RecordEvent(EventType::Failure, uid, QStringLiteral("NO Backup SMTP Server has been configured!"));
    }
}

void SendRestartMail(CheckContext &ctx, double uid)
{
    // The three senders differ only in the kind, which chooses the subject and, for a down mail,
    // the event log appendix.
    sendMonitorMail(ctx, uid, MonitorMail::Restart);
}

void SendUpMail(CheckContext &ctx, double uid)
{
    sendMonitorMail(ctx, uid, MonitorMail::Up);
}

void SendDownMail(CheckContext &ctx, double uid)
{
    sendMonitorMail(ctx, uid, MonitorMail::Down);
}

} // namespace kv
