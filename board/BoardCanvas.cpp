/*
 * Turns a parsed board picture into rectangles and draws them in a vertically scrolling viewport.
 * setLines parses the lines, indexes cells and groups by uid, and measures the widest texts at 100
 * pixels. relayout then searches for the largest size-3 unit and column count at which pack fits
 * every group into the window, and layoutAt stores one box per group in content coordinates.
 * paintEvent and the rect queries read those boxes, shifted by the scroll bar value. cellPatched
 * changes only colours and repaints the affected rectangles, so it relies on the boxes of the last
 * layout.
 */
#include "BoardCanvas.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cmath>

namespace kv {

namespace {

// HTML font sizes 1 to 7 relative to size 3, as browsers draw them.
constexpr qreal SizeFactor[] = {0.625, 0.8125, 1.0, 1.125, 1.5, 2.0, 3.0};
// Size 3 in pixels: the smallest the board uses before it scrolls, and the largest.
constexpr int SmallestUnit = 9;
constexpr int LargestUnit = 160;
// paintEvent fills each exposed rect with this colour before drawing, and the viewport palette
// uses it too.
const QColor PageColour(Qt::black);
const QColor DefaultText(0xEE, 0xEE, 0xEE);

int Pixels(int unit, int htmlSize)
{
    // Out-of-range HTML sizes are clamped to 1..7 before indexing, and the result never drops
    // below 6 pixels; e.g. unit 16 and size 2 give lround(16 * 0.8125) = 13.
    return std::max(6, int(std::lround(unit * SizeFactor[std::clamp(htmlSize, 1, 7) - 1])));
}

int LineHeight(int pixels)
{
    // The text size plus 30% leading, rounded up: 13 pixels give ceil(16.9) = 17.
    return int(std::ceil(pixels * 1.3));
}

int Padding(int pixels)
{
    // A quarter of the text size, at least 1: 13 gives 3, and 3 gives 1.
    return std::max(1, pixels / 4);
}

QFont FontOf(const PictureText &t, int pixels)
{
    // An empty face falls back to Arial, and the pixel size is kept positive because setPixelSize
    // needs a value above zero.
    QFont f(t.face.isEmpty() ? QStringLiteral("Arial") : t.face);
    f.setPixelSize(std::max(1, pixels));
    f.setBold(t.bold);
    return f;
}

QColor ColourOf(const QString &hex, const QColor &fallback)
{
    // An empty or unparsable string yields an invalid QColor, so the caller's fallback is used
    // instead.
    const QColor c(hex);
    return c.isValid() ? c : fallback;
}

// Width of a text at 100 pixels in its own face and weight.
qreal Width100(const PictureText &t)
{
    // Measuring once at 100 pixels lets later code scale linearly: the width at p pixels is taken
    // as this value * p / 100.
    return QFontMetricsF(FontOf(t, 100)).horizontalAdvance(t.text);
}

// The monitor-name text style of the page (the first cell's), and likewise for labels.
const PictureText *FirstCellName(const BoardPicture &p)
{
    // Skips empty rows and returns the first cell found in any group; the whole page's cell text
    // size then follows that one cell. Null when the page has no cells.
    for (const PictureGroup &g : p.groups)
        for (const PictureRow &r : g.rows)
            if (!r.cells.isEmpty())
                return &r.cells.first().name;
    return nullptr;
}

} // namespace

BoardCanvas::BoardCanvas(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // No horizontal scrolling, because the layout always fits the width; the vertical bar shows
    // only when relayout sets a non-zero range.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // paintEvent fills every exposed rect itself, so Qt need not erase the background first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Window, PageColour);
    viewport()->setPalette(pal);
}

void BoardCanvas::setLines(const QStringList &lines)
{
    // Everything is rebuilt from the full page: the picture, the uid indexes used by patches and
    // rect queries, and the widths at 100 pixels. The width caches must be filled before relayout,
    // because rowShape reads them.
    m_picture = ReadBoardPicture(lines);
    m_cells.clear();
    m_groups.clear();
    m_cellWidth100.clear();
    m_labelWidth100 = 0;
    m_captionWidth100 = 0;
    for (int g = 0; g < m_picture.groups.size(); ++g) {
        const PictureGroup &group = m_picture.groups[g];
        // insert replaces, so a duplicated uid keeps only its last position.
        m_groups.insert(group.uid, g);
        // Caption and label widths are pooled over the whole page, so every group is measured
        // against the widest; cell-name widths are kept per group, one entry per group index.
        m_captionWidth100 = std::max(m_captionWidth100, Width100(group.caption));
        qreal widest = 0;
        for (int r = 0; r < group.rows.size(); ++r) {
            const PictureRow &row = group.rows[r];
            m_labelWidth100 = std::max(m_labelWidth100, Width100(row.label));
            for (int c = 0; c < row.cells.size(); ++c) {
                m_cells.insert(row.cells[c].uid, CellPlace{g, r, c});
                widest = std::max(widest, Width100(row.cells[c].name));
            }
        }
        m_cellWidth100 << widest;
    }
    relayout();
    viewport()->update();
}

void BoardCanvas::cellPatched(const QStringList &lines, const QString &groupUid, const QString &monitorUid)
{
    // Only background colours are re-read, each from the line index stored at parse time; texts
    // and layout stay as they are. The cell is always repainted, and the group block only when its
    // colour changed, since the block covers all its cells.
    const auto cell = m_cells.constFind(monitorUid);
    if (cell != m_cells.constEnd()) {
        PictureCell &c = m_picture.groups[cell->group].rows[cell->row].cells[cell->cell];
        // A line index outside the new list leaves the old colour in place.
        if (c.line >= 0 && c.line < lines.size())
            c.background = LineBackground(lines[c.line]);
        // value() gives an empty QRect when no box exists yet, and an empty rect asks for no
        // repaint.
        viewport()->update(onViewport(m_boxes.value(cell->group).rows.value(cell->row).cells.value(cell->cell)));
    }
    const auto group = m_groups.constFind(groupUid);
    if (group != m_groups.constEnd()) {
        PictureGroup &g = m_picture.groups[*group];
        const QString before = g.background;
        if (g.line >= 0 && g.line < lines.size())
            g.background = LineBackground(lines[g.line]);
        if (g.background != before)
            viewport()->update(onViewport(m_boxes.value(*group).block));
    }
}

QRect BoardCanvas::cellRect(const QString &uid) const
{
    const auto cell = m_cells.constFind(uid);
    if (cell == m_cells.constEnd())
        return QRect();
    // Boxes are stored in content coordinates; unknown uids give a null QRect.
    return onViewport(m_boxes.value(cell->group).rows.value(cell->row).cells.value(cell->cell));
}

QRect BoardCanvas::groupRect(const QString &uid) const
{
    const auto group = m_groups.constFind(uid);
    return group == m_groups.constEnd() ? QRect() : onViewport(m_boxes.value(*group).block);
}

QString BoardCanvas::cellColour(const QString &uid) const
{
    const auto cell = m_cells.constFind(uid);
    // The stored "#RRGGBB" string, which is empty when the cell had no valid bgcolor.
    return cell == m_cells.constEnd() ? QString() : m_picture.groups[cell->group].rows[cell->row].cells[cell->cell].background;
}

QRect BoardCanvas::onViewport(const QRect &content) const
{
    // Content y minus the scroll offset: a box at y = 500 with the bar at 200 shows at y = 300.
    return content.translated(0, -verticalScrollBar()->value());
}

void BoardCanvas::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Every resize recomputes the unit, the columns and the scroll range from scratch.
    relayout();
}

