/*
 * Reads the board's groups, servers and monitors from the database with three queries and turns
 * them into HTML lines, then keeps those lines current. PatchCell recolours one monitor cell and
 * its group block in place, and BoardRebuilder rebuilds the whole page at most once per gate
 * interval. Cell and group openings carry the markers "SUID=<uid>!" and "MUID=<uid>!", so
 * PatchCell can find them by plain text search. BoardViewHtml joins the lines, adds "#" to bare
 * font colours and balances the table tags for the HTML view. The fixed pages and the preview use
 * the same layout fonts and colours, and BoardDatabasePath picks the database from the INI file.
 */
#include "BoardRenderer.h"
#include "AsciiText.h"
#include "MonitorCodes.h"

#include "Database.h"
#include "IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringMatcher>

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// The three queries of a rebuild. Together they give what one group query, two
// server queries per group and one monitor query per server give, in the same
// order, at a cost that does not grow with the number of servers. Booleans are
// stored as -1/0, so "enabled" is "<>0". Text compares and sorts without regard
// to letter case, as the system's database always did.
const QString GroupQuery =
    QStringLiteral("SELECT Groups.UID AS UID, Groups.GroupName AS GroupName, Groups.Description AS Description, "
                   "Max(Monitors.StatusIcon) AS Status "
                   "FROM Groups LEFT JOIN Monitors ON Groups.UID = Monitors.GroupUID "
                   "WHERE Monitors.Monitor<>0 "
                   "GROUP BY Groups.UID, Groups.GroupName, Groups.Description "
                   "ORDER BY Groups.GroupName COLLATE NOCASE, Groups.Description COLLATE NOCASE DESC");

// One row per group and server name, with names that differ only in letter case counted as one;
// SCount is the number of enabled monitors on that server. ReadBoard files a server under shared
// when SCount > 1, else under singles. Min(Server) picks one spelling when several exist, and the
// descending order becomes the order of both lists.
const QString ServerQuery = QStringLiteral("SELECT GroupUID, Min(Server) AS Server, Count(Server) AS SCount FROM Monitors "
                                           "WHERE Monitor<>0 AND GroupUID IS NOT NULL "
                                           "GROUP BY GroupUID, Server COLLATE NOCASE "
                                           "ORDER BY GroupUID, Server COLLATE NOCASE DESC");

// A monitor row is found by its server through "Server = <server text>"; a null
// server is never equal to a text, so those rows never show. Equal names keep
// the order of their UIDs, so a page does not shuffle between rebuilds.
const QString MonitorQuery = QStringLiteral("SELECT GroupUID, Server, UID, FriendlyName, StatusIcon FROM Monitors "
                                            "WHERE Monitor<>0 AND GroupUID IS NOT NULL AND Server IS NOT NULL "
                                            "ORDER BY FriendlyName COLLATE NOCASE, Server COLLATE NOCASE DESC, UID");

// Texts from the database are shown as text: markup characters and "=" are written
// as entities, so a name can never open a tag or look like a cell marker.
QString HtmlText(const QString &s)
{
    // Reserving the input size covers the common case of nothing to escape. For example, "a<b=c"
    // becomes "a&lt;b&#61;c", so a name such as "SUID=5!" can never match a marker that PatchCell
    // searches for.
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '=': out += QLatin1String("&#61;"); break;
        default: out += c;
        }
    }
    return out;
}

// Built once per render, so each cell line reuses the same font tag. The caption and server
// prefixes open <B>; the monitor prefix does not.
struct FontPrefixes {
    QString caption, server, monitor;
    explicit FontPrefixes(const BoardLayout &l)
        : caption(QStringLiteral("<Font Face=\"") + l.CaptionFace + QStringLiteral("\" size =\"") + l.CaptionSize
                  + QStringLiteral("\" Color=\"") + l.Font2Color + QStringLiteral("\"><B>")),
          server(QStringLiteral("<Font Face=\"") + l.ServerFace + QStringLiteral("\" size =\"") + l.ServerSize
                 + QStringLiteral("\" Color=\"") + l.Font2Color + QStringLiteral("\"><B>")),
          monitor(QStringLiteral("<Font Face=\"") + l.MonitorFace + QStringLiteral("\" size =\"") + l.MonitorSize
                  + QStringLiteral("\" Color=\"") + l.Font1Color + QStringLiteral("\">"))
    {
    }
};

