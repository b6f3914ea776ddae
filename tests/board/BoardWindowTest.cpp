// The board window headless: registration, watchdog, the service's messages,
// popups and sounds, the preferences dialog, and the KVMonitor program itself.
// A slot of the test stands in for KVCORE; one test talks to the real KVService.
#include "BoardCanvas.h"
#include "BoardRenderer.h"
#include "BoardTestDb.h"
#include "BoardWindow.h"
#include "EventLoop.h"
#include "IniFile.h"
#include "KorvaneEnv.h"
#include "PreferencesDialog.h"
#include "ServiceFixture.h"
#include "SoundPlayer.h"
#include "TestHome.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkDatagram>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

// The computer name SetUp puts into the environment. Board addresses are this name, a backslash
// and the slot name, and the fixture's ini names it as the server.
const QString Computer = QStringLiteral("KvBoardTest");

// Records every file the board asks to play, and reports success only for an existing regular
// file. Tests can then check both which sounds played and how the board handles a failed play.
class RecordingSound : public kv::SoundPlayer {
public:
    bool play(const QString &file) override
    {
        played << file;
        return QFileInfo(file).isFile();
    }
    QStringList played;
};

// A base port whose next few ports are free for UDP, so parallel tests do not meet.
int FreeUdpBase(int count)
{
    // Tries up to 200 random bases from 20000 to 59999 and binds count consecutive IPv4 ports from
    // each; for count 4 and base 31000 that is 31000 to 31003. The sockets close when held goes
    // out of scope, so the ports are free again for the board; 0 means no base was found.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int base = 20000 + int(QRandomGenerator::global()->bounded(40000));
        std::vector<std::unique_ptr<QUdpSocket>> held;
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) {
            held.push_back(std::make_unique<QUdpSocket>());
            ok = held.back()->bind(QHostAddress::AnyIPv4, quint16(base + i));
        }
        if (ok)
            return base;
    }
    return 0;
}

using kvtest::PumpUntil;

// Builds a slot message; fields left out stay zero or empty, as a registration (code 17 with an
// empty first text) needs.
kv::SlotMessage Message(int code, int value = 0, const QString &text1 = QString(), const QString &text2 = QString())
{
    kv::SlotMessage m;
    m.Code = code;
    m.Value = value;
    m.Text1 = text1;
    m.Text2 = text2;
    return m;
}

class BoardWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The board takes the computer part of its address from this variable, so every address in
        // these tests starts with Computer.
        qputenv("KORVANE_COMPUTERNAME", Computer.toLatin1());
        // Four ports from the base are checked free, and the ini's SlotPort points the board's
        // slots there.
        basePort = FreeUdpBase(4);
        ASSERT_GT(basePort, 0);
        // The Monitor Window section with H and W makes the board count as placed before;
        // FirstStartOffersTheSetUp leaves it out to get the setup question.
        writeIni(QStringLiteral("[Network]\nSlotPort=%1\n[Monitor]\nKorvane Server=%2\n[Monitor Window]\nH=300\nW=600\n")
                     .arg(basePort)
                     .arg(Computer));
        // One group with two cells on one server, both in state 1; group, cellA and cellB keep
        // their ids for messages and colour checks.
        kvtest::BoardTestDb db(home.file(QStringLiteral("Korvane.mdb")));
        db.pauseService();
        group = db.addGroup(QStringLiteral("Web"), QStringLiteral("Front"));
        cellA = db.addMonitor(group, QStringLiteral("srv1"), QStringLiteral("HTTP"), 1);
        cellB = db.addMonitor(group, QStringLiteral("srv1"), QStringLiteral("FTP"), 1);
    }

    // Clears the variable so it does not reach tests outside this fixture.
    void TearDown() override { qunsetenv("KORVANE_COMPUTERNAME"); }

    void writeIni(const QString &text) { home.writeIni(text); }
    kv::IniFile ini() const { return kv::IniFile(home.file(QStringLiteral("Korvane.ini"))); }

    std::unique_ptr<kv::BoardWindow> makeBoard(bool open = true, int watchdogMs = 60000)
    {
        kv::BoardServices s;
        // The board reads time through this function, so a test moves the board's clock by
        // changing the clock field, with no real waiting.
        s.clock = [this] { return clock; };
        s.sound = &sound;
        // Every question is recorded and answered no; errors are recorded instead of being shown.
        s.question = [this](const QString &q) {
            questions << q;
            return false;
        };
        s.error = [this](const QString &e) { errors << e; };
        // The first request goes after 50 ms and later ones every 150 ms, which keeps tests short.
        // The watchdog defaults to 60 seconds, so it stays quiet unless a test asks for less.
        s.timings.firstRegistrationMs = 50;
        s.timings.registrationMs = 150;
        s.timings.watchdogMs = watchdogMs;
        auto board = std::make_unique<kv::BoardWindow>(s);
        // Panel changes are stored as "index:text", and the code of each handled message is
        // appended; the tests poll both lists.
        QObject::connect(board.get(), &kv::BoardWindow::panelChanged,
                         [this](int panel, const QString &text) { panels << QStringLiteral("%1:%2").arg(panel).arg(text); });
        QObject::connect(board.get(), &kv::BoardWindow::messageHandled, [this](int code) { handled << code; });
        // With open false the board has no slot, which suits tests that only use the popups, the
        // dialog or the menu.
        if (open) {
            QString error;
            EXPECT_TRUE(board->openSlot(&error)) << error.toStdString();
        }
        return board;
    }

    // Sends to the board's own slot on this computer.
    static bool tell(const kv::BoardWindow &board, const kv::SlotMessage &m)
    {
        // The server name "." sends on this computer, straight to the board's local slot rather
        // than over UDP.
        return kv::SendSlotMessage(QStringLiteral("."), board.slotName(), m);
    }

    // The service answers a registration (or announces a cycle).
    void announce(kv::BoardWindow &board)
    {
        // Counting the 32s already handled lets announce be called several times on one board: it
        // waits until one more 32 has been handled.
        const int before = int(handled.count(32));
        ASSERT_TRUE(tell(board, Message(32, 0, QString(), QStringLiteral("KvService"))));
        ASSERT_TRUE(PumpUntil([&] { return handled.count(32) > before; }));
    }

    // Counts messages with this code for one address. Code 17 carries the address in its second
    // text, any other code (18 in these tests) in its first.
    static int Count(const SlotRecorder &core, int code, const QString &address)
    {
        int n = 0;
        for (const kv::SlotMessage &m : core.messages)
            if (m.Code == code && (code == 17 ? m.Text2 : m.Text1) == address)
                ++n;
        return n;
    }

    // Returns the six hex digits after the first ="# on the first page line containing marker. A
    // line holding bgcolor="#009900" and MUID=5! gives 009900; no matching line gives an empty
    // string.
    QString colourOf(const kv::BoardWindow &board, const QString &marker) const
    {
        for (const QString &l : board.lines())
            if (l.contains(marker))
                return l.section(QLatin1String("=\"#"), 1).left(6);
        return QString();
    }

    kvtest::TestHome home;
    int basePort = 0;
    qint64 group = 0, cellA = 0, cellB = 0;
    // Only the offsets the tests add to this start time matter.
    QDateTime clock = QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0));
    RecordingSound sound;
    QStringList questions, errors, panels;
    QList<int> handled;
};

TEST_F(BoardWindowTest, RegistersEveryIntervalUntilTheServiceAnswers)
{
    SlotRecorder core(QStringLiteral("KVCORE"));
    auto board = makeBoard();
    // The first free slot is Monitor1.
    EXPECT_EQ(board->slotName(), QStringLiteral("Monitor1"));
    EXPECT_EQ(board->address(), Computer + QStringLiteral("\\Monitor1"));
    board->start();
    EXPECT_EQ(board->lines(), kv::BoardPages::Waiting());
    EXPECT_EQ(board->panelText(1), QStringLiteral(" Last Status Message: N/A"));
    EXPECT_TRUE(questions.isEmpty()) << "a window that has been placed before asks nothing";

    // Three requests show the timer has gone from its first 50 ms wait to the 150 ms interval.
    ASSERT_TRUE(PumpUntil([&] { return Count(core, 17, board->address()) >= 3; }, 5000));
    EXPECT_EQ(board->registrationInterval(), 150);
    EXPECT_EQ(board->panelText(2), QStringLiteral(" Sending Service Request, Waiting For Service To Answer...."));
    EXPECT_TRUE(board->panelText(1).startsWith(QStringLiteral(" Request Made At: ")));
    EXPECT_EQ(board->lines(), kv::BoardPages::Waiting()) << "the page waits while nobody answers";
    // Each registration request carries no value and no cookie.
    for (const kv::SlotMessage &m : core.having(17)) {
        EXPECT_EQ(m.Value, 0);
        EXPECT_TRUE(m.Text1.isEmpty());
    }

    announce(*board);
    EXPECT_EQ(board->panelText(0), QStringLiteral(" Connected to: KvService"));
    EXPECT_EQ(board->panelText(2), QString());
    EXPECT_TRUE(board->panelText(1).startsWith(QStringLiteral(" Last Database Refresh: ")));
    EXPECT_FALSE(board->registrationRunning());
    // With both cells in state 1, the group shows dark green.
    EXPECT_EQ(colourOf(*board, QStringLiteral("MUID=%1!").arg(group)), QStringLiteral("009900"));
    EXPECT_TRUE(PumpUntil([&] { return board->view()->plainText().contains(QStringLiteral("Web (Front)")); }));

    const int sent = Count(core, 17, board->address());
    // 600 ms is four registration intervals; no request in that time shows the timer has stopped.
    pump(600);
    EXPECT_EQ(Count(core, 17, board->address()), sent);
}