void BoardCanvas::scrollContentsBy(int, int)
{
    // The offset is applied by translating the painter in paintEvent, so the whole viewport is
    // redrawn after any scroll.
    viewport()->update();
}

// The sizes of the page's texts for a size-3 text of unit pixels.
BoardCanvas::Metrics BoardCanvas::metrics(int unit) const
{
    Metrics m;
    const PictureText *name = FirstCellName(m_picture);
    m.cell = Pixels(unit, name ? name->size : 1);
    m.cellPad = Padding(m.cell);
    m.cellLine = LineHeight(m.cell) + 2 * m.cellPad + 1; // one pixel between cells
    // Needs at least one group; relayout calls this only for a board page.
    const PictureGroup &first = m_picture.groups.first();
    m.caption = Pixels(unit, first.caption.size);
    m.captionLine = LineHeight(m.caption) + Padding(m.caption);
    m.label = Pixels(unit, first.rows.isEmpty() ? 1 : first.rows.first().label.size);
    m.labelPad = Padding(m.label);
    return m;
}

// Cells of group g that fit side by side in a column of the given width, and the
// width of the server labels there; false when a label, the caption or one cell
// does not fit.
bool BoardCanvas::rowShape(int g, const Metrics &m, int width, int *labelWidth, int *perLine) const
{
    // A little room over the measured widths: small text is hinted wider than it scales.
    // The labels take at most this share of the column.
    constexpr qreal LabelShare = 0.4;
    // The page-wide widest label, scaled to the label size with 10% slack: 80 at 100 pixels and
    // label size 16 give ceil(14.08) = 15, plus 2 * 4 padding = 23.
    const int labelNeeded = int(std::ceil(m_labelWidth100 * m.label / 100 * 1.1)) + 2 * m.labelPad;
    *labelWidth = std::min(labelNeeded, int(width * LabelShare));
    // A cell is at least twice the text size wide, or more when this group's widest name, plus
    // padding and the 1-pixel gap, needs it.
    const int minCell = std::max(2 * m.cell, int(std::ceil(m_cellWidth100[g] * m.cell / 100 * 1.1)) + 2 * m.cellPad + 1);
    *perLine = std::max(1, (width - *labelWidth) / minCell);
    // Fails when the label needed more than its share, when the label plus one cell overflow, or
    // when the widest caption, scaled with the same slack, is wider than the column.
    return labelNeeded <= width * LabelShare && *labelWidth + minCell <= width
        && m_captionWidth100 * m.caption / 100 * 1.1 <= width;
}

