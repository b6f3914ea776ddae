/*
 * Builds slot messages for the console's slot and the service's slot and passes each to
 * SendSlotMessage with the server ".".
 */
#include "ProgramNotices.h"
#include "Mailslot.h"

namespace kv {

void SendToConsole(ConsoleNotice notice, const QString &text1, const QString &text2, int param1, int param2)
{
    SlotMessage m;
    m.Code = int(SlotCode::ToConsole);
    m.Value = int(notice);
    // left() counts UTF-16 units, so toRecord may still shorten a text further to fit its UTF-8
    // byte limit.
    m.Text1 = text1.left(SlotMessage::Text1Max);
    m.Text2 = text2.left(SlotMessage::Text2Max);
    m.Param1 = param1;
    m.Param2 = param2;
    SendSlotMessage(QStringLiteral("."), ConsoleSlotName, m);
}

void ShowStatus(const QString &caption, const QString &detail, int position, int total)
{
    // Status carries the total in Param1 and the position in Param2, so the arguments change
    // places here.
    SendToConsole(ConsoleNotice::Status, caption, detail, total, position);
}

bool SendToService(ServiceRequest request)
{
    SlotMessage m;
    m.Code = int(SlotCode::Request);
    m.Value = int(request);
    return SendSlotMessage(QStringLiteral("."), ServiceSlotName, m);
}

} // namespace kv
