/*
 * Formats slot messages as one output line each and sends requests to the service on this
 * computer. When a send fails, it works out a reason the administrator can act on.
 */
#include "ServiceRequest.h"
#include "KorvaneEnv.h"
#include "Mailslot.h"
#include "ProgramNotices.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace kv {

void PrintSlotMessage(const SlotMessage &m)
{
    // Tabs and line ends become spaces, so each message stays on one line with exactly six
    // tab-separated columns.
    auto clean = [](QString s) {
        return s.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    };
    std::printf("%d\t%d\t%s\t%s\t%d\t%d\n", m.Code, m.Value, qPrintable(clean(m.Text1)), qPrintable(clean(m.Text2)),
                m.Param1, m.Param2);
    std::fflush(stdout);
}

bool SendServiceRequest(ServiceRequest request, QString *error)
{
    if (SendToService(request))
        return true;
    const QByteArray socket = QFile::encodeName(SlotSocketPath(ServiceSlotName));
    // error must not be null here. The most specific cause is checked first: a listening slot
    // means a timeout, and an unwritable socket with EACCES means missing rights.
    if (SlotIsListening(ServiceSlotName))
        *error = QStringLiteral("KVService in %1 did not take the request in time").arg(SlotDirectory());
    else if (::access(socket.constData(), W_OK) != 0 && errno == EACCES)
        *error = QStringLiteral("no permission to reach KVService in %1 (root and group korvane may)").arg(SlotDirectory());
    else
        *error = QStringLiteral("KVService is not listening in %1").arg(SlotDirectory());
    return false;
}

} // namespace kv
