#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

namespace kv {

// One mailbox of an address list: an optional display name and the address.
struct MailAddress {
    QString name;
    QString address;
    bool operator==(const MailAddress &) const = default;
};

// Reads an address list as mail headers write it: entries separated by "," or
// ";", each a bare address ("a@x"), a name with the address in angle brackets
// ("Ops <ops@x>", "\"Doe, John\" <j@x>") or an address with a comment
// ("a@x (night)", the comment serving as the name). A group name before ":" is
// dropped. Empty entries are skipped. ok becomes false when an entry holds no
// usable address (that entry is left out).
QList<MailAddress> ParseMailAddressList(const QString &text, bool *ok = nullptr);

// A mailbox as a header writes it: the bare address, or the name (quoted, or as
// encoded words when it is not plain ASCII) followed by the address in angle brackets.
QByteArray MailboxHeaderText(const MailAddress &mailbox);

// An unstructured header value (the subject): ASCII stays as it is, anything
// else becomes UTF-8 encoded words, folded so no header line grows too long.
// Line breaks become blanks: a value can never start another header.
QByteArray EncodeHeaderText(const QString &text);

} // namespace kv
