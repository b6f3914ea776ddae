// The status board over a large installation: a full rebuild (read-only connection,
// the queries and the HTML lines) and a single cell patch, timed; then the real
// window: from message 32 to the redrawn frame and from message 33 to the patched
// frame, at 1920 x 1080 and 1280 x 720, and the longest pause of its event loop.
//   bench_board [groups monitors]     (default 200 5000)
// Each group gets a few servers with several monitors and the rest one monitor per
// server, in mixed states. Also shows what a rich-text view needed to lay the page out.
#include "BenchFigures.h"
#include "BoardCanvas.h"
#include "BoardRenderer.h"
#include "BoardWindow.h"
#include "Database.h"
#include "KorvaneData.h"
#include "TestHome.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using kvbench::Print;
using kvbench::Summarise;

// Returns the UIDs of the monitors, in insertion order.
std::vector<qint64> Seed(const QString &path, int groups, int monitors)
{
    {
        kv::KorvaneData data;
        kv::CreateOrUpgradeDatabase(data.db(), path);
    }
    kv::Database db;
    if (!db.open(path, false))
        std::fprintf(stderr, "open: %s\n", qPrintable(db.lastError()));
    db.exec(QStringLiteral("BEGIN"));
    std::vector<qint64> groupUids;
    for (int g = 0; g < groups; ++g) {
        kv::Record r;
        r.set(QStringLiteral("GroupName"), QStringLiteral("Group %1").arg(g, 3, 10, QLatin1Char('0')));
        r.set(QStringLiteral("Description"), QStringLiteral("Site %1").arg(g % 7));
        groupUids.push_back(db.insert(QStringLiteral("Groups"), r));
    }
    std::vector<qint64> uids;
    for (int i = 0; i < monitors; ++i) {
        const int g = i % groups;
        const int k = i / groups; // position inside the group
        // The first 15 of a group on five servers (three each), the rest alone on theirs.
        const QString server =
            k < 15 ? QStringLiteral("srv-%1-%2").arg(g).arg(k / 3) : QStringLiteral("host-%1-%2").arg(g).arg(k);
        kv::Record r;
        r.set(QStringLiteral("GroupUID"), double(groupUids[size_t(g)]));
        r.set(QStringLiteral("Monitor"), kv::ToDbBool(i % 47 != 0)); // a few switched off
        r.set(QStringLiteral("Server"), server);
        if (k % 4 != 3)
            r.set(QStringLiteral("FriendlyName"), QStringLiteral("svc%1").arg(k));
        r.set(QStringLiteral("StatusIcon"), (i * 7) % 11 == 0 ? 3 : (i * 3) % 13 == 0 ? 2 : 1);
        r.set(QStringLiteral("ServiceType"), 0);
        uids.push_back(db.insert(QStringLiteral("Monitors"), r));
    }
    db.exec(QStringLiteral("COMMIT"));
    return uids;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int groups = argc > 2 ? QString::fromLocal8Bit(argv[1]).toInt() : 200;
    const int monitors = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 5000;

    kvtest::TestHome home;
    const QString path = home.file(QStringLiteral("Korvane.mdb"));
    const std::vector<qint64> uids = Seed(path, groups, monitors);
    std::printf("board of %d groups and %d monitors (%s)\n", groups, monitors, qPrintable(path));

    const kv::BoardLayout layout;
    kv::BoardRebuilder rebuilder;
    QStringList lines;
    std::vector<double> full, read, render;
    const int rounds = 15;
    for (int i = 0; i < rounds; ++i) {
        rebuilder.clearGate();
        QElapsedTimer t;
        t.start();
        if (rebuilder.rebuild(lines, layout, path).outcome != kv::BoardRebuilder::Outcome::Rebuilt) {
            std::fprintf(stderr, "rebuild failed\n");
            return 1;
        }
        full.push_back(t.nsecsElapsed() / 1e6);

        kv::Database db;
        db.open(path, false, true);
        t.restart();
        const kv::BoardSnapshot snapshot = kv::ReadBoard(db);
        read.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        const QStringList again = kv::RenderBoard(snapshot, layout);
        render.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("page: %lld lines, %lld cells, %lld groups\n", qlonglong(lines.size()),
                qlonglong(lines.filter(QStringLiteral("SUID=")).size()),
                qlonglong(lines.filter(QStringLiteral("MUID=")).size()));
    Print("full rebuild (open, queries, lines, close)", Summarise(full));
    Print("  of which: queries into rows", Summarise(read));
    Print("  of which: HTML lines from rows", Summarise(render));

    // One change of state at a time, alternating, for a monitor in the middle and the last one.
    std::vector<double> patch;
    for (int i = 0; i < 400; ++i) {
        const size_t m = i % 2 ? uids.size() / 2 + 1 : uids.size() - 1;
        const QString group = QString::number(qint64(m % size_t(groups)) + 1);
        QElapsedTimer t;
        t.start();
        kv::PatchCell(lines, layout, 2 + (i / 2) % 2, group, QString::number(uids[m]));
        patch.push_back(t.nsecsElapsed() / 1e6);
    }
    Print("cell patch (lines only)", Summarise(patch));

    // What the window adds on top: the view lays the whole page out again.
    std::vector<double> parse, layoutMs;
    for (int i = 0; i < 3; ++i) {
        QTextDocument doc;
        QElapsedTimer t;
        t.start();
        doc.setHtml(kv::BoardViewHtml(lines));
        parse.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        doc.setTextWidth(1280);
        doc.size();
        layoutMs.push_back(t.nsecsElapsed() / 1e6);
    }
    Print("view: HTML into a document (for reference)", Summarise(parse));
    Print("view: layout at 1280 pixels (for reference)", Summarise(layoutMs));

    // The window: a message on its slot, until the frame is painted.
    kv::BoardServices services;
    services.question = [](const QString &) { return false; };
    services.error = [](const QString &) {};
    kv::BoardWindow board(services);
    QString error;
    if (!board.openSlot(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    board.show();
    bool painted = false;
    QObject::connect(board.view(), &kv::BoardCanvas::painted, [&] { painted = true; });
    // The longest time the window did not answer: the largest gap between the ticks
    // of a 1 ms timer.
    QElapsedTimer sinceTick;
    qint64 longestPause = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestPause = std::max(longestPause, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    auto until = [&](const kv::SlotMessage &m) {
        painted = false;
        QElapsedTimer t;
        t.start();
        sinceTick.restart();
        longestPause = 0;
        ticker.start(1);
        kv::SendSlotMessage(QStringLiteral("."), board.slotName(), m);
        while (!painted && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        const double ms = t.nsecsElapsed() / 1e6;
        ticker.stop();
        return ms;
    };
    for (const QSize size : {QSize(1920, 1080), QSize(1280, 720)}) {
        board.resize(size);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        std::vector<double> rebuildMs, pauseMs, patchMs;
        for (int i = 0; i < 8; ++i) {
            board.rebuilder().clearGate();
            kv::SlotMessage announce;
            announce.Code = 32;
            announce.Text2 = QStringLiteral("bench");
            rebuildMs.push_back(until(announce));
            pauseMs.push_back(longestPause / 1e6);
        }
        // Two monitors on screen (a change off screen draws nothing), changing in turn.
        std::vector<size_t> shown;
        const QRect screenArea = board.view()->viewport()->rect();
        for (size_t m = 0; m < uids.size() && shown.size() < 2; m += 7)
            if (screenArea.contains(board.view()->cellRect(QString::number(uids[m]))))
                shown.push_back(m);
        for (int i = 0; i < 40 && shown.size() == 2; ++i) {
            const size_t m = shown[size_t(i % 2)];
            kv::SlotMessage change;
            change.Code = 33;
            change.Value = 2 + (i / 2) % 2;
            change.Text1 = QString::number(qint64(m % size_t(groups)) + 1);
            change.Text2 = QString::number(uids[m]);
            patchMs.push_back(until(change));
        }
        std::printf("window %dx%d: %lld cells, text %d px\n", size.width(), size.height(),
                    qlonglong(board.view()->picture().cellCount), board.view()->cellTextPixels());
        Print("  message 32 to the redrawn frame", Summarise(rebuildMs));
        Print("  longest pause of the window meanwhile", Summarise(pauseMs));
        if (!patchMs.empty())
            Print("  message 33 to the patched frame", Summarise(patchMs));
    }
    std::printf("targets: full rebuild <= 500 ms, cell patch <= 5 ms; window: redraw <= 300 ms, patch <= 20 ms\n");
    return 0;
}
