#pragma once
#include "SlotMessage.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kvtest {

// Group korvane with one member, and an unprivileged user outside it; removes what it created.
class TestAccounts {
public:
    static constexpr const char *Member = "kvtestmember";
    static constexpr const char *Outsider = "kvtestoutsider";

    TestAccounts();
    ~TestAccounts();
    bool ready() const;

private:
    bool m_createdGroup = false;
    QStringList m_createdUsers;
};

// Sends messages to the local slot SLOT from a child process that runs as USER (with the
// groups of its account); true when every datagram was handed over.
bool SendAsUser(const char *user, const QString &slot, const QList<kv::SlotMessage> &messages);

} // namespace kvtest
