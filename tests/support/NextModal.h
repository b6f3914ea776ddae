#pragma once
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace kvtest {

// Runs `act` on the next modal window once it shows, while the caller's exec() waits.
inline void OnNextModal(const std::function<void(QWidget *)> &act)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

} // namespace kvtest