TEST_F(BoardWindowTest, WatchdogRenewsTheRegistrationAndChecksTheConnectionAfterSilenceOnly)
{
    SlotRecorder core(QStringLiteral("KVCORE"));
    // The watchdog ticks every 100 ms; silence is then made through the fake clock rather than
    // real time.
    auto board = makeBoard(true, 100);
    board->start();
    ASSERT_TRUE(core.waitFor([](const kv::SlotMessage &m) { return m.Code == 17; }, 5000));
    announce(*board);
    const int afterAnswer = Count(core, 17, board->address());
    panels.clear();

    // While messages come, each watchdog tick renews the registration quietly, so the
    // service keeps the board listed.
    clock = clock.addSecs(200);
    // The 200 s step comes before the wait, so the ticks see the silence and still renew the
    // registration.
    ASSERT_TRUE(PumpUntil([&] { return Count(core, 17, board->address()) > afterAnswer; }, 3000));
    EXPECT_FALSE(panels.contains(QStringLiteral("1: Checking Connection "))) << "200 seconds of silence are not enough";

    // Any message, even one the board does not act on, is a sign of life.
    ASSERT_TRUE(tell(*board, Message(999)));
    ASSERT_TRUE(PumpUntil([&] { return handled.contains(999); }));
    // 250 s after the 999 message is still below the limit; the next step shows the limit lies
    // above 250 s and at most 303 s.
    clock = clock.addSecs(250);
    pump(400);
    EXPECT_FALSE(panels.contains(QStringLiteral("1: Checking Connection ")));

    clock = clock.addSecs(53); // 303 seconds since the last message
    ASSERT_TRUE(PumpUntil([&] { return panels.contains(QStringLiteral("1: Checking Connection ")); }, 3000));
    EXPECT_FALSE(board->registrationRunning()) << "the watchdog does not restart the registration timer";
}

// The state sent in a code 34 message, and whether a popup must appear for it.
struct PopupCase {
    int state;
    bool shown;
};

class BoardPopups : public BoardWindowTest, public testing::WithParamInterface<PopupCase> {};

TEST_P(BoardPopups, PopupFollowsThePopSettingOfItsState)
{
    // Fail and success popups on, warnings off, each popup shown for 7 seconds.
    kv::IniFile i = ini();
    i.writeBool(QStringLiteral("Monitor Alert"), QStringLiteral("PopFail"), true);
    i.writeBool(QStringLiteral("Monitor Alert"), QStringLiteral("PopWarn"), false);
    i.writeBool(QStringLiteral("Monitor Alert"), QStringLiteral("PopSuccess"), true);
    i.writeInteger(QStringLiteral("Monitor Alert"), QStringLiteral("PopTime"), 7);
    auto board = makeBoard();
    // Code 34 asks for a popup: the value is its state, the first text its title and the second
    // its body.
    ASSERT_TRUE(tell(*board, Message(34, GetParam().state, QStringLiteral("web01"), QStringLiteral("Connection failure"))));
    ASSERT_TRUE(PumpUntil([&] { return handled.contains(34); }));
    const QList<kv::PopupNotice *> shown = board->popups().notices();
    if (!GetParam().shown) {
        EXPECT_TRUE(shown.isEmpty());
        return;
    }
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->state(), GetParam().state);
    EXPECT_EQ(shown[0]->title(), QStringLiteral("web01"));
    EXPECT_EQ(shown[0]->text(), QStringLiteral("Connection failure"));
    EXPECT_EQ(shown[0]->seconds(), 7);
    EXPECT_TRUE(shown[0]->isVisible());
}

// States 1 and 3 pop up as their settings say and 2 is switched off; 0 and 4 have no setting and
// get no popup.
INSTANTIATE_TEST_SUITE_P(States, BoardPopups,
                         testing::Values(PopupCase{1, true}, PopupCase{2, false}, PopupCase{3, true}, PopupCase{0, false},
                                         PopupCase{4, false}));

TEST_F(BoardWindowTest, PopupsStackCloseOnClickAndWhenTheirTimeIsUp)
{
    // The slot stays closed; the stack is driven directly.
    auto board = makeBoard(false);
    kv::PopupStack &stack = board->popups();
    kv::PopupNotice *first = stack.show(3, QStringLiteral("a"), QStringLiteral("x"), 0);
    kv::PopupNotice *second = stack.show(2, QStringLiteral("b"), QStringLiteral("y"), 0);
    // The third notice is the only one with a display time, 1 second.
    kv::PopupNotice *timed = stack.show(1, QStringLiteral("c"), QStringLiteral("z"), 1);
    pump(500); // the slide ends
    // All notices share a column, and each newer one has a smaller y, higher on the screen.
    EXPECT_EQ(first->pos().x(), second->pos().x());
    EXPECT_GT(first->pos().y(), second->pos().y()) << "each new notice stacks above the last";
    EXPECT_GT(second->pos().y(), timed->pos().y());
    const QPoint secondPlace = second->pos();

    // A click on the oldest closes it; the two left keep their order.
    QTest::mouseClick(first, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return stack.notices().size() == 2; }));
    pump(500);
    EXPECT_GT(second->pos().y(), secondPlace.y()) << "the notices above slide down into the free place";

    // A display time of 1 second closes the third, 0 keeps the other until clicked.
    ASSERT_TRUE(PumpUntil([&] { return stack.notices().size() == 1; }, 3000));
    EXPECT_EQ(stack.notices().first()->title(), QStringLiteral("b"));
    pump(300);
    EXPECT_EQ(stack.notices().size(), 1);
}

TEST_F(BoardWindowTest, CellChangesPatchThePageAndPlayTheSoundsSwitchedOn)
{
    // An empty file is enough, because the recording player only checks that the file exists.
    QFile wave(home.file(QStringLiteral("warn.wav")));
    ASSERT_TRUE(wave.open(QIODevice::WriteOnly));
    wave.close();
    kv::IniFile i = ini();
    // Warning sounds on and failure sounds off with the same file; success popups off.
    i.writeBool(QStringLiteral("Monitor Alert"), QStringLiteral("PlayWarn"), true);
    i.writeString(QStringLiteral("Monitor Alert"), QStringLiteral("WaveWarn"), wave.fileName());
    i.writeBool(QStringLiteral("Monitor Alert"), QStringLiteral("PlayFail"), false);
    i.writeString(QStringLiteral("Monitor Alert"), QStringLiteral("WaveFail"), wave.fileName());
    i.writeBool(QStringLiteral("Monitor Alert"), QStringLiteral("PopSuccess"), false);
    auto board = makeBoard();
    announce(*board);
    const QString cell = QStringLiteral("SUID=%1!").arg(cellA);
    const QString grp = QStringLiteral("MUID=%1!").arg(group);

    // Each change clears handled, so the wait sees this message's 33 and not an earlier one.
    auto change = [&](int state) {
        handled.clear();
        ASSERT_TRUE(tell(*board, Message(33, state, QString::number(group), QString::number(cellA))));
        ASSERT_TRUE(PumpUntil([&] { return handled.contains(33); }));
    };
    // State 2 makes the cell light yellow and the group dark yellow, and plays the warning file
    // once.
    change(2);
    EXPECT_EQ(colourOf(*board, cell), QStringLiteral("BBBB00"));
    EXPECT_EQ(colourOf(*board, grp), QStringLiteral("999900"));
    EXPECT_EQ(sound.played, QStringList{wave.fileName()});
    EXPECT_TRUE(board->panelText(1).startsWith(QStringLiteral(" Last Status Message: ")));

    // State 3 turns cell and group red; failure sounds are off, so the played list stays at one.
    change(3);
    EXPECT_EQ(colourOf(*board, cell), QStringLiteral("BB0000"));
    EXPECT_EQ(colourOf(*board, grp), QStringLiteral("990000"));
    EXPECT_EQ(sound.played.size(), 1) << "failure sounds are off";

    // A success with its popup off patches the cell and leaves the group red.
    ASSERT_TRUE(tell(*board, Message(34, 1, QStringLiteral("HTTP"), QStringLiteral("up"))));
    change(1);
    EXPECT_EQ(colourOf(*board, cell), QStringLiteral("00BB00"));
    EXPECT_EQ(colourOf(*board, grp), QStringLiteral("990000"));
    EXPECT_TRUE(board->popups().notices().isEmpty());

    // State 0 leaves every page line as it was, and the other cell keeps its green.
    const QStringList before = board->lines();
    change(0);
    EXPECT_EQ(board->lines(), before);
    EXPECT_EQ(colourOf(*board, QStringLiteral("SUID=%1!").arg(cellB)), QStringLiteral("00BB00"));
}

