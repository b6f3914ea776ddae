/*
 * Reads address lists and writes header values for outgoing mail. ParseMailAddressList scans the
 * text once, character by character. It collects one entry's phrase, raw text, comment and
 * angle-bracket address, and the finish step turns them into a MailAddress and resets them at each
 * separator and at the end. MailboxHeaderText and EncodeHeaderText write the other way. They first
 * turn line breaks into blanks, then either quote plain ASCII or switch to base64 UTF-8 encoded
 * words built by encodedWords.
 */
#include "MailHeaders.h"

namespace kv {

namespace {

// Only 0x20 to 0x7e counts as plain, so a name containing a tab is written as encoded words.
bool isPlainAscii(const QString &s)
{
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

// What a mail server can take as an address in MAIL FROM / RCPT TO.
bool usableAddress(const QString &a)
{
    // An address is rejected when it is empty, contains blanks or control characters, or contains
    // characters that would end or split an address in the SMTP envelope. An "@" is not required,
    // so "ops" on its own passes.
    if (a.isEmpty())
        return false;
    for (QChar c : a) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u == 0x7f)
            return false;
        if (u == '<' || u == '>' || u == ',' || u == ';' || u == '(' || u == ')' || u == '\\')
            return false;
    }
    return true;
}

QString withoutLineBreaks(const QString &s)
{
    // Line breaks are replaced rather than removed, so words on two lines stay apart.
    QString out = s;
    for (QChar &c : out)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    return out;
}

// UTF-8 encoded words of at most 75 characters each, separated by a fold.
QByteArray encodedWords(const QString &text)
{
    QByteArray out;
    QByteArray chunk;
    // Each flush closes one encoded word. Every word after the first goes after a fold, which is
    // CRLF plus a space.
    const auto flush = [&]() {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    // 45 bytes of UTF-8 become 60 characters of base64: the word stays under 75.
    for (const char32_t cp : QStringView(text).toUcs4()) {
        // Each code point is converted as a whole, so a multi-byte character is never split across
        // words. For example, a 4-byte character arriving after 43 bytes opens the next word,
        // because 47 is more than 45.
        const QByteArray bytes = QString::fromUcs4(&cp, 1).toUtf8();
        if (chunk.size() + bytes.size() > 45)
            flush();
        chunk += bytes;
    }
    flush();
    return out;
}

} // namespace

QList<MailAddress> ParseMailAddressList(const QString &text, bool *ok)
{
    QList<MailAddress> result;
    bool allOk = true;

    QString phrase; // words outside angle brackets and comments, quotes removed
    QString raw;    // the same with the quotes kept (a bare address)
    QString comment;
    QString angle;
    bool hasAngle = false;
    bool broken = false;

    const auto finish = [&]() {
        // An entry holding only a comment or only blanks counts as empty and is skipped, so ",,"
        // adds nothing and leaves ok true. A broken entry is still judged, and it fails.
        const bool empty = phrase.trimmed().isEmpty() && !hasAngle;
        if (!empty || broken) {
            MailAddress a;
            // The name comes from the phrase, falling back to the comment, so "(Ops) <o@x>" gets
            // the name "Ops".
            if (hasAngle) {
                a.address = angle.trimmed();
                a.name = phrase.simplified();
                if (a.name.isEmpty())
                    a.name = comment.simplified();
            } else {
                // The bare address keeps its quotes, so "\"a b\"@x" stays quoted in the address.
                a.address = raw.trimmed();
                a.name = comment.simplified();
            }
            // A broken entry or an unusable address is left out of the result and clears allOk.
            if (!broken && usableAddress(a.address))
                result.append(a);
            else
                allOk = false;
        }
        phrase.clear();
        raw.clear();
        comment.clear();
        angle.clear();
        hasAngle = false;
        broken = false;
    };

    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('"')) {
            raw += c;
            for (++i; i < n && text[i] != QLatin1Char('"'); ++i) {
                // A backslash makes the next character literal, so a quote inside the quotes does
                // not end them.
                if (text[i] == QLatin1Char('\\') && i + 1 < n)
                    ++i;
                phrase += text[i];
                raw += text[i];
            }
            if (i >= n)
                broken = true; // unterminated quote
            else
                raw += text[i];
        } else if (c == QLatin1Char('(')) {
            // Comments nest. The inner parentheses are kept, so "(a (b) c)" gives the comment "a
            // (b) c". A blank is appended after each comment so that two comments do not run
            // together.
            int depth = 1;
            for (++i; i < n && depth > 0; ++i) {
                if (text[i] == QLatin1Char('\\') && i + 1 < n) {
                    comment += text[++i];
                    continue;
                }
                if (text[i] == QLatin1Char('('))
                    ++depth;
                else if (text[i] == QLatin1Char(')') && --depth == 0)
                    break;
                comment += text[i];
            }
            if (depth > 0)
                broken = true;
            comment += QLatin1Char(' ');
        } else if (c == QLatin1Char('<')) {
            // A second pair of angle brackets in one entry breaks it.
            if (hasAngle)
                broken = true;
            hasAngle = true;
            // Everything up to ">" is taken as the address, and no escapes are read inside the
            // brackets.
            for (++i; i < n && text[i] != QLatin1Char('>'); ++i)
                angle += text[i];
            if (i >= n)
                broken = true;
        } else if (c == QLatin1Char(',') || c == QLatin1Char(';')) {
            finish();
        } else if (c == QLatin1Char(':') && !hasAngle) {
            // "Group name: a@x, b@x;" - the group name is not an address.
            phrase.clear();
            // The comment is cleared as well, so a comment before the group name cannot become the
            // first member's name.
            raw.clear();
            comment.clear();
        } else {
            // A line break or other control character has no place in an address list.
            if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7f)
                broken = true;
            phrase += c;
            raw += c;
        }
    }
    // This last call handles the final entry, which has no separator after it.
    finish();
    if (ok)
        *ok = allOk;
    return result;
}

QByteArray MailboxHeaderText(const MailAddress &mailbox)
{
    const QByteArray address = mailbox.address.toUtf8();
    // The name is cleaned the same way as an unstructured header, then its blanks are collapsed.
    const QString name = withoutLineBreaks(mailbox.name).simplified();
    if (name.isEmpty())
        return address;
    QByteArray phrase;
    // For example, the name Doe, John becomes "\"Doe, John\" <j@x>". Backslashes are doubled
    // before quotes are escaped, so the escape characters added for quotes are not themselves
    // escaped again.
    if (isPlainAscii(name)) {
        QString quoted = name;
        quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        phrase = '"' + quoted.toLatin1() + '"';
    } else {
        phrase = encodedWords(name);
    }
    return phrase + " <" + address + '>';
}

QByteArray EncodeHeaderText(const QString &text)
{
    const QString value = withoutLineBreaks(text);
    // Plain ASCII goes out unchanged, after line breaks have become blanks.
    if (isPlainAscii(value))
        return value.toLatin1();
    return encodedWords(value);
}

} // namespace kv
