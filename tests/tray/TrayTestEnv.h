#pragma once
#include "EventLoop.h"
// Shared pieces of the tray tests: a desktop that records what the agent asks,
// a temporary Korvane home and slot directory per test, and a slot standing
// in for the service's KVCORE.
#include "Mailslot.h"
#include "TrayAgent.h"
#include "TrayDesktop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kvtest {

inline void PumpFor(int ms)
{
    PumpUntil([] { return false; }, ms);
}

struct Balloon {
    QString title, text;
    kv::BalloonIcon icon;
    int timeoutMs;
};

class RecordingDesktop : public kv::TrayDesktop {
public:
    void showState(int iconIndex, const QString &hint) override { states.push_back({iconIndex, hint}); }
    void showIcon() override { ++iconShown; }
    void showBalloon(const QString &title, const QString &text, kv::BalloonIcon icon, int timeoutMs) override
    {
        balloons.push_back({title, text, icon, timeoutMs});
    }
    void hideBalloon() override { ++balloonsHidden; }
    void beep() override { beeps.push_back(clock.elapsed()); }
    bool startProgram(const QString &path) override
    {
        started.push_back(path);
        return true;
    }
    bool confirm(const QString &question) override
    {
        questions.push_back(question);
        return answer;
    }

    bool sawIcon(int index) const
    {
        for (const auto &s : states)
            if (s.first == index)
                return true;
        return false;
    }

    std::vector<std::pair<int, QString>> states;
    std::vector<Balloon> balloons;
    std::vector<qint64> beeps; // ms since the desktop was made
    std::vector<QString> started;
    std::vector<QString> questions;
    int iconShown = 0;
    int balloonsHidden = 0;
    bool answer = true;
    QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
};

// A slot under the name KVCORE that keeps what the tray sends it.
class ServiceStandIn {
public:
    bool open() { return m_slot.open(QStringLiteral("KVCORE")).isEmpty(); }
    void close() { m_slot.close(); }
    ServiceStandIn()
    {
        QObject::connect(&m_slot, &kv::Mailslot::messageReceived, &m_slot,
                         [this](const kv::SlotMessage &msg, bool) { received.push_back(msg); });
    }
    bool waitFor(size_t count, int timeoutMs = 5000)
    {
        return PumpUntil([&] { return received.size() >= count; }, timeoutMs);
    }
    // Code and value of every message from index on.
    std::vector<std::pair<int, int>> requests(size_t from = 0) const
    {
        std::vector<std::pair<int, int>> r;
        for (size_t i = from; i < received.size(); ++i)
            r.push_back({received[i].Code, received[i].Value});
        return r;
    }
    std::vector<kv::SlotMessage> received;

private:
    kv::Mailslot m_slot;
};

// Sends one message to a tray slot, as the service does.
inline bool SendToTray(const QString &traySlot, int code, int value, const QString &text1 = QString(),
                       const QString &text2 = QString())
{
    kv::SlotMessage msg;
    msg.Code = code;
    msg.Value = value;
    msg.Text1 = text1;
    msg.Text2 = text2;
    return kv::SendSlotMessage(QStringLiteral("."), traySlot, msg);
}

// Each test gets its own home, slot directory and computer name, and a
// service state it sets itself (what systemd would say).
class TrayTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("home"));
        QDir(m_dir.path()).mkpath(QStringLiteral("programs"));
        qputenv("KORVANE_HOME", QFile::encodeName(home()));
        qputenv("KORVANE_RUNTIME_DIR", QFile::encodeName(runDir()));
        qputenv("KORVANE_COMPUTERNAME", "KvTrayHost");
    }

    void TearDown() override
    {
        qunsetenv("KORVANE_HOME");
        qunsetenv("KORVANE_RUNTIME_DIR");
        qunsetenv("KORVANE_COMPUTERNAME");
    }

    QString home() const { return m_dir.path() + QStringLiteral("/home"); }
    QString runDir() const { return m_dir.path() + QStringLiteral("/run"); }
    QString programDir() const { return m_dir.path() + QStringLiteral("/programs"); }
    QString tempPath() const { return m_dir.path(); }

    // An executable file in the program directory.
    void makeProgram(const QString &name)
    {
        QFile f(programDir() + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 0\n");
        f.close();
        f.setPermissions(f.permissions() | QFile::ExeOwner);
    }

    kv::TrayAgent::Options options()
    {
        kv::TrayAgent::Options o;
        o.programDir = programDir();
        o.queryServiceState = [this] {
            ++stateQueries;
            return serviceState;
        };
        return o;
    }

    std::unique_ptr<kv::TrayAgent> makeAgent(RecordingDesktop &desktop)
    {
        return std::make_unique<kv::TrayAgent>(desktop, options());
    }

    int serviceState = 3;
    int stateQueries = 0;

private:
    QTemporaryDir m_dir;
};

} // namespace kvtest
