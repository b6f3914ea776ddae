#pragma once

class QHttpServer;

namespace kv {

class WebContext;

// The machine-readable routes of the web endpoint: "/healthz" for load balancers
// and container checks.
void AddApiRoutes(QHttpServer &server, WebContext &context);

} // namespace kv
