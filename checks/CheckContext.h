#pragma once
#include "Alerts.h"
#include "KorvaneData.h"

namespace kv {

// What a check routine works on: the monitor row at which the cycle stands
// (already in edit state; the cycle posts it), its position in the cycle, and
// the alert actions.
struct CheckContext {
    KorvaneData &data;
    Record &row;
    AlertActions &alerts;
    int rowNumber = 0;
    int rowCount = 0;

    double uid() const { return row.real(QStringLiteral("UID")); }
    QString uidText() const { return QString::number(qint64(uid())); }
};

// CheckResult values.
enum : int { CheckSuccess = 1, CheckWarning = 0, CheckFailure = -1 };

} // namespace kv
