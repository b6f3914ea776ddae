#pragma once
#include "ConsoleContext.h"

#include <QDialog>

class QAction;
class QMenu;
class QTreeWidget;

namespace kv {

// The monitors of one group (SelectedGroupUID): where monitors are created,
// copied, opened, switched on and off, set pending and deleted. The caller sets
// the caption and shows it modally.
class GroupMonitorsWindow : public QDialog {
    Q_OBJECT
public:
    explicit GroupMonitorsWindow(const ConsoleContext &console, QWidget *parent = nullptr);

    // Rebuilds the list for the group.
    void reload(qint64 groupUid);
    // The monitor to select when the list is filled next (the find box opens its group here).
    void selectMonitor(qint64 uid) { m_wanted = uid; }

    void openMonitor();
    void newMonitor();
    void copyMonitor();
    void switchMonitor();
    void setMonitorPending();
    void deleteMonitor();
    void clearMonitorEvents();
    void clearMonitorStatistics();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWidgets();
    void prepareMenu(); // the pop-up menu's items for the selection
    void setFree(bool free);
    qint64 takeSelection(); // the selected row's UID into SelectedMonitorUID; 0 for none
    void showMonitorDialog();
    void reloadGroup();
    void setReportStyle(bool report);

    ConsoleContext m_console;
    QTreeWidget *m_list = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_clear = nullptr, *m_clearEvents = nullptr, *m_clearStatistics = nullptr;
    QAction *m_new = nullptr, *m_copy = nullptr, *m_enabled = nullptr, *m_pending = nullptr;
    QAction *m_delete = nullptr, *m_properties = nullptr;
    QAction *m_newButton = nullptr, *m_deleteButton = nullptr, *m_propertiesButton = nullptr;
    int m_sortColumn = 0;
    qint64 m_wanted = 0;
};

} // namespace kv
