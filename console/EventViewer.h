#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QThread;
class QTreeWidget;
class QTreeWidgetItem;

namespace kv {

class Asker;

// The event a user picked in the event viewer: what an "EventLog[Item]" monitor
// watches for (its Send, Port and Recieve).
struct EventChoice {
    QString logName;
    int eventNumber = 0;
    QString source;
};

// The event viewer: reads a log of a computer's journal (this computer through
// sd-journal, another through its SSH session), newest first, and in pick mode
// hands the double-clicked event back to the caller.
class EventViewer : public QDialog {
    Q_OBJECT
public:
    explicit EventViewer(Asker &asker, QWidget *parent = nullptr);
    ~EventViewer() override;

    // "<< Auto" of an "EventLog[Item]" monitor: shows the viewer modally for the
    // monitor's server (normalised here) with its log preselected. The event
    // double-clicked there, or nothing when the viewer was closed without one.
    static std::optional<EventChoice> PickEvent(Asker &asker, const QString &server, const QString &logName,
                                                QWidget *parent = nullptr);

    void setComputer(const QString &normalisedServer); // Edit1
    void setPreferredLog(const QString &logName);      // selected when the computer has it
    void setPickMode(bool pick);                       // the computer box is fixed and a double click chooses
    std::optional<EventChoice> choice() const { return m_choice; }

    void readLog();         // "&Update"
    bool isReading() const; // a reading runs on its own thread
    void pick(QTreeWidgetItem *row);

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    struct Reading;
    struct Row;
    void buildWidgets();
    bool listLogNames(); // false when the computer lists no logs
    void counted(int total);
    void addRows(quint64 generation, const QList<Row> &rows, int position);
    void finished(quint64 generation, int total, bool opened);
    void showDetails();
    void stopReading();

    Asker &m_asker;
    QString m_preferredLog;
    bool m_pickMode = false;
    std::optional<EventChoice> m_choice;
    std::shared_ptr<Reading> m_reading;
    QPointer<QThread> m_thread;
    quint64 m_generation = 0;
    int m_rowsShown = 0;
    int m_kindRows[3] = {}; // rows of each kind in the list

    QLineEdit *m_computer = nullptr;         // Edit1
    QComboBox *m_logs = nullptr;             // ComboBox1
    QCheckBox *m_information = nullptr;      // CheckBox1
    QCheckBox *m_warnings = nullptr;         // CheckBox2
    QCheckBox *m_errors = nullptr;           // CheckBox3
    QPushButton *m_update = nullptr;         // SpeedButton1
    QProgressBar *m_progress = nullptr;      // ProgressBar1
    QTreeWidget *m_list = nullptr;           // EventLogView
    QLabel *m_status = nullptr;              // Label1
    QPlainTextEdit *m_description = nullptr; // Memo1
    QLabel *m_details[8] = {};
};

} // namespace kv
