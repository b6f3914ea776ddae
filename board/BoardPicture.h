#pragma once
#include <QString>
#include <QStringList>
#include <QVector>

namespace kv {

// A piece of text as the board's lines show it.
struct PictureText {
    QString text;
    QString colour; // "#RRGGBB"; empty: the page's own text colour
    QString face;   // empty: the page's own face
    int size = 3;   // HTML font size 1 to 7
    bool bold = false;
};

struct PictureCell {
    QString uid;
    QString background; // "#RRGGBB"
    PictureText name;
    int line = -1; // the line that opens the cell; a patch rewrites that line
};

// One server of a group ("[name]") or all its single servers ("[Non Grouped]").
struct PictureRow {
    PictureText label;
    QVector<PictureCell> cells;
};

struct PictureGroup {
    QString uid;
    QString background;
    PictureText caption;
    QVector<PictureRow> rows;
    int line = -1; // the line that opens the group block
};

// The board's HTML lines read the way a browser shows them: the group blocks with
// their caption, server rows and cells. A page without groups (waiting, not found,
// empty) is its message alone.
struct BoardPicture {
    QVector<PictureGroup> groups;
    PictureText message;
    int cellCount = 0;

    bool isBoard() const { return !groups.isEmpty(); }
    // The texts in reading order, one line each.
    QString plainText() const;
};

BoardPicture ReadBoardPicture(const QStringList &lines);

// The colour of the cell or group block that a line opens ("#RRGGBB", upper case),
// empty when the line has none.
QString LineBackground(const QString &line);

} // namespace kv
