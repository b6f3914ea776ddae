#pragma once
#include "WebSettings.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

namespace kv {

class IniFile;
class WebWorker;

// The HTTP endpoint of KVService (section "Web"). It answers from a thread of its
// own with a database connection of its own, so the tick and the monitor cycle
// never wait for a client: the service posts what the boards are told
// (NotifyBoards) into that thread's queue, and shares only the check and cycle
// times (CycleFigures, behind its lock).
class WebServer : public QObject {
    Q_OBJECT
public:
    WebServer(QString databasePath, QString iniPath, QObject *parent = nullptr);
    ~WebServer() override;

    struct Started {
        bool listening = false;
        QString url;          // where the board is, for the start line of the log
        QStringList problems; // each a sentence for the administrator
    };
    // Reads section "Web" and starts listening; off (and says why in problems) when
    // the section asks for it or is not usable. The service runs on either way.
    Started start(const IniFile &ini);
    void stop();

    bool listening() const { return m_worker != nullptr; }
    quint16 port() const { return m_port; }

public slots:
    // What the service tells the registered boards (a SlotCode: BoardConnected,
    // MonitorChanged, ...): the live boards in browsers hear it too.
    // Called on the service's thread; returns at once.
    void notifyBoards(int code, int value, const QString &text1, const QString &text2);

private:
    QString m_databasePath;
    QString m_iniPath;
    QThread m_thread;
    WebWorker *m_worker = nullptr;
    quint16 m_port = 0;
};

} // namespace kv
