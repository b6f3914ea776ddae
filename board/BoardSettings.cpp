/*
 * Loads and saves the board's INI settings: layout fonts and colours, alert sounds and popups,
 * window flags and placement, and the server and database keys. Tables pairing key names with
 * pointers to members drive the loops, so every key in a table is read and written the same way.
 * Each save writes all of its keys even after one fails and returns false if any write failed.
 * BoardLayout also maps states to cell and group colours for the renderer, and groupRank maps a
 * dark colour back to its state.
 */
#include "BoardSettings.h"

#include "IniFile.h"
#include "MonitorCodes.h"

namespace kv {

namespace {

// An INI key of the layout section and the BoardLayout text field it fills.
struct TextKey {
    const char *key;
    QString BoardLayout::*field;
};

// The three font faces and sizes: caption, server and monitor.
const TextKey FontKeys[] = {
    {"FCaption_Face", &BoardLayout::CaptionFace}, {"FCaption_Size", &BoardLayout::CaptionSize},
    {"FSmallG_Face", &BoardLayout::ServerFace},   {"FSmallG_Size", &BoardLayout::ServerSize},
    {"FSmall_Face", &BoardLayout::MonitorFace},   {"FSmall_Size", &BoardLayout::MonitorSize},
};

// Font colours plus the light (cell) and dark (group) colour of each state.
const TextKey ColourKeys[] = {
    {"Font1Color", &BoardLayout::Font1Color}, {"Font2Color", &BoardLayout::Font2Color},
    {"GreenLight", &BoardLayout::GreenLight}, {"YellowLight", &BoardLayout::YellowLight},
    {"RedLight", &BoardLayout::RedLight},     {"GreenDark", &BoardLayout::GreenDark},
    {"YellowDark", &BoardLayout::YellowDark}, {"RedDark", &BoardLayout::RedDark},
};

struct FlagKey {
    const char *key;
    bool BoardAlerts::*field;
};

// Alert switches read and written by key name; the wave files and PopTime are handled separately.
const FlagKey AlertFlags[] = {
    {"PlayFail", &BoardAlerts::PlayFail},
    {"PlayWarn", &BoardAlerts::PlayWarn},
    {"PlaySuccess", &BoardAlerts::PlaySuccess},
    {"PopFail", &BoardAlerts::PopFail},
    {"PopWarn", &BoardAlerts::PopWarn},
    {"PopSuccess", &BoardAlerts::PopSuccess},
    {"WinTray", &BoardAlerts::WinTray},
    {"WinTaskbar", &BoardAlerts::WinTaskbar},
    {"WinTaskbarHidden", &BoardAlerts::WinTaskbarHidden},
    {"WinRestore", &BoardAlerts::WinRestore},
};

struct WindowFlagKey {
    const char *key;
    bool BoardWindowOptions::*field;
};

// Window switches; the position and size are handled by load and savePlacement.
const WindowFlagKey WindowFlags[] = {
    {"WinTop", &BoardWindowOptions::WinTop},         {"WinStatusBar", &BoardWindowOptions::WinStatusBar},
    {"WinBorders", &BoardWindowOptions::WinBorders}, {"WinATop", &BoardWindowOptions::WinATop},
    {"WinAWidth", &BoardWindowOptions::WinAWidth},   {"WinRemember", &BoardWindowOptions::WinRemember},
};

// The field's current value is the default, so a missing key keeps whatever was set before load.
template <typename Keys>
void loadTexts(const IniFile &ini, BoardLayout &layout, const Keys &keys)
{
    for (const TextKey &k : keys)
        layout.*k.field = ini.readString(BoardIni::Layout, QLatin1String(k.key), layout.*k.field);
}

// The write comes before "&& ok", so an earlier failure does not skip the remaining writes.
template <typename Keys>
bool saveTexts(IniFile &ini, const BoardLayout &layout, const Keys &keys)
{
    bool ok = true;
    for (const TextKey &k : keys)
        ok = ini.writeString(BoardIni::Layout, QLatin1String(k.key), layout.*k.field) && ok;
    return ok;
}

} // namespace

void BoardLayout::load(const IniFile &ini)
{
    loadTexts(ini, *this, FontKeys);
    loadTexts(ini, *this, ColourKeys);
}

bool BoardLayout::saveFonts(IniFile &ini) const
{
    return saveTexts(ini, *this, FontKeys);
}

bool BoardLayout::saveColours(IniFile &ini) const
{
    return saveTexts(ini, *this, ColourKeys);
}

// Any state other than Warning or Failure, 0 included, gives the green light colour.
QString BoardLayout::cellColour(int state) const
{
    switch (StateIcon(state)) {
    case StateIcon::Warning: return YellowLight;
    case StateIcon::Failure: return RedLight;
    default: return GreenLight;
    }
}

// An unknown state gives grey "888888", which groupRank ranks 0.
QString BoardLayout::groupColour(int state) const
{
    switch (StateIcon(state)) {
    case StateIcon::Ok: return GreenDark;
    case StateIcon::Warning: return YellowDark;
    case StateIcon::Failure: return RedDark;
    default: return QStringLiteral("888888");
    }
}

// Compares exact text, so "ff0000" does not match a RedDark of "FF0000" and ranks 0. If two dark
// colours are equal, the lower rank wins.
int BoardLayout::groupRank(const QString &colour) const
{
    if (colour == GreenDark)
        return 1;
    if (colour == YellowDark)
        return 2;
    if (colour == RedDark)
        return 3;
    return 0;
}

// The switches default to off and PopTime to 10.
void BoardAlerts::load(const IniFile &ini)
{
    WaveFail = ini.readString(BoardIni::Alert, QStringLiteral("WaveFail"));
    WaveWarn = ini.readString(BoardIni::Alert, QStringLiteral("WaveWarn"));
    WaveSuccess = ini.readString(BoardIni::Alert, QStringLiteral("WaveSuccess"));
    for (const FlagKey &k : AlertFlags)
        this->*k.field = ini.readBool(BoardIni::Alert, QLatin1String(k.key), false);
    PopTime = ini.readInteger(BoardIni::Alert, QStringLiteral("PopTime"), 10);
}

bool BoardAlerts::save(IniFile &ini) const
{
    bool ok = ini.writeString(BoardIni::Alert, QStringLiteral("WaveFail"), WaveFail);
    ok = ini.writeString(BoardIni::Alert, QStringLiteral("WaveWarn"), WaveWarn) && ok;
    ok = ini.writeString(BoardIni::Alert, QStringLiteral("WaveSuccess"), WaveSuccess) && ok;
    for (const FlagKey &k : AlertFlags)
        ok = ini.writeBool(BoardIni::Alert, QLatin1String(k.key), this->*k.field) && ok;
    return ini.writeInteger(BoardIni::Alert, QStringLiteral("PopTime"), PopTime) && ok;
}

// Empty when the state's play switch is off or the state is unknown.
QString BoardAlerts::soundFor(int state) const
{
    switch (StateIcon(state)) {
    case StateIcon::Ok: return PlaySuccess ? WaveSuccess : QString();
    case StateIcon::Warning: return PlayWarn ? WaveWarn : QString();
    case StateIcon::Failure: return PlayFail ? WaveFail : QString();
    default: return QString();
    }
}

// False for any state other than Ok, Warning or Failure.
bool BoardAlerts::popupFor(int state) const
{
    switch (StateIcon(state)) {
    case StateIcon::Ok: return PopSuccess;
    case StateIcon::Warning: return PopWarn;
    case StateIcon::Failure: return PopFail;
    default: return false;
    }
}

// Switches default to off and position and size to 0.
void BoardWindowOptions::load(const IniFile &ini)
{
    for (const WindowFlagKey &k : WindowFlags)
        this->*k.field = ini.readBool(BoardIni::Window, QLatin1String(k.key), false);
    X = ini.readInteger(BoardIni::Window, QStringLiteral("X"), 0);
    Y = ini.readInteger(BoardIni::Window, QStringLiteral("Y"), 0);
    H = ini.readInteger(BoardIni::Window, QStringLiteral("H"), 0);
    W = ini.readInteger(BoardIni::Window, QStringLiteral("W"), 0);
}

bool BoardWindowOptions::saveOptions(IniFile &ini) const
{
    bool ok = true;
    for (const WindowFlagKey &k : WindowFlags)
        ok = ini.writeBool(BoardIni::Window, QLatin1String(k.key), this->*k.field) && ok;
    return ok;
}

// Position and size are saved apart from the switches, with the same rule of writing every key.
bool BoardWindowOptions::savePlacement(IniFile &ini) const
{
    bool ok = ini.writeInteger(BoardIni::Window, QStringLiteral("X"), X);
    ok = ini.writeInteger(BoardIni::Window, QStringLiteral("Y"), Y) && ok;
    ok = ini.writeInteger(BoardIni::Window, QStringLiteral("H"), H) && ok;
    return ini.writeInteger(BoardIni::Window, QStringLiteral("W"), W) && ok;
}

// MDBFile defaults to "-", the value BoardDatabasePath reads as "use the Database section's key".
void BoardSettings::load(const IniFile &ini)
{
    Server = ini.readString(BoardIni::Monitor, BoardIni::ServerKey, QStringLiteral("*"));
    MDBFile = ini.readString(BoardIni::Monitor, BoardIni::MDBFileKey, QStringLiteral("-"));
    Layout.load(ini);
    Alerts.load(ini);
    Window.load(ini);
}

} // namespace kv
