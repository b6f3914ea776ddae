/*
 * Shows the console's real dialogs behind the Asker interface: message boxes, file pickers and a
 * text prompt, each parented to the active window. ShowBox does the work for both ask variants.
 * For destroying questions, SafeAnswer picks the button that Enter and Escape both choose.
 */
#include "Asker.h"
#include "ConsoleWidgets.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>

namespace kv {

namespace {

QMessageBox::StandardButton ShowBox(QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton)
{
    // "\r" in a text is a line break; plain text, so names with markup show as typed.
    QString shown = text;
    // Callers mark line breaks with "\r"; the message box shows a line break only for "\n".
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox box(icon, QApplication::applicationDisplayName(), shown, buttons, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    // Widens the box so the application name in the title bar is not cut off.
    FitTitle(box);
    if (defaultButton != QMessageBox::NoButton) {
        // Escape gets the same button, so both Enter and Escape give the harmless answer.
        box.setDefaultButton(defaultButton);
        box.setEscapeButton(defaultButton);
    }
    // With NoButton, Qt picks its own default and escape buttons.
    return QMessageBox::StandardButton(box.exec());
}

} // namespace

QMessageBox::StandardButton MessageBoxAsker::ask(QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons buttons)
{
    return ShowBox(icon, text, buttons, QMessageBox::NoButton);
}

QMessageBox::StandardButton MessageBoxAsker::askDestroying(QMessageBox::Icon icon, const QString &text,
                                                           QMessageBox::StandardButtons buttons)
{
    return ShowBox(icon, text, buttons, SafeAnswer(buttons));
}

QMessageBox::StandardButton MessageBoxAsker::SafeAnswer(QMessageBox::StandardButtons buttons)
{
    // Checked in this order: Yes|No|Cancel gives No, Ok|Cancel gives Cancel, Ok alone gives
    // NoButton.
    for (QMessageBox::StandardButton b : {QMessageBox::No, QMessageBox::Cancel, QMessageBox::Abort})
        if (buttons & b)
            return b;
    return QMessageBox::NoButton;
}

QString MessageBoxAsker::saveFileName(const QString &title, const QString &defaultName, const QString &filter,
                                      const QString &defaultSuffix)
{
    QFileDialog dialog(QApplication::activeWindow(), title, QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Clearing DontConfirmOverwrite keeps Qt's overwrite confirmation on.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false); // prompt before overwriting
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.selectFile(defaultName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    // Single-file save mode, so the first selected file is the user's choice; the default suffix
    // has already been added.
    return dialog.selectedFiles().first();
}

QString MessageBoxAsker::inputText(const QString &title, const QString &prompt, bool *ok)
{
    // QInputDialog sets *ok itself: false when the user cancels.
    return QInputDialog::getText(QApplication::activeWindow(), title, prompt, QLineEdit::Normal, QString(), ok);
}

QString MessageBoxAsker::openFileName(const QString &caption, const QString &filter)
{
    return QFileDialog::getOpenFileName(QApplication::activeWindow(), caption, QString(), filter);
}

} // namespace kv
