#pragma once
// A real database file made by the data layer, filled with groups and monitors
// the way the console and the service leave them.
#include "Database.h"
#include "KorvaneData.h"
#include "Record.h"

#include <QVariant>
#include <gtest/gtest.h>

#include <optional>

namespace kvtest {

struct MonitorRow {
    qint64 group = 0;
    QString server;
    std::optional<QString> friendlyName; // nullopt: a null FriendlyName
    int state = 0;
    bool enabled = true;
    QVariant enabledValue = QVariant(); // stored value of Monitor when not -1/0
    qint64 uid = 0;                     // 0: the next counter value
};

class BoardTestDb {
public:
    explicit BoardTestDb(const QString &path) : m_path(path)
    {
        kv::KorvaneData data;
        kv::CreateOrUpgradeDatabase(data.db(), path);
        m_db.open(path, false, false);
    }

    const QString &path() const { return m_path; }
    kv::Database &db() { return m_db; }

    qint64 addGroup(const QString &name, const QString &description = QString())
    {
        kv::Record r;
        r.set(QStringLiteral("GroupName"), name);
        r.set(QStringLiteral("Description"), description);
        const qint64 uid = m_db.insert(QStringLiteral("Groups"), r);
        EXPECT_GE(uid, 1) << m_db.lastError().toStdString();
        return uid;
    }

    qint64 addMonitor(const MonitorRow &m)
    {
        kv::Record r;
        if (m.uid > 0)
            r.set(QStringLiteral("UID"), m.uid);
        r.set(QStringLiteral("GroupUID"), double(m.group));
        r.set(QStringLiteral("Monitor"), m.enabledValue.isValid() ? m.enabledValue : kv::ToDbBool(m.enabled));
        r.set(QStringLiteral("Server"), m.server);
        if (m.friendlyName)
            r.set(QStringLiteral("FriendlyName"), *m.friendlyName);
        r.set(QStringLiteral("StatusIcon"), m.state);
        r.set(QStringLiteral("ServiceType"), 0);
        const qint64 uid = m_db.insert(QStringLiteral("Monitors"), r);
        EXPECT_GE(uid, 1) << m_db.lastError().toStdString();
        return uid;
    }

    qint64 addMonitor(qint64 group, const QString &server, const QString &name, int state = 1)
    {
        return addMonitor(MonitorRow{group, server, name, state});
    }

    // A service started on this file keeps its monitors paused: no check reaches out.
    void pauseService()
    {
        kv::Record r;
        r.set(QStringLiteral("ALLPAUSED"), kv::ToDbBool(true));
        EXPECT_GE(m_db.insert(QStringLiteral("Settings"), r), 0) << m_db.lastError().toStdString();
    }

    void close() { m_db.close(); }

private:
    QString m_path;
    kv::Database m_db;
};

} // namespace kvtest
