#pragma once
#include "WebContext.h"
#include "WebSettings.h"

#include <QHttpServer>
#include <QObject>
#include <QSslConfiguration>
#include <memory>
#include <optional>

namespace kv {

class GuardedServer;
class LiveBoard;

// Everything of the web endpoint that lives in its thread: the HTTP server, the
// guarded listening socket, the routes' context and the live board.
class WebWorker : public QObject {
    Q_OBJECT
public:
    WebWorker(WebSettings settings, std::optional<QSslConfiguration> tls, QString databasePath, QString iniPath);
    ~WebWorker() override;

    // Builds the routes and listens; 0 with the reason in error on failure.
    quint16 listen(QString *error);
    void boardMessage(int code, int value, const QString &text1, const QString &text2);

    WebContext &context() { return m_context; }

private:
    WebSettings m_settings;
    std::optional<QSslConfiguration> m_tls;
    WebContext m_context;
    QString m_databasePath, m_iniPath;
    // Made in the thread by listen(), so that their timers and sockets belong to it.
    std::unique_ptr<LiveBoard> m_board;
    std::unique_ptr<QHttpServer> m_http;
    GuardedServer *m_listener = nullptr; // owned by m_http once bound
};

} // namespace kv
