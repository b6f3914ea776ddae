#include "WebContext.h"

#include "Database.h"
#include "SqlDialect.h"

#include <QFileInfo>

namespace kv {

WebContext::WebContext(WebSettings settings, QString databasePath, QString iniPath)
    : m_settings(std::move(settings)),
      m_databasePath(std::move(databasePath)),
      m_iniPath(std::move(iniPath)),
      m_auth(m_settings.user, m_settings.passwordHash.toUtf8())
{
    m_clock.start();
}

WebContext::~WebContext() = default;

Database *WebContext::database()
{
    if (m_db && m_db->isOpen())
        return m_db.get();
    if (!DatabaseTarget::IsPostgresUri(m_databasePath) && !QFileInfo::exists(m_databasePath))
        return nullptr;
    auto db = std::make_unique<Database>();
    if (!db->open(m_databasePath, false, true))
        return nullptr;
    m_db = std::move(db);
    return m_db.get();
}

void AddCommonHeaders(QHttpServerResponse &response)
{
    response.setHeader(QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff"));
    response.setHeader(QByteArrayLiteral("X-Frame-Options"), QByteArrayLiteral("DENY"));
    response.setHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
}

QHttpServerResponse WebContext::TextAnswer(const QByteArray &text, QHttpServerResponder::StatusCode status)
{
    QHttpServerResponse response(QByteArrayLiteral("text/plain; charset=utf-8"), text + '\n', status);
    AddCommonHeaders(response);
    return response;
}

bool WebContext::withinRate(const QHostAddress &address)
{
    // A token bucket per address: RequestsPerSecond come back each second, twice that may be spent at once.
    const double rate = m_settings.requestsPerSecond;
    const double burst = 2.0 * rate;
    const qint64 now = m_clock.elapsed();
    if (m_buckets.size() > 4096) {
        // Addresses that have been quiet long enough to have a full bucket again are forgotten.
        for (auto it = m_buckets.begin(); it != m_buckets.end();) {
            if (it->tokens + double(now - it->lastMs) * rate / 1000.0 >= burst)
                it = m_buckets.erase(it);
            else
                ++it;
        }
    }
    const QString key = address.toString();
    auto it = m_buckets.find(key);
    if (it == m_buckets.end())
        it = m_buckets.insert(key, Bucket{burst, now});
    it->tokens = qMin(burst, it->tokens + double(now - it->lastMs) * rate / 1000.0);
    it->lastMs = now;
    if (it->tokens < 1.0)
        return false;
    it->tokens -= 1.0;
    return true;
}

std::optional<QHttpServerResponse> WebContext::refusal(const QHttpServerRequest &request)
{
    if (!withinRate(request.remoteAddress())) {
        QHttpServerResponse r = TextAnswer("Too many requests", QHttpServerResponder::StatusCode::TooManyRequests);
        r.setHeader(QByteArrayLiteral("Retry-After"), QByteArrayLiteral("1"));
        return r;
    }
    if (!m_auth.accepts(request.value(QByteArrayLiteral("authorization")))) {
        QHttpServerResponse r = TextAnswer("Authentication required", QHttpServerResponder::StatusCode::Unauthorized);
        r.setHeader(QByteArrayLiteral("WWW-Authenticate"), BasicAuth::Challenge());
        return r;
    }
    return std::nullopt;
}

} // namespace kv