// The caption of a group is bold; the names in its cells are not.
TEST_F(BoardWindowTest, OnlyGroupCaptionsAreBold)
{
    // Checks the picture model rather than pixels: the caption, the server row's label and the
    // cells, with their bold flags.
    auto board = makeBoard();
    announce(*board);
    const kv::BoardPicture &page = board->view()->picture();
    ASSERT_EQ(page.groups.size(), 1);
    const kv::PictureGroup &web = page.groups.first();
    EXPECT_EQ(web.caption.text, QStringLiteral("Web (Front)"));
    EXPECT_TRUE(web.caption.bold);
    ASSERT_EQ(web.rows.size(), 1);
    EXPECT_EQ(web.rows[0].label.text, QStringLiteral("[srv1]"));
    // The row's server label is bold as well; only the cell names are plain.
    EXPECT_TRUE(web.rows[0].label.bold);
    ASSERT_EQ(web.rows[0].cells.size(), 2);
    for (const kv::PictureCell &cell : web.rows[0].cells)
        EXPECT_FALSE(cell.name.bold) << cell.name.text.toStdString();
}

TEST_F(BoardWindowTest, ABurstOfChangesPatchesCellsWithoutDrawingThePageAgain)
{
    auto board = makeBoard();
    int drawn = 0;
    QObject::connect(board.get(), &kv::BoardWindow::pageShown, [&] { ++drawn; });
    announce(*board);
    // Exactly one drawing after the answer.
    ASSERT_TRUE(PumpUntil([&] { return drawn == 1; }));
    handled.clear();
    // Three changes to the same cell; the last one, state 2, decides its colour.
    for (int state : {2, 3, 2})
        ASSERT_TRUE(tell(*board, Message(33, state, QString::number(group), QString::number(cellB))));
    ASSERT_TRUE(PumpUntil([&] { return handled.count(33) == 3; }));
    pump(300);
    // Still one drawing: patches change cells in place without emitting pageShown.
    EXPECT_EQ(drawn, 1);
    EXPECT_EQ(colourOf(*board, QStringLiteral("SUID=%1!").arg(cellB)), QStringLiteral("BBBB00"));
    // The view reports colours with a leading #, the page lines without it.
    EXPECT_EQ(board->view()->cellColour(QString::number(cellB)), QStringLiteral("#BBBB00"));
    EXPECT_EQ(board->view()->cellColour(QString::number(cellA)), QStringLiteral("#00BB00"));
}

TEST_F(BoardWindowTest, ACycleAnnouncedInsideTheGateRedrawsOnceWhenTheGateOpens)
{
    auto board = makeBoard();
    int drawn = 0;
    QObject::connect(board.get(), &kv::BoardWindow::pageShown, [&] { ++drawn; });
    announce(*board);
    ASSERT_EQ(drawn, 1);
    {
        // A group added in the console, then "Run Now": the cycle announces itself at once.
        kvtest::BoardTestDb db(home.file(QStringLiteral("Korvane.mdb")));
        const qint64 added = db.addGroup(QStringLiteral("Added"), QStringLiteral("Just now"));
        db.addMonitor(added, QStringLiteral("db1"), QStringLiteral("POSTGRES"), 1);
    }
    // The new service name can only reach the page lines through a rebuild from the database.
    const auto shows = [&] { return board->lines().join(QString()).contains(QStringLiteral("POSTGRES")); };

    // 34 s after the rebuild the gate is still shut; it opens with the next second.
    clock = clock.addSecs(34);
    // Two announcements while the gate is shut draw nothing but leave a rebuild owed.
    announce(*board);
    announce(*board);
    EXPECT_EQ(drawn, 1);
    EXPECT_FALSE(shows());
    // At 35 s after the rebuild the gate opens, and the owed rebuild runs once.
    clock = clock.addSecs(1);
    ASSERT_TRUE(PumpUntil(shows)) << "the owed rebuild runs when the gate opens";
    EXPECT_EQ(drawn, 2);

    // Two announcements were one rebuild, and nothing is owed any more.
    clock = clock.addSecs(40);
    // 1.5 s of pumping with the clock 40 s further on brings no more drawing.
    pump(1500);
    EXPECT_EQ(drawn, 2);
}

TEST_F(BoardWindowTest, StopAndStartOfTheServiceShowInPanelOne)
{
    auto board = makeBoard();
    // Code 337 sets panel 1 to the stopped text, and 338 to the started text.
    ASSERT_TRUE(tell(*board, Message(337)));
    ASSERT_TRUE(PumpUntil([&] { return board->panelText(1) == QStringLiteral(" Service Stopped"); }));
    ASSERT_TRUE(tell(*board, Message(338)));
    ASSERT_TRUE(PumpUntil([&] { return board->panelText(1) == QStringLiteral(" Service started"); }));
}

TEST_F(BoardWindowTest, FromTheNetworkOnlyTheCodesOfABoardAreTaken)
{
    kv::IniFile i = ini();
    // A loopback address as server makes the board accept network messages as well as local ones.
    i.writeString(QStringLiteral("Monitor"), QStringLiteral("Korvane Server"), QStringLiteral("127.0.0.1"));
    auto board = makeBoard();
    board->sendServiceRequest(); // learns the server's address
    const QString viaUdp = QStringLiteral("127.0.0.1");
    // Over UDP go a 17, an unknown 999 and a 338. Only the 338 is handled, so handled holds
    // nothing else when it arrives.
    ASSERT_TRUE(kv::SendSlotMessage(viaUdp, board->slotName(), Message(17, 0, QString(), QStringLiteral("x"))));
    ASSERT_TRUE(kv::SendSlotMessage(viaUdp, board->slotName(), Message(999)));
    ASSERT_TRUE(kv::SendSlotMessage(viaUdp, board->slotName(), Message(338)));
    ASSERT_TRUE(PumpUntil([&] { return handled.contains(338); }));
    EXPECT_EQ(handled, QList<int>{338});
    EXPECT_EQ(board->panelText(1), QStringLiteral(" Service started"));
    // The same codes on the local slot are seen (and ignored).
    ASSERT_TRUE(tell(*board, Message(999)));
    ASSERT_TRUE(PumpUntil([&] { return handled.contains(999); }));
}

// UDP datagrams from a loopback address of the test's choosing.
bool SendFrom(const char *source, int port, const kv::SlotMessage &m)
{
    QUdpSocket sock;
    // The socket binds to the source on any free port, so the datagram's sender is that address;
    // the result is true only if the whole envelope was written.
    if (!sock.bind(QHostAddress(QString::fromLatin1(source)), 0))
        return false;
    const QByteArray envelope = kv::WrapEnvelope(m);
    return sock.writeDatagram(envelope, QHostAddress::LocalHost, quint16(port)) == envelope.size();
}

// Whether the UDP socket bound to port has no datagram waiting (its reader took them),
// as the kernel counts them in /proc/net/udp.
bool UdpReceiveQueueEmpty(int port)
{
    // /proc/net/udp lists one socket per line: field 1 is the local address as hex IP:port, and
    // field 4 holds the queues as hex tx:rx. For port 8080 the suffix sought is :1F90, and ports
    // below 4096 get leading zeros. Every socket on the port must have an empty receive queue; no
    // socket, or an unreadable file, gives false.
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    bool found = false;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || !fields[1].endsWith(local))
            continue;
        found = true;
        if (fields[4].split(':').value(1).toULongLong(nullptr, 16) != 0)
            return false;
    }
    return found;
}

// name becomes the test's name; taken says whether messages from source are acted on.
struct SenderCase {
    const char *name;
    const char *server; // "Korvane Server"
    const char *source; // where the service's messages come from
    bool taken;
};

class BoardSenders : public BoardWindowTest, public testing::WithParamInterface<SenderCase> {};

TEST_P(BoardSenders, OverTheNetworkOnlyTheServerIsHeard)
{
    kv::IniFile i = ini();
    // The server is set to an address or a name, and the messages are sent from source.
    i.writeString(QStringLiteral("Monitor"), QStringLiteral("Korvane Server"), QString::fromLatin1(GetParam().server));
    i.writeBool(QStringLiteral("Monitor Alert"), QStringLiteral("PopFail"), true);
    auto board = makeBoard();
    board->sendServiceRequest();
    pump(300); // a name is looked up meanwhile
    const int port = kv::SlotUdpPort(board->slotName());
    // A 32 naming Forger, then a failure popup. If they are taken, panel 0 names Forger and the
    // popup appears.
    ASSERT_TRUE(SendFrom(GetParam().source, port, Message(32, 0, QString(), QStringLiteral("Forger"))));
    ASSERT_TRUE(SendFrom(GetParam().source, port, Message(34, 3, QStringLiteral("forged"), QStringLiteral("popup"))));
    // Once the slot's reader has taken them, a message from the board's own computer
    // (the local slot) comes after them.
    ASSERT_TRUE(PumpUntil([&] { return UdpReceiveQueueEmpty(port); }));
    ASSERT_TRUE(tell(*board, Message(999)));
    ASSERT_TRUE(PumpUntil([&] { return handled.contains(999); }));
    // One more round of events, so work queued by the handled messages has run before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(handled.contains(34), GetParam().taken);
    int forged = 0;
    for (const kv::PopupNotice *n : board->popups().notices())
        forged += n->title() == QStringLiteral("forged") ? 1 : 0;
    EXPECT_EQ(forged, GetParam().taken ? 1 : 0);
    EXPECT_EQ(board->panelText(0) == QStringLiteral(" Connected to: Forger"), GetParam().taken);
}