// This opening is always a line of its own, so PatchCell can replace the whole line with a fresh
// one. The "!" ends the uid, so "SUID=1!" never matches inside "SUID=12!".
QString CellOpening(const QString &uid, const QString &colour)
{
    return QStringLiteral("<TD align=\"center\" SUID=") + uid + QStringLiteral("! bgcolor=\"#") + colour + QStringLiteral("\">");
}

// The bgcolor is the first `="#` in this line, because align="center" does not contain it.
// PatchCell reads the current group colour back from that position.
QString GroupOpening(const QString &uid, const QString &colour)
{
    return QStringLiteral("<TR valign=\"middle\"><TD align=\"center\" MUID=") + uid + QStringLiteral("! bgcolor=\"#")
        + colour + QStringLiteral("\">");
}

// Writes two lines per cell: the opening with its marker and state colour, then the escaped name
// in the monitor font.
void AddCells(QStringList &lines, const QVector<BoardCell> &cells, const BoardLayout &layout, const FontPrefixes &f)
{
    for (const BoardCell &c : cells) {
        lines << CellOpening(c.uid, layout.cellColour(c.state));
        lines << f.monitor + HtmlText(c.name) + QStringLiteral("</TD>");
    }
}

// Opens a one-row table for a server; the label cell and CellTable go inside it.
const QString ServerTable =
    QStringLiteral("<Table cellpadding=\"0\" cellspacing=\"0\" border=\"0\" Width=\"100%\"><TR align=\"Left\" Valign=\"top\">");
// Opens the inner cell that holds the monitor cells of one row.
const QString CellTable = QStringLiteral(
    "<TD><Table cellpadding=\"0\" cellspacing=\"1\" border=\"0\" Width=\"100%\"><TR align=\"Left\" Valign=\"top\">");
// Closes the cell, row and table opened by a ServerTable or CellTable pair.
const QString TableEnd = QStringLiteral("</TD></TR></Table>");

// A single centred message in the given colour, used by the status pages.
QStringList FixedPage(const QString &text, const QString &colour)
{
    return {QStringLiteral("<Table Width=\"100%\" Height=\"100%\"><TR><TD align=\"Center\">"),
            QStringLiteral("<Font Color=\"#") + colour + QStringLiteral("\" Size=\"2\">") + text + QStringLiteral("</Table>")};
}

} // namespace

// A UID read as 42.0 becomes "42". A real such as 2.5 becomes "2.5", using up to 17 significant
// digits so the text reads back as the same double. A value that is not a number is returned as
// its own text.
QString UidText(const QVariant &uid)
{
    bool ok = false;
    const double d = uid.toDouble(&ok);
    if (!ok)
        return uid.toString();
    if (d == double(qint64(d)))
        return QString::number(qint64(d));
    return QString::number(d, 'g', 17);
}