int BoardCanvas::groupHeight(int g, const Metrics &m, int width) const
{
    int labelWidth = 0, perLine = 1;
    // Only perLine is used here; the fit result is ignored, so an overflowing group still gets a
    // height.
    rowShape(g, m, width, &labelWidth, &perLine);
    int height = m.captionLine + 1; // one pixel between groups
    for (const PictureRow &row : m_picture.groups[g].rows)
        height += std::max(1, int((row.cells.size() + perLine - 1) / perLine)) * m.cellLine;
    return height;
}

// Groups in page order, column after column, none taller than limit unless a group
// alone is: the columns this takes, and where each column starts. A group taller
// than the limit, or whose texts are wider than a column, makes it fail (INT_MAX)
// unless starts are asked for.
int BoardCanvas::pack(const Metrics &m, int columnWidth, int limit, QVector<int> *starts) const
{
    // Greedy packing: groups stay in page order, and a new column starts when the next group would
    // pass the limit in a column that already holds one. An oversized group therefore gets a
    // column to itself.
    int columns = 1, used = 0;
    if (starts)
        *starts = {0};
    for (int g = 0; g < m_picture.groups.size(); ++g) {
        int labelWidth = 0, perLine = 1;
        const int h = groupHeight(g, m, columnWidth);
        // When probing (no starts), any group that is too tall or too wide fails at once; with
        // starts the split is computed regardless, because layoutAt needs it even on a scrolling
        // page.
        if (!starts && (h > limit || !rowShape(g, m, columnWidth, &labelWidth, &perLine)))
            return INT_MAX;
        if (used > 0 && used + h > limit) {
            ++columns;
            used = 0;
            if (starts)
                *starts << g;
        }
        used += h;
    }
    return columns;
}

