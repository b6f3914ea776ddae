#pragma once
#include <QDialog>

class QTreeWidget;
class QTreeWidgetItem;

namespace kv {

class KorvaneData;

// Chooses the monitor another monitor (or every monitor of a group) depends on,
// rating each candidate by its interval. The caller hands over the edited
// monitor's interval (99999 from the group dialog), its current dependency UID
// (0 for none) and its text, shows the picker, then reads the UID back: the
// chosen one, 0 for "[None]", or -1 when the user pressed Escape (keep yours).
// The monitor being edited (excludedUid) is never offered; the group dialog
// offers every monitor (excludeMonitor(0)).
class DependencyPicker : public QDialog {
    Q_OBJECT
public:
    DependencyPicker(KorvaneData &data, qint64 excludedUid, QWidget *parent = nullptr);

    void handOver(int interval, qint64 dependencyUid, const QString &dependencyName);
    void excludeMonitor(qint64 uid) { m_excluded = uid; }
    qint64 dependencyUid() const { return m_uid; }
    QString dependencyName() const { return m_name; }

    // The whole exchange: true and the new values in *uid and *name when the
    // user chose a row; false (both untouched) otherwise.
    bool choose(qint64 *uid, QString *name);
    static bool choose(KorvaneData &data, qint64 excludedUid, QWidget *parent, int interval, qint64 *uid, QString *name);

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void load();
    void take(QTreeWidgetItem *item);

    KorvaneData &m_data;
    QTreeWidget *m_list = nullptr;
    int m_interval = 0;
    qint64 m_excluded = 0;
    qint64 m_uid = 0;
    QString m_name;
};

} // namespace kv
