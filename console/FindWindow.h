#pragma once
#include "ConsoleContext.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace kv {

// The find box (Ctrl+F): the monitors of every group whose name, server or notes
// hold the typed text, found as one types. Enter or a double click opens the
// monitor's dialog; "Show in Group" opens its group's monitors window with the
// monitor selected.
class FindWindow : public QDialog {
    Q_OBJECT
public:
    explicit FindWindow(const ConsoleContext &console, QWidget *parent = nullptr);

    void openMonitor();
    void showInGroup();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void search();
    qint64 chosenUid(qint64 *groupUid = nullptr, QString *groupCaption = nullptr) const;

    ConsoleContext m_console;
    QLineEdit *m_box = nullptr;
    QTreeWidget *m_list = nullptr;
    QLabel *m_count = nullptr;
    QPushButton *m_open = nullptr, *m_inGroup = nullptr;
};

} // namespace kv