// The server's own address, and a name that resolves to it, are heard; other loopback addresses
// are not, and neither is any sender when the name does not resolve.
INSTANTIATE_TEST_SUITE_P(Servers, BoardSenders,
                         testing::Values(SenderCase{"ServerAddress", "127.0.0.1", "127.0.0.1", true},
                                         SenderCase{"OtherAddress", "127.0.0.1", "127.0.0.2", false},
                                         SenderCase{"ServerName", "localhost", "127.0.0.1", true},
                                         SenderCase{"OtherThanTheName", "localhost", "127.0.0.3", false},
                                         SenderCase{"NameThatDoesNotResolve", "KvNoSuchServer", "127.0.0.1", false}),
                         [](const testing::TestParamInfo<SenderCase> &info) { return std::string(info.param.name); });

// Over UDP the service lists a board once it has its cookie back: the board echoes a
// cookie to the service's port at the address it came from, and only one from its server.
TEST_P(BoardSenders, TheCookieOfTheServerAloneIsEchoed)
{
    // The fake service listens on source, and SlotPort is set to its port so the board's replies
    // land there.
    QUdpSocket service;
    ASSERT_TRUE(service.bind(QHostAddress(QString::fromLatin1(GetParam().source)), 0));
    kv::IniFile i = ini();
    i.writeInteger(QStringLiteral("Network"), QStringLiteral("SlotPort"), service.localPort());
    i.writeString(QStringLiteral("Monitor"), QStringLiteral("Korvane Server"), QString::fromLatin1(GetParam().server));
    auto board = makeBoard();
    board->sendServiceRequest();
    pump(300); // a name is looked up meanwhile
    const int port = kv::SlotUdpPort(board->slotName());
    // A cookie message from source, with a cookie text and a sender name.
    ASSERT_TRUE(SendFrom(GetParam().source, port,
                         Message(int(kv::SlotCode::BoardCookie), 0, QStringLiteral("c00c1e"), QStringLiteral("Svc"))));
    ASSERT_TRUE(PumpUntil([&] { return UdpReceiveQueueEmpty(port); }));
    ASSERT_TRUE(tell(*board, Message(999)));
    ASSERT_TRUE(PumpUntil([&] { return handled.contains(999); }));
    pump(200);
    QList<kv::SlotMessage> echoes;
    // Only datagrams of envelope size are read, each record starting after a 4-byte header.
    // Registrations have an empty first text, so only echoes are kept.
    while (service.hasPendingDatagrams()) {
        const QByteArray datagram = service.receiveDatagram().data();
        if (datagram.size() == kv::SlotMessage::EnvelopeSize)
            if (auto m = kv::SlotMessage::fromRecord(datagram.mid(4)); m && m->Code == 17 && !m->Text1.isEmpty())
                echoes << *m;
    }
    // One echo, carrying the cookie and the board's address, when the sender is the server; none
    // otherwise.
    ASSERT_EQ(echoes.size(), GetParam().taken ? 1 : 0);
    if (GetParam().taken) {
        EXPECT_EQ(echoes[0].Text1, QStringLiteral("c00c1e"));
        EXPECT_EQ(echoes[0].Text2, board->address());
    }
}

TEST_F(BoardWindowTest, AtMostAScreenfulOfPopupsTheNewestKept)
{
    kv::IniFile i = ini();
    i.writeBool(QStringLiteral("Monitor Alert"), QStringLiteral("PopFail"), true);
    i.writeInteger(QStringLiteral("Monitor Alert"), QStringLiteral("PopTime"), 0);
    auto board = makeBoard();
    // capacity is how many notices fit on screen; at least two are needed, one for the counter and
    // one notice.
    const int capacity = board->popups().capacity();
    ASSERT_GE(capacity, 2);
    // Far more popups than fit, with display time 0 so none closes on its own.
    const int count = 3 * capacity + 4;
    for (int n = 1; n <= count; ++n)
        ASSERT_TRUE(tell(*board, Message(34, 3, QStringLiteral("p%1").arg(n), QStringLiteral("down"))));
    ASSERT_TRUE(PumpUntil([&] { return handled.count(34) == count; }));
    QList<kv::PopupNotice *> shown = board->popups().notices();
    ASSERT_EQ(shown.size(), capacity);
    // With capacity 5, count is 19: the newest 4, p16 to p19, stay, and the first place shows +15
    // more.
    const int pushedOut = count - (capacity - 1);
    EXPECT_EQ(shown[0]->title(), QStringLiteral("+%1 more").arg(pushedOut));
    for (int k = 1; k < capacity; ++k)
        EXPECT_EQ(shown[k]->title(), QStringLiteral("p%1").arg(pushedOut + k));

    // Clicked away, the count starts again; the next "+N more" takes a place of its own.
    QTest::mouseClick(shown[0], Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return board->popups().notices().size() == capacity - 1; }));
    // With capacity 5 the stack holds p16 to p19. next fills the fifth place, and last overflows
    // it, so p16 and p17 give way to a new +2 more above p18, p19, next and last.
    ASSERT_TRUE(tell(*board, Message(34, 3, QStringLiteral("next"), QStringLiteral("down"))));
    ASSERT_TRUE(tell(*board, Message(34, 3, QStringLiteral("last"), QStringLiteral("down"))));
    ASSERT_TRUE(PumpUntil([&] { return handled.count(34) == count + 2; }));
    shown = board->popups().notices();
    ASSERT_EQ(shown.size(), capacity);
    EXPECT_EQ(shown[0]->title(), QStringLiteral("+2 more"));
    EXPECT_EQ(shown.last()->title(), QStringLiteral("last"));
}

// Both boards run in this process: the second finds Monitor1 taken and opens Monitor2. Only the
// second is started, so every request names Monitor2.
TEST_F(BoardWindowTest, SecondBoardTakesMonitorTwo)
{
    SlotRecorder core(QStringLiteral("KVCORE"));
    auto first = makeBoard();
    auto second = makeBoard();
    EXPECT_EQ(first->slotName(), QStringLiteral("Monitor1"));
    EXPECT_EQ(second->slotName(), QStringLiteral("Monitor2"));
    second->start();
    ASSERT_TRUE(PumpUntil([&] { return Count(core, 17, Computer + QStringLiteral("\\Monitor2")) >= 1; }));
    EXPECT_EQ(Count(core, 17, Computer + QStringLiteral("\\Monitor1")), 0);
}

TEST_F(BoardWindowTest, NoFreeSlotIsReported)
{
    // Holds every slot from Monitor1 up to MaxSlots; an empty error from open means the slot was
    // taken.
    std::vector<std::unique_ptr<kv::Mailslot>> taken;
    for (int n = 1; n <= kv::BoardWindow::MaxSlots; ++n) {
        taken.push_back(std::make_unique<kv::Mailslot>());
        ASSERT_TRUE(taken.back()->open(QStringLiteral("Monitor%1").arg(n)).isEmpty());
    }
    auto board = makeBoard(false);
    QString error;
    EXPECT_FALSE(board->openSlot(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("Monitor32"))) << error.toStdString();
}

TEST_F(BoardWindowTest, FailedRegistrationIsShownEverywhereAndNotRetriedByTheTimer)
{
    // Nobody holds KVCORE on this computer: the send fails.
    auto board = makeBoard();
    board->start();
    // A failed send fills all three panels at once.
    ASSERT_TRUE(PumpUntil([&] { return board->panelText(0) == QStringLiteral(" Connection Failure "); }));
    EXPECT_EQ(board->panelText(1), QStringLiteral(" [Error] "));
    EXPECT_EQ(board->panelText(2), QStringLiteral(" Check your settings!! "));
    // After the failure the registration timer is not running.
    EXPECT_FALSE(board->registrationRunning());
    const QList<kv::PopupNotice *> shown = board->popups().notices();
    ASSERT_EQ(shown.size(), 1) << "forced, although PopFail is off";
    EXPECT_EQ(shown[0]->state(), 3);
    EXPECT_EQ(shown[0]->title(), QStringLiteral("Korvane"));
    EXPECT_EQ(shown[0]->text(), QStringLiteral("Failed to contact server!"));
}

