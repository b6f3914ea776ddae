#pragma once
#include <QList>
#include <QStringList>
#include <QtGlobal>

class QObject;
class QTreeWidget;
class QValidator;
class QWidget;

namespace kv {

// Item data of the console's lists: the row's key (a UID) and the index of its
// picture in the console's image list (a time to sort by: ConsoleListItem.h).
constexpr int KeyRole = Qt::UserRole;
constexpr int IconIndexRole = Qt::UserRole + 2;

// A read-only report list with whole-row selection and clickable headers.
QTreeWidget *MakeList(const QString &name, const QStringList &captions, QWidget *parent);
// Column widths as shares (in percent) of the list's width.
void SetWidths(QTreeWidget *list, const QList<int> &percents);
// The key of the selected row, or 0 when none is selected.
qint64 SelectedKey(const QTreeWidget *list);

// Only 0-9 (and the keys that are no text) get into a number box; pasted text
// with anything else is refused whole.
QValidator *DigitsOnly(QObject *parent);

} // namespace kv
