#pragma once
#include <QString>
#include <QUrl>
#include <functional>

namespace kv {

class Asker;
class KorvaneData;
class VersionWindow;

// What the console needs from outside: its data layer, the asking interface and
// the state of the service on this computer (1 stopped, 2 paused, 3 running,
// 5 running outside systemd, anything else not found or pending).
struct ConsoleServices {
    KorvaneData *data = nullptr;
    Asker *asker = nullptr;
    std::function<int()> serviceState;
    QString boardProgram;                   // KVMonitor beside the console; empty or missing disables "Monitor"
    VersionWindow *versionWindow = nullptr; // the start-up window and About; may be absent
    QString trayProgram;                    // KVTray beside the console, started when it does not run
    // Starts a program detached; true when it started.
    std::function<bool(const QString &program)> startProgram;
    QString guideFile;                         // the user's guide (HTML) beside the programs
    std::function<bool(const QUrl &)> openUrl; // the desktop's browser
    int remoteShutdownTickMs = 1000;           // one step of the slot hand-over between two consoles
    // Where the main window keeps its size, splitters, column widths and the place of
    // the Problems view for the user between runs; empty keeps nothing.
    QString layoutFile;
};

} // namespace kv
