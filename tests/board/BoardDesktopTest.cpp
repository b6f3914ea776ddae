// The board window on a real desktop (tests/board/desktop.sh: Xvfb, openbox and a
// notification area): its own minimise and the window manager's, and the way back
// through "Restore (Show) Monitor" (what a double click on the tray icon does),
// with and without living in the tray; window options applied again on show.
#include "BoardTestDb.h"
#include "BoardWindow.h"
#include "EventLoop.h"
#include "TestHome.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QProcess>
#include <QResizeEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

namespace {

using kvtest::PumpUntil;

QAction *MenuAction(kv::BoardWindow &board, const QString &text)
{
    for (QAction *a : board.contextMenu()->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// What the context menu offers when it opens: "restore" or "minimise".
QString MenuOffers(kv::BoardWindow &board)
{
    emit board.contextMenu()->aboutToShow();
    const bool restore = MenuAction(board, QStringLiteral("Restore (Show) Monitor"))->isVisible();
    const bool minimise = MenuAction(board, QStringLiteral("Minimize (Hide) Monitor"))->isVisible();
    return restore == minimise ? QStringLiteral("both or neither")
        : restore              ? QStringLiteral("restore")
                               : QStringLiteral("minimise");
}

// On screen for the user: mapped, not iconic.
bool OnScreen(kv::BoardWindow &board)
{
    QWindow *w = board.windowHandle();
    return board.isVisible() && !board.isMinimized() && w && w->isExposed();
}

bool Away(kv::BoardWindow &board)
{
    return board.isMinimized() || !board.isVisible();
}

struct TrayCase {
    const char *name;
    const char *alertKeys; // section "Monitor Alert"
    bool hiddenWhenMinimised;
    friend void PrintTo(const TrayCase &c, std::ostream *os) { *os << c.name; }
};

class BoardOnDesktop : public testing::TestWithParam<TrayCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run through tests/board/desktop.sh";
        kvtest::BoardTestDb db(home.file(QStringLiteral("Korvane.mdb")));
    }

    std::unique_ptr<kv::BoardWindow> showBoard(const QString &alertKeys, const QString &windowKeys = QString())
    {
        home.writeIni(QStringLiteral("[Monitor]\nKorvane Server=.\n[Monitor Window]\nH=300\nW=600\nX=40\nY=120\n%1\n"
                                     "[Monitor Alert]\n%2\n")
                          .arg(windowKeys, alertKeys));
        kv::BoardServices s;
        s.question = [](const QString &) { return false; };
        s.error = [](const QString &) {};
        auto board = std::make_unique<kv::BoardWindow>(s);
        board->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(board.get()));
        return board;
    }

    void restoreThroughMenu(kv::BoardWindow &board)
    {
        ASSERT_EQ(MenuOffers(board), QStringLiteral("restore"));
        MenuAction(board, QStringLiteral("Restore (Show) Monitor"))->trigger();
        ASSERT_TRUE(PumpUntil([&] { return OnScreen(board); })) << "the board came back";
        QTest::qWait(300);
        EXPECT_TRUE(OnScreen(board)) << "and stays on screen";
        EXPECT_FALSE(board.isMinimisedToTray());
        EXPECT_EQ(MenuOffers(board), QStringLiteral("minimise"));
    }

    kvtest::TestHome home;
};

TEST_P(BoardOnDesktop, ItsOwnMinimiseCanBeUndone)
{
    const TrayCase &c = GetParam();
    auto board = showBoard(QString::fromLatin1(c.alertKeys));
    EXPECT_EQ(MenuOffers(*board), QStringLiteral("minimise"));

    MenuAction(*board, QStringLiteral("Minimize (Hide) Monitor"))->trigger();
    ASSERT_TRUE(PumpUntil([&] { return Away(*board) && board->isMinimisedToTray(); }));
    QTest::qWait(300);
    EXPECT_TRUE(Away(*board));
    EXPECT_EQ(!board->isVisible(), c.hiddenWhenMinimised) << "in the tray the window has no button";
    restoreThroughMenu(*board);

    // Twice in a row: the state is the same the second time.
    MenuAction(*board, QStringLiteral("Minimize (Hide) Monitor"))->trigger();
    ASSERT_TRUE(PumpUntil([&] { return Away(*board) && board->isMinimisedToTray(); }));
    restoreThroughMenu(*board);
}

TEST_P(BoardOnDesktop, TheWindowManagersMinimiseCanBeUndone)
{
    const TrayCase &c = GetParam();
    auto board = showBoard(QString::fromLatin1(c.alertKeys));
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QString::number(board->winId())});
    ASSERT_TRUE(xdotool.waitForFinished(5000));
    ASSERT_EQ(xdotool.exitCode(), 0);
    ASSERT_TRUE(PumpUntil([&] { return Away(*board) && board->isMinimisedToTray(); }));
    restoreThroughMenu(*board);
}

INSTANTIATE_TEST_SUITE_P(Board, BoardOnDesktop,
                         testing::Values(TrayCase{"NoTray", "", false}, TrayCase{"TrayIconOnly", "WinTray=1", false},
                                         TrayCase{"MinimiseToTray", "WinTray=1\nWinTaskbar=1", true},
                                         TrayCase{"NeverOnTheTaskbar", "WinTray=1\nWinTaskbarHidden=1", true}),
                         [](const testing::TestParamInfo<TrayCase> &i) { return std::string(i.param.name); });

// The widths a window was given, as its resize events tell.
class ResizeWatch : public QObject {
public:
    explicit ResizeWatch(QWidget &window) { window.installEventFilter(this); }
    QList<int> widths;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            widths << static_cast<QResizeEvent *>(event)->size().width();
        return false;
    }
};

TEST_F(BoardOnDesktop, WindowOptionsAreAppliedAgainWhenTheWindowIsShown)
{
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "desktop.sh starts a notification area";
    auto board = showBoard(QStringLiteral("WinTray=1"), QStringLiteral("WinATop=1\nWinAWidth=1"));
    const QRect screen = board->screen()->geometry();
    ASSERT_TRUE(PumpUntil([&] { return board->frameGeometry().width() == screen.width(); }))
        << "full width once shown: " << board->frameGeometry().width();

    board->hide();
    board->resize(400, 300);
    board->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(board.get()));
    EXPECT_TRUE(PumpUntil([&] {
        return board->frameGeometry().width() == screen.width() && board->frameGeometry().top() == screen.top();
    })) << "full width at the top again after being shown: "
        << board->frameGeometry().width() << " at " << board->frameGeometry().top();

    // A size the window manager gives the shown window, late or asked for, is taken back too.
    // (Not the 400 of above: Qt drops a notice of a size equal to the last one it was told.)
    ResizeWatch resized(*board);
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("windowsize"), QString::number(board->winId()), QStringLiteral("500"), QStringLiteral("250")});
    ASSERT_TRUE(xdotool.waitForFinished(5000));
    ASSERT_EQ(xdotool.exitCode(), 0);
    ASSERT_TRUE(PumpUntil([&] { return resized.widths.contains(500); })) << "the window manager resized it";
    EXPECT_TRUE(PumpUntil([&] { return board->frameGeometry().width() == screen.width(); }))
        << "full width again after the window manager's resize: " << board->frameGeometry().width();
}

} // namespace
