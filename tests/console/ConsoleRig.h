#pragma once
// A started main window over a real database file, for the tests of the windows
// it opens: the questions go to a recording asker, requests to a KVCORE stand-in.
#include "BoardTestDb.h"
#include "KorvaneData.h"
#include "MainWindow.h"
#include "Printers.h"
#include "RecordingAsker.h"
#include "ServiceFixture.h"
#include "TestHome.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

namespace kvtest {

class ConsoleRig : public testing::Test {
protected:
    void SetUp() override
    {
        dbPath = home.file(QStringLiteral("Korvane.mdb"));
        home.writeIni(QStringLiteral("[Database]\nMDBFile=%1\n").arg(dbPath));
        seed = std::make_unique<BoardTestDb>(dbPath);
    }

    kv::Database &db() { return seed->db(); }

    qint64 addEvent(double serverUid, int type, const QString &message, const QDateTime &when)
    {
        kv::Record r;
        r.set(QStringLiteral("ServerUID"), serverUid);
        r.set(QStringLiteral("ErrorType"), type);
        r.set(QStringLiteral("Message"), message);
        r.setTime(QStringLiteral("EntryDate"), when);
        const qint64 uid = db().insert(QStringLiteral("Eventlog"), r);
        EXPECT_GE(uid, 1) << db().lastError().toStdString();
        return uid;
    }

    // The main window, started; serviceState 3 is a running service.
    kv::MainWindow &start(int serviceState = 3)
    {
        kv::ConsoleServices s;
        s.data = &data;
        s.asker = &asker;
        s.serviceState = [serviceState] { return serviceState; };
        s.startProgram = [](const QString &) { return true; };
        s.openUrl = [](const QUrl &) { return true; };
        window = std::make_unique<kv::MainWindow>(s);
        window->resize(900, 600);
        EXPECT_TRUE(window->startUp()) << asker.asked.join(QLatin1Char('|')).toStdString();
        return *window;
    }

    static QStringList texts(const QTreeWidgetItem *item)
    {
        QStringList t;
        for (int i = 0; item && i < item->columnCount(); ++i)
            t << item->text(i);
        return t;
    }
    // One column of every row, top to bottom.
    static QStringList column(const QTreeWidget *list, int c)
    {
        QStringList t;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            t << list->topLevelItem(i)->text(c);
        return t;
    }

    TestHome home;
    QString dbPath;
    std::unique_ptr<BoardTestDb> seed;
    kv::KorvaneData data;
    RecordingAsker asker;
    SlotRecorder core{QStringLiteral("KVCORE")};
    std::unique_ptr<kv::MainWindow> window;
    const QDateTime base = QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0));
};

} // namespace kvtest
