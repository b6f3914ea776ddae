#pragma once
#include <QLatin1String>

// What the numbers in a slot message mean, and the names of the slots. The values
// are the wire's: never renumber them.
namespace kv {

// SlotMessage::Code.
enum class SlotCode : int {
    // To the service.
    RegisterClient = 1,   // a tray: Text1 its slot
    UnregisterClient = 2, // Text1 the tray's slot
    Request = 3,          // Value a ServiceRequest
    RegisterBoard = 17,   // Text2 computer\slot of the board; over UDP Text1 the cookie
    UnregisterBoard = 18, // Text1 computer\slot of the board
    // To the boards.
    BoardConnected = 32, // registered, and at the start of every cycle: redraw all; Text2 the service's computer
    MonitorChanged = 33, // Value the StateIcon, Text1 the group's UID, Text2 the monitor's UID
    MonitorAlert = 34,   // a popup: Value the StateIcon, Text1 the monitor, Text2 its last status
    BoardCookie = 35,    // answer to a registration over UDP: Text1 the cookie to send back
    // To the trays (ServiceStopped and ServiceStarting to the boards too).
    ServiceStatus = 257, // Value the summary (tray picture), Text1 and Text2 the hint
    ServiceClosing = 258,
    ServiceStopped = 337,
    ServiceStarting = 338,
    // To the console.
    ToConsole = 513, // Value a ConsoleNotice
};

// SlotMessage::Value of a SlotCode::Request: the command's letter as a number.
enum class ServiceRequest : int {
    RunCycle = 81,    // 'Q': run the cycle now
    Pause = 82,       // 'R'
    Resume = 83,      // 'S'
    ReportState = 84, // 'T': answered to the console's slot, ending with ConsoleNotice::ServiceDatabase
    ApplyStaged = 86, // 'V': take the staged edits of groups and monitors now
};

// SlotMessage::Value of a SlotCode::ToConsole.
enum class ConsoleNotice : int {
    ServiceDatabase = 85, // Text1 the database's name, Text2 its folder
    CloseRequest = 256,   // another console wants the slot (or the maintenance warns): Text1 the reason
    CycleRunning = 514,   // Param1 1 while the cycle runs
    Paused = 515,         // Param1 1 while the monitors are paused
    Status = 595,         // Text1 caption, Text2 detail, Param1 total, Param2 position
    NextCycleIn = 596,    // Param1 seconds
    InitialWait = 597,    // Param1 seconds left
    GroupsChanged = 598,
    MonitorsChanged = 599,
};

// The slots of the programs on this computer (the board's and the tray's with n from 1).
inline constexpr QLatin1String ServiceSlotName("KVCORE");
inline constexpr QLatin1String ConsoleSlotName("QRL_GUI");
inline constexpr QLatin1String BoardSlotPrefix("Monitor");
inline constexpr QLatin1String TraySlotPrefix("Tray");

// The service's systemd unit.
inline constexpr QLatin1String ServiceUnitName("QRL_Korvane");

} // namespace kv