TEST_F(BoardWindowTest, ChangingTheServerUnregistersFromTheOldOneFirst)
{
    // Both servers are this computer, reached over UDP by two names: one channel, one order.
    kv::IniFile i = ini();
    i.writeString(QStringLiteral("Monitor"), QStringLiteral("Korvane Server"), QStringLiteral("127.0.0.1"));
    // The recorder gets messages sent to the address and to the name, so the order of 18 and 17
    // can be read from one list.
    SlotRecorder core(QStringLiteral("KVCORE"));
    auto board = makeBoard();
    board->start();
    ASSERT_TRUE(core.waitFor([](const kv::SlotMessage &m) { return m.Code == 17; }, 5000));
    announce(*board);
    // Cleared so only messages the dialog causes are counted.
    core.messages.clear();
    panels.clear();

    kv::PreferencesDialog *dialog = board->preferences();
    dialog->load(board->settings(), kv::BoardWindow::DatabasePath());
    // A new name and OK: the board sends 18 with its address to the old server first, then 17 to
    // the new one.
    dialog->findChild<QLineEdit *>(QStringLiteral("serverName"))->setText(QStringLiteral("localhost"));
    dialog->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    ASSERT_TRUE(core.waitFor([](const kv::SlotMessage &m) { return m.Code == 17; }, 5000));
    ASSERT_GE(core.messages.size(), 2);
    EXPECT_EQ(core.messages[0].Code, 18);
    EXPECT_EQ(core.messages[0].Text1, board->address());
    EXPECT_EQ(core.messages[1].Code, 17);
    EXPECT_EQ(core.messages[1].Text2, board->address());
    EXPECT_TRUE(panels.contains(QStringLiteral("0: Reconnecting ")));
    // The new server is kept in memory and in the ini, the page goes to ServerFound, and
    // registration runs again.
    EXPECT_EQ(board->settings().Server, QStringLiteral("localhost"));
    EXPECT_EQ(ini().readString(QStringLiteral("Monitor"), QStringLiteral("Korvane Server")), QStringLiteral("localhost"));
    EXPECT_EQ(board->lines(), kv::BoardPages::ServerFound());
    EXPECT_TRUE(board->registrationRunning());

    // Only the letter case changes: no unregistration.
    core.messages.clear();
    // The dialog is reloaded from the current settings before the second edit.
    dialog->load(board->settings(), kv::BoardWindow::DatabasePath());
    dialog->findChild<QLineEdit *>(QStringLiteral("serverName"))->setText(QStringLiteral("LOCALHOST"));
    dialog->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    ASSERT_TRUE(core.waitFor([](const kv::SlotMessage &m) { return m.Code == 17; }, 5000));
    // A name that differs only in letter case counts as the same server: a new 17 is sent, with no
    // 18 before it.
    EXPECT_TRUE(core.having(18).isEmpty());
}

TEST_F(BoardWindowTest, PreferencesRefuseAMissingDatabaseFile)
{
    auto board = makeBoard();
    // The ini text is kept to show that the refused dialog writes nothing.
    const QString iniBefore = home.readFile(QStringLiteral("Korvane.ini"));
    kv::PreferencesDialog *dialog = board->preferences();
    dialog->load(board->settings(), kv::BoardWindow::DatabasePath());
    // The dialog shows the database path in the test home.
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("fileLocation"))->text(), home.file(QStringLiteral("Korvane.mdb")));
    dialog->findChild<QLineEdit *>(QStringLiteral("fileLocation"))->setText(home.file(QStringLiteral("gone.mdb")));
    // A new server is typed too, to show it is not taken either.
    dialog->findChild<QLineEdit *>(QStringLiteral("serverName"))->setText(QStringLiteral("elsewhere"));
    dialog->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    // One error, the dialog stays open, the ini is unchanged byte for byte, and the server in
    // memory is the old one.
    EXPECT_EQ(errors, QStringList{QStringLiteral("Database file is not valid!")});
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(home.readFile(QStringLiteral("Korvane.ini")), iniBefore);
    EXPECT_EQ(board->settings().Server, Computer);
}

TEST_F(BoardWindowTest, PreferencesSaveEverySectionAsPlainKeys)
{
    SlotRecorder core(QStringLiteral("KVCORE"));
    auto board = makeBoard();
    kv::PreferencesDialog *dialog = board->preferences();
    dialog->load(board->settings(), kv::BoardWindow::DatabasePath());
    // Edits on each page: a dark red colour, the caption size, an emptied popup time, warning
    // popups and three window boxes.
    dialog->findChild<QLineEdit *>(QStringLiteral("groupErrorColor"))->setText(QStringLiteral("440000"));
    dialog->findChild<QComboBox *>(QStringLiteral("captionSize"))->setCurrentText(QStringLiteral("4"));
    dialog->findChild<QLineEdit *>(QStringLiteral("popupTime"))->clear();
    dialog->findChild<QCheckBox *>(QStringLiteral("popWarn"))->setChecked(true);
    dialog->findChild<QCheckBox *>(QStringLiteral("winTop"))->setChecked(true);
    dialog->findChild<QCheckBox *>(QStringLiteral("winTray"))->setChecked(true);
    dialog->findChild<QCheckBox *>(QStringLiteral("winTaskbar"))->setChecked(true);
    dialog->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('|')).toStdString();

    // The ini is read as text, so each section header and each key is checked as a plain Key=value
    // line. The emptied popup time is saved as 10, and booleans as 1 or 0.
    const QString text = home.readFile(QStringLiteral("Korvane.ini"));
    for (const QString &line :
         {QStringLiteral("[Monitor]\n"), QStringLiteral("Korvane Server=%1\n").arg(Computer),
          QStringLiteral("MDBFile=%1\n").arg(home.file(QStringLiteral("Korvane.mdb"))), QStringLiteral("[Monitor Layout]\n"),
          QStringLiteral("FCaption_Size=4\n"), QStringLiteral("RedDark=440000\n"), QStringLiteral("GreenLight=00BB00\n"),
          QStringLiteral("[Monitor Alert]\n"), QStringLiteral("PopTime=10\n"), QStringLiteral("PopWarn=1\n"),
          QStringLiteral("PopFail=0\n"), QStringLiteral("WinTray=1\n"), QStringLiteral("WinTaskbar=1\n"),
          QStringLiteral("[Monitor Window]\n"), QStringLiteral("WinTop=1\n"), QStringLiteral("WinRemember=0\n")})
        EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\n" << text.toStdString();
    EXPECT_EQ(board->settings().Layout.RedDark, QStringLiteral("440000"));
    EXPECT_TRUE(board->settings().Window.WinTop);
    // The tray box makes the board want a tray icon.
    EXPECT_TRUE(board->trayIconWanted());
    // Saving restarts the connection: the page goes to ServerFound, the interval is back at the
    // first 50 ms, and then a 17 with the board's address arrives.
    EXPECT_EQ(board->lines(), kv::BoardPages::ServerFound());
    EXPECT_EQ(board->registrationInterval(), 50);
    ASSERT_TRUE(core.waitFor([&](const kv::SlotMessage &m) { return m.Code == 17 && m.Text2 == board->address(); }));
}

TEST_F(BoardWindowTest, PreferencesKeepTheOldServerInMemoryWhenTheNewOneCannotBeReached)
{
    // No KVCORE on this computer: the registration with the new server fails.
    auto board = makeBoard();
    kv::PreferencesDialog *dialog = board->preferences();
    dialog->load(board->settings(), kv::BoardWindow::DatabasePath());
    // The new name is typed and OK pressed; the send fails because nothing listens.
    dialog->findChild<QLineEdit *>(QStringLiteral("serverName"))->setText(QStringLiteral("."));
    dialog->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    // The dialog stays open with one error, the page shows NotResponding and memory keeps the old
    // server, while the ini already holds the new name.
    EXPECT_EQ(errors, QStringList{QStringLiteral("Failed to contact server!")});
    EXPECT_EQ(board->lines(), kv::BoardPages::NotResponding());
    EXPECT_EQ(board->settings().Server, Computer);
    EXPECT_EQ(ini().readString(QStringLiteral("Monitor"), QStringLiteral("Korvane Server")), QStringLiteral("."));
    // The registration timer is stopped as well.
    EXPECT_FALSE(board->registrationRunning());
}

TEST_F(BoardWindowTest, PreviewCyclesThroughItsFiveFramesWithTheUnsavedChoices)
{
    auto board = makeBoard(false);
    kv::PreferencesDialog *dialog = board->preferences();
    dialog->load(board->settings(), kv::BoardWindow::DatabasePath());
    // A colour typed but never saved; the preview must still use it.
    dialog->findChild<QLineEdit *>(QStringLiteral("groupSuccessColor"))->setText(QStringLiteral("123456"));
    // 60 ms per frame lets a full round of frames pass well within the 5 s wait.
    dialog->setPreviewInterval(60);
    dialog->show();
    EXPECT_EQ(dialog->previewFrame(), 0) << "drawn once when the dialog opens";
    EXPECT_TRUE(dialog->previewLines().value(1).contains(QStringLiteral("bgcolor=\"#123456\"")));
    QList<int> frames{dialog->previewFrame()};
    // Each frame change is appended and its caption checked against PreviewCaption. The wait ends
    // after six frames, one full round back to 0.
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (dialog->previewFrame() != frames.last()) {
                frames << dialog->previewFrame();
                EXPECT_EQ(dialog->previewCaption(), kv::PreviewCaption(frames.last()));
            }
            return frames.size() >= 6;
        },
        5000));
    EXPECT_EQ(frames, (QList<int>{0, 1, 2, 3, 4, 0}));
    // Back at frame 0, the lines equal a preview page rendered from the dialog's chosen layout.
    EXPECT_EQ(dialog->previewLines(), kv::PreviewPage(dialog->chosenLayout(), 0));
    // Rejecting stops the preview timer and writes no layout key.
    dialog->reject();
    EXPECT_FALSE(dialog->previewRunning());
    EXPECT_EQ(kv::IniFile(home.file(QStringLiteral("Korvane.ini")))
                  .readString(QStringLiteral("Monitor Layout"), QStringLiteral("GreenDark")),
              QString())
        << "the preview saves nothing";
}

