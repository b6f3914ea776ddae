/*
 * Runs the remote shutdown hand-over dialogue on a timer whose ticks act by the role that prepare
 * last set. Each showing refills the bar to 30 and starts the timer. In the asked role each tick
 * takes one off the bar and, once it is at 0, accepts and calls endConsole. In the asking role
 * each tick calls takeSlot until it succeeds. Ok, Cancel, finish and closing all stop the timer,
 * so no tick runs after the dialogue has ended. prepare must come before showing, because
 * showEvent reads the role to decide whether Ok is visible.
 */
#include "RemoteShutdownWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kv {

RemoteShutdownWindow::RemoteShutdownWindow(std::function<bool()> takeSlot, std::function<void()> endConsole, QWidget *parent)
    : QDialog(parent), m_takeSlot(std::move(takeSlot)), m_endConsole(std::move(endConsole))
{
    setObjectName(QStringLiteral("RemoteShutdownWindow"));
    setWindowTitle(QStringLiteral("Remote shutdown in progress."));
    // No window buttons: the dialogue ends through its own buttons or its timer.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    auto *layout = new QVBoxLayout(this);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("Label1"));
    m_label->setTextFormat(Qt::PlainText); // the other user's reason shows as typed
    m_label->setWordWrap(true);
    layout->addWidget(m_label);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("ProgressBar1"));
    m_progress->setRange(0, 30);
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_ok = new QPushButton(QStringLiteral("&Ok"), this);
    m_ok->setObjectName(QStringLiteral("OkButton"));
    auto *cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Ok in the asked role ends the console at once instead of waiting out the count; the result
    // is set to Accepted before endConsole runs.
    connect(m_ok, &QPushButton::clicked, this, [this] {
        m_accepted = true;
        m_timer->stop();
        done(QDialog::Accepted);
        m_endConsole();
    });
    connect(cancel, &QPushButton::clicked, this, [this] { finish(false); });

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &RemoteShutdownWindow::tick);
    // A new window starts in the asking role; the asked role needs another prepare call with the
    // reason before it is shown.
    prepare(Asking);
}

void RemoteShutdownWindow::prepare(Role role, const QString &reason)
{
    m_role = role;
    m_accepted = false;
    m_label->setText(role == Asked ? QStringLiteral("Remote shutdown request: ") + reason
                                   : QStringLiteral("Request sent for remote shutdown, awaiting confirmation or acknowledgement, "
                                                    "please wait!............"));
}

// Only the period changes, not the count of 30 ticks; with 10 ms the asked role ends the console
// after about 310 ms.
void RemoteShutdownWindow::setTickInterval(int ms)
{
    m_timer->setInterval(ms);
}

void RemoteShutdownWindow::showEvent(QShowEvent *event)
{
    // Every showing restarts from a full bar, so a window that is reused counts down again from
    // 30.
    m_progress->setValue(30);
    m_ok->setVisible(m_role == Asked);
    m_timer->start();
    QDialog::showEvent(event);
}

void RemoteShutdownWindow::closeEvent(QCloseEvent *event)
{
    m_timer->stop();
    QDialog::closeEvent(event);
}

void RemoteShutdownWindow::finish(bool accepted)
{
    m_accepted = accepted;
    m_timer->stop();
    done(accepted ? QDialog::Accepted : QDialog::Rejected);
}

void RemoteShutdownWindow::tick()
{
    if (m_role == Asked) {
        // From 30 the bar reaches 0 on the 30th tick and the 31st tick ends the console, so with
        // the default 1000 ms that is about 31 seconds after showing.
        if (m_progress->value() <= 0) {
            finish(true);
            m_endConsole();
            return;
        }
        m_progress->setValue(m_progress->value() - 1);
        return;
    }
    // Asking: no time limit; the bar stops at 0 and the attempts go on.
    if (m_takeSlot()) {
        finish(true);
        return;
    }
    m_progress->setValue(qMax(0, m_progress->value() - 1));
}

} // namespace kv
