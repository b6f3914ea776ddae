#pragma once
#include "ConsoleServices.h"
#include "ConsoleState.h"

#include <QObject>
#include <QString>

class QAction;

namespace kv {

// What the main window does for the console's other windows: it keeps its two
// lists up to date, asks for log files, clears the whole event log and says
// when the service turns busy or free.
class ConsoleViews : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void UpdateGroupView() = 0;
    virtual void UpdateEventView() = 0;
    // A file to save a log to, cleared of an old one; empty when the user cancels.
    virtual QString SaveLogFile(const QString &title, const QString &defaultName) = 0;
    // "Clear Entire Eventlog": the question, then every event removed and noted.
    virtual void clearAllEvents() = 0;
    // Enables action exactly while the service is free, for as long as it lives.
    virtual void FollowServiceState(QAction *action) = 0;
    // The state icon and last check the group list shows for groupUid when it is
    // the selected row; false otherwise.
    virtual bool selectedGroupStatus(qint64 groupUid, int *icon, QString *lastCheck) const = 0;

signals:
    void commandStatesChanged(bool busy);
    void groupViewUpdated();
};

// What a console window works with: the services from outside, the state the
// windows share for the whole run, and the main window's part in it.
struct ConsoleContext {
    const ConsoleServices &services;
    ConsoleState &state;
    ConsoleViews &views;
};

} // namespace kv
