#include "ApiRoutes.h"
#include "WebContext.h"

namespace kv {

void AddApiRoutes(QHttpServer &server, WebContext &context)
{
    // The endpoint's thread answers: the service process is up and its web thread is not stuck.
    AddRoute(server, context, QStringLiteral("/healthz"), [](const QHttpServerRequest &) {
        return WebContext::TextAnswer("ok", QHttpServerResponder::StatusCode::Ok);
    });
}

} // namespace kv
