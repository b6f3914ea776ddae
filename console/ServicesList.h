#pragma once
#include "ServiceControl.h"

#include <QDialog>
#include <QList>
#include <QString>

class QTreeWidget;
class QTreeWidgetItem;

namespace kv {

// The services of a server (filled by the caller through Fill), sortable by
// any column; "Ok" or a double click on a row hands back its service name.
class ServicesList : public QDialog {
    Q_OBJECT
public:
    explicit ServicesList(QWidget *parent = nullptr);

    // Clears the list and adds one row per service: display name, service
    // name, state text, state icon.
    void Fill(const QList<ServiceInfo> &services);
    // The service name chosen by "Ok" or a double click; empty when none.
    QString chosenService() const { return m_chosen; }

    // "Not running.", "Running.", ... and the state icon of a service state code.
    static QString StateText(int state);
    static int StateIcon(int state);

    QTreeWidget *list() const { return m_list; }

protected:
    void done(int result) override;

private:
    void Choose(QTreeWidgetItem *item);
    QTreeWidget *m_list;
    QString m_chosen;
};

} // namespace kv