// The group query decides success: on failure *ok is false and the result is empty, the same as a
// database with no groups. The monitor and server queries are then matched to groups through their
// GroupUID.
BoardSnapshot ReadBoard(Database &db, bool *ok)
{
    BoardSnapshot groups;
    bool groupsOk = false;
    const QList<Record> groupRows = db.query(GroupQuery, {}, &groupsOk);
    if (ok)
        *ok = groupsOk;
    if (!groupsOk || groupRows.isEmpty())
        return groups;

    // Keys are UIDs read as reals, so the integer and real forms of one UID meet in the same slot.
    // The value is the group's index in groups.
    QHash<double, int> groupIndex;
    groups.reserve(groupRows.size());
    for (const Record &r : groupRows) {
        BoardGroup g;
        g.uid = UidText(r.value(QStringLiteral("UID")));
        g.name = r.text(QStringLiteral("GroupName"));
        g.description = r.text(QStringLiteral("Description"));
        g.status = r.integer(QStringLiteral("Status"));
        groupIndex.insert(r.real(QStringLiteral("UID")), int(groups.size()));
        groups << g;
    }

    // Monitors of each group by server, in the order of the monitor query.
    QHash<double, QHash<QString, QVector<BoardCell>>> cells;
    const QList<Record> monitorRows = db.query(MonitorQuery);
    for (const Record &r : monitorRows) {
        // Monitor rows whose group is not in the group query's result are skipped.
        const double group = r.real(QStringLiteral("GroupUID"));
        if (!groupIndex.contains(group))
            continue;
        BoardCell c;
        c.uid = UidText(r.value(QStringLiteral("UID")));
        // A null FriendlyName falls back to the server name as the cell text.
        c.name = r.isNull(QStringLiteral("FriendlyName")) ? r.text(QStringLiteral("Server"))
                                                          : r.text(QStringLiteral("FriendlyName"));
        c.state = r.integer(QStringLiteral("StatusIcon"));
        // Bucketed by server the way SQLite's NOCASE compares them.
        cells[group][AsciiLower(r.text(QStringLiteral("Server")))] << c;
    }

    // Server rows give each group its server list in the query's order, and the cells come from
    // the buckets filled above. For example, monitors on "Web" and "WEB" in group 3 share bucket
    // "web"; the server query returns one row with SCount 2 and the spelling "WEB", so the server
    // goes to shared with both cells.
    const QList<Record> serverRows = db.query(ServerQuery);
    for (const Record &r : serverRows) {
        const double group = r.real(QStringLiteral("GroupUID"));
        const auto it = groupIndex.constFind(group);
        if (it == groupIndex.constEnd())
            continue;
        BoardServer s;
        s.server = r.text(QStringLiteral("Server"));
        // A server with no bucket gets an empty vector; RenderBoard then leaves it out.
        s.cells = cells.value(group).value(AsciiLower(s.server));
        BoardGroup &g = groups[*it];
        (r.integer(QStringLiteral("SCount")) > 1 ? g.shared : g.singles) << s;
    }
    return groups;
}

// Each group becomes a row holding its MUID-marked opening in the dark status colour and the
// caption "name (description)". Each shared server follows as its own labelled row, then one "[Non
// Grouped]" row holds the cells of every single-monitor server. The outer black table is left
// open.
QStringList RenderBoard(const BoardSnapshot &groups, const BoardLayout &layout)
{
    if (groups.isEmpty())
        return BoardPages::Empty();
    const FontPrefixes f(layout);
    QStringList lines;
    lines << QStringLiteral("<body topmargin=\"0\" marginheight=\"0\" leftmargin=\"0\" marginwidth=\"0\">")
          << QStringLiteral(
                 "<Table bgcolor=\"#000000\" height=\"100%\" cellpadding=\"0\" cellspacing=\"1\" border=\"0\" Width=\"100%\">");
    for (const BoardGroup &g : groups) {
        lines << GroupOpening(g.uid, layout.groupColour(g.status))
              << QStringLiteral("<Table cellpadding=\"0\" cellspacing=\"1\" border=\"0\" Width=\"100%\"><TR><TD align=\"center\">")
              << f.caption + HtmlText(g.name) + QStringLiteral(" (") + HtmlText(g.description) + QStringLiteral(")")
              << QStringLiteral("<Table cellpadding=\"0\" cellspacing=\"0\" border=\"0\" Width=\"100%\">");
        if (!g.shared.isEmpty()) {
            lines << QStringLiteral("<tr><td align=\"Left\" valign=\"top\">");
            for (const BoardServer &s : g.shared) {
                // A shared server without cells gets no row at all.
                if (s.cells.isEmpty())
                    continue;
                lines << ServerTable
                      << QStringLiteral("<TD width=\"150\">") + f.server + QLatin1Char('[') + HtmlText(s.server)
                        + QStringLiteral("]</B></TD>")
                      << CellTable;
                AddCells(lines, s.cells, layout, f);
                lines << QStringLiteral("</TR></Table>") << TableEnd;
            }
            lines << QStringLiteral("</tr></td>");
        }
        if (!g.singles.isEmpty()) {
            lines << QStringLiteral("<tr><td>") << ServerTable
                  << QStringLiteral("<TD width=\"150\">") + f.server + QStringLiteral("[Non Grouped]</B></TD>") << CellTable;
            // All single-monitor servers put their cells side by side in the one row.
            for (const BoardServer &s : g.singles)
                AddCells(lines, s.cells, layout, f);
            lines << TableEnd << QStringLiteral("</TR></Table>") << QStringLiteral("</tr></td>");
        }
        // Closes the inner tables opened for the group's caption and server block.
        lines << TableEnd << TableEnd;
    }
    return lines;
}

