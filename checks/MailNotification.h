#pragma once
#include "CheckContext.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace kv {

// A mail as the alerts compose it. Lines of the body are separated by carriage
// returns (any of CR, LF or CR LF ends a line on the wire).
struct MailMessage {
    QString fromAddress; // empty: the placeholder sender
    QString fromName;
    QString recipients;     // address list as typed (MailtoPrimary)
    QString copyRecipients; // address list as typed (MailtoSecondary)
    QString subject;
    QDateTime date;
    QString body;
};

// The longest the SMTP dialogue after the connect may take (greeting, TLS,
// authentication, envelope and data): a server that stops answering is given
// up after that.
inline constexpr int kSmtpDialogueTimeoutMs = 30000;

// How an attempt protects the account's password: keys of section Mail of the
// INI file, each off by default and warned about (stderr) whenever it is used.
struct MailSecurity {
    bool allowPlainAuth = false;       // AllowPlainAuth=1: log in without TLS (a relay on a trusted network)
    QString caFile;                    // CAFile=path: the relay's certificates, in place of the system's CAs
    bool acceptAnyCertificate = false; // AcceptAnyCertificate=1: TLS without checking the certificate
    static MailSecurity FromIni();
};

// One delivery attempt through one server; true when the server accepted the
// mail. The greeting (EHLO) carries heloName; LOGIN authentication is used when
// userName and password are both non-empty. Port 465 speaks TLS from the start;
// other ports use STARTTLS when the server offers it. With an account, TLS is
// required and the server's certificate is verified (the system's CAs, or the
// CAFile of security), unless security relaxes it. timeoutMs bounds the TCP
// connect (1500 when not positive), dialogueTimeoutMs what follows. error (when
// given) gets the reason of a failure; it never holds the password. refused
// (when given) tells whether the attempt was refused to protect the password
// (no TLS offered, a certificate not verified, an unreadable CA file).
bool SendMailThrough(const QString &host, const QString &heloName, int port, const QString &userName,
                     const QString &password, int timeoutMs, const MailMessage &message, QString *error = nullptr,
                     int dialogueTimeoutMs = kSmtpDialogueTimeoutMs, const MailSecurity &security = MailSecurity::FromIni(),
                     bool *refused = nullptr);

// Connects to the server, greets it and logs in with LOGIN as SendMailThrough
// would, then ends the conversation without sending anything. True only when
// the server accepted the login; a server that offers no LOGIN fails. The
// account, the time-outs, security and refused mean what they mean there.
bool CheckSmtpLogin(const QString &host, const QString &heloName, int port, const QString &userName, const QString &password,
                    int timeoutMs, QString *error = nullptr, int dialogueTimeoutMs = kSmtpDialogueTimeoutMs,
                    const MailSecurity &security = MailSecurity::FromIni(), bool *refused = nullptr);

// The message as it goes to the server: headers, an empty line, the body, CR LF line ends.
QByteArray MailWireText(const MailMessage &message);

// Offers a mail to the primary and then to the backup server of the loaded
// settings, with the event rows of each attempt for uid. An attempt refused to
// protect the password says why in its event row.
void DeliverMonitorMail(KorvaneData &data, double uid, MailMessage message);

// The mails of the monitor at ctx.row: the restart mail of the service check,
// the recovery mail and the failure mail. Each composes the mail, delivers it
// through DeliverMonitorMail and does nothing when the database cannot be reached.
void SendRestartMail(CheckContext &ctx, double uid);
void SendUpMail(CheckContext &ctx, double uid);
void SendDownMail(CheckContext &ctx, double uid);

} // namespace kv
