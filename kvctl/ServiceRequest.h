#pragma once
#include "SlotCodes.h"

#include <QString>

namespace kv {

struct SlotMessage;

// One message as kvctl prints what it hears, on one line:
// CODE<TAB>VALUE<TAB>TEXT1<TAB>TEXT2<TAB>PARAM1<TAB>PARAM2 (tabs and line ends in the texts as spaces).
void PrintSlotMessage(const SlotMessage &m);

// Hands a request to KVService on this computer; false with the reason for the
// administrator in *error.
bool SendServiceRequest(ServiceRequest request, QString *error);

} // namespace kv