TEST_F(BoardWindowTest, ColourAndTimeBoxesTakeOnlyTheirDigits)
{
    auto board = makeBoard(false);
    kv::PreferencesDialog *dialog = board->preferences();
    dialog->load(board->settings(), kv::BoardWindow::DatabasePath());
    QLineEdit *colour = dialog->findChild<QLineEdit *>(QStringLiteral("monitorFontColor"));
    colour->clear();
    // Only hex digits are kept, in upper case: 1a!G z-fF9 keeps 1, a, f, F and 9, giving 1AFF9.
    QTest::keyClicks(colour, QStringLiteral("1a!G z-fF9"));
    EXPECT_EQ(colour->text(), QStringLiteral("1AFF9"));
    // Six characters fill the box, so only the b of bcd gets in.
    QTest::keyClicks(colour, QStringLiteral("bcd"));
    EXPECT_EQ(colour->text(), QStringLiteral("1AFF9B")) << "six characters at most";
    QTest::keyClick(colour, Qt::Key_Backspace);
    EXPECT_EQ(colour->text(), QStringLiteral("1AFF9"));
    // A paste and then an insert of non-hex text leave the box as it was.
    QTest::keyClick(colour, Qt::Key_V, Qt::ControlModifier);
    colour->insert(QStringLiteral("zz"));
    EXPECT_EQ(colour->text(), QStringLiteral("1AFF9"));

    QLineEdit *time = dialog->findChild<QLineEdit *>(QStringLiteral("popupTime"));
    time->clear();
    // The time box keeps digits only: 1a2-b3 gives 123.
    QTest::keyClicks(time, QStringLiteral("1a2-b3"));
    EXPECT_EQ(time->text(), QStringLiteral("123"));
}

// Moving the cursor, deleting and the editing shortcuts work in the filtered boxes;
// what a paste brings in still has to pass the filter.
TEST_F(BoardWindowTest, FilteredBoxesStillEditLikeAnyBox)
{
    auto board = makeBoard(false);
    kv::PreferencesDialog *dialog = board->preferences();
    dialog->load(board->settings(), kv::BoardWindow::DatabasePath());
    QLineEdit *colour = dialog->findChild<QLineEdit *>(QStringLiteral("monitorFontColor"));
    // One key press with its modifiers, then the box's expected text and cursor position.
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char *text; // the box afterwards
        int cursor;
    };
    colour->setText(QStringLiteral("12AB34"));
    colour->setCursorPosition(6);
    // From 12AB34, Home and Delete drop the 1; two Rights and Backspace drop the A. C typed at 3
    // gives 2B3C4, and Ctrl+A and Ctrl+C copy it. Deleting down to empty, then Ctrl+V, brings
    // 2B3C4 back with the cursor at 5.
    const Step steps[] = {
        {Qt::Key_Home, Qt::NoModifier, "12AB34", 0},    {Qt::Key_Delete, Qt::NoModifier, "2AB34", 0},
        {Qt::Key_Right, Qt::NoModifier, "2AB34", 1},    {Qt::Key_Right, Qt::NoModifier, "2AB34", 2},
        {Qt::Key_Backspace, Qt::NoModifier, "2B34", 1}, {Qt::Key_End, Qt::NoModifier, "2B34", 4},
        {Qt::Key_Left, Qt::NoModifier, "2B34", 3},      {Qt::Key_C, Qt::NoModifier, "2B3C4", 4},
        {Qt::Key_A, Qt::ControlModifier, "2B3C4", 5},   {Qt::Key_C, Qt::ControlModifier, "2B3C4", 5},
        {Qt::Key_End, Qt::NoModifier, "2B3C4", 5},      {Qt::Key_Backspace, Qt::NoModifier, "2B3C", 4},
        {Qt::Key_Home, Qt::NoModifier, "2B3C", 0},      {Qt::Key_Delete, Qt::NoModifier, "B3C", 0},
        {Qt::Key_Delete, Qt::NoModifier, "3C", 0},      {Qt::Key_Delete, Qt::NoModifier, "C", 0},
        {Qt::Key_Delete, Qt::NoModifier, "", 0},        {Qt::Key_V, Qt::ControlModifier, "2B3C4", 5},
    };
    for (const Step &s : steps) {
        QTest::keyClick(colour, s.key, s.modifiers);
        EXPECT_EQ(colour->text(), QString::fromLatin1(s.text)) << "after key " << s.key;
        EXPECT_EQ(colour->cursorPosition(), s.cursor) << "after key " << s.key;
    }
    // With all selected, a paste of zz9 is refused as a whole; its 9 does not get in alone.
    colour->selectAll();
    QApplication::clipboard()->setText(QStringLiteral("zz9"));
    QTest::keyClick(colour, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(colour->text(), QStringLiteral("2B3C4")) << "a paste that breaks the rule changes nothing";

    QLineEdit *time = dialog->findChild<QLineEdit *>(QStringLiteral("popupTime"));
    // 120 with the cursor moved two places left, to 1: Delete removes the 2, x is refused and 5
    // goes in at 1, giving 150.
    time->setText(QStringLiteral("120"));
    time->setCursorPosition(3);
    QTest::keyClick(time, Qt::Key_Left);
    QTest::keyClick(time, Qt::Key_Left);
    QTest::keyClick(time, Qt::Key_Delete);
    QTest::keyClicks(time, QStringLiteral("x5"));
    EXPECT_EQ(time->text(), QStringLiteral("150"));
}

TEST_F(BoardWindowTest, DefaultButtonBelongsToTheDisplayPageAndChangesTheDialogOnly)
{
    kv::IniFile i = ini();
    // A non-default colour and size in the ini, so the default button has something to change.
    i.writeString(QStringLiteral("Monitor Layout"), QStringLiteral("RedLight"), QStringLiteral("FF00FF"));
    i.writeString(QStringLiteral("Monitor Layout"), QStringLiteral("FSmall_Size"), QStringLiteral("5"));
    auto board = makeBoard(false);
    kv::PreferencesDialog *dialog = board->preferences();
    dialog->load(board->settings(), kv::BoardWindow::DatabasePath());
    dialog->show();
    auto *pages = dialog->findChild<QTabWidget *>(QStringLiteral("pages"));
    auto *def = dialog->findChild<QPushButton *>(QStringLiteral("defaultButton"));
    // The dialog opens on tab 0 with the button hidden; tab 1 shows it and tab 2 hides it again.
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_FALSE(def->isVisible());
    pages->setCurrentIndex(1);
    EXPECT_TRUE(def->isVisible());
    EXPECT_EQ(def->toolTip(), QStringLiteral("Set Default Display Settings"));
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("monitorErrorColor"))->text(), QStringLiteral("FF00FF"));
    // The button puts default values into the Display page's fields.
    def->click();
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("monitorErrorColor"))->text(), QStringLiteral("BB0000"));
    EXPECT_EQ(dialog->findChild<QComboBox *>(QStringLiteral("monitorSize"))->currentText(), QStringLiteral("1"));
    EXPECT_EQ(dialog->findChild<QComboBox *>(QStringLiteral("captionSize"))->currentText(), QStringLiteral("2"));
    EXPECT_EQ(dialog->findChild<QComboBox *>(QStringLiteral("captionFace"))->currentText(), QStringLiteral("Arial"));
    pages->setCurrentIndex(2);
    EXPECT_FALSE(def->isVisible());
    // After reject, neither the ini nor the board's settings have changed.
    dialog->reject();
    EXPECT_EQ(ini().readString(QStringLiteral("Monitor Layout"), QStringLiteral("RedLight")), QStringLiteral("FF00FF"));
    EXPECT_EQ(board->settings().Layout.RedLight, QStringLiteral("FF00FF"));
}

