/*
 * Registers the machine-readable routes: a health check, status, events, one monitor by UID, and
 * metrics. Each handler takes the database from the shared WebContext on every request and builds
 * an ApiAnswer through the answer functions. It then turns that answer into a response with the
 * common headers through toResponse. When the context has no database, the status, events, monitor
 * and metrics routes answer 503 instead. The monitor route checks the context's refusal itself
 * before answering, and several routes read the service's CycleFigures.
 */
#include "ApiRoutes.h"
#include "ApiAnswers.h"
#include "CycleFigures.h"
#include "Database.h"
#include "MetricsText.h"
#include "WebContext.h"

namespace kv {

namespace {

QHttpServerResponse toResponse(const ApiAnswer &answer)
{
    // The answer's plain int status, such as 503, is cast straight to the library's status enum.
    QHttpServerResponse response(answer.contentType, answer.body, QHttpServerResponder::StatusCode(answer.status));
    AddCommonHeaders(response);
    return response;
}

ApiAnswer noDatabase()
{
    return ErrorAnswer(503, QStringLiteral("the database cannot be opened"));
}

// Whether the database answers a query, and how long ago the last cycle ended.
ApiAnswer health(WebContext &context)
{
    QByteArray text;
    bool healthy = true;
    Database *db = context.database();
    bool readable = false;
    // A null database leaves readable false, so a missing database gets the same 503 as a failed
    // query.
    if (db)
        db->scalar(QStringLiteral("SELECT COUNT(*) FROM Settings"), {}, &readable);
    if (readable) {
        text = "ok\ndatabase: readable\n";
    } else {
        healthy = false;
        text = "fail\ndatabase: cannot be read\n";
    }
    // The seconds since the cycle ended are counted against the current time. For example, a cycle
    // that finished 42 s ago and took 3.46 s gives "ended 42 s ago, took 3.5 s", with the duration
    // rounded to one decimal.
    if (const auto cycle = CycleFigures::OfService().lastCycle())
        text += "last cycle: ended " + QByteArray::number(cycle->finishedAt.secsTo(QDateTime::currentDateTime()))
            + " s ago, took " + QByteArray::number(cycle->seconds, 'f', 1) + " s\n";
    else
        text += "last cycle: none yet\n";
    // Only the database read decides the status; the cycle line is informational.
    return {healthy ? 200 : 503, QByteArrayLiteral("text/plain; charset=utf-8"), text};
}

} // namespace

void AddApiRoutes(QHttpServer &server, WebContext &context)
{
    // The endpoint's thread answers (the process is up and this thread is not
    // stuck); 503 when the database cannot be read, so a balancer moves on.
    AddRoute(server, context, QStringLiteral("/healthz"),
             [&context](const QHttpServerRequest &) { return toResponse(health(context)); });

    AddRoute(server, context, QStringLiteral("/api/v1/status"), [&context](const QHttpServerRequest &) {
        Database *db = context.database();
        return toResponse(db ? StatusAnswer(*db, &CycleFigures::OfService()) : noDatabase());
    });

    AddRoute(server, context, QStringLiteral("/api/v1/events"), [&context](const QHttpServerRequest &request) {
        Database *db = context.database();
        return toResponse(db ? EventsAnswer(*db, request.query()) : noDatabase());
    });

    // Routed by hand: the UID is part of the path.
    server.route(QStringLiteral("/api/v1/monitors/<arg>"), ReadMethods,
                 [&context](const QString &uid, const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                     if (auto refused = context.refusal(request)) {
                         WriteAnswer(request, *refused, std::move(responder));
                         return;
                     }
                     Database *db = context.database();
                     WriteAnswer(request, toResponse(db ? MonitorAnswer(*db, uid, &CycleFigures::OfService()) : noDatabase()),
                                 std::move(responder));
                 });

    AddRoute(server, context, QStringLiteral("/metrics"), [&context](const QHttpServerRequest &request) {
        Database *db = context.database();
        // The metrics format is chosen from the request's Accept header.
        const MetricsFormat format = MetricsFormatFor(request.value(QByteArrayLiteral("accept")));
        return toResponse(db ? MetricsAnswer(*db, &CycleFigures::OfService(), format) : noDatabase());
    });
}

} // namespace kv
