/*
 * Gives gtest cases a Korvane data layer over a freshly prepared database inside a TestHome, with
 * a clock the test sets through the clock field. SetUp builds the home before the data layer and
 * TearDown releases them in reverse. The helpers run inserts and SQL through db() and report
 * failures with the database's last error without stopping the test.
 */
#pragma once
#include "KorvaneData.h"
#include "TestHome.h"

#include <QVariantMap>
#include <gtest/gtest.h>

#include <memory>

namespace kvtest {

// Text not matching the pattern gives an invalid QDateTime.
inline QDateTime At(const char *text)
{
    return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A prepared database in a fresh Korvane home, and a data layer whose clock the test sets.
class DataFixture : public testing::Test {
protected:
    void SetUp() override
    {
        m_home = std::make_unique<TestHome>();
        qputenv("KORVANE_COMPUTERNAME", "KvStageHost");
        data = std::make_unique<kv::KorvaneData>();
        // The lambda reads clock each time it runs, so assigning clock later changes the time it
        // returns.
        data->SetClock([this] { return clock; });
        data->PrepareDatabase();
        // A failed connection aborts SetUp, so the test body does not run.
        ASSERT_TRUE(data->EnsureConnected()) << qPrintable(data->db().lastError());
    }

    void TearDown() override
    {
        // The data layer is released while its home still exists.
        data.reset();
        m_home.reset();
        qunsetenv("KORVANE_COMPUTERNAME");
    }

    TestHome &home() { return *m_home; }
    QString databasePath() const { return data->DatabasePath(); }

    kv::Database &db()
    {
        data->EnsureConnected(); // maintenance may have closed it
        return data->db();
    }

    qint64 insertRow(const QString &table, const QVariantMap &fields)
    {
        kv::Record row;
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            row.set(it.key(), it.value());
        const qint64 id = db().insert(table, row);
        // A negative id is still returned to the caller after the failure is recorded.
        EXPECT_GE(id, 0) << qPrintable(db().lastError());
        return id;
    }

    QList<kv::Record> query(const QString &sql, const QVariantList &binds = {})
    {
        bool ok = false;
        QList<kv::Record> rows = db().query(sql, binds, &ok);
        EXPECT_TRUE(ok) << qPrintable(sql) << ": " << qPrintable(db().lastError());
        return rows;
    }

    bool exec(const QString &sql, const QVariantList &binds = {})
    {
        const bool ok = db().exec(sql, binds);
        EXPECT_TRUE(ok) << qPrintable(sql) << ": " << qPrintable(db().lastError());
        return ok;
    }

    int count(const QString &sql, const QVariantList &binds = {})
    {
        bool ok = false;
        const QVariant v = db().scalar(sql, binds, &ok);
        EXPECT_TRUE(ok) << qPrintable(sql) << ": " << qPrintable(db().lastError());
        // A null or non-numeric result becomes 0.
        return v.toInt();
    }

    QDateTime clock = At("2024-06-15 10:00:00");
    std::unique_ptr<kv::KorvaneData> data;

private:
    std::unique_ptr<TestHome> m_home;
};

} // namespace kvtest
