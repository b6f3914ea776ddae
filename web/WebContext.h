#pragma once
#include "BasicAuth.h"
#include "WebSettings.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <memory>
#include <optional>

namespace kv {

class Database;

// What every route of the web endpoint shares. It lives in the endpoint's thread
// and is used there alone: routes run one at a time on that thread.
class WebContext {
public:
    WebContext(WebSettings settings, QString databasePath, QString iniPath);
    ~WebContext();

    const WebSettings &settings() const { return m_settings; }
    const QString &databasePath() const { return m_databasePath; }
    const QString &iniPath() const { return m_iniPath; }

    // The endpoint's own read-only connection to the database, opened on first use
    // and again after a failure; null while the database cannot be opened. Never
    // the service's connection: a slow answer never holds the monitor cycle.
    Database *database();

    // The answer for a request that is not let through: 429 when its address asks
    // too often, 401 without the right credentials. Empty when it may be answered.
    // Every route asks this first (AddRoute does it for its handler).
    std::optional<QHttpServerResponse> refusal(const QHttpServerRequest &request);

    // A plain-text answer with the headers every answer carries.
    static QHttpServerResponse TextAnswer(const QByteArray &text, QHttpServerResponder::StatusCode status);

private:
    bool withinRate(const QHostAddress &address);
    // Counts a failed sign-in of the address (and says so on stderr, once a minute per address).
    void signInFailed(const QString &address);
    bool signInBarred(const QString &address);

    WebSettings m_settings;
    QString m_databasePath;
    QString m_iniPath;
    std::unique_ptr<Database> m_db;
    BasicAuth m_auth;
    struct Bucket {
        double tokens = 0;
        qint64 lastMs = 0;
    };
    QHash<QString, Bucket> m_buckets; // per client address
    struct SignInFailures {
        qint64 minuteStartMs = 0; // the minute the failures are counted in
        int count = 0;
        qint64 barredUntilMs = 0;
        qint64 loggedMs = -1; // when the last line about the address was written
    };
    QHash<QString, SignInFailures> m_signInFailures; // per client address
    QElapsedTimer m_clock;
};

// Headers every answer carries: the page may not be framed or sniffed.
void AddCommonHeaders(QHttpServerResponse &response);

// The methods every route answers: HEAD as GET without the body.
constexpr QHttpServerRequest::Methods ReadMethods = QHttpServerRequest::Method::Get | QHttpServerRequest::Method::Head;

// Writes the answer; to HEAD only its status line and header fields, with the
// length the body would have.
void WriteAnswer(const QHttpServerRequest &request, const QHttpServerResponse &response, QHttpServerResponder &&responder);

// A GET (and HEAD) route whose handler, QHttpServerResponse(const QHttpServerRequest &),
// runs only for requests that WebContext::refusal lets through. Other methods are
// answered 405 by the endpoint: nothing over HTTP changes anything.
template <typename Handler>
void AddRoute(QHttpServer &server, WebContext &context, const QString &path, Handler handler)
{
    server.route(path, ReadMethods,
                 [&context, handler = std::move(handler)](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                     if (auto refused = context.refusal(request)) {
                         WriteAnswer(request, *refused, std::move(responder));
                         return;
                     }
                     QHttpServerResponse response = handler(request);
                     AddCommonHeaders(response);
                     WriteAnswer(request, response, std::move(responder));
                 });
}

} // namespace kv
