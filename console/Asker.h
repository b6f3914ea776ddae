#pragma once
#include <QMessageBox>
#include <QString>

namespace kv {

// Every question and message box of the console goes through here, so a test
// can answer it and see what was asked.
class Asker {
public:
    virtual ~Asker() = default;
    // Shows text with the icon and buttons; returns the button chosen.
    virtual QMessageBox::StandardButton ask(QMessageBox::Icon icon, const QString &text,
                                            QMessageBox::StandardButtons buttons) = 0;
    // The same for a question whose Yes or Ok destroys data: the safe answer (No or
    // Cancel) is the default, so a hurried Enter keeps the data.
    virtual QMessageBox::StandardButton askDestroying(QMessageBox::Icon icon, const QString &text,
                                                      QMessageBox::StandardButtons buttons) = 0;

    // Asks for a file to save to; empty when the user cancels.
    virtual QString saveFileName(const QString &title, const QString &defaultName, const QString &filter,
                                 const QString &defaultSuffix) = 0;

    // Asks for a line of text; *ok false when the user cancels.
    virtual QString inputText(const QString &title, const QString &prompt, bool *ok) = 0;

    // Asks for an existing file to open; empty when the user cancels.
    virtual QString openFileName(const QString &caption, const QString &filter) = 0;

    bool confirm(const QString &text) // confirmation, Yes/No
    {
        return ask(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    void tell(QMessageBox::Icon icon, const QString &text) { ask(icon, text, QMessageBox::Ok); }
    // Asked before one monitor's event log is cleared, from whichever window.
    bool confirmClearEventLog()
    {
        return askDestroying(QMessageBox::Warning, QStringLiteral("Are you sure you want to clear this eventlog?"),
                             QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes;
    }
};

// The console's own: real message boxes titled with the application's name.
class MessageBoxAsker : public Asker {
public:
    QMessageBox::StandardButton ask(QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons buttons) override;
    QMessageBox::StandardButton askDestroying(QMessageBox::Icon icon, const QString &text,
                                              QMessageBox::StandardButtons buttons) override;
    // The answer Enter gives to a destroying question: No, else Cancel, else none.
    static QMessageBox::StandardButton SafeAnswer(QMessageBox::StandardButtons buttons);
    QString saveFileName(const QString &title, const QString &defaultName, const QString &filter,
                         const QString &defaultSuffix) override;
    QString inputText(const QString &title, const QString &prompt, bool *ok) override;
    QString openFileName(const QString &caption, const QString &filter) override;
};

} // namespace kv
