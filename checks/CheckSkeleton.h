#pragma once
#include "CheckContext.h"

#include <QString>

namespace kv {

// The texts a check puts into the shared outcome rules, and the outcome itself.
struct CheckOutcome {
    bool good = false;
    QString recoveryText;   // LastStatus on a good outcome after bad ones
    QString steadyText;     // LastStatus on a good outcome while healthy
    QString retryText;      // LastStatus on a warning
    bool retryCounted = true; // the retry text is followed by the budget before this outcome
    QString retryErrorText; // LastErrStatus on a warning
    QString failureDetail;  // LastErrStatus on the failure
    QString failureText;    // LastStatus on the failure
    bool warningEventAfterAlerts = false; // the warning's event row follows its sound and message
};

// Progress message to the console and LastCheck := now (the first steps of every check).
void BeginCheck(CheckContext &ctx, const QString &progressText);

// The error budget: writes the row, records the event and raises the alerts of
// the transition; returns the CheckResult.
int ApplyOutcome(CheckContext &ctx, const CheckOutcome &outcome);

// The failure step alone: texts, the type 3 event, LastError and the failure
// alerts; returns CheckFailure. For checks that fail at once whatever the budget.
int RaiseFailure(CheckContext &ctx, const CheckOutcome &outcome);

// A number kept in a text field: blanks, an optional sign, decimal digits or
// hexadecimal after "$", "x", "X", "0x", "0X"; reading stops at the first other
// character; no digits give 0.
int ReadLeadingInteger(const QString &text);

// Dispatches on ServiceType; a type outside 0..7 returns -1 and touches nothing.
int RunCheck(CheckContext &ctx, double uid, int serviceType);

} // namespace kv
