#pragma once
#include <QString>

namespace kv {

class IniFile;

// Fonts and colours of the board (section "Monitor Layout"). Colours are six
// hexadecimal digits RRGGBB without "#"; sizes are HTML font sizes 1 to 7.
struct BoardLayout {
    QString CaptionFace = QStringLiteral("Arial");
    QString CaptionSize = QStringLiteral("2");
    QString ServerFace = QStringLiteral("Arial");
    QString ServerSize = QStringLiteral("1");
    QString MonitorFace = QStringLiteral("Arial");
    QString MonitorSize = QStringLiteral("1");
    QString Font1Color = QStringLiteral("000000"); // monitor cells
    QString Font2Color = QStringLiteral("000000"); // group captions and server labels
    QString GreenLight = QStringLiteral("00BB00");
    QString YellowLight = QStringLiteral("BBBB00");
    QString RedLight = QStringLiteral("BB0000");
    QString GreenDark = QStringLiteral("009900");
    QString YellowDark = QStringLiteral("999900");
    QString RedDark = QStringLiteral("990000");

    void load(const IniFile &ini);
    bool saveFonts(IniFile &ini) const;
    bool saveColours(IniFile &ini) const;

    // Monitor cell of a state: 2 yellow, 3 red, anything else green.
    QString cellColour(int state) const;
    // Group block from the group's highest state: 1 green, 2 yellow, 3 red, anything else grey.
    QString groupColour(int state) const;
    // Rank of a group block colour: GreenDark 1, YellowDark 2, RedDark 3, anything else 0.
    int groupRank(const QString &colour) const;
};

// Sounds, popups and the window's tray behaviour (section "Monitor Alert").
struct BoardAlerts {
    QString WaveFail, WaveWarn, WaveSuccess;
    bool PlayFail = false, PlayWarn = false, PlaySuccess = false;
    bool PopFail = false, PopWarn = false, PopSuccess = false;
    int PopTime = 10;              // seconds; 0 keeps a popup until it is clicked
    bool WinTray = false;          // show the tray icon
    bool WinTaskbar = false;       // minimise to the tray
    bool WinTaskbarHidden = false; // never show a taskbar button
    bool WinRestore = false;       // bring the window to the front on every state change

    void load(const IniFile &ini);
    bool save(IniFile &ini) const;

    // The wave file of a state (1 success, 2 warning, 3 failure) when its Play setting is on, else empty.
    QString soundFor(int state) const;
    bool popupFor(int state) const;
};

// Window layout (section "Monitor Window").
struct BoardWindowOptions {
    bool WinTop = false;       // stay on top
    bool WinStatusBar = false; // hide the status bar
    bool WinBorders = false;   // no border
    bool WinATop = false;      // keep the window at the top edge
    bool WinAWidth = false;    // left edge 0 and screen width
    bool WinRemember = false;  // restore position and size at start
    int X = 0, Y = 0, H = 0, W = 0;

    void load(const IniFile &ini);
    bool saveOptions(IniFile &ini) const;
    bool savePlacement(IniFile &ini) const; // X, Y, H, W
};

// Every setting of the board, as read from the INI file.
struct BoardSettings {
    QString Server = QStringLiteral("*");  // "Korvane Server": computer of the service, "*" for all
    QString MDBFile = QStringLiteral("-"); // "-": the database key of the service and console
    BoardLayout Layout;
    BoardAlerts Alerts;
    BoardWindowOptions Window;

    void load(const IniFile &ini);
};

namespace BoardIni {
inline const QString Monitor = QStringLiteral("Monitor");
inline const QString Layout = QStringLiteral("Monitor Layout");
inline const QString Alert = QStringLiteral("Monitor Alert");
inline const QString Window = QStringLiteral("Monitor Window");
inline const QString ServerKey = QStringLiteral("Korvane Server");
inline const QString MDBFileKey = QStringLiteral("MDBFile");
} // namespace BoardIni

} // namespace kv
