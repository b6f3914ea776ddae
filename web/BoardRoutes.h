#pragma once

class QHttpServer;

namespace kv {

class LiveBoard;
class WebContext;

// "/board": the live board in a browser. The page is the board's HTML lines in a
// frame that scales the text to the window; "/board/page" is the board alone (for
// a rebuild), "/board/events" the stream of changes (server-sent events).
void AddBoardRoutes(QHttpServer &server, WebContext &context, LiveBoard &board);

} // namespace kv
