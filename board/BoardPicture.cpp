/*
 * Reads the board's HTML lines with a small tag scanner. PictureReader splits each line into text
 * and tags, and the MUID, SUID or width attribute of a td decides whether a group, a cell or a
 * server row starts, and so where the following text goes. Font and b tags set a current style,
 * which a text takes when its first piece arrives. Colours are turned into "#RRGGBB", and each
 * group and cell keeps the index of its line, so LineBackground can later re-read one patched line
 * alone.
 */
#include "BoardPicture.h"

namespace kv {

namespace {

// Value of attribute name in a tag's text: name="value", name = "value" or
// name=value (up to a blank, ">" or the "!" that ends a marker). Null when absent.
QString Attribute(QStringView tag, QLatin1String name)
{
    // Case-insensitive search, retried from the next position after each rejected match.
    for (qsizetype at = tag.indexOf(name, 0, Qt::CaseInsensitive); at >= 0; at = tag.indexOf(name, at + 1, Qt::CaseInsensitive)) {
        // A whole attribute name, not the end of a longer one.
        if (at > 0 && (tag[at - 1].isLetterOrNumber() || tag[at - 1] == QLatin1Char('-')))
            continue;
        qsizetype i = at + name.size();
        while (i < tag.size() && tag[i] == QLatin1Char(' '))
            ++i;
        // A name without "=" is not this attribute, so the search goes on.
        if (i >= tag.size() || tag[i] != QLatin1Char('='))
            continue;
        ++i;
        while (i < tag.size() && tag[i] == QLatin1Char(' '))
            ++i;
        // A quoted value runs to the matching quote, or to the end of the tag text when the quote
        // is left open.
        if (i < tag.size() && (tag[i] == QLatin1Char('"') || tag[i] == QLatin1Char('\''))) {
            const QChar quote = tag[i];
            const qsizetype end = tag.indexOf(quote, i + 1);
            return (end < 0 ? tag.mid(i + 1) : tag.mid(i + 1, end - i - 1)).toString();
        }
        qsizetype end = i;
        while (end < tag.size() && tag[end] != QLatin1Char(' ') && tag[end] != QLatin1Char('>') && tag[end] != QLatin1Char('!'))
            ++end;
        return tag.mid(i, end - i).toString();
    }
    // Null rather than empty when absent; callers test that with isNull.
    return QString();
}

// "#RRGGBB" in upper case from a colour attribute written with or without "#".
QString Colour(const QString &value)
{
    // " 00ff00" becomes "#00FF00"; three-digit and named colours give an empty string.
    QString v = value.trimmed();
    if (v.startsWith(QLatin1Char('#')))
        v.remove(0, 1);
    if (v.size() != 6)
        return QString();
    for (QChar c : v)
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return QString();
    return QLatin1Char('#') + v.toUpper();
}

QString DecodeEntities(QStringView text)
{
    if (!text.contains(QLatin1Char('&')))
        return text.toString();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype end = text[i] == QLatin1Char('&') ? text.indexOf(QLatin1Char(';'), i) : -1;
        // Only a ";" within 10 characters ends an entity; otherwise the "&" is kept as plain text.
        if (end < 0 || end - i > 10) {
            out += text[i];
            continue;
        }
        const QStringView name = text.mid(i + 1, end - i - 1);
        QChar c;
        if (name == QLatin1String("amp"))
            c = QLatin1Char('&');
        else if (name == QLatin1String("lt"))
            c = QLatin1Char('<');
        else if (name == QLatin1String("gt"))
            c = QLatin1Char('>');
        else if (name == QLatin1String("quot"))
            c = QLatin1Char('"');
        else if (name == QLatin1String("nbsp"))
            c = QLatin1Char(' ');
        else if (name.startsWith(QLatin1Char('#')))
            c = QChar(char16_t(name.mid(1).toUInt()));
        // A name that is not recognised, or a numeric one that does not convert or is zero, leaves
        // a null QChar, so the "&" is copied as text.
        if (c.isNull()) {
            out += text[i];
            continue;
        }
        out += c;
        i = end;
    }
    return out;
}

// Reads the lines tag by tag. Fonts and bold start afresh in every cell and table,
// as in a browser's page without a doctype, where they do not pass into tables.
class PictureReader {
public:
    BoardPicture picture;

    // Text before each "<" goes to addText and the tag body to tag(). The font, the place and the
    // picture carry over between lines, so a block may span many lines.
    void line(const QString &text, int index)
    {
        qsizetype at = 0;
        while (at < text.size()) {
            const qsizetype open = text.indexOf(QLatin1Char('<'), at);
            if (open < 0) {
                addText(QStringView(text).mid(at));
                break;
            }
            if (open > at)
                addText(QStringView(text).mid(at, open - at));
            const qsizetype close = text.indexOf(QLatin1Char('>'), open);
            if (close < 0)
                break; // an unfinished tag shows nothing
            tag(QStringView(text).mid(open + 1, close - open - 1), index);
            at = close + 1;
        }
    }

private:
    enum class Place { Page, Caption, Label, Cell };

    void resetFont() { m_font = PictureText(); }