// Only states Ok through Failure are accepted; any other state changes nothing and returns false.
// The return is true even when neither marker is in the lines.
bool PatchCell(QStringList &lines, const BoardLayout &layout, int state, const QString &groupUid, const QString &monitorUid)
{
    if (state < int(StateIcon::Ok) || state > int(StateIcon::Failure))
        return false;
    const QString light = layout.cellColour(state);
    const QString dark = layout.groupColour(state);
    const QString cellMarker = QStringLiteral("SUID=") + monitorUid + QLatin1Char('!');
    const QString groupMarker = QStringLiteral("MUID=") + groupUid + QLatin1Char('!');
    const QStringMatcher findCell(cellMarker), findGroup(groupMarker);
    const QLatin1String colourStart("=\"#");
    // Every line with the cell marker is rewritten in the light colour. A group line is rewritten
    // in the dark colour only when its current colour ranks below state. For example, a green
    // group (rank 1) patched with state 3 turns RedDark, while a red group patched with state 1
    // stays red. A colour matching none of the darks, such as the grey "888888", ranks 0, so any
    // valid state replaces it.
    for (QString &line : lines) {
        if (findCell.indexIn(line) >= 0)
            line = CellOpening(monitorUid, light);
        if (findGroup.indexIn(line) >= 0) {
            const qsizetype at = line.indexOf(colourStart);
            // Reads the six hex digits after the first `="#`; a line without one gives an empty
            // colour, which ranks 0.
            const QString current = at < 0 ? QString() : line.mid(at + colourStart.size(), 6);
            if (layout.groupRank(current) < state)
                line = GroupOpening(groupUid, dark);
        }
    }
    return true;
}

