#pragma once
#include "BoardPicture.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QRect>
#include <QVector>

namespace kv {

// Draws the board's lines on a wall display: the group blocks share the whole
// window, in as many columns as give the largest text; a fixed page is centred. A
// cell patch repaints the cell and its group block alone. When even small text
// cannot fit every group, the board scrolls.
class BoardCanvas : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit BoardCanvas(QWidget *parent = nullptr);

    // A new page.
    void setLines(const QStringList &lines);
    // The lines of a patched cell and its group changed (PatchCell): their colours
    // are taken from those lines.
    void cellPatched(const QStringList &lines, const QString &groupUid, const QString &monitorUid);

    const BoardPicture &picture() const { return m_picture; }
    QString plainText() const { return m_picture.plainText(); }
    // Pixel size of the monitor names as drawn now.
    int cellTextPixels() const { return m_cellPixels; }
    // Where a cell or group block is drawn, in viewport coordinates (empty when unknown).
    QRect cellRect(const QString &uid) const;
    QRect groupRect(const QString &uid) const;
    QString cellColour(const QString &uid) const;

signals:
    void painted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct CellPlace {
        int group = 0, row = 0, cell = 0;
    };
    struct RowBox {
        QRect label;
        QVector<QRect> cells;
        QVector<QString> names; // elided to fit
    };
    struct GroupBox {
        QRect block, caption;
        QString captionText;
        QVector<RowBox> rows;
    };

    struct Metrics {
        int cell = 0, cellPad = 0, cellLine = 0;
        int caption = 0, captionLine = 0;
        int label = 0, labelPad = 0;
    };
    Metrics metrics(int unit) const;
    bool rowShape(int g, const Metrics &m, int width, int *labelWidth, int *perLine) const;
    int groupHeight(int g, const Metrics &m, int width) const;
    int pack(const Metrics &m, int columnWidth, int limit, QVector<int> *starts) const;
    void relayout();
    void layoutAt(int unit, int columns, int width, int columnHeight);
    QRect onViewport(const QRect &content) const;

    BoardPicture m_picture;
    QHash<QString, CellPlace> m_cells;
    QHash<QString, int> m_groups;
    QVector<GroupBox> m_boxes;
    QVector<qreal> m_cellWidth100; // widest monitor name of each group at 100 pixels
    qreal m_labelWidth100 = 0;     // widest server label at 100 pixels
    qreal m_captionWidth100 = 0;   // widest group caption at 100 pixels
    int m_cellPixels = 0;
    int m_captionPixels = 0;
    int m_labelPixels = 0;
    int m_messagePixels = 0;
};

} // namespace kv
