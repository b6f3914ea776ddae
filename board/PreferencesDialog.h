#pragma once
#include "BoardSettings.h"

#include <QDialog>
#include <QStringList>
#include <QTimer>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTextBrowser;

namespace kv {

class PopupStack;
class SoundPlayer;

// Lets only some keys reach a text box: hexadecimal digits (colour boxes) or
// decimal digits (the popup time), plus Backspace and the keys that leave the box.
class KeyFilter : public QObject {
    Q_OBJECT
public:
    enum Kind { HexDigits, Digits };
    KeyFilter(Kind kind, QObject *parent);
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Kind m_kind;
};

// The "Preferences" dialog with its pages "Settings", "Display" and "Behaviour".
// It edits a copy of the settings; "&Ok" hands the chosen values to the window,
// which saves them and registers again (the dialog closes when that succeeds).
class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    struct Services {
        SoundPlayer *sound = nullptr;
        PopupStack *popups = nullptr;
        std::function<void(const QString &)> error;       // an error message box
        std::function<bool(const BoardSettings &)> apply; // "&Ok"; true closes the dialog
    };

    PreferencesDialog(Services services, QWidget *parent = nullptr);

    // Fills the pages from the settings and the resolved database path.
    void load(const BoardSettings &current, const QString &databasePath);
    // The values in the dialog (an empty popup time counts as 10).
    BoardSettings chosen() const;
    BoardLayout chosenLayout() const;

    // Preview state, for the board's tests and screenshots.
    int previewFrame() const { return m_frame; }
    QStringList previewLines() const { return m_previewLines; }
    QString previewCaption() const;
    void setPreviewInterval(int ms) { m_previewTimer.setInterval(ms); }
    bool previewRunning() const { return m_previewTimer.isActive(); }
    void advancePreview();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildSettingsPage();
    QWidget *buildDisplayPage();
    QWidget *buildBehaviourPage();
    QLineEdit *colourBox(const QString &name);
    QWidget *colourRow(QLineEdit *box);
    QWidget *waveRow(QLineEdit *box);
    void setDefaults();
    void okClicked();
    void testClicked();
    void updateTrayBoxes();
    static void selectText(QComboBox *combo, const QString &text, const QString &fallback);

    Services m_services;
    BoardSettings m_loaded;
    QTabWidget *m_pages = nullptr;
    QLineEdit *m_fileLocation = nullptr, *m_serverName = nullptr;
    QComboBox *m_captionFace = nullptr, *m_captionSize = nullptr;
    QComboBox *m_serverFace = nullptr, *m_serverSize = nullptr;
    QComboBox *m_monitorFace = nullptr, *m_monitorSize = nullptr;
    QLineEdit *m_font1 = nullptr, *m_greenLight = nullptr, *m_yellowLight = nullptr, *m_redLight = nullptr;
    QLineEdit *m_font2 = nullptr, *m_greenDark = nullptr, *m_yellowDark = nullptr, *m_redDark = nullptr;
    QGroupBox *m_previewBox = nullptr;
    QTextBrowser *m_preview = nullptr;
    QLineEdit *m_waveFail = nullptr, *m_waveWarn = nullptr, *m_waveSuccess = nullptr;
    QCheckBox *m_playFail = nullptr, *m_playWarn = nullptr, *m_playSuccess = nullptr;
    QCheckBox *m_popFail = nullptr, *m_popWarn = nullptr, *m_popSuccess = nullptr;
    QLineEdit *m_popTime = nullptr;
    QCheckBox *m_winRestore = nullptr, *m_winTray = nullptr, *m_winTaskbar = nullptr, *m_winTaskbarHidden = nullptr;
    QCheckBox *m_winTop = nullptr, *m_winStatusBar = nullptr, *m_winBorders = nullptr;
    QCheckBox *m_winATop = nullptr, *m_winAWidth = nullptr, *m_winRemember = nullptr;
    QPushButton *m_defaultButton = nullptr;
    QTimer m_previewTimer;
    int m_frame = -1;
    QStringList m_previewLines;
};

} // namespace kv
