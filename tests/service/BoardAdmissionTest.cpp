// Who may register a board over UDP, and the board list's caps, without a service process.
#include "BoardAdmission.h"
#include "BoardRegistry.h"

#include <QHostAddress>

#include <gtest/gtest.h>

namespace {

using kv::BoardAdmission;
using kv::BoardRegistry;

// Converts a dotted address to the host-order IPv4 value BoardAdmission takes. Text that cannot be
// parsed gives 0.
quint32 Ip(const char *text)
{
    return QHostAddress(QString::fromLatin1(text)).toIPv4Address();
}

// BoardAdmission takes times in milliseconds, so one minute is 60000.
constexpr qint64 Minute = 60 * 1000;

// setting is the raw network list, inside says whether address is admitted, and bad lists the
// entries ParseNetworks rejected.
struct NetworksCase {
    const char *setting;
    const char *address;
    bool inside;
    const char *bad; // entries reported, joined by "|"
};

class BoardNetworks : public ::testing::TestWithParam<NetworksCase> {};

TEST_P(BoardNetworks, SettingDecidesWhoIsHeard)
{
    const NetworksCase &c = GetParam();
    QStringList bad;
    BoardAdmission admission;
    admission.setNetworks(BoardAdmission::ParseNetworks(QString::fromLatin1(c.setting), &bad));
    EXPECT_EQ(admission.inBoardNetworks(Ip(c.address)), c.inside);
    EXPECT_EQ(bad.join(QLatin1Char('|')), QString::fromLatin1(c.bad));
}

// Entries may be separated by commas or spaces. An empty setting admits loopback only, while a
// setting with no valid entry admits nobody.
INSTANTIATE_TEST_SUITE_P(
    Settings, BoardNetworks,
    ::testing::Values(NetworksCase{"", "127.0.0.9", true, ""},    // default: loopback
                      NetworksCase{"", "203.0.113.7", false, ""}, // and no stranger
                      NetworksCase{"10.1.0.0/16", "10.1.200.3", true, ""}, NetworksCase{"10.1.0.0/16", "10.2.0.1", false, ""},
                      NetworksCase{"10.1.2.3/16", "10.1.99.1", true, ""},     // host bits ignored
                      NetworksCase{"192.168.5.20", "192.168.5.20", true, ""}, // one address
                      NetworksCase{"192.168.5.20", "192.168.5.21", false, ""},
                      NetworksCase{"10.0.0.0/8, 172.16.0.0/12 ", "172.31.0.1", true, ""},
                      NetworksCase{"10.0.0.0/8 nonsense 10.0.0.0/33 ::1/128", "10.9.9.9", true, "nonsense|10.0.0.0/33|::1/128"},
                      NetworksCase{"nonsense", "127.0.0.1", false, "nonsense"}), // nothing understood: nobody
    [](const ::testing::TestParamInfo<NetworksCase> &info) { return "Case" + std::to_string(info.index); });

TEST(BoardAdmission, EachAddressHasItsShareAMinute)
{
    BoardAdmission admission;
    // Each address may register three times a minute. Times 5*Minute+0 to +9 fall in the same
    // minute, so only three of the ten calls pass.
    admission.setPerMinute(3);
    int taken = 0;
    for (int i = 0; i < 10; ++i)
        taken += admission.withinRate(Ip("10.0.0.1"), 5 * Minute + i) ? 1 : 0;
    EXPECT_EQ(taken, 3);
    EXPECT_TRUE(admission.withinRate(Ip("10.0.0.2"), 5 * Minute + 20)) << "another address has its own share";
    EXPECT_TRUE(admission.withinRate(Ip("10.0.0.1"), 6 * Minute)) << "a new minute, a new share";
}

TEST(BoardAdmission, CookieFitsOneAddressAndSlotForTwoMinutes)
{
    BoardAdmission admission;
    const qint64 now = 10 * Minute + 500;
    // The cookie is tied to an address, a slot and the time. It stays valid during its own minute
    // and the next one, and the slot name is compared without regard to case.
    const QString cookie = admission.cookie(Ip("10.0.0.1"), "Monitor3", now);
    EXPECT_EQ(cookie.size(), 32);
    EXPECT_TRUE(admission.cookieMatches(cookie, Ip("10.0.0.1"), "Monitor3", now));
    EXPECT_TRUE(admission.cookieMatches(cookie, Ip("10.0.0.1"), "monitor3", now + Minute)) << "the next minute";
    EXPECT_FALSE(admission.cookieMatches(cookie, Ip("10.0.0.1"), "Monitor3", now + 2 * Minute)) << "too old";
    EXPECT_FALSE(admission.cookieMatches(cookie, Ip("10.0.0.2"), "Monitor3", now)) << "another address";
    EXPECT_FALSE(admission.cookieMatches(cookie, Ip("10.0.0.1"), "Monitor4", now)) << "another slot";
    // A shortened cookie or an empty one never matches.
    EXPECT_FALSE(admission.cookieMatches(cookie.left(31), Ip("10.0.0.1"), "Monitor3", now));
    EXPECT_FALSE(admission.cookieMatches(QString(), Ip("10.0.0.1"), "Monitor3", now));
    // A second BoardAdmission gives a different cookie for the same input, so each instance holds
    // its own key.
    EXPECT_NE(BoardAdmission().cookie(Ip("10.0.0.1"), "Monitor3", now), cookie) << "every service its own key";
}

TEST(BoardRegistry, UdpBoardsGiveWayToEachOtherNeverToLocalOnes)
{
    BoardRegistry boards;
    // Fills the network list to its cap, with board i registered at time i.
    for (int i = 0; i < BoardRegistry::MaxNetworkBoards; ++i)
        ASSERT_EQ(boards.add(QString("10.0.0.%1\\Monitor1").arg(i), BoardRegistry::Via::Network, i),
                  BoardRegistry::Outcome::Listed);
    // A local board is still listed while the network list is full.
    EXPECT_EQ(boards.add("HERE\\Monitor1", BoardRegistry::Via::Local, 100), BoardRegistry::Outcome::Listed);
    // Renewal matches without regard to case and keeps the first spelling, as the later contains
    // check shows. This board's time moves to 101.
    EXPECT_EQ(boards.add("10.0.0.0\\monitor1", BoardRegistry::Via::Network, 101), BoardRegistry::Outcome::Renewed);
    QString evicted;
    EXPECT_EQ(boards.add("10.9.9.9\\Monitor1", BoardRegistry::Via::Network, 102, &evicted), BoardRegistry::Outcome::Listed);
    EXPECT_EQ(evicted, "10.0.0.1\\Monitor1") << "the one silent longest";
    EXPECT_EQ(boards.count(BoardRegistry::Via::Network), BoardRegistry::MaxNetworkBoards);
    EXPECT_TRUE(boards.addresses().contains("HERE\\Monitor1"));
    EXPECT_TRUE(boards.addresses().contains("10.0.0.0\\Monitor1"));

    for (int i = 2; i <= BoardRegistry::MaxLocalBoards; ++i)
        ASSERT_EQ(boards.add(QString("HERE\\Monitor%1").arg(i), BoardRegistry::Via::Local, 200), BoardRegistry::Outcome::Listed);
    // Local boards beyond MaxLocalBoards are refused instead of evicting another board.
    EXPECT_EQ(boards.add("HERE\\Monitor999", BoardRegistry::Via::Local, 201), BoardRegistry::Outcome::Refused);

    // Entries last seen at time 100 or earlier expire, which leaves the network boards at 101 and
    // 102.
    boards.dropExpired(100 + BoardRegistry::LifetimeMs);
    EXPECT_EQ(boards.count(BoardRegistry::Via::Network), 2) << "renewed at 101 and listed at 102 are left";
    // Removal matches the address without regard to case.
    boards.remove("10.9.9.9\\MONITOR1");
    EXPECT_EQ(boards.count(BoardRegistry::Via::Network), 1);
}

} // namespace
