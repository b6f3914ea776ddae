// ICMP echo to loopback, and inside network namespaces of the test's own:
// a pinger namespace joined by a veth pair to a "router" namespace that
// ignores echo requests and answers one network with host unreachable.
#include "Ping.h"
#include "TestPeers.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <limits>

using namespace kv;

namespace {

// Tests PingHost by echoing to loopback addresses with each socket kind and data sizes up to the
// largest that fits. It then pings from inside a pinger namespace toward a neighbour, a silent
// router and unreachable networks, checking each status code and text. The two namespaces are
// built once for the suite and shared through static pointers, and PingFromPinger runs each ping
// inside the pinger. Further tests cover the fallback from a refused datagram socket to a raw one,
// the size check before any socket is opened, and texts for codes outside the table.
struct LoopbackCase {
    const char *name;
    QString server;
    int size;
    IcmpSocketKind kind;
};

class PingLoopback : public ::testing::TestWithParam<LoopbackCase> {};

TEST_P(PingLoopback, Answers)
{
    const PingResult r = PingHost(GetParam().server, 2000, GetParam().size, GetParam().kind);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, QStringLiteral("No error"));
}

// 65507 is the largest ICMP data in one IPv4 packet: 65535 minus a 20-byte IP header and an 8-byte
// ICMP header.
INSTANTIATE_TEST_SUITE_P(Here, PingLoopback,
                         ::testing::Values(LoopbackCase{"Automatic", "127.0.0.1", 32, IcmpSocketKind::Automatic},
                                           LoopbackCase{"Raw", "127.0.0.1", 32, IcmpSocketKind::Raw},
                                           LoopbackCase{"NoData", "127.0.0.1", 0, IcmpSocketKind::Raw},
                                           LoopbackCase{"LargeData", "127.0.0.1", 8000, IcmpSocketKind::Raw},
                                           LoopbackCase{"LargestData", "127.0.0.1", 65507, IcmpSocketKind::Raw},
                                           LoopbackCase{"LeadingBackslashes", "\\\\127.0.0.1", 32, IcmpSocketKind::Automatic},
                                           LoopbackCase{"OtherLoopbackAddress", "127.0.0.7", 32, IcmpSocketKind::Raw}),
                         [](const auto &info) { return std::string(info.param.name); });

class Namespaces : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        pinger = new kvtest::NetNamespace(QStringLiteral("ping"));
        router = new kvtest::NetNamespace(QStringLiteral("router"));
        ASSERT_TRUE(pinger->ok() && router->ok()) << "cannot create network namespaces";
        // This group range lets every group open datagram ICMP sockets in the pinger namespace, so
        // the Datagram cases can run.
        ASSERT_TRUE(pinger->Sysctl(QStringLiteral("net.ipv4.ping_group_range"), QStringLiteral("0 2147483647")));
        ASSERT_TRUE(pinger->Ip({"link", "add", "kvp0", "type", "veth", "peer", "name", "kvr0", "netns", router->name()}));
        ASSERT_TRUE(pinger->Ip({"addr", "add", "10.218.0.1/30", "dev", "kvp0"}));
        ASSERT_TRUE(pinger->Ip({"link", "set", "kvp0", "up"}));
        ASSERT_TRUE(pinger->Ip({"route", "add", "10.217.0.0/24", "via", "10.218.0.2"}));
        ASSERT_TRUE(pinger->Ip({"route", "add", "unreachable", "10.214.0.0/24"}));
        ASSERT_TRUE(router->Ip({"addr", "add", "10.218.0.2/30", "dev", "kvr0"}));
        ASSERT_TRUE(router->Ip({"link", "set", "kvr0", "up"}));
        ASSERT_TRUE(router->Ip({"route", "add", "unreachable", "10.217.0.0/24"}));
        ASSERT_TRUE(router->Sysctl(QStringLiteral("net.ipv4.ip_forward"), QStringLiteral("1")));
        // Ignoring all echo requests makes the router the silent host of the SilentHost and
        // timeout cases.
        ASSERT_TRUE(router->Sysctl(QStringLiteral("net.ipv4.icmp_echo_ignore_all"), QStringLiteral("1")));
    }
    static void TearDownTestSuite()
    {
        delete pinger;
        delete router;
    }
    static PingResult PingFromPinger(const QString &server, int timeoutMs, IcmpSocketKind kind)
    {
        PingResult r;
        // EXPECT is used here rather than ASSERT because this helper returns a value. If running
        // inside fails, r keeps its default.
        EXPECT_TRUE(pinger->RunInside([&] { r = PingHost(server, timeoutMs, 32, kind); }));
        return r;
    }
    static inline kvtest::NetNamespace *pinger = nullptr;
    static inline kvtest::NetNamespace *router = nullptr;
};

struct NsCase {
    const char *name;
    QString server;
    int status;
    const char *text;
};

class PingInNamespace : public Namespaces, public ::testing::WithParamInterface<std::tuple<NsCase, IcmpSocketKind>> {};

