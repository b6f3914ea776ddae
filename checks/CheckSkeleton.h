#pragma once
#include "CheckContext.h"
#include "ProbeRun.h"

#include <QString>

namespace kv {

// The texts a check puts into the shared outcome rules, and the outcome itself.
struct CheckOutcome {
    bool good = false;
    QString recoveryText;                 // LastStatus on a good outcome after bad ones
    QString steadyText;                   // LastStatus on a good outcome while healthy
    QString retryText;                    // LastStatus on a warning
    bool retryCounted = true;             // the retry text is followed by the budget before this outcome
    QString retryErrorText;               // LastErrStatus on a warning
    QString failureDetail;                // LastErrStatus on the failure
    QString failureText;                  // LastStatus on the failure
    bool warningEventAfterAlerts = false; // the warning's event row follows its sound and message
};

// Progress message to the console and LastCheck := now (the first steps of every check).
void BeginCheck(CheckContext &ctx, const QString &progressText);

// The findings of the check's network work: those of the run the cycle started
// ahead of the walk (ctx.probe), else the work done now.
ProbeFindings TakeProbeFindings(CheckContext &ctx, const ProbeRun::Work &work, const std::function<void()> &exchangeBegins = {});

// The error budget: writes the row, records the event and raises the alerts of
// the transition; returns the CheckResult.
int ApplyOutcome(CheckContext &ctx, const CheckOutcome &outcome);

// The failure step alone: texts, the type 3 event, LastError and the failure
// alerts; returns CheckFailure. For checks that fail at once whatever the budget.
int RaiseFailure(CheckContext &ctx, const CheckOutcome &outcome);

// A number kept in a text field: blanks, an optional sign, decimal digits or
// hexadecimal after "$", "x", "X", "0x", "0X"; reading stops at the first other
// character; no digits give 0. A number beyond 32 bits reads as the nearest
// 32-bit value (INT_MAX or INT_MIN), never as a wrapped one.
int ReadLeadingInteger(const QString &text);

// The longest rest a monitor may take between checks: a year of one-minute cycles.
inline constexpr int kMaxIntervalCycles = 525600;

// What makes the monitor row impossible to check (a type outside 0..7, an
// interval below 0 or above kMaxIntervalCycles), in words; empty when nothing.
QString MonitorSetupProblem(const Record &row);

// A monitor that cannot be checked: LastStatus and LastErrStatus say why, and an
// event of type 3 and a warning on stderr say it once (not again while the text
// stays the same); returns CheckFailure.
int RejectMonitorSetup(CheckContext &ctx, const QString &problem);

// Dispatches on ServiceType; a type outside 0..7 returns -1 and touches nothing.
int RunCheck(CheckContext &ctx, double uid, int serviceType);

} // namespace kv