namespace {

// The kinds of open element, kept on a stack; the values index the closing table below.
enum class Cell { Table, Row, Data };

// Writes the tags of tables, rows and cells balanced, as a browser's parser builds them.
QString NestTables(const QString &html)
{
    // Matches start and end tags of table, tr and td in any letter case, with their attributes.
    // The \b keeps "<tdx>" from matching.
    static const QRegularExpression tag(QStringLiteral("<(/?)(table|tr|td)\\b[^>]*>"),
                                        QRegularExpression::CaseInsensitiveOption);
    // Ordered as the Cell values, so closing[int(kind)] is that kind's end tag.
    static const char *const closing[] = {"</table>", "</tr>", "</td>"};
    QString out;
    out.reserve(html.size() + html.size() / 8);
    QVector<Cell> open;
    // Writes end tags from the innermost element outward until only index elements remain, so
    // closeTo(at) also closes everything inside element at.
    auto closeTo = [&](qsizetype index) {
        while (open.size() > index) {
            out += QLatin1String(closing[int(open.last())]);
            open.removeLast();
        }
    };
    // Innermost element of a kind inside the current table (or the table itself), else -1.
    auto find = [&open](Cell kind) -> qsizetype {
        for (qsizetype i = open.size() - 1; i >= 0; --i) {
            if (open[i] == kind)
                return i;
            if (open[i] == Cell::Table)
                return -1;
        }
        return -1;
    };
    qsizetype done = 0;
    auto it = tag.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Text between tags is copied unchanged.
        out += QStringView(html).mid(done, m.capturedStart() - done);
        done = m.capturedEnd();
        const bool end = !m.capturedView(1).isEmpty();
        const QStringView name = m.capturedView(2);
        const Cell kind = name.compare(QLatin1String("table"), Qt::CaseInsensitive) == 0 ? Cell::Table
            : name.compare(QLatin1String("tr"), Qt::CaseInsensitive) == 0                ? Cell::Row
                                                                                         : Cell::Data;
        // For example, with [Table, Row, Data, Table, Row] open, "</td>" finds the inner Table
        // first and is dropped. With [Table, Row, Data] open, "</table>" writes
        // "</td></tr></table>".
        if (end) {
            const qsizetype at = find(kind);
            if (at >= 0)
                closeTo(at);
            continue; // an end tag with nothing to close is dropped
        }
        // A new row first closes the open row of the current table, with its cells.
        if (kind == Cell::Row) {
            const qsizetype row = find(Cell::Row);
            if (row >= 0)
                closeTo(row);
        } else if (kind == Cell::Data) {
            const qsizetype cell = find(Cell::Data);
            if (cell >= 0)
                closeTo(cell);
            // A cell in a table with no open row gets an implicit "<tr>" first; a cell outside any
            // table is written as it is.
            if (find(Cell::Row) < 0 && find(Cell::Table) >= 0) {
                out += QLatin1String("<tr>");
                open << Cell::Row;
            }
        }
        // The tag keeps its own spelling and attributes.
        out += m.capturedView(0);
        open << kind;
    }
    out += QStringView(html).mid(done);
    // Closes whatever is still open at the end of the text.
    closeTo(0);
    return out;
}

} // namespace

// For example, Color="FF0000" becomes Color="#FF0000", while a colour that already starts with "#"
// does not match. The \b keeps "bgcolor" from matching, since bgcolor values are always written
// with "#".
QString BoardViewHtml(const QStringList &lines)
{
    static const QRegularExpression bareColour(QStringLiteral("(\\bColor=\")([0-9A-Fa-f]{6}\")"),
                                               QRegularExpression::CaseInsensitiveOption);
    QString html = lines.join(QLatin1Char('\n'));
    html.replace(bareColour, QStringLiteral("\\1#\\2"));
    return NestTables(html);
}

namespace BoardPages {

QStringList Waiting()
{
    return FixedPage(QStringLiteral("Waiting for service to respond, please wait........"), QStringLiteral("EEEEEE"));
}

QStringList ServerFound()
{
    return FixedPage(QStringLiteral("Server Found - Waiting for service to respond, please wait........"),
                     QStringLiteral("EEEEEE"));
}

QStringList NotResponding()
{
    return FixedPage(QStringLiteral("Korvane server not responding!!!"), QStringLiteral("FF0000"));
}

// The path is escaped before it goes into the page.
QStringList NotFound(const QString &path)
{
    return {QStringLiteral("<Table Width=\"100%\" Height=\"100%\"><TR><TD align=\"Center\"><TR><TD>"),
            QStringLiteral("<Font Color=\"#FF0000\" Size=\"2\">Database \"") + HtmlText(path)
                + QStringLiteral("\" not found!!!!!"),
            QStringLiteral("</TD></TR></Table>")};
}

QStringList Empty()
{
    return {QStringLiteral("<Table Width=\"100%\" Height=\"100%\" Border=\"0\"><TR><TD align=\"Center\">"),
            QStringLiteral("<Font Color=\"#EEEEEE\" Size=\"2\">Database is currently empty, waiting for next run."),
            QStringLiteral("</TD></TR>")};
}

} // namespace BoardPages

