#pragma once
#include "BoardSettings.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

namespace kv {

class Database;
class IniFile;

// What the board draws, read from the database in one go.
struct BoardCell {
    QString uid;
    QString name; // FriendlyName, or Server when FriendlyName is null
    int state = 0;
};

struct BoardServer {
    QString server;
    QVector<BoardCell> cells; // may be empty: the server row is then left out
};

struct BoardGroup {
    QString uid;
    QString name;
    QString description;
    int status = 0;               // highest StatusIcon of its enabled monitors
    QVector<BoardServer> shared;  // servers with more than one enabled monitor, by name descending
    QVector<BoardServer> singles; // servers with at most one, by name descending
};

using BoardSnapshot = QVector<BoardGroup>;

// Reads every group with an enabled monitor, its servers and their monitors. Text
// comparison and ordering ignore letter case, as the database of the system does.
// ok is false when the group query failed (the board then shows the empty page).
BoardSnapshot ReadBoard(Database &db, bool *ok = nullptr);

// The page of a snapshot as the board's HTML lines, without the closing "</Table>"
// that a finished rebuild appends. An empty snapshot gives the empty page.
QStringList RenderBoard(const BoardSnapshot &groups, const BoardLayout &layout);

// Changes one monitor cell to the colour of state (1 success, 2 warning, 3 failure)
// and darkens its group block when the group is lighter than that state. Any other
// state changes nothing and returns false.
bool PatchCell(QStringList &lines, const BoardLayout &layout, int state, const QString &groupUid, const QString &monitorUid);

// The page as the HTML view takes it, read the way web browsers read the board's
// lines: the lines joined; font colours written without "#" given one; and table,
// row and cell tags nested as browsers nest them (an end tag closes the innermost
// open element of its kind in the current table, one that closes nothing is dropped,
// a new row or cell ends the open one), with the closing tags written out.
QString BoardViewHtml(const QStringList &lines);

// The fixed pages.
namespace BoardPages {
QStringList Waiting();
QStringList ServerFound();
QStringList NotResponding();
QStringList NotFound(const QString &path);
QStringList Empty();
} // namespace BoardPages

// Preview of the preferences dialog: five frames 0..4.
constexpr int PreviewFrames = 5;
QString PreviewCaption(int frame);
QStringList PreviewPage(const BoardLayout &layout, int frame);

// Where the board finds its database: "MDBFile" of section "Monitor" unless it is
// "-", else the key of the service and console; a relative value lies in home; a
// value whose directory is missing, or that is a directory, gives home/Korvane.mdb.
QString BoardDatabasePath(const IniFile &ini, const QString &home);

// A database UID (integer or whole real) as the decimal text of the messages.
QString UidText(const QVariant &uid);

// Full rebuilds with their gate: at most one per 34.56 seconds unless a
// registration cleared the gate in between. A rebuild asked for inside the gate is
// owed, not dropped: the board runs it when msUntilGateOpens() has passed.
class BoardRebuilder {
public:
    using Clock = std::function<QDateTime()>;
    explicit BoardRebuilder(Clock clock = {});

    enum class Outcome { Skipped, NotFound, ConnectFailed, Rebuilt };
    struct Result {
        Outcome outcome = Outcome::Skipped;
        QDateTime finishedAt; // set for Rebuilt
    };

    bool gateOpen() const;
    // How long until the gate opens again; 0 when it is open.
    qint64 msUntilGateOpens() const;
    void clearGate() { m_lastRebuild = QDateTime(); }
    QDateTime lastRebuild() const { return m_lastRebuild; }

    // Replaces lines with the board read through a read-only connection opened for
    // this rebuild alone (or the not-found page); leaves them as they were when
    // skipped or when the file cannot be opened.
    Result rebuild(QStringList &lines, const BoardLayout &layout, const QString &databasePath);

    static constexpr double GateSeconds = 34.56;

private:
    QDateTime now() const;
    Clock m_clock;
    QDateTime m_lastRebuild;
};

} // namespace kv
