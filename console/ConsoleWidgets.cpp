/*
 * Provides the building blocks shared by the console's windows: report lists whose rows sort by
 * text or by time, column widths given as percentages, progress bars, a digits-only validator,
 * message boxes widened to fit their title, read-only line edits, and the notes under the SSH
 * account box. List rows carry their key in KeyRole on column 0, which SelectedKey reads back.
 */
#include "ConsoleWidgets.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpressionValidator>
#include <QSpacerItem>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv {

// A column is sorted by date when this row has DateRole data in it; otherwise it sorts by text.
bool ListItem::operator<(const QTreeWidgetItem &other) const
{
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    const QVariant mine = data(column, DateRole);
    if (mine.isValid())
        return mine.toDateTime() > other.data(column, DateRole).toDateTime();
    return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
}

QTreeWidget *MakeList(const QString &name, const QStringList &captions, QWidget *parent)
{
    auto *list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setHeaderLabels(captions);
    list->header()->setSectionsClickable(true);
    // The indicator stays hidden even though headers remain clickable for sorting.
    list->header()->setSortIndicatorShown(false);
    return list;
}

void SetWidths(QTreeWidget *list, const QList<int> &percents)
{
    // Twenty pixels are kept free for the scroll bar and frame. With a width of 520 and percents
    // {50, 30}, the columns become 250 and 150.
    const int room = qMax(0, list->width() - 20);
    for (int i = 0; i < percents.size(); ++i)
        list->setColumnWidth(i, room * percents[i] / 100);
}

qint64 SelectedKey(const QTreeWidget *list)
{
    const QList<QTreeWidgetItem *> selected = list->selectedItems();
    // Single selection, so the first selected item is the only one; rows without a key give 0.
    return selected.isEmpty() ? 0 : selected.first()->data(0, KeyRole).toLongLong();
}

void SetBar(QProgressBar *bar, int maximum, int value)
{
    // Keeps the maximum at 1 or more, because a 0..0 range makes QProgressBar show a busy
    // indicator. SetBar(bar, 0, 5) gives the range 0..1 and the value 1.
    bar->setRange(0, qMax(1, maximum));
    bar->setValue(qBound(0, value, qMax(1, maximum)));
}

QValidator *DigitsOnly(QObject *parent)
{
    // Also accepts an empty text, so a field can be cleared while it is being edited.
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), parent);
}

void FitTitle(QMessageBox &box)
{
    QFont font = box.font();
    font.setBold(true);
    // The title bar draws its text in bold, so it is measured that way; TitleBarRoom adds space
    // for the frame's buttons.
    const int needed = QFontMetrics(font).horizontalAdvance(box.windowTitle()) + TitleBarRoom;
    // A zero-height spacer across the grid's last row sets the box's minimum width. Boxes without
    // a grid layout stay as they are.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

void ShowReadOnly(QLineEdit *box)
{
    box->setReadOnly(true);
    QPalette p = box->palette();
    // Each of the three palette groups gets the window colour as its base, so the box looks
    // uneditable whether or not it has focus.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(group, QPalette::Base, p.color(group, QPalette::Window));
    box->setPalette(p);
}

const char *const SshAccountTitle = " SSH Account ";

QWidget *SshAccountNotes(QWidget *parent)
{
    auto *notes = new QWidget(parent);
    notes->setObjectName(QStringLiteral("SshAccountNotes"));
    auto *layout = new QVBoxLayout(notes);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString texts[] = {
        QStringLiteral("Services, event logs, disks and files of another computer are checked over SSH, logged on with "
                       "this account: the user name on that computer (as in ssh user@host) and its password. Without an "
                       "account the checks use the SSH keys and agent of the account that runs Korvane."),
        QStringLiteral("This computer (localhost, 127.0.0.1, ::1, its name or one of its addresses) is checked here, "
                       "without a logon: it needs no account."),
        QStringLiteral("The other computer's host key must be in the known hosts of the account that runs the checks "
                       "(~/.ssh/known_hosts); an unknown or changed key is refused. \"Verify\" logs on as the checks "
                       "would, says why a logon failed and how to accept a new host key."),
    };
    for (const QString &text : texts) {
        auto *label = new QLabel(text, notes);
        // Plain text, so quotes and other markup-like characters show as typed.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    return notes;
}

} // namespace kv
