#pragma once
#include "SlotCodes.h"

#include <QString>

// Datagrams to the console and to the service on this computer.
namespace kv {

// To the console's slot: SlotCode::ToConsole with the notice; texts cut to fit.
void SendToConsole(ConsoleNotice notice, const QString &text1 = QString(), const QString &text2 = QString(), int param1 = 0,
                   int param2 = 0);

// The console's status line and progress (position of total).
void ShowStatus(const QString &caption, const QString &detail, int position = 0, int total = 0);

// A request to the service; true when it was handed over.
bool SendToService(ServiceRequest request);

} // namespace kv
