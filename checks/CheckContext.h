#pragma once
#include "Alerts.h"
#include "KorvaneData.h"

#include <functional>

namespace kv {

class ProbeRun;

// What a check routine works on: the monitor row at which the cycle stands
// (already in edit state; the cycle posts it), its position in the cycle, and
// the alert actions.
struct CheckContext {
    KorvaneData &data;
    Record &row;
    AlertActions &alerts;
    int rowNumber = 0;
    int rowCount = 0;
    // The network work of this check, when the cycle started it ahead of the walk.
    ProbeRun *probe = nullptr;
    // What the cycle does while the check waits for that work (it starts more probes).
    std::function<void()> whileWaiting = {};

    double uid() const { return row.real(QStringLiteral("UID")); }
    QString uidText() const { return QString::number(qint64(uid())); }
};

// CheckResult values.
enum : int { CheckSuccess = 1, CheckWarning = 0, CheckFailure = -1 };

} // namespace kv