namespace {

// The state shown by the group block, the HTTP cell and the FTP.SRV cell in one preview frame.
struct PreviewColours {
    const char *caption;
    int group, http, ftpSrv; // states 1 success, 2 warning, 3 failure
};

const PreviewColours Frames[PreviewFrames] = {
    {" Preview (All Success) ", 1, 1, 1},           {" Preview (One Failure) ", 2, 2, 1}, {" Preview (One Error) ", 3, 3, 1},
    {" Preview (One Error and Failure) ", 3, 3, 2}, {" Preview (One Failure) ", 2, 1, 2},
};

// Wraps any frame number into 0..4, negatives included: -1 gives 4 and 7 gives 2.
const PreviewColours &FrameOf(int frame)
{
    return Frames[((frame % PreviewFrames) + PreviewFrames) % PreviewFrames];
}

QString PreviewFont(const QString &face, const QString &size, const QString &colour)
{
    return QStringLiteral("<Font Face=\"") + face + QStringLiteral("\" Size=\"") + size + QStringLiteral("\" Color=\"")
        + colour + QStringLiteral("\">");
}

} // namespace

QString PreviewCaption(int frame)
{
    return QLatin1String(FrameOf(frame).caption);
}

// A fixed sample page with one server of four monitors and a non-grouped row of two. Only the
// group colour, HTTP and FTP.SRV change with the frame. Its cells carry no markers, so PatchCell
// never matches them.
QStringList PreviewPage(const BoardLayout &layout, int frame)
{
    const PreviewColours &c = FrameOf(frame);
    const QString captionFont = PreviewFont(layout.CaptionFace, layout.CaptionSize, layout.Font2Color);
    const QString serverFont = PreviewFont(layout.ServerFace, layout.ServerSize, layout.Font2Color);
    const QString monitorFont = PreviewFont(layout.MonitorFace, layout.MonitorSize, layout.Font1Color);
    const QString rowTable = QStringLiteral("<Table cellpadding=\"0\" cellspacing=\"1\" border=\"0\" Width=\"100%\"><TR>");
    auto cell = [&](QStringList &lines, const QString &name, int state) {
        lines << QStringLiteral("<TD align=\"center\" bgcolor=\"#") + layout.cellColour(state) + QStringLiteral("\">")
              << monitorFont + name + QStringLiteral("</TD>");
    };
    QStringList lines;
    lines << QStringLiteral("<body bgcolor=\"#000000\" topmargin=\"0\" marginheight=\"0\" leftmargin=\"0\" marginwidth=\"0\">")
          << QStringLiteral("<Table Width=\"100%\" height=\"100%\" cellspacing=\"0\" bgcolor=\"#")
            + layout.groupColour(c.group) + QStringLiteral("\" Border=\"0\"><TR><TD align=\"center\">")
          << captionFont + QStringLiteral("<B>Server Group (Servers)") << QStringLiteral("</TD></TR><TR><TD>")
          << QStringLiteral("<Table cellpadding=\"0\" cellspacing=\"1\" border=\"0\" Width=\"100%\"><TR><TD>") << rowTable
          << QStringLiteral("<TD align=\"Left\" width=\"150\">") + serverFont + QStringLiteral("<B>[Your Server]</B></TD>");
    cell(lines, QStringLiteral("SMTP"), 1);
    cell(lines, QStringLiteral("HTTP"), c.http);
    cell(lines, QStringLiteral("FTP"), 1);
    cell(lines, QStringLiteral("NNTP"), 1);
    lines << QStringLiteral("</TR></Table>") << QStringLiteral("</TD></TR>") << QStringLiteral("<TR><TD>") << rowTable
          << QStringLiteral("<TD align=\"Left\" width=\"150\">") + serverFont + QStringLiteral("<B>[Non Grouped]</B></TD>");
    cell(lines, QStringLiteral("Mail.SRV"), 1);
    cell(lines, QStringLiteral("FTP.SRV"), c.ftpSrv);
    lines << QStringLiteral("</TR></Table>") << TableEnd << TableEnd;
    return lines;
}