void BoardCanvas::relayout()
{
    // The area without scroll bars, known also before the widget is first shown.
    const QSize area = maximumViewportSize();
    int width = std::max(1, area.width());
    const int height = std::max(1, area.height());
    m_boxes.clear();
    // A page without groups is a centred message with no scrolling. Its pixel size makes the
    // one-line width take 90% of the window, kept between 6 and a sixth of the height: width 1000
    // and 500 at 100 pixels give 180.
    if (!m_picture.isBoard()) {
        verticalScrollBar()->setRange(0, 0);
        const qreal width100 = std::max<qreal>(1, Width100(m_picture.message));
        m_messagePixels = std::clamp(int(width * 0.9 * 100 / width100), 6, std::max(6, height / 6));
        return;
    }
    // The largest text with which every group fits the window, over one or more
    // columns of groups; fewer columns when the text is as large either way.
    const int groups = int(m_picture.groups.size());
    // At most one column per 240 pixels of width and never more columns than groups: a width of
    // 1000 allows 4.
    const int mostColumns = std::clamp(width / 240, 1, groups);
    int bestUnit = 0, bestColumns = 1;
    for (int columns = 1; columns <= mostColumns; ++columns) {
        const int columnWidth = width / columns;
        // A trial unit fits when every group packs into at most this many columns of the window
        // height.
        auto fits = [&](int unit) { return pack(metrics(unit), columnWidth, height, nullptr) <= columns; };
        // The search runs from SmallestUnit up to a quarter of the height, capped at LargestUnit;
        // a column count that fails even at the smallest unit is skipped.
        int low = SmallestUnit, high = std::max(SmallestUnit, std::min(LargestUnit, height / 4));
        if (!fits(low))
            continue;
        // Binary search for the largest fitting unit, relying on text that fails at one size also
        // failing at any larger one. mid rounds up, so low = mid always moves: low 9 and high 10
        // try 10.
        while (low < high) {
            const int mid = (low + high + 1) / 2;
            if (fits(mid))
                low = mid;
            else
                high = mid - 1;
        }
        // Strictly greater, so on a tie the smaller column count, which is tried first, wins.
        if (low > bestUnit) {
            bestUnit = low;
            bestColumns = columns;
        }
    }
    int columnHeight = height;
    // No column count fit even at SmallestUnit.
    if (bestUnit == 0) {
        // Even small text does not fit: as many columns as the width takes, as
        // short as they can be, and the board scrolls.
        bestUnit = SmallestUnit;
        const Metrics m = metrics(bestUnit);
        auto textsFit = [&](int columns) {
            int labelWidth = 0, perLine = 1;
            for (int g = 0; g < groups; ++g)
                if (!rowShape(g, m, width / columns, &labelWidth, &perLine))
                    return false;
            return true;
        };
        bestColumns = mostColumns;
        // Drops columns until every group's label, caption and one cell fit the column width,
        // stopping at one column.
        while (bestColumns > 1 && !textsFit(bestColumns))
            --bestColumns;
        // Binary search for the shortest column height, starting at the window height, at which
        // the groups pack into bestColumns columns; it ends no higher than the sum of all group
        // heights.
        int low = height, high = 0;
        for (int g = 0; g < groups; ++g)
            high += groupHeight(g, m, width / bestColumns);
        high = std::max(low, high);
        while (low < high) {
            const int mid = low + (high - low) / 2;
            if (pack(m, width / bestColumns, mid, nullptr) <= bestColumns)
                high = mid;
            else
                low = mid + 1;
        }
        columnHeight = low;
        // The scroll bar now takes room, so the layout uses a width narrower by its size.
        width = std::max(1, width - verticalScrollBar()->sizeHint().width());
    }
    // Page step is one window, and the range is how far the column height exceeds the window,
    // which is 0 when it fits.
    verticalScrollBar()->setPageStep(height);
    verticalScrollBar()->setSingleStep(std::max(1, height / 20));
    verticalScrollBar()->setRange(0, std::max(0, columnHeight - height));
    layoutAt(bestUnit, bestColumns, width, columnHeight);
}

// Places every group, caption, label and cell. In each column the groups share out
// the spare height in proportion, so they fill it.
void BoardCanvas::layoutAt(int unit, int columns, int width, int columnHeight)
{
    // The chosen sizes are kept for paintEvent. Then pack is run again with starts to get the
    // column split, and the group count is appended so that column k spans starts[k] to starts[k +
    // 1].
    const Metrics m = metrics(unit);
    m_cellPixels = m.cell;
    m_captionPixels = m.caption;
    m_labelPixels = m.label;
    const PictureText *name = FirstCellName(m_picture);
    // Every name is elided with the first cell's font, the same style that metrics() sized.
    const QFontMetrics cellMetrics(name ? FontOf(*name, m.cell) : QFont());
    const int columnWidth = width / columns;
    QVector<int> starts;
    pack(m, columnWidth, columnHeight, &starts);
    starts << int(m_picture.groups.size());
    m_boxes.resize(m_picture.groups.size());
    for (int column = 0; column + 1 < starts.size(); ++column) {
        const int left = column * columnWidth;
        // The last column takes what is left after the integer division, so the blocks reach the
        // right edge: width 1003 in 2 columns gives 501 and 502.
        const int right = column + 2 == starts.size() && column + 1 == columns ? width : left + columnWidth;
        const int w = right - left;
        int natural = 0;
        for (int g = starts[column]; g < starts[column + 1]; ++g)
            natural += groupHeight(g, m, columnWidth);
        const qreal stretch = std::max<qreal>(1, qreal(columnHeight) / std::max(1, natural));
        qreal y = 0;
        for (int g = starts[column]; g < starts[column + 1]; ++g) {
            const PictureGroup &group = m_picture.groups[g];
            GroupBox &box = m_boxes[g];
            const qreal top = y;
            const qreal captionHeight = m.captionLine * stretch;
            // Positions are accumulated in qreal and rounded per edge, so stretched boxes abut
            // without drift.
            box.caption = QRect(left, int(std::lround(y)), w, int(std::lround(captionHeight)));
            box.captionText =
                QFontMetrics(FontOf(group.caption, m.caption)).elidedText(group.caption.text, Qt::ElideRight, w - 4);
            y += captionHeight;

            int labelWidth = 0, perLine = 1;
            // Uses the same perLine as groupHeight, so the stretched rows add up to the height
            // that was planned.
            rowShape(g, m, columnWidth, &labelWidth, &perLine);
            const qreal lineHeight = m.cellLine * stretch;
            box.rows.resize(group.rows.size());
            for (int r = 0; r < group.rows.size(); ++r) {
                const PictureRow &row = group.rows[r];
                RowBox &rowBox = box.rows[r];
                const int lines = std::max(1, int((row.cells.size() + perLine - 1) / perLine));
                rowBox.label = QRect(left + m.labelPad, int(std::lround(y)), labelWidth - 2 * m.labelPad,
                                     int(std::lround(lines * lineHeight)));
                // The cells of a line share its width, as in a table of full width.
                const int inLine = std::max(1, std::min(int(row.cells.size()), perLine));
                // The width is split among the cells actually in a line, at most perLine: 2 cells
                // with perLine 4 each get half the space.
                const int cellWidth = std::max(1, (w - labelWidth) / inLine);
                rowBox.cells.resize(row.cells.size());
                rowBox.names.resize(row.cells.size());
                for (int c = 0; c < row.cells.size(); ++c) {
                    const int line = c / perLine, at = c % perLine;
                    const int cellTop = int(std::lround(y + line * lineHeight));
                    // The bottom one pixel above the next line, and the width minus one, leave the
                    // 1-pixel gaps where the block colour shows.
                    const int cellBottom = int(std::lround(y + (line + 1) * lineHeight)) - 1;
                    rowBox.cells[c] = QRect(left + labelWidth + at * cellWidth, cellTop, cellWidth - 1, cellBottom - cellTop);
                    rowBox.names[c] =
                        cellMetrics.elidedText(row.cells[c].name.text, Qt::ElideRight, cellWidth - 1 - 2 * m.cellPad);
                }
                y += lines * lineHeight;
            }
            y += stretch; // the line between two groups
            // The block covers the caption and the rows but not the gap below, and it is one pixel
            // narrower, which separates neighbouring columns.
            box.block = QRect(left, int(std::lround(top)), w - 1, int(std::lround(y - stretch)) - int(std::lround(top)));
        }
    }
}

