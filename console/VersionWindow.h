#pragma once
#include <QDialog>
#include <functional>

class QGridLayout;
class QLabel;
class QTimer;

namespace kv {

// "Korvane Information": the versions of the four programs and the state of the
// service. It is the console's start-up window too: it shows the progress of the
// start and refuses to close until its timer has run out.
class VersionWindow : public QDialog {
    Q_OBJECT
public:
    // programDir holds the programs; serviceState gives the service's state code
    // (none: the state line is left as it is).
    VersionWindow(const QString &programDir, std::function<int()> serviceState, QWidget *parent = nullptr);

    void setProgress(const QString &text); // shown at once
    // The start-up timer: the window closes itself when it fires and not before.
    void setCloseDelay(int ms);
    bool closeTimerRunning() const;
    void showServiceState(int state);
    // Fills the version lines from the program files and the service state.
    void refresh();

    static QString ServiceStateText(int state);
    static QColor ServiceStateColour(int state);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    QLabel *addLine(const QString &caption, const QString &objectName);

    QString m_programDir;
    std::function<int()> m_serviceState;
    QTimer *m_timer = nullptr;
    QLabel *m_current = nullptr, *m_latest = nullptr, *m_tray = nullptr, *m_service = nullptr;
    QLabel *m_console = nullptr, *m_monitor = nullptr, *m_state = nullptr, *m_message = nullptr;
    QGridLayout *m_grid = nullptr;
};

} // namespace kv
