#pragma once
#include <QDialog>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kv {

// "Remote shutdown in progress.": the hand-over of the slot QRL_GUI between two
// consoles on this computer. Asking: tries every tick to take the slot, until it
// has it or its user cancels. Asked: counts 30 ticks down and then ends this
// console, unless its user cancels.
class RemoteShutdownWindow : public QDialog {
    Q_OBJECT
public:
    enum Role { Asking, Asked };
    // takeSlot: tries to take the slot for this console, true once it has it.
    // endConsole: ends this console (closes its main window).
    RemoteShutdownWindow(std::function<bool()> takeSlot, std::function<void()> endConsole, QWidget *parent = nullptr);

    // Sets the role and clears the outcome; reason is shown in the asked role.
    void prepare(Role role, const QString &reason = QString());
    bool accepted() const { return m_accepted; }
    void setTickInterval(int ms);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void tick();
    void finish(bool accepted);

    std::function<bool()> m_takeSlot;
    std::function<void()> m_endConsole;
    Role m_role = Asking;
    bool m_accepted = false;
    QLabel *m_label = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_ok = nullptr;
    QTimer *m_timer = nullptr;
};

} // namespace kv
