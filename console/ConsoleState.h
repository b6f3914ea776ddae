#pragma once
#include <QString>
#include <QtGlobal>

namespace kv {

// What the console windows share for the whole run: the group and monitor the
// user works on, the copy flag of the monitor dialog, and the console's copy of
// the service's two flags.
struct ConsoleState {
    qint64 SelectedGroupUID = 0;   // -1 while a new group is being made
    qint64 SelectedMonitorUID = 0; // -1 while a new monitor is being made; 0 for none
    bool CopyMode = false;
    // Busy until the service says otherwise; without a service the start clears it.
    bool CycleRunning = true;
    bool Paused = true;
    int GroupSortColumn = 0;
    int EventSortColumn = 0;
    QString StatusTexts[2];
};

} // namespace kv
