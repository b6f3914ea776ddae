#include "Asker.h"

#include <QApplication>

namespace kv {

QMessageBox::StandardButton MessageBoxAsker::ask(QMessageBox::Icon icon, const QString &text,
                                                 QMessageBox::StandardButtons buttons)
{
    // "\r" in a text is a line break; plain text, so names with markup show as typed.
    QString shown = text;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox box(icon, QApplication::applicationDisplayName(), shown, buttons, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    return QMessageBox::StandardButton(box.exec());
}

} // namespace kv
