#pragma once
#include "SlotMessage.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kvtest {

// Group korvane with one member, and an unprivileged user outside it (made when missing, and kept).
class TestAccounts {
public:
    static constexpr const char *Member = "kvtestmember";
    static constexpr const char *Outsider = "kvtestoutsider";

    TestAccounts();
    bool ready() const;
};

// Sends messages to the local slot SLOT from a child process that runs as USER (with the
// groups of its account); true when every datagram was handed over.
bool SendAsUser(const char *user, const QString &slot, const QList<kv::SlotMessage> &messages);

} // namespace kvtest
