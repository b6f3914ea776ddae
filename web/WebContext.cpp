/*
 * Holds what every web request shares: the settings, a lazily opened database, basic
 * authentication, a token bucket per address and failed sign-in counts per address, all timed from
 * one clock started at construction. refusal() is the gate a handler runs first: rate, then the
 * sign-in bar, then credentials. It returns an answer to send or nothing to go on. WriteAnswer
 * sends a response, and for HEAD only its status line and headers.
 */
#include "WebContext.h"

#include "Database.h"
#include "DatabaseTarget.h"
#include "ServiceLog.h"

namespace kv {

WebContext::WebContext(WebSettings settings, QString databasePath, QString iniPath)
    : m_settings(std::move(settings)), m_databasePath(std::move(databasePath)), m_iniPath(std::move(iniPath)),
      m_auth(m_settings.user, m_settings.passwordHash.toUtf8())
{
    // The buckets and the sign-in windows both measure time as milliseconds elapsed since this
    // start.
    m_clock.start();
}

WebContext::~WebContext() = default;

Database *WebContext::database()
{
    // An open connection is reused. Otherwise a new one is tried only when the target exists, and
    // a failed open returns null while leaving m_db as it was.
    if (m_db && m_db->isOpen())
        return m_db.get();
    if (!DatabaseTarget::parse(m_databasePath).exists())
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

void WriteAnswer(const QHttpServerRequest &request, const QHttpServerResponse &response, QHttpServerResponder &&responder)
{
    if (request.method() != QHttpServerRequest::Method::Head) {
        response.write(std::move(responder));
        return;
    }
    // The library has no list of an answer's header fields: these are all the endpoint sets.
    static const QByteArray Names[] = {
        "Content-Type",    "X-Content-Type-Options",  "X-Frame-Options", "Cache-Control",    "Location",
        "X-Board-Version", "Content-Security-Policy", "Retry-After",     "WWW-Authenticate", "Allow"};
    // HEAD gets the status, the listed headers and the body's real length, but an empty body.
    responder.writeStatusLine(response.statusCode());
    for (const QByteArray &name : Names)
        for (const QByteArray &value : response.headers(name))
            responder.writeHeader(name, value);
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(response.data().size()));
    responder.writeBody(QByteArray());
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
    // Example: 5 requests per second gives a burst of 10, and a new address starts with a full
    // bucket of 10.
    const double burst = 2.0 * rate;
    const qint64 now = m_clock.elapsed();
    if (m_buckets.size() > 4096) {
        // Addresses that have been quiet long enough to have a full bucket again are forgotten.
        for (auto it = m_buckets.begin(); it != m_buckets.end();) {
            // Pruning runs only above 4096 entries. A bucket that would have refilled to burst
            // answers the same as a fresh one, so forgetting it changes no outcome.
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
    // Refill for the time since the last request, capped at burst. Example: rate 5, 300 ms
    // elapsed, 0.2 tokens left gives 0.2 + 1.5 = 1.7, so the request passes and leaves 0.7.
    it->tokens = qMin(burst, it->tokens + double(now - it->lastMs) * rate / 1000.0);
    it->lastMs = now;
    // A refused request takes no token, but its refill has already been credited and lastMs moved
    // on.
    if (it->tokens < 1.0)
        return false;
    it->tokens -= 1.0;
    return true;
}

void WebContext::signInFailed(const QString &address)
{
    const qint64 now = m_clock.elapsed();
    if (m_signInFailures.size() > 4096) {
        // Addresses whose minute is over (and not barred) are forgotten.
        for (auto it = m_signInFailures.begin(); it != m_signInFailures.end();) {
            if (now - it->minuteStartMs > 60000 && now >= it->barredUntilMs)
                it = m_signInFailures.erase(it);
            else
                ++it;
        }
    }
    SignInFailures &f = m_signInFailures[address];
    // A fixed one-minute window that starts at the first failure; a failure more than 60 s later
    // starts the count again at 1.
    if (f.count == 0 || now - f.minuteStartMs > 60000) {
        f.minuteStartMs = now;
        f.count = 0;
    }
    ++f.count;
    // Reaching the limit bars the address for 60 s from this failure; each further failure at or
    // past the limit moves the end of the bar on.
    if (f.count >= m_settings.signInFailuresPerMinute)
        f.barredUntilMs = now + 60000;
    // At most one log line per address per minute, and a negative loggedMs means nothing was
    // logged yet.
    if (f.loggedMs < 0 || now - f.loggedMs >= 60000) {
        f.loggedMs = now;
        ServiceLog::warning(QStringLiteral("Web: failed sign-in from %1 (%2 in this minute)").arg(address).arg(f.count));
    }
}

bool WebContext::signInBarred(const QString &address)
{
    const auto it = m_signInFailures.constFind(address);
    return it != m_signInFailures.cend() && m_clock.elapsed() < it->barredUntilMs;
}

std::optional<QHttpServerResponse> WebContext::refusal(const QHttpServerRequest &request)
{
    // The rate is checked first, so barred and unauthenticated requests spend tokens too.
    if (!withinRate(request.remoteAddress())) {
        QHttpServerResponse r = TextAnswer("Too many requests", QHttpServerResponder::StatusCode::TooManyRequests);
        r.setHeader(QByteArrayLiteral("Retry-After"), QByteArrayLiteral("1"));
        return r;
    }
    const QString address = request.remoteAddress().toString();
    // An address that failed too often is not heard for a while, right credentials or not.
    if (m_auth.enabled() && signInBarred(address)) {
        QHttpServerResponse r = TextAnswer("Too many failed sign-ins", QHttpServerResponder::StatusCode::TooManyRequests);
        r.setHeader(QByteArrayLiteral("Retry-After"), QByteArrayLiteral("60"));
        return r;
    }
    // An absent header reads as empty, which is what the check below relies on.
    const QByteArray authorization = request.value(QByteArrayLiteral("authorization"));
    if (!m_auth.accepts(authorization)) {
        // A request without credentials is a browser's first ask, no failed attempt.
        if (!authorization.isEmpty())
            signInFailed(address);
        QHttpServerResponse r = TextAnswer("Authentication required", QHttpServerResponder::StatusCode::Unauthorized);
        r.setHeader(QByteArrayLiteral("WWW-Authenticate"), BasicAuth::Challenge());
        return r;
    }
    return std::nullopt;
}

} // namespace kv
