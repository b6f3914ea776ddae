#include "WebServer.h"
#include "WebWorker.h"

#include "ApiRoutes.h"
#include "BasicAuth.h"
#include "BoardRoutes.h"
#include "ConnectionGuard.h"
#include "IniFile.h"
#include "LiveBoard.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslKey>

#include <future>
#include <utility>

namespace kv {

namespace {

// The HTTP library warns on stderr about requests of every client (a WebSocket
// upgrade, for one): a client must not be able to fill the service's log.
const QString QuietLogRules = QStringLiteral("qt.httpserver.warning=false\nqt.httpserver.critical=false");

// Qt's HTTP server makes a TLS configuration when it is made, which loads the TLS
// library (some 4 MB resident) also for a server that never speaks TLS. Without
// TLS it is made while no TLS plugin can be found, and without the warnings about that.
std::unique_ptr<QHttpServer> MakeHttpServer(bool tls)
{
    if (tls)
        return std::make_unique<QHttpServer>();
    const QStringList pluginPaths = QCoreApplication::libraryPaths();
    QLoggingCategory::setFilterRules(QuietLogRules + QStringLiteral("\nqt.network.ssl.warning=false"));
    QCoreApplication::setLibraryPaths({});
    auto server = std::make_unique<QHttpServer>();
    QCoreApplication::setLibraryPaths(pluginPaths);
    QLoggingCategory::setFilterRules(QuietLogRules);
    return server;
}

// The TLS configuration from the PEM files of section "Web"; empty with the reason on failure.
std::optional<QSslConfiguration> LoadTls(const WebSettings &s, QString *error)
{
    QFile certFile(s.certificateFile);
    if (!certFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("[Web] Certificate=%1 cannot be read: %2").arg(s.certificateFile, certFile.errorString());
        return std::nullopt;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromDevice(&certFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("[Web] Certificate=%1 holds no PEM certificate").arg(s.certificateFile);
        return std::nullopt;
    }
    QFile keyFile(s.privateKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("[Web] PrivateKey=%1 cannot be read: %2").arg(s.privateKeyFile, keyFile.errorString());
        return std::nullopt;
    }
    const QByteArray pem = keyFile.readAll();
    QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        *error = QStringLiteral("[Web] PrivateKey=%1 holds no unencrypted PEM key (RSA or EC)").arg(s.privateKeyFile);
        return std::nullopt;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients are not asked for certificates
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    return tls;
}

} // namespace

WebWorker::WebWorker(WebSettings settings, std::optional<QSslConfiguration> tls, QString databasePath, QString iniPath)
    : m_settings(settings), m_tls(std::move(tls)), m_context(settings, databasePath, iniPath), m_databasePath(databasePath),
      m_iniPath(iniPath)
{
}

// The HTTP server (with its sockets) goes before the board that follows some of them.
WebWorker::~WebWorker()
{
    m_http.reset();
    m_board.reset();
}

quint16 WebWorker::listen(QString *error)
{
    m_board = std::make_unique<LiveBoard>(m_databasePath, m_iniPath);
    m_http = MakeHttpServer(m_tls.has_value());
    AddBoardRoutes(*m_http, m_context, *m_board);
    AddApiRoutes(*m_http, m_context);
    m_http->setMissingHandler([](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        // Nothing here changes anything: only GET and HEAD are allowed anywhere.
        if (!ReadMethods.testFlag(request.method())) {
            QHttpServerResponse r =
                WebContext::TextAnswer("Method not allowed", QHttpServerResponder::StatusCode::MethodNotAllowed);
            r.setHeader(QByteArrayLiteral("Allow"), QByteArrayLiteral("GET, HEAD"));
            r.write(std::move(responder));
            return;
        }
        WriteAnswer(request, WebContext::TextAnswer("Not found", QHttpServerResponder::StatusCode::NotFound),
                    std::move(responder));
    });
    m_listener = new GuardedServer(m_settings, m_tls);
    if (!m_listener->listen(m_settings.address, m_settings.port)) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(m_settings.listenText(), m_listener->errorString());
        delete m_listener;
        m_listener = nullptr;
        return 0;
    }
    m_http->bind(m_listener);
    m_board->start();
    return m_listener->serverPort();
}

void WebWorker::boardMessage(int code, int value, const QString &text1, const QString &text2)
{
    if (m_board)
        m_board->message(code, value, text1, text2);
}

WebServer::WebServer(QString databasePath, QString iniPath, QObject *parent)
    : QObject(parent), m_databasePath(std::move(databasePath)), m_iniPath(std::move(iniPath))
{
    m_thread.setObjectName(QStringLiteral("web"));
}

WebServer::~WebServer()
{
    stop();
}

WebServer::Started WebServer::start(const IniFile &ini)
{
    Started started;
    WebSettings settings = WebSettings::load(ini, &started.problems);
    if (!settings.enabled)
        return started;
    if (settings.authentication() && !BasicAuth::HashUsable(settings.passwordHash.toUtf8())) {
        started.problems << QStringLiteral("[Web] PasswordHash is not a crypt(3) hash this system knows "
                                           "(make one with: openssl passwd -6); the web endpoint is off");
        return started;
    }
    std::optional<QSslConfiguration> tls;
    if (settings.tls()) {
        QString why;
        tls = LoadTls(settings, &why);
        if (!tls) {
            started.problems << why + QStringLiteral("; the web endpoint is off");
            return started;
        }
    }
    QLoggingCategory::setFilterRules(QuietLogRules);
    auto *worker = new WebWorker(settings, tls, m_databasePath, m_iniPath);
    worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, worker, &QObject::deleteLater);
    // The worker binds its socket as its thread starts, and the answer comes back through a
    // promise: both hand-overs (the thread's start, the promise) are ones the thread sanitizer
    // sees, where a queued call's lock inside Qt is not. Waits once, never again afterwards.
    std::promise<std::pair<quint16, QString>> bound;
    std::future<std::pair<quint16, QString>> answer = bound.get_future();
    connect(
        &m_thread, &QThread::started, worker,
        [worker, &bound] {
            QString why;
            const quint16 listening = worker->listen(&why);
            bound.set_value({listening, why});
        },
        Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    m_thread.start();
    const auto [port, error] = answer.get();
    if (!port) {
        m_thread.quit();
        m_thread.wait();
        started.problems << QStringLiteral("[Web] ") + error + QStringLiteral("; the web endpoint is off");
        return started;
    }
    m_worker = worker;
    m_port = port;
    settings.port = port;
    started.listening = true;
    started.url =
        (tls ? QStringLiteral("https://") : QStringLiteral("http://")) + settings.listenText() + QStringLiteral("/board");
    return started;
}

void WebServer::stop()
{
    if (!m_thread.isRunning())
        return;
    m_thread.quit();
    m_thread.wait();
    m_worker = nullptr;
    m_port = 0;
}

void WebServer::notifyBoards(int code, int value, const QString &text1, const QString &text2)
{
    if (!m_worker)
        return;
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, code, value, text1, text2] { w->boardMessage(code, value, text1, text2); },
        Qt::QueuedConnection);
}

} // namespace kv