TEST_F(BoardWindowTest, TestButtonShowsThreePopupsWhateverTheSettings)
{
    auto board = makeBoard(false);
    kv::PreferencesDialog *dialog = board->preferences();
    dialog->load(board->settings(), kv::BoardWindow::DatabasePath());
    QLineEdit *time = dialog->findChild<QLineEdit *>(QStringLiteral("popupTime"));
    // The test button fills the empty time box with 10, and each popup lasts 10 seconds.
    time->clear();
    dialog->findChild<QPushButton *>(QStringLiteral("testButton"))->click();
    EXPECT_EQ(time->text(), QStringLiteral("10"));
    const QList<kv::PopupNotice *> shown = board->popups().notices();
    // Three popups, states 1 to 3, each titled Your Server, shown although the fixture switches no
    // popup on.
    ASSERT_EQ(shown.size(), 3);
    const char *texts[] = {"Success Message!", "Warning Message!", "Failed Message!"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(shown[i]->state(), i + 1);
        EXPECT_EQ(shown[i]->title(), QStringLiteral("Your Server"));
        EXPECT_EQ(shown[i]->text(), QLatin1String(texts[i]));
        EXPECT_EQ(shown[i]->seconds(), 10);
    }
    // Pressing the button writes no PopTime key.
    EXPECT_FALSE(ini().hasKey(QStringLiteral("Monitor Alert"), QStringLiteral("PopTime")));
}

TEST_F(BoardWindowTest, TrayBoxesNeedTheTrayIcon)
{
    auto board = makeBoard(false);
    kv::PreferencesDialog *dialog = board->preferences();
    dialog->load(board->settings(), kv::BoardWindow::DatabasePath());
    auto *tray = dialog->findChild<QCheckBox *>(QStringLiteral("winTray"));
    auto *toTray = dialog->findChild<QCheckBox *>(QStringLiteral("winTaskbar"));
    auto *hidden = dialog->findChild<QCheckBox *>(QStringLiteral("winTaskbarHidden"));
    // The fixture's ini leaves the tray off, so both dependent boxes start disabled.
    EXPECT_FALSE(tray->isChecked());
    EXPECT_FALSE(toTray->isEnabled());
    EXPECT_FALSE(hidden->isEnabled());
    tray->setChecked(true);
    EXPECT_TRUE(toTray->isEnabled());
    toTray->setChecked(true);
    hidden->setChecked(true);
    // Unchecking the tray clears and disables both dependent boxes, and the chosen settings drop
    // WinTaskbar.
    tray->setChecked(false);
    EXPECT_FALSE(toTray->isChecked());
    EXPECT_FALSE(hidden->isChecked());
    EXPECT_FALSE(toTray->isEnabled());
    EXPECT_FALSE(dialog->chosen().Alerts.WinTaskbar);
}

TEST_F(BoardWindowTest, PlayButtonReportsAFileThatCannotBePlayed)
{
    auto board = makeBoard(false);
    kv::PreferencesDialog *dialog = board->preferences();
    dialog->load(board->settings(), kv::BoardWindow::DatabasePath());
    // The file does not exist, so the recording player reports failure and the dialog shows one
    // error.
    dialog->findChild<QLineEdit *>(QStringLiteral("waveFail"))->setText(home.file(QStringLiteral("none.wav")));
    dialog->findChild<QPushButton *>(QStringLiteral("waveFailPlay"))->click();
    EXPECT_EQ(sound.played, QStringList{home.file(QStringLiteral("none.wav"))});
    EXPECT_EQ(errors, QStringList{QStringLiteral("Failed to play wave file, verify your filename.")});
}

// A wall display: the groups share the whole window, the text grows with it, and a
// patch changes the one cell without laying the page out again.
TEST(BoardCanvasLayout, GroupsFillTheWindowAndTextGrowsWithIt)
{
    // Three groups, uids 1 to 3, each with one server of six cells in state 1. Cell uids are g ×
    // 10 + c, so group 2 holds 21 to 26.
    kv::BoardSnapshot s;
    for (int g = 1; g <= 3; ++g) {
        kv::BoardGroup group;
        group.uid = QString::number(g);
        group.name = QStringLiteral("Group %1").arg(g);
        group.status = 1;
        kv::BoardServer server{QStringLiteral("srv"), {}};
        for (int c = 1; c <= 6; ++c)
            server.cells << kv::BoardCell{QString::number(g * 10 + c), QStringLiteral("svc%1").arg(c), 1};
        group.shared = {server};
        s << group;
    }
    const kv::BoardLayout layout;
    QStringList lines = kv::RenderBoard(s, layout);
    // The rendered lines get a closing table tag before the canvas reads them.
    lines << QStringLiteral("</Table>");
    int previousPixels = 0;
    // The same page at three sizes, smallest first. Each group's box holds all its cells, the
    // lowest group reaches within 3 pixels of the bottom, and the cell text covers more pixels at
    // each step.
    for (const QSize size : {QSize(640, 360), QSize(1280, 720), QSize(1920, 1080)}) {
        kv::BoardCanvas canvas;
        canvas.resize(size);
        canvas.setLines(lines);
        int bottom = 0;
        for (int g = 1; g <= 3; ++g) {
            const QRect block = canvas.groupRect(QString::number(g));
            ASSERT_FALSE(block.isEmpty()) << "group " << g;
            bottom = std::max(bottom, block.bottom());
            for (int c = 1; c <= 6; ++c)
                EXPECT_TRUE(block.contains(canvas.cellRect(QString::number(g * 10 + c)))) << "cell inside its group";
        }
        EXPECT_GE(bottom, size.height() - 3) << "no empty band below the groups at " << size.width();
        EXPECT_GT(canvas.cellTextPixels(), previousPixels) << "larger text on a larger window";
        previousPixels = canvas.cellTextPixels();
    }

    kv::BoardCanvas canvas;
    canvas.resize(800, 450);
    canvas.setLines(lines);
    int painted = 0;
    QObject::connect(&canvas, &kv::BoardCanvas::painted, [&] { ++painted; });
    // Cell 23's rectangle is kept, to show that a patch does not move it.
    const QRect before = canvas.cellRect(QStringLiteral("23"));
    // PatchCell sets cell 23 of group 2 to state 3 in the lines; cellPatched then hands the new
    // lines to the canvas for that one cell.
    ASSERT_TRUE(kv::PatchCell(lines, layout, 3, QStringLiteral("2"), QStringLiteral("23")));
    canvas.cellPatched(lines, QStringLiteral("2"), QStringLiteral("23"));
    EXPECT_EQ(canvas.cellColour(QStringLiteral("23")), QStringLiteral("#BB0000"));
    EXPECT_EQ(canvas.cellColour(QStringLiteral("24")), QStringLiteral("#00BB00"));
    EXPECT_EQ(canvas.cellRect(QStringLiteral("23")), before) << "nothing moves";
    const QImage image = canvas.grab().toImage();
    // Two pixels in from the cell's corner is the cell fill; one pixel in from the group's corner
    // is the group fill.
    EXPECT_EQ(image.pixelColor(before.topLeft() + QPoint(2, 2)), QColor(0xBB, 0, 0));
    EXPECT_EQ(image.pixelColor(canvas.groupRect(QStringLiteral("2")).topLeft() + QPoint(1, 1)), QColor(0x99, 0, 0))
        << "the group darkens with it";
}

// A wave file in bytes: RIFF header, format chunk, optional extra chunk, data.
QByteArray Wave(quint16 tag, quint16 channels, quint32 rate, quint16 bits, int dataBytes, bool extraChunk = false)
{
    auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
    auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    QByteArray body = "WAVE";
    // The LIST chunk declares 3 bytes and is padded to 4, so a chunk of odd size comes before the
    // format chunk.
    if (extraChunk)
        body += "LIST" + le32(3) + "abc" + '\0'; // odd size, padded
    // The format chunk is 16 bytes: tag, channels, rate, bytes per second (rate × channels × bits
    // / 8) and block size. Wave(1, 1, 8000, 16, 800) gives 16000 bytes per second and a 2-byte
    // block.
    body += "fmt " + le32(16) + le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8)
        + le16(quint16(channels * bits / 8)) + le16(bits);
    // A negative size leaves out the data chunk; 0 writes an empty one.
    if (dataBytes >= 0)
        body += "data" + le32(quint32(dataBytes)) + QByteArray(dataBytes, '\0');
    // The RIFF size counts every byte after the size field, starting at WAVE.
    return "RIFF" + le32(quint32(body.size())) + body;
}

TEST(BoardSound, OnlyWaveFilesWithSamplesArePlayable)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        bool playable;
    };
    const QByteArray good = Wave(1, 1, 8000, 16, 800);
    // The format fields run from byte 20 to byte 35, so the first 30 bytes stop inside them. Bytes
    // 8 to 11 hold WAVE, which the last case overwrites.
    const Case cases[] = {
        {"pcm 16 bit", good, true},
        {"float 32 bit stereo", Wave(3, 2, 44100, 32, 64), true},
        {"after another chunk", Wave(1, 1, 8000, 8, 10, true), true},
        {"mp3 inside a wave", Wave(0x55, 2, 44100, 16, 100), false},
        {"no channels", Wave(1, 0, 8000, 16, 100), false},
        {"12 bit samples", Wave(1, 1, 8000, 12, 100), false},
        {"no data chunk", Wave(1, 1, 8000, 16, -1), false},
        {"empty data", Wave(1, 1, 8000, 16, 0), false},
        {"cut inside the format", good.left(30), false},
        {"text file", QByteArray("this is not a sound\n"), false},
        {"empty file", QByteArray(), false},
        {"not WAVE", QByteArray(good).replace(8, 4, "AVI "), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kv::IsPlayableWave(c.bytes), c.playable) << c.name;
}

