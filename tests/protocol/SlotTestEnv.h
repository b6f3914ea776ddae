/*
 * Isolates each slot test. SlotTest points the home, runtime-directory and computer-name variables
 * into a fresh temporary directory before the test and clears them afterwards. setSlotPort writes
 * a port base into that home's ini file. Collector records every message a slot emits, so a test
 * can pump the event loop until enough have arrived.
 */
#pragma once
#include "EventLoop.h"
#include "Mailslot.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kvtest {

// Every test gets its own slot directory, home and computer name.
class SlotTest : public testing::Test {
protected:
    // A fatal failure here skips the test body, so no test runs without its temporary directory.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("home"));
        qputenv("KORVANE_HOME", QFile::encodeName(home()));
        qputenv("KORVANE_RUNTIME_DIR", QFile::encodeName(m_dir.path() + QStringLiteral("/run")));
        qputenv("KORVANE_COMPUTERNAME", "KvTestHost");
    }

    void TearDown() override
    {
        qunsetenv("KORVANE_HOME");
        qunsetenv("KORVANE_RUNTIME_DIR");
        qunsetenv("KORVANE_COMPUTERNAME");
    }

    QString home() const { return m_dir.path() + QStringLiteral("/home"); }

    // The file is truncated, so a second call replaces the port base instead of adding another
    // section.
    void setSlotPort(int port)
    {
        QFile ini(home() + QStringLiteral("/Korvane.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(QStringLiteral("[Network]\nSlotPort=%1\n").arg(port).toLatin1());
    }

private:
    QTemporaryDir m_dir;
};

struct Received {
    kv::SlotMessage msg;
    bool fromNetwork;
};

// Keeps every message a slot hands on.
class Collector {
public:
    explicit Collector(kv::Mailslot &slot)
    {
        QObject::connect(&slot, &kv::Mailslot::messageReceived, &slot, [this](const kv::SlotMessage &msg, bool net) {
            messages.push_back({msg, net});
        });
    }
    // Returns false if fewer than count messages arrive within timeoutMs. messages keeps whatever
    // did arrive either way.
    bool waitFor(size_t count, int timeoutMs = 5000)
    {
        return PumpUntil([&] { return messages.size() >= count; }, timeoutMs);
    }
    std::vector<Received> messages;
};

inline kv::SlotMessage Message(int code, const QString &text1 = QString())
{
    kv::SlotMessage msg;
    msg.Code = code;
    msg.Text1 = text1;
    return msg;
}

} // namespace kvtest
