#pragma once
#include <QList>
#include <QStringList>
#include <QTreeWidgetItem>
#include <QtGlobal>

class QLineEdit;
class QMessageBox;
class QObject;
class QProgressBar;
class QTreeWidget;
class QValidator;
class QWidget;

namespace kv {

// Item data of the console's lists: the row's key (a UID), a time to sort its
// column by, and the index of its picture in the console's image list.
constexpr int KeyRole = Qt::UserRole;
constexpr int DateRole = Qt::UserRole + 1;
constexpr int IconIndexRole = Qt::UserRole + 2;

// A list row sorted as the console sorts: texts without regard to case, A to Z;
// a column that carries DateRole by time, newest first.
class ListItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem &other) const override;
};

// A read-only report list with whole-row, single selection and clickable headers.
QTreeWidget *MakeList(const QString &name, const QStringList &captions, QWidget *parent);
// Column widths as shares (in percent) of the list's width.
void SetWidths(QTreeWidget *list, const QList<int> &percents);
// The key of the selected row, or 0 when none is selected.
qint64 SelectedKey(const QTreeWidget *list);

// The window manager draws a window's title in its own, often bold, font beside
// its buttons; a message box sized for a short text alone cuts it ("QR... ane").
// Widens the box so that its title fits.
void FitTitle(QMessageBox &box);
constexpr int TitleBarRoom = 200; // the title bar's icon, buttons and margins

// A box the user reads but cannot change, and that looks it: the dialog's
// background instead of the edit colour.
void ShowReadOnly(QLineEdit *box);

// What the account pages of the monitor and group dialogs say about the SSH logon.
QWidget *SshAccountNotes(QWidget *parent);
// The title of the account box on those pages.
extern const char *const SshAccountTitle;

// Qt shows a range of 0 to 0 as a busy indicator; the console means an empty bar.
void SetBar(QProgressBar *bar, int maximum, int value);

// Only 0-9 (and the keys that are no text) get into a number box; pasted text
// with anything else is refused whole.
QValidator *DigitsOnly(QObject *parent);

} // namespace kv
