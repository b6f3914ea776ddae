/*
 * Registers the browser routes of the live board. The root redirects to /board, and /board wraps
 * the board's current page and version in a full HTML document. /board/page serves the page alone,
 * with the version in a header, and the script and stylesheet come from Qt resources.
 * /board/events opens a server-sent event stream: it checks the context's refusal itself, admits
 * the connection as a stream through the connection guard, writes headers with no length, sends
 * the hello event and hands the socket to the board.
 */
#include "BoardRoutes.h"

#include "ConnectionGuard.h"
#include "LiveBoard.h"
#include "WebContext.h"

#include <QFile>
#include <QTcpSocket>

namespace kv {

namespace {

// Scripts and styles come from this server alone; the board's own markup cannot run anything.
const QByteArray PagePolicy = QByteArrayLiteral("default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                                                "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");

// A resource that cannot be opened yields an empty array, so that asset is served with an empty
// body.
QByteArray Asset(const QString &name)
{
    QFile f(QStringLiteral(":/web/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QHttpServerResponse AssetAnswer(const QByteArray &mime, const QByteArray &body)
{
    return QHttpServerResponse(mime, body);
}

QHttpServerResponse BoardDocument(LiveBoard &board)
{
    // The version sits on the board element as data-version; /board/page sends the same counter as
    // X-Board-Version.
    const QByteArray html =
        QByteArrayLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                          "<title>Korvane Monitor</title>\n<link rel=\"stylesheet\" href=\"/board/board.css\">\n"
                          "</head><body>\n<div id=\"board\" data-version=\"")
        + QByteArray::number(board.version()) + QByteArrayLiteral("\">\n") + board.pageHtml()
        + QByteArrayLiteral("\n</div>\n<script src=\"/board/board.js\"></script>\n</body></html>\n");
    QHttpServerResponse r(QByteArrayLiteral("text/html; charset=utf-8"), html);
    // Only the full document carries this policy.
    r.setHeader(QByteArrayLiteral("Content-Security-Policy"), PagePolicy);
    return r;
}

} // namespace

void AddBoardRoutes(QHttpServer &server, WebContext &context, LiveBoard &board)
{
    AddRoute(server, context, QStringLiteral("/"), [](const QHttpServerRequest &) {
        // A 302 sends a request for the root to the board page.
        QHttpServerResponse r(QHttpServerResponder::StatusCode::Found);
        r.setHeader(QByteArrayLiteral("Location"), QByteArrayLiteral("/board"));
        return r;
    });
    AddRoute(server, context, QStringLiteral("/board"), [&board](const QHttpServerRequest &) { return BoardDocument(board); });
    AddRoute(server, context, QStringLiteral("/board/page"), [&board](const QHttpServerRequest &) {
        QHttpServerResponse r(QByteArrayLiteral("text/html; charset=utf-8"), board.pageHtml());
        r.setHeader(QByteArrayLiteral("X-Board-Version"), QByteArray::number(board.version()));
        return r;
    });
    // Read once here and captured by value, so each request serves these bytes without opening the
    // resource again.
    const QByteArray script = Asset(QStringLiteral("board.js"));
    const QByteArray style = Asset(QStringLiteral("board.css"));
    AddRoute(server, context, QStringLiteral("/board/board.js"), [script](const QHttpServerRequest &) {
        return AssetAnswer(QByteArrayLiteral("text/javascript; charset=utf-8"), script);
    });
    AddRoute(server, context, QStringLiteral("/board/board.css"),
             [style](const QHttpServerRequest &) { return AssetAnswer(QByteArrayLiteral("text/css; charset=utf-8"), style); });
    server.route(QStringLiteral("/board/events"), ReadMethods,
                 [&context, &board](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                     if (auto refused = context.refusal(request)) {
                         WriteAnswer(request, *refused, std::move(responder));
                         return;
                     }
                     // A HEAD request skips AdmitStream, so it never takes a stream slot; it gets
                     // the headers and an empty body.
                     const bool head = request.method() == QHttpServerRequest::Method::Head;
                     // AdmitStream fails when the socket has no connection watch or the stream
                     // bounds are reached; the client is asked to retry after 30 seconds.
                     if (!head && !AdmitStream(responder.socket())) {
                         QHttpServerResponse busy = WebContext::TextAnswer(
                             "Too many live boards", QHttpServerResponder::StatusCode::ServiceUnavailable);
                         busy.setHeader(QByteArrayLiteral("Retry-After"), QByteArrayLiteral("30"));
                         busy.write(std::move(responder));
                         return;
                     }
                     // The answer has no length: it lasts as long as the connection.
                     responder.writeStatusLine(QHttpServerResponder::StatusCode::Ok);
                     responder.writeHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/event-stream"));
                     responder.writeHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
                     responder.writeHeader(QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff"));
                     responder.writeHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
                     if (head) {
                         responder.writeBody(QByteArray());
                         return;
                     }
                     // The hello event is written before the socket is handed to the board, so it
                     // comes first on this stream.
                     responder.writeBody(board.helloEvent());
                     board.follow(responder.socket());
                 });
}

} // namespace kv