    void tag(QStringView t, int index)
    {
        const bool end = t.startsWith(QLatin1Char('/'));
        const QStringView body = end ? t.mid(1) : t;
        qsizetype nameEnd = 0;
        while (nameEnd < body.size() && body[nameEnd].isLetterOrNumber())
            ++nameEnd;
        // The name is the leading letters and digits, so attributes and "/" after it are not part
        // of it.
        const QStringView name = body.left(nameEnd);
        auto is = [&name](const char *n) { return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; };
        if (is("b")) {
            // Not nested: any </b> turns bold off.
            m_font.bold = !end;
        } else if (is("font")) {
            // </font> is ignored; the style lasts until the next table, tr or td tag resets it.
            if (end)
                return;
            const QString colour = Colour(Attribute(body, QLatin1String("color")));
            if (!colour.isEmpty())
                m_font.colour = colour;
            const QString face = Attribute(body, QLatin1String("face"));
            // An empty face attribute still replaces the face, and FontOf then uses Arial.
            if (!face.isNull())
                m_font.face = face;
            bool ok = false;
            const int size = Attribute(body, QLatin1String("size")).trimmed().toInt(&ok);
            if (ok)
                m_font.size = qBound(1, size, 7);
        } else if (is("table") || is("tr")) {
            // Resets at both the opening and the closing tag.
            resetFont();
        } else if (is("td")) {
            resetFont();
            if (end)
                return;
            cellOpened(body, index);
        }
    }

    void cellOpened(QStringView t, int index)
    {
        // MUID opens a group whose first text becomes its caption. SUID adds a cell to the last
        // row, creating one when the group has none. A td of width 150 starts a server row whose
        // text is its label. An SUID before any group is dropped.
        const QString group = Attribute(t, QLatin1String("MUID"));
        const QString cell = Attribute(t, QLatin1String("SUID"));
        if (!group.isNull()) {
            PictureGroup g;
            g.uid = group;
            g.background = Colour(Attribute(t, QLatin1String("bgcolor")));
            g.line = index;
            picture.groups << g;
            m_place = Place::Caption;
        } else if (!cell.isNull() && !picture.groups.isEmpty()) {
            PictureGroup &g = picture.groups.last();
            if (g.rows.isEmpty())
                g.rows << PictureRow();
            PictureCell c;
            c.uid = cell;
            c.background = Colour(Attribute(t, QLatin1String("bgcolor")));
            c.line = index;
            g.rows.last().cells << c;
            ++picture.cellCount;
            m_place = Place::Cell;
        } else if (Attribute(t, QLatin1String("width")) == QLatin1String("150") && !picture.groups.isEmpty()) {
            picture.groups.last().rows << PictureRow();
            m_place = Place::Label;
        } else if (m_place != Place::Caption) {
            // The caption is the first text of a group, wherever its cell opens.
            m_place = Place::Page;
        }
    }

    void addText(QStringView raw)
    {
        // Entities are decoded, then runs of whitespace are collapsed and trimmed, so
        // whitespace-only text is dropped.
        const QString text = DecodeEntities(raw).simplified();
        if (text.isEmpty())
            return;
        PictureText *target = nullptr;
        // Before the first group, all text belongs to the page message.
        if (picture.groups.isEmpty()) {
            target = &picture.message;
        } else {
            PictureGroup &g = picture.groups.last();
            switch (m_place) {
            case Place::Caption: target = &g.caption; break;
            // Text with no current row or cell to take it is dropped.
            case Place::Label: target = g.rows.isEmpty() ? nullptr : &g.rows.last().label; break;
            case Place::Cell:
                target = g.rows.isEmpty() || g.rows.last().cells.isEmpty() ? nullptr : &g.rows.last().cells.last().name;
                break;
            case Place::Page: break;
            }
        }
        if (!target)
            return;
        // The first piece takes the whole current style, and later pieces only append with a
        // space, so a text drawn in mixed styles keeps its first style.
        if (target->text.isEmpty()) {
            const QString joined = text;
            *target = m_font;
            target->text = joined;
        } else {
            target->text += QLatin1Char(' ') + text;
        }
    }

    PictureText m_font;
    Place m_place = Place::Page;
};

} // namespace

// A caption line, then one line per row: the label, a space and the names joined by spaces. An
// empty label leaves a leading space.
QString BoardPicture::plainText() const
{
    if (!isBoard())
        return message.text;
    QStringList out;
    for (const PictureGroup &g : groups) {
        out << g.caption.text;
        for (const PictureRow &r : g.rows) {
            QStringList names;
            for (const PictureCell &c : r.cells)
                names << c.name.text;
            out << r.label.text + QLatin1Char(' ') + names.join(QLatin1Char(' '));
        }
    }
    return out.join(QLatin1Char('\n'));
}

BoardPicture ReadBoardPicture(const QStringList &lines)
{
    PictureReader reader;
    // The line index lets groups and cells record which line opened them.
    for (int i = 0; i < lines.size(); ++i)
        reader.line(lines[i], i);
    return std::move(reader.picture);
}

// Reads bgcolor anywhere after the first "<", the same way the reader does at parse time; a line
// without "<" gives an empty string.
QString LineBackground(const QString &line)
{
    const qsizetype open = line.indexOf(QLatin1Char('<'));
    if (open < 0)
        return QString();
    return Colour(Attribute(QStringView(line).mid(open), QLatin1String("bgcolor")));
}

} // namespace kv
