#pragma once
#include "ConsoleContext.h"
#include "FieldTable.h"
#include "GroupEditing.h"
#include "Record.h"

#include <QDialog>
#include <QMap>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QWidget;

namespace kv {

class MonitorTools;

// Creates and edits one group (SelectedGroupUID, -1 for a new one): its name,
// the defaults its monitors take, its alerts and account, and shows its status,
// statistics and events. A new group is inserted; an edit of an existing one is
// staged in Groups_ for the pickup. The caller sets the caption and shows it
// modally.
class GroupDialog : public QDialog {
    Q_OBJECT
public:
    explicit GroupDialog(const ConsoleContext &console, QWidget *parent = nullptr);
    ~GroupDialog() override;

    // The dialog's values under the Groups field names, as "&Ok" stores them.
    Record values() const;

    void save();        // "&Ok"
    void clearEvents(); // event log "&Clear", after its question
    // The same for a group, from wherever it is asked for; false when the answer was No.
    static bool ClearEvents(const ConsoleServices &services, qint64 groupUid);
    void saveEvents(); // event log "&Save"
    void browseDependency();
    void verifyAccount();
    void testMail();
    void testNetMessage();

    // The tests and tools behind the alert and account buttons (tests set its hooks).
    MonitorTools &tools() { return *m_tools; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildWidgets();
    void buildFieldTable();
    QWidget *buildGroupPage();
    QWidget *buildDefaultsPage();
    QWidget *buildStatisticsPage();
    QWidget *buildAlertsPage();
    QWidget *buildUserPage();
    QWidget *buildEventPage();
    QWidget *buildNotesPage();
    QLineEdit *edit(const QString &name, int maxLength = 0);
    QCheckBox *check(const QString &name, const QString &text);
    QLabel *display(const QString &name, const QString &text = QString());

    void load();
    void loadNew();
    bool loadExisting(qint64 uid);
    void loadStatistics(qint64 groupUid, int monitorCount);
    void loadEvents();
    void loadStatus();
    void setDependency(qint64 uid, const QString &name);
    void setFree(bool free);
    qint64 groupUid() const;

    ConsoleContext m_console;
    std::unique_ptr<MonitorTools> m_tools;
    FieldTable<GroupFields> m_fields; // the edited fields
    QTabWidget *m_pages = nullptr;
    QMap<QString, QLineEdit *> m_edits;  // by field name
    QMap<QString, QCheckBox *> m_checks; // by field name
    QLineEdit *m_dependency = nullptr;
    qint64 m_dependencyUid = 0;
    QPlainTextEdit *m_memo1 = nullptr, *m_memo2 = nullptr;
    QLabel *m_statusIcon = nullptr, *m_statusDate = nullptr, *m_statusText = nullptr;
    QMap<QString, QLabel *> m_displays; // read-only labels by control name
    QWidget *m_bands = nullptr;         // the statistics bands inside ScrollBox1
    QTreeWidget *m_events = nullptr;
    QPushButton *m_clearEvents = nullptr, *m_verify = nullptr;
    QLabel *m_lastModified = nullptr;
    int m_eventSortColumn = 0;
};

} // namespace kv
