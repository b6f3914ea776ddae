#pragma once
#include "Record.h"
#include "Secrets.h"

#include <QStringList>

#include <optional>

namespace kv {

class KorvaneData;

// The fields the group dialog edits, in the order it writes them; UserName,
// UserServer and UserPassword in plain text in the dialog, encoded when stored.
const QStringList &GroupDialogFields();

// A typed copy of those fields, as the group dialog edits them. The monitor
// defaults may be null in a row (an empty box); they are stored as 0.
struct GroupFields {
    QString groupName, description, mailtoPrimary, mailtoSecondary;
    std::optional<int> monitorInterval, errorCount, errorInterval;
    bool notifyRestart = false, notifyUp = false, notifyDown = false, monitor = false, restartService = false;
    QString userName, userServer, userPassword;
    QString netSendPri, netSendSec;
    bool netSendWarn = false, netSendFail = false, netSendSuccess = false;
    QString waveFail, waveSuccess, waveWarn;
    bool soundFail = false, soundSuccess = false, soundWarn = false;
    qint64 dependency = 0;
    QString notes1, notes2;

    static GroupFields NewGroup(); // what a new group starts with: ticks 5, 3 and 2
    static GroupFields FromRecord(const Record &row);
    Record toRecord() const; // GroupDialogFields in their order
};

// A new group as the dialog starts it: tick interval 5, error ticks 3, tick
// interval after fail 2, dependency 0, every text empty, every box off.
Record NewGroupValues();

// The group as the dialog shows it: the newest staged edit when one waits, else
// the live row; secrets decoded, or as stored with SecretForm::Stored. False when
// neither row exists.
bool ReadGroupForEdit(KorvaneData &data, qint64 uid, Record *row, SecretForm secrets = SecretForm::Plain);

// Saves the dialog's values (GroupDialogFields, secrets in plain text; the
// validation server is normalised before it is encoded). A new group (uid -1)
// is inserted into Groups and *uid becomes its UID; an existing one is staged as
// a Groups_ row with its UID for the pickup. LastEdit is now, and always later
// than the edit it replaces (else the pickup would pass it over). False when the
// database refused the write (nothing written). With SecretForm::Stored the
// secrets in values are stored as they stand, and a new group keeps the UID
// that values carries, when it has one and no group has that UID.
bool SaveGroup(KorvaneData &data, qint64 *uid, const Record &values, SecretForm secrets = SecretForm::Plain);

} // namespace kv
