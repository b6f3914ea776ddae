#pragma once
#include "CheckContext.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace kv {

// A mail as the alerts compose it. Lines of the body are separated by carriage
// returns (any of CR, LF or CR LF ends a line on the wire).
struct MailMessage {
    QString fromAddress;     // empty: the placeholder sender
    QString fromName;
    QString recipients;      // address list as typed (MailtoPrimary)
    QString copyRecipients;  // address list as typed (MailtoSecondary)
    QString subject;
    QDateTime date;
    QString body;
};

// The longest the SMTP dialogue after the connect may take (greeting, TLS,
// authentication, envelope and data): a server that stops answering is given
// up after that.
inline constexpr int kSmtpDialogueTimeoutMs = 30000;

// One delivery attempt through one server; true when the server accepted the
// mail. The greeting (EHLO) carries heloName; LOGIN authentication is used when
// userName and password are both non-empty; STARTTLS is used when the server
// offers it. timeoutMs bounds the TCP connect (1500 when not positive),
// dialogueTimeoutMs what follows. error (when given) gets the reason of a
// failure; it never holds the password.
bool SendMailThrough(const QString &host, const QString &heloName, int port, const QString &userName,
                     const QString &password, int timeoutMs, const MailMessage &message, QString *error = nullptr,
                     int dialogueTimeoutMs = kSmtpDialogueTimeoutMs);

// The message as it goes to the server: headers, an empty line, the body, CR LF line ends.
QByteArray MailWireText(const MailMessage &message);

// Offers a mail to the primary and then to the backup server of the loaded
// settings, with the event rows of each attempt for uid.
void DeliverMonitorMail(KorvaneData &data, double uid, MailMessage message);

// The mails of the monitor at ctx.row: the restart mail of the service check,
// the recovery mail and the failure mail. Each composes the mail, delivers it
// through DeliverMonitorMail and does nothing when the database cannot be reached.
void SendRestartMail(CheckContext &ctx, double uid);
void SendUpMail(CheckContext &ctx, double uid);
void SendDownMail(CheckContext &ctx, double uid);

} // namespace kv
