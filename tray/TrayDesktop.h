#pragma once
#include <QString>

namespace kv {

enum class BalloonIcon { Information, Warning, Error };

// What the tray agent asks of the desktop. SystemTray does it with a
// notification-area icon; tests record what was asked.
class TrayDesktop {
public:
    virtual ~TrayDesktop() = default;

    // Picture index 0 to 5 (see TrayIcons.h) and the hint shown over the icon.
    virtual void showState(int iconIndex, const QString &hint) = 0;
    // Makes the icon visible (where a notification area exists).
    virtual void showIcon() = 0;
    virtual void showBalloon(const QString &title, const QString &text, BalloonIcon icon, int timeoutMs) = 0;
    virtual void hideBalloon() = 0;
    virtual void beep() = 0;
    // Starts an executable by path, detached, without a shell.
    virtual bool startProgram(const QString &path) = 0;
    // A confirmation with the buttons Yes and No; true for Yes.
    virtual bool confirm(const QString &question) = 0;
};

} // namespace kv
