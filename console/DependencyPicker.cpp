/*
 * Shows a modal list of the monitors that another monitor can depend on, headed by a fixed
 * "[None]" row, and returns the key and name of the row the user chooses. The caller, or the
 * static choose, first hands over the interval, the current dependency UID and its name. showEvent
 * then calls load, which reads the candidates from the database (leaving out m_excluded), rates
 * each one against the interval and selects the row whose key matches the handed-over UID. take
 * stores that row's key and text and accepts; Cancel and Escape set m_uid to -1, which choose
 * reports as nothing chosen.
 */
#include "DependencyPicker.h"
#include "BusyCursor.h"
#include "ConsoleIcons.h"
#include "ConsoleWidgets.h"
#include "GroupMonitorsData.h"
#include "KorvaneData.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv {

DependencyPicker::DependencyPicker(KorvaneData &data, qint64 excludedUid, QWidget *parent) : QDialog(parent), m_data(data)
{
    setObjectName(QStringLiteral("DependencyPicker"));
    // load reads this at every show, so excludeMonitor can still change it after construction.
    m_excluded = excludedUid;
    setWindowTitle(QStringLiteral("Monitor Dependency"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    m_list = MakeList(QStringLiteral("ListView1"),
                      {QStringLiteral("Monitor"), QStringLiteral("Group"), QStringLiteral("Dependency")}, this);
    m_list->setColumnWidth(0, 190);
    m_list->setColumnWidth(1, 190);
    m_list->setColumnWidth(2, 80);
    layout->addWidget(m_list);
    // A double click or Enter chooses as well; the buttons say so to those who do not know.
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("OkBtn"));
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    layout->addWidget(buttons);
    resize(490, 330);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) { take(item); });
    // OK is enabled only while a row is current; a null current item disables it.
    connect(m_list, &QTreeWidget::currentItemChanged, ok, [ok](QTreeWidgetItem *current) { ok->setEnabled(current); });
    connect(ok, &QPushButton::clicked, this, [this] { take(m_list->currentItem()); });
    connect(cancel, &QPushButton::clicked, this, [this] {
        // -1 is the value choose treats as cancelled; 0 would mean the "[None]" row.
        m_uid = -1;
        reject();
    });
}

void DependencyPicker::handOver(int interval, qint64 dependencyUid, const QString &dependencyName)
{
    m_interval = interval;
    m_uid = dependencyUid;
    m_name = dependencyName;
}

bool DependencyPicker::choose(KorvaneData &data, qint64 excludedUid, QWidget *parent, int interval, qint64 *uid, QString *name)
{
    DependencyPicker picker(data, excludedUid, parent);
    // *uid and *name serve both as the starting selection and as the place the result is written,
    // so both must point to valid values.
    picker.handOver(interval, *uid, *name);
    return picker.choose(uid, name);
}

bool DependencyPicker::choose(qint64 *uid, QString *name)
{
    // exec blocks until take accepts or Cancel/Escape rejects; only m_uid is consulted afterwards,
    // never the result code.
    exec();
    if (m_uid == -1)
        return false;
    *uid = m_uid;
    *name = m_name;
    return true;
}

void DependencyPicker::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Reloading on every show makes the list reflect the database and the handed-over UID at that
    // moment.
    load();
}

void DependencyPicker::load()
{
    m_list->clear();
    // Key 0 makes this row report "no dependency", and it stays selected when no candidate's key
    // matches the handed-over UID.
    auto *none = new QTreeWidgetItem(m_list, {QStringLiteral("[None]"), QStringLiteral("[None]"), QStringLiteral("Valid")});
    none->setData(0, KeyRole, 0);
    none->setIcon(0, GroupStateIcon(0));
    none->setData(0, IconIndexRole, 0);
    QTreeWidgetItem *chosen = none;

    // The busy cursor lasts until load returns, so it covers both the database read and the
    // filling of the list.
    BusyCursor wait;
    const QList<DependencyCandidate> candidates = ReadDependencyCandidates(m_data.db(), m_excluded);
    for (const DependencyCandidate &c : candidates) {
        auto *item = new QTreeWidgetItem(m_list, {c.name, c.group, DependencyRating(c.interval, m_interval)});
        item->setData(0, KeyRole, c.uid);
        item->setIcon(0, GroupStateIcon(c.statusIcon));
        item->setData(0, IconIndexRole, c.statusIcon);
        // For example, with 42 handed over, the candidate with UID 42 becomes the current row and
        // is scrolled into view.
        if (c.uid == m_uid)
            chosen = item;
    }
    m_list->setCurrentItem(chosen);
    m_list->scrollToItem(chosen);
}

void DependencyPicker::take(QTreeWidgetItem *item)
{
    if (!item)
        return;
    m_uid = item->data(0, KeyRole).toLongLong();
    m_name = item->text(0);
    accept();
}

void DependencyPicker::keyPressEvent(QKeyEvent *event)
{
    // Escape is handled here so that m_uid is -1 before reject, the same as Cancel.
    if (event->key() == Qt::Key_Escape) {
        m_uid = -1;
        reject();
        return;
    }
    // Enter takes a row only while one is current; otherwise the key goes to QDialog's own
    // handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_list->currentItem()) {
        take(m_list->currentItem());
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace kv