// A PostgreSQL URI is returned trimmed, with no file checks. A file value is resolved through
// fileInHome and used when its directory exists and it is not itself a directory. Otherwise the
// default file name in home is used.
QString BoardDatabasePath(const IniFile &ini, const QString &home)
{
    QString value = ini.readString(BoardIni::Monitor, BoardIni::MDBFileKey, QStringLiteral("-"));
    if (value == QLatin1String("-"))
        value = ini.readString(QStringLiteral("Database"), QStringLiteral("MDBFile"), QStringLiteral("Korvane.mdb"));
    if (DatabaseTarget::IsPostgresUri(value))
        return value.trimmed();
    const QFileInfo info(DatabaseTarget::fileInHome(value, home));
    if (info.absoluteDir().exists() && !info.isDir())
        return info.absoluteFilePath();
    return QDir(home).filePath(QStringLiteral("Korvane.mdb"));
}

// An empty clock makes now() use the system time.
BoardRebuilder::BoardRebuilder(Clock clock) : m_clock(std::move(clock))
{
}

QDateTime BoardRebuilder::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

// The gate is open when there has been no rebuild or it was cleared. For example, with the last
// rebuild at 10:00:00, 10:00:34 gives 34 < 34.56 (closed) and 10:00:35 gives 35 (open).
bool BoardRebuilder::gateOpen() const
{
    if (!m_lastRebuild.isValid())
        return true;
    // Whole seconds of the full date and time, not of the time of day: the gate opens
    // again after midnight, and a clock set back does not hold the board that long.
    const qint64 elapsed = now().toSecsSinceEpoch() - m_lastRebuild.toSecsSinceEpoch();
    return elapsed < 0 || double(elapsed) >= GateSeconds;
}

// For example, with the last rebuild at 10:00:00.900 (second 10:00:00) and now at 10:00:20.000,
// opensAt is 10:00:35.000 and the wait is 15000 ms. The max keeps the result from going negative.
qint64 BoardRebuilder::msUntilGateOpens() const
{
    if (gateOpen())
        return 0;
    // The gate counts whole seconds: it opens with the first whole second GateSeconds on.
    const qint64 opensAt = (m_lastRebuild.toSecsSinceEpoch() + qint64(std::ceil(GateSeconds))) * 1000;
    return std::max<qint64>(opensAt - now().toMSecsSinceEpoch(), 0);
}

// Steps run in this order: gate, existence, read-only open, read and render, close, then the time
// is recorded. m_lastRebuild is set only for Rebuilt, so a missing or unopenable database leaves
// the gate open for the next try.
BoardRebuilder::Result BoardRebuilder::rebuild(QStringList &lines, const BoardLayout &layout, const QString &databasePath)
{
    Result result;
    if (!gateOpen())
        return result;
    if (!DatabaseTarget::parse(databasePath).exists()) {
        lines = BoardPages::NotFound(databasePath);
        result.outcome = Outcome::NotFound;
        return result;
    }
    Database db;
    if (!db.open(databasePath, false, true)) {
        result.outcome = Outcome::ConnectFailed;
        return result;
    }
    // A failed group query shows the empty page, as an empty database does.
    QStringList page = RenderBoard(ReadBoard(db), layout);
    // Closes the outer table that RenderBoard leaves open; it is also appended to the empty page.
    page << QStringLiteral("</Table>");
    db.close();
    lines = std::move(page);
    // Taken after rendering, so the gate counts from the end of the rebuild.
    m_lastRebuild = now();
    result.outcome = Outcome::Rebuilt;
    result.finishedAt = m_lastRebuild;
    return result;
}

} // namespace kv