TEST_F(BoardWindowTest, QtPlayerRefusesWhatItCannotDecode)
{
    // The real player must refuse plain text, an mp3 payload inside a wave, and a missing file.
    kv::QtSoundPlayer player;
    for (const QByteArray &bytes : {QByteArray("not a sound at all\n"), Wave(0x55, 2, 44100, 16, 100)}) {
        // The same file is rewritten for each case, truncated first.
        QFile f(home.file(QStringLiteral("bad.wav")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        EXPECT_FALSE(player.play(f.fileName())) << "reported as played: " << bytes.left(20).toStdString();
    }
    EXPECT_FALSE(player.play(home.file(QStringLiteral("missing.wav"))));
}

TEST_F(BoardWindowTest, MenuTogglesChangeTheWindowButNotTheFile)
{
    auto board = makeBoard(false);
    QMenu *menu = board->contextMenu();
    QAction *top = nullptr, *help = nullptr;
    // Actions are found by their text among the menu's children.
    for (QAction *a : menu->findChildren<QAction *>()) {
        if (a->text() == QStringLiteral("Always On Top"))
            top = a;
        if (a->text() == QStringLiteral("Users Reference"))
            help = a;
    }
    ASSERT_TRUE(top && help);
    EXPECT_EQ(top->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
    // The toggle changes the settings in memory and the window flag, but writes nothing to the
    // ini.
    top->trigger();
    EXPECT_TRUE(board->settings().Window.WinTop);
    EXPECT_TRUE(board->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(ini().hasKey(QStringLiteral("Monitor Window"), QStringLiteral("WinTop")));

    // The help action is enabled or disabled when the menu is about to show: disabled while no
    // .chm file is in the home, enabled once an empty one exists.
    emit menu->aboutToShow();
    EXPECT_FALSE(help->isEnabled());
    QFile chm(home.file(QStringLiteral("Korvane.chm")));
    ASSERT_TRUE(chm.open(QIODevice::WriteOnly));
    chm.close();
    emit menu->aboutToShow();
    EXPECT_TRUE(help->isEnabled());
}

TEST_F(BoardWindowTest, FirstStartOffersTheSetUp)
{
    // No Monitor Window section, so the board has never been placed and asks once whether to set
    // up now; the fixture answers no.
    writeIni(QStringLiteral("[Network]\nSlotPort=%1\n[Monitor]\nKorvane Server=%2\n").arg(basePort).arg(Computer));
    auto board = makeBoard();
    board->start();
    EXPECT_EQ(questions,
              QStringList{QStringLiteral("Rightclick the mainscreen to setup this monitor, or click yes to setup now.")});
}

TEST_F(BoardWindowTest, ClosingUnregistersAndRemembersThePlace)
{
    SlotRecorder core(QStringLiteral("KVCORE"));
    auto board = makeBoard();
    board->show();
    board->move(40, 30);
    board->resize(640, 280);
    const QString address = board->address();
    // Closing sends 18 with the address, removes the slot's file from the slot directory, and
    // writes the size and position to the ini.
    board->close();
    ASSERT_TRUE(core.waitFor([&](const kv::SlotMessage &m) { return m.Code == 18 && m.Text1 == address; }));
    EXPECT_FALSE(QFile::exists(kv::SlotDirectory() + QStringLiteral("/monitor1")));
    EXPECT_EQ(ini().readInteger(QStringLiteral("Monitor Window"), QStringLiteral("W"), 0), 640);
    EXPECT_EQ(ini().readInteger(QStringLiteral("Monitor Window"), QStringLiteral("H"), 0), 280);
    EXPECT_EQ(ini().readInteger(QStringLiteral("Monitor Window"), QStringLiteral("X"), -1), board->pos().x());
    EXPECT_EQ(ini().readInteger(QStringLiteral("Monitor Window"), QStringLiteral("Y"), -1), board->pos().y());

    // With "WinRemember" the next board takes that place.
    ini().writeBool(QStringLiteral("Monitor Window"), QStringLiteral("WinRemember"), true);
    auto next = makeBoard(false);
    EXPECT_EQ(next->size(), QSize(640, 280));
}

TEST_F(BoardWindowTest, RealServiceAnswersTheRegistration)
{
    // Starts the real service; its output is attached to any failure.
    ServiceProcess service;
    ASSERT_TRUE(service.start()) << service.output().toStdString();
    auto board = makeBoard();
    board->start();
    // Up to 10 s for the service to answer; panel 0 then names this computer.
    ASSERT_TRUE(PumpUntil([&] { return board->panelText(0) == QStringLiteral(" Connected to: ") + Computer; }, 10000))
        << service.output().toStdString();
    EXPECT_FALSE(board->registrationRunning());
    EXPECT_EQ(colourOf(*board, QStringLiteral("SUID=%1!").arg(cellA)), QStringLiteral("00BB00"));
    EXPECT_TRUE(PumpUntil([&] { return board->view()->plainText().contains(QStringLiteral("[srv1]")); }));

    // Ending the service makes the board show Service Stopped, and the process must exit within 10
    // s.
    service.terminate();
    ASSERT_TRUE(PumpUntil([&] { return board->panelText(1) == QStringLiteral(" Service Stopped"); }, 10000));
    EXPECT_TRUE(service.waitForExit(10000));
}

// ---- the program

class BoardProgram : public BoardWindowTest {
protected:
    // Starts the board program without a window system. Every launch gets the same session id, and
    // stdout and stderr are merged so a failure can print all output; the fixture owns each
    // process.
    QProcess *launch()
    {
        auto *p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_SESSION_ID"), QStringLiteral("kvtest"));
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(QStringLiteral(KV_MONITOR_EXE), {});
        processes.emplace_back(p);
        return p;
    }
    void TearDown() override
    {
        // Any launch still running is killed and reaped before the base teardown clears the
        // environment.
        for (auto &p : processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        BoardWindowTest::TearDown();
    }
    std::vector<std::unique_ptr<QProcess>> processes;
};

// A kill or Ctrl+C closes the board as its close box does.
class BoardProgramSignal : public BoardProgram, public ::testing::WithParamInterface<int> {};

TEST_P(BoardProgramSignal, UnregistersAndKeepsItsPlacement)
{
    // The ini at the path the program itself uses; it is read again after the program exits.
    kv::IniFile ini(kv::KorvaneIniPath());
    // The fixture gives a size only: the position appears when the placement is saved.
    ASSERT_FALSE(ini.hasKey(QStringLiteral("Monitor Window"), QStringLiteral("X")));
    ASSERT_FALSE(ini.hasKey(QStringLiteral("Monitor Window"), QStringLiteral("Y")));
    SlotRecorder core(QStringLiteral("KVCORE"));
    QProcess *board = launch();
    // The first 17 shows the program is up and registering.
    ASSERT_TRUE(core.waitFor([](const kv::SlotMessage &m) { return m.Code == 17; }, 10000)) << board->readAll().toStdString();
    pump(300); // the window is shown and placed
    // The signal goes to the process directly; the program must still exit normally with code 0.
    ASSERT_EQ(::kill(pid_t(board->processId()), GetParam()), 0);
    ASSERT_TRUE(board->waitForFinished(10000));
    EXPECT_EQ(board->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(board->exitCode(), 0) << board->readAll().toStdString();
    // On the signal the program unregisters Monitor1 and writes X, Y and a positive W.
    ASSERT_TRUE(core.waitFor([](const kv::SlotMessage &m) { return m.Code == 18; }, 5000));
    EXPECT_EQ(core.having(18).first().Text1, Computer + QStringLiteral("\\Monitor1"));
    for (const char *key : {"X", "Y"})
        EXPECT_TRUE(ini.hasKey(QStringLiteral("Monitor Window"), QLatin1String(key))) << key;
    EXPECT_GT(ini.readInteger(QStringLiteral("Monitor Window"), QStringLiteral("W"), 0), 0);
}

// Runs once with SIGTERM and once with SIGINT, named Term and Interrupt.
INSTANTIATE_TEST_SUITE_P(Signals, BoardProgramSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto &info) { return std::string(info.param == SIGTERM ? "Term" : "Interrupt"); });

TEST_F(BoardProgram, SecondStartInTheSameSessionEndsAtOnce)
{
    SlotRecorder core(QStringLiteral("KVCORE"));
    QProcess *first = launch();
    ASSERT_TRUE(core.waitFor([](const kv::SlotMessage &m) { return m.Code == 17; }, 10000)) << first->readAll().toStdString();
    // The first program took Monitor1.
    EXPECT_EQ(core.messages.first().Text2, Computer + QStringLiteral("\\Monitor1"));

    // A second launch with the same session id ends at once with code 0, creates no Monitor2 slot
    // file, and leaves the first running.
    QProcess *second = launch();
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_FALSE(QFile::exists(kv::SlotDirectory() + QStringLiteral("/monitor2")));
    EXPECT_EQ(first->state(), QProcess::Running);
}

} // namespace