TEST_P(PingInNamespace, StatusAndText)
{
    const auto &[c, kind] = GetParam();
    QElapsedTimer t;
    t.start();
    const PingResult r = PingFromPinger(c.server, 700, kind);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.text, QString::fromLatin1(c.text));
    // The upper bound catches a ping that hangs far past the 700 ms asked for.
    EXPECT_LT(t.elapsed(), 20000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PingInNamespace,
    ::testing::Combine(::testing::Values(NsCase{"Loopback", "127.0.0.1", 0, "No error"},
                                         NsCase{"Neighbour", "10.218.0.1", 0, "No error"},
                                         NsCase{"SilentHost", "10.218.0.2", 11010, "Request timed out"},
                                         NsCase{"RouterSaysUnreachable", "10.217.0.5", 11003, "Destination host unreachable"},
                                         NsCase{"NoRoute", "10.214.0.5", 11003, "Destination host unreachable"},
                                         NsCase{"NetworkUnreachable", "10.219.0.5", 11002, "Destination network unreachable"},
                                         NsCase{"Unresolvable", "no-such-host.invalid", 11018, "Bad Destination"},
                                         NsCase{"EmptyName", "", 11018, "Bad Destination"}),
                       ::testing::Values(IcmpSocketKind::Raw, IcmpSocketKind::Datagram)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name)
            + (std::get<1>(info.param) == IcmpSocketKind::Raw ? "_Raw" : "_Datagram");
    });

TEST_F(Namespaces, TimeOutIsTheOneAskedFor)
{
    QElapsedTimer t;
    t.start();
    const PingResult r = PingFromPinger(QStringLiteral("10.218.0.2"), 1500, IcmpSocketKind::Automatic);
    EXPECT_EQ(r.status, 11010);
    // 1400 leaves 100 ms of slack below the 1500 ms asked for, so a wait that ends well short of
    // the timeout fails.
    EXPECT_GE(t.elapsed(), 1400);
    EXPECT_LT(t.elapsed(), 20000);
}

TEST(PingFacility, DatagramSocketRefusedByGroupRange)
{
    kvtest::NetNamespace ns(QStringLiteral("nogroup"));
    ASSERT_TRUE(ns.ok());
    // "1 0" is an empty range, so no group may open a datagram ICMP socket here.
    ASSERT_TRUE(ns.Sysctl(QStringLiteral("net.ipv4.ping_group_range"), QStringLiteral("1 0")));
    PingResult datagram, automatic;
    ASSERT_TRUE(ns.RunInside([&] {
        datagram = PingHost(QStringLiteral("127.0.0.1"), 1000, 32, IcmpSocketKind::Datagram);
        automatic = PingHost(QStringLiteral("127.0.0.1"), 1000, 32, IcmpSocketKind::Automatic);
    }));
    EXPECT_EQ(datagram.text, QStringLiteral("Ping failed!"));
    EXPECT_EQ(automatic.text, QStringLiteral("No error")) << "falls back to a raw socket";
}

// Data beyond one IPv4 packet is turned down before any socket is opened:
// even where no ICMP socket of the kind asked for can be had.
TEST(PingFacility, DataBeyondOnePacketIsTooBig)
{
    kvtest::NetNamespace ns(QStringLiteral("toobig"));
    ASSERT_TRUE(ns.ok());
    ASSERT_TRUE(ns.Sysctl(QStringLiteral("net.ipv4.ping_group_range"), QStringLiteral("1 0")));
    // 65508 is one past the 65507 that fits; 100000 and the largest int must give the same "Packet
    // too big".
    for (const int size : {65508, 100000, std::numeric_limits<int>::max()}) {
        for (const IcmpSocketKind kind : {IcmpSocketKind::Datagram, IcmpSocketKind::Raw}) {
            PingResult r;
            ASSERT_TRUE(ns.RunInside([&] { r = PingHost(QStringLiteral("127.0.0.1"), 1000, size, kind); }));
            EXPECT_EQ(r.status, 11009) << size;
            EXPECT_EQ(r.text, QStringLiteral("Packet too big")) << size;
        }
    }
    PingResult largest;
    ASSERT_TRUE(ns.RunInside([&] { largest = PingHost(QStringLiteral("127.0.0.1"), 1000, 65507, IcmpSocketKind::Datagram); }));
    // With the datagram socket still refused, 65507 fails as "Ping failed!" instead, which shows
    // the size check lets it through to the socket.
    EXPECT_EQ(largest.text, QStringLiteral("Ping failed!")) << "the largest data that fits goes to the socket";
}

TEST(PingTexts, CodesOutsideTheTable)
{
    EXPECT_EQ(IcmpStatusText(11100), QStringLiteral("ICMP error #11100"));
    // 11100 gets the generic text with its number, while 11255 is expected to have its own text.
    EXPECT_EQ(IcmpStatusText(11255), QStringLiteral("Pending"));
}

} // namespace
