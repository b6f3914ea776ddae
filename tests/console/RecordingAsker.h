/*
 * Test double for kv::Asker that answers each prompt from a preset field instead of showing a
 * dialog. It appends each prompt's text to asked, with a matching entry in icons, so a test can
 * check what was asked and in what order.
 */
#pragma once
#include "Asker.h"

#include <QList>
#include <QStringList>

namespace kvtest {

// Answers every question with the answer set, and keeps what was asked.
class RecordingAsker : public kv::Asker {
public:
    QMessageBox::StandardButton ask(QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons buttons) override
    {
        asked << text;
        icons << icon;
        // The preset answer comes back only if the caller offered it: answer Yes with buttons
        // Ok|Cancel yields NoButton.
        return (buttons & answer) ? answer : QMessageBox::NoButton;
    }
    QMessageBox::StandardButton askDestroying(QMessageBox::Icon icon, const QString &text,
                                              QMessageBox::StandardButtons buttons) override
    {
        // A destroying prompt lands in destroying and, through ask, in asked as well.
        destroying << text;
        return ask(icon, text, buttons);
    }
    QString saveFileName(const QString &title, const QString &defaultName, const QString &filter, const QString &) override
    {
        // File prompts join their parts with '|' and log NoIcon, which keeps icons index-aligned
        // with asked.
        asked << title + QLatin1Char('|') + defaultName + QLatin1Char('|') + filter;
        icons << QMessageBox::NoIcon;
        return fileAnswer;
    }
    QString inputText(const QString &title, const QString &prompt, bool *ok) override
    {
        asked << title + QLatin1Char('|') + prompt;
        icons << QMessageBox::NoIcon;
        *ok = !textAnswer.isNull();
        return textAnswer;
    }
    QString openFileName(const QString &caption, const QString &filter) override
    {
        asked << caption + QLatin1Char('|') + filter;
        icons << QMessageBox::NoIcon;
        return fileAnswer;
    }
    QMessageBox::StandardButton answer = QMessageBox::No;
    QString fileAnswer;
    QString textAnswer; // null: the input box is cancelled
    QStringList asked;
    QStringList destroying; // the questions asked with the safe answer as the default
    QList<QMessageBox::Icon> icons;
};

} // namespace kvtest
