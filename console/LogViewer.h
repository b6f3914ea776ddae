#pragma once
#include "ConsoleContext.h"
#include "LogQuery.h"

#include <QDialog>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kv {

// The log viewer: searches the event table by monitor and message, shows up to
// a chosen number of events, opens or clears the monitor behind an event and
// exports events to a text file.
class LogViewer : public QDialog {
    Q_OBJECT
public:
    explicit LogViewer(const ConsoleContext &console, QWidget *parent = nullptr);

    // The search the boxes describe now (the limit box set back to 500 when it
    // holds no number above 0).
    LogSearch currentSearch();

    void search();
    void exportAll();
    void exportQuery();
    void clearEverything(); // "&Clear"
    void clearRowEvents();  // "Clear events for this monitor" / "Clear system events"
    void showMonitor();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    void buildWidgets();
    void exportTo(const QString &title, const QString &defaultName, bool query);
    qint64 selectedServerUid(bool *selected = nullptr) const;
    void prepareRowMenu(); // the two forms of the pop-up menu

    ConsoleContext m_console;
    int m_sortColumn = 0;
    QLineEdit *m_serverFilter = nullptr;    // Edit1
    QLineEdit *m_messageFilter = nullptr;   // Edit2
    QRadioButton *m_allShown = nullptr;     // RadioButton1
    QRadioButton *m_maximumShown = nullptr; // RadioButton2
    QLineEdit *m_limit = nullptr;           // Edit3
    QCheckBox *m_systemEvents = nullptr;    // CheckBox1
    QCheckBox *m_matchBoth = nullptr;       // CheckBox2
    QTreeWidget *m_list = nullptr;          // EventList
    QLabel *m_count = nullptr;              // Label1
    QMenu *m_rowMenu = nullptr;
    QAction *m_showMonitor = nullptr;
    QAction *m_clearRow = nullptr;
    QAction *m_clear = nullptr;
};

} // namespace kv
