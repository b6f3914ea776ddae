#pragma once
// One cycle of a running KVService, asked for as the console asks for it.
#include "ServiceFixture.h"

#include <QElapsedTimer>

namespace kvbench {

// Seconds from the cycle's start to its end as the console hears them; -1
// when the service does not say.
inline double CycleSeconds(SlotRecorder &console)
{
    console.messages.clear();
    sendToService(3, 81);
    if (!console.waitFor([](const kv::SlotMessage &m) { return m.Code == 513 && m.Value == 514 && m.Param1 == 1; }, 30000))
        return -1;
    QElapsedTimer t;
    t.start();
    if (!console.waitFor([](const kv::SlotMessage &m) { return m.Code == 513 && m.Value == 599; }, 600000))
        return -1;
    return t.nsecsElapsed() / 1e9;
}

} // namespace kvbench
