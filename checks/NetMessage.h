#pragma once
#include "CheckContext.h"

#include <QString>
#include <functional>

namespace kv {

// Status of a network message that found no terminal of the recipient.
inline constexpr int kNetNameNotFound = 2273;
// Status of a network message to another computer that could not be reached.
inline constexpr int kNetBadNetPath = 53;

// One network message: the text is written to every terminal on which the user
// `name` is logged in on this computer, as write(1) does. Returns 0 when at
// least one terminal took it, else kNetNameNotFound or the error of the last
// terminal that refused it.
// The logins are read from $KORVANE_UTMP_FILE when set (else the system's
// utmp), the terminals from $KORVANE_TTY_DIR when set (else /dev).
// "name@host" with another host runs write(1) for name there through the SSH
// session for host (RemoteSessionFor): 0 when it took the text,
// kNetNameNotFound when name is not logged in there, kNetBadNetPath when the
// host cannot be reached, EACCES when write refused it otherwise.
int SendNetMessage(const QString &name, const QString &text);

// Sends the text to every name of a list separated by ";" or ",", from the last
// name to the first; empty names are skipped, blanks are kept as part of a name.
// 0 when every send succeeded, -1 otherwise.
int SendNetMessageList(const QString &list, const QString &text);
int SendNetMessageList(const QString &list, const QString &text,
                       const std::function<int(const QString &name, const QString &text)> &send);

// The text of the network message of a kind (1 recovery, 2 warning, 3 failure)
// for the monitor at ctx.row.
QString NetMessageText(const Record &row, int kind);

// Sends the network message of a kind for the monitor at ctx.row to its primary
// recipients, falling back to the secondary ones, with the event rows.
void NotifyNetSend(CheckContext &ctx, int kind);

} // namespace kv