void BoardCanvas::paintEvent(QPaintEvent *event)
{
    QPainter p(viewport());
    const QRect exposed = event->rect();
    // The exposed area is filled first, then either the message or the groups are drawn; painted
    // is emitted after both branches.
    p.fillRect(exposed, PageColour);
    if (!m_picture.isBoard()) {
        const PictureText &m = m_picture.message;
        p.setFont(FontOf(m, m_messagePixels));
        p.setPen(ColourOf(m.colour, DefaultText));
        p.drawText(viewport()->rect(), Qt::AlignCenter | Qt::TextWordWrap, m.text);
        emit painted();
        return;
    }
    const int offset = verticalScrollBar()->value();
    p.translate(0, -offset);
    // The exposed rect in content coordinates, compared with the stored boxes; the painter is
    // translated the other way, so boxes are drawn as stored.
    const QRect area = exposed.translated(0, offset);
    for (int g = 0; g < m_boxes.size(); ++g) {
        const GroupBox &box = m_boxes[g];
        if (!box.block.intersects(area))
            continue;
        const PictureGroup &group = m_picture.groups[g];
        // Missing or invalid colours fall back to dark grey; this colour shows through the gaps
        // between cells.
        p.fillRect(box.block, ColourOf(group.background, Qt::darkGray));
        p.setFont(FontOf(group.caption, m_captionPixels));
        p.setPen(ColourOf(group.caption.colour, DefaultText));
        p.drawText(box.caption, Qt::AlignCenter, box.captionText);
        for (int r = 0; r < box.rows.size(); ++r) {
            const RowBox &rowBox = box.rows[r];
            const PictureRow &row = group.rows[r];
            if (rowBox.label.intersects(area)) {
                p.setFont(FontOf(row.label, m_labelPixels));
                p.setPen(ColourOf(row.label.colour, DefaultText));
                p.drawText(rowBox.label, Qt::AlignLeft | Qt::AlignVCenter, row.label.text);
            }
            if (row.cells.isEmpty())
                continue;
            // Every cell of a row is drawn with the first cell's font and colour.
            p.setFont(FontOf(row.cells.first().name, m_cellPixels));
            p.setPen(ColourOf(row.cells.first().name.colour, DefaultText));
            for (int c = 0; c < rowBox.cells.size(); ++c) {
                const QRect &cell = rowBox.cells[c];
                if (!cell.intersects(area))
                    continue;
                p.fillRect(cell, ColourOf(row.cells[c].background, Qt::darkGray));
                p.drawText(cell, Qt::AlignCenter, rowBox.names[c]);
            }
        }
    }
    emit painted();
}

} // namespace kv
