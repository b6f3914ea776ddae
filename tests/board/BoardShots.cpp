// Pictures of the board for people to look at: a board of three groups in all
// states, wall displays of 6 and of 200 groups at 1920 x 1080 and 1280 x 720, the
// fixed pages, a stack of popups, and the preview of the preferences dialog.
//   kv_board_shots OUTDIR
// Writes board.png, board-patched.png, wall-*.png, page-*.png, popups.png and
// preferences-preview.png, and fails when a picture lacks what it must show.
#include "BoardCanvas.h"
#include "BoardTestDb.h"
#include "BoardWindow.h"
#include "IniFile.h"
#include "PreferencesDialog.h"
#include "TestHome.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSet>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

namespace {

// Runs the event loop for about ms milliseconds. The 10 ms timer keeps posting events, so
// processEvents, which waits for more events, returns often enough for the elapsed check to end
// the loop on time even when nothing else happens.
void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(10);
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Polls done every 20 ms until it holds or ms (5 seconds by default) have passed. It then returns
// one final check, so a condition met during the last pump still counts.
bool WaitFor(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        Pump(20);
    return done();
}

// Count of failed checks and failed writes across the whole run; main turns any non-zero count
// into exit code 1.
int failures = 0;

// The picture must contain each of these colours (RRGGBB, give or take a little
// for gradients) somewhere.
void Expect(const QImage &image, const QString &name, const QStringList &colours)
{
    // Every distinct RGB value in the picture, alpha masked off, so each wanted colour is compared
    // once per distinct colour rather than once per pixel.
    QSet<QRgb> present;
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            present.insert(line[x] & 0xFFFFFF);
    }
    // A wanted colour counts as present when some pixel is within 6 on each of red, green and
    // blue; for example 03B803 matches 00BB00, while 08BB00 does not.
    auto near = [&present](QRgb want) {
        for (QRgb have : present)
            if (qAbs(qRed(have) - qRed(want)) <= 6 && qAbs(qGreen(have) - qGreen(want)) <= 6
                && qAbs(qBlue(have) - qBlue(want)) <= 6)
                return true;
        return false;
    };
    // Each colour is parsed as hex. A missing one counts a failure, and the remaining colours are
    // still checked.
    for (const QString &c : colours)
        if (!near(c.toUInt(nullptr, 16))) {
            std::fprintf(stderr, "FAIL %s lacks the colour %s\n", qPrintable(name), qPrintable(c));
            ++failures;
        }
}

// Prints the path only when the write succeeded; main ignores the returned flag and relies on the
// failure count.
bool Save(const QImage &image, const QString &path)
{
    if (!image.save(path)) {
        std::fprintf(stderr, "FAIL cannot write %s\n", qPrintable(path));
        ++failures;
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Share of the picture's rows that show something other than the black page: a
// board that fills its window leaves no black band at the bottom.
double FilledRows(const QImage &image)
{
    // Only every fourth pixel of a row is sampled, and a row counts once its first non-black
    // sample is found. With 700 of 720 rows holding something the result is 700 / 720 ≈ 0.972; an
    // image with no rows gives 0.
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    int filled = 0;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); x += 4)
            if ((line[x] & 0xFFFFFF) != 0) {
                ++filled;
                break;
            }
    }
    return img.height() ? double(filled) / img.height() : 0;
}

// groups groups of cells monitors each, on a few servers and some alone.
void SeedWall(const QString &path, int groups, int cells)
{
    // The inserts run between BEGIN and COMMIT, so the whole wall database is written as a single
    // transaction.
    kvtest::BoardTestDb db(path);
    db.db().exec(QStringLiteral("BEGIN"));
    for (int g = 0; g < groups; ++g) {
        // Rack names cycle through 1 to 9, so group index 9 shares Rack 1 with group index 0.
        const qint64 group = db.addGroup(QStringLiteral("Site %1").arg(g + 1), QStringLiteral("Rack %1").arg(g % 9 + 1));
        for (int k = 0; k < cells; ++k) {
            // The first 12 cells of a group sit four to a server (srv<g>-1 to srv<g>-3); from cell
            // 12 on, each cell has a host of its own.
            const QString server = k < 12 ? QStringLiteral("srv%1-%2").arg(g + 1).arg(k / 4 + 1)
                                          : QStringLiteral("host%1-%2").arg(g + 1).arg(k);
            // State 3 wins when the first sum is a multiple of 23, else state 2 when the second is
            // a multiple of 17, else 1. Group index 0, cell 0 gives 3. Group index 1, cell 11
            // gives 31 + 77 = 108, not a multiple of 23, then 13 + 55 = 68 = 4 × 17, so 2.
            const int state = (g * 31 + k * 7) % 23 == 0 ? 3 : (g * 13 + k * 5) % 17 == 0 ? 2 : 1;
            db.addMonitor(group, server, QStringLiteral("svc%1").arg(k + 1), state);
        }
    }
    db.db().exec(QStringLiteral("COMMIT"));
}

// Builds the slot message that handleMessage takes: a code, an integer value and two texts.
kv::SlotMessage Message(int code, int value, const QString &text1, const QString &text2)
{
    kv::SlotMessage m;
    m.Code = code;
    m.Value = value;
    m.Text1 = text1;
    m.Text2 = text2;
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    // Without an output directory nothing runs; exit code 2 keeps usage errors apart from failed
    // checks, which give 1.
    if (argc < 2) {
        std::fprintf(stderr, "usage: kv_board_shots OUTDIR\n");
        return 2;
    }
    QApplication app(argc, argv);
    // A relative OUTDIR is made absolute against the working directory and created with any
    // missing parents.
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);

    kvtest::TestHome home;
    // The ini gives a window size and a server before any board exists, so the board reads them
    // when it is constructed.
    home.writeIni(QStringLiteral("[Monitor]\nKorvane Server=.\n[Monitor Window]\nH=300\nW=900\n"));
    // Both ids are kept for the later cell-change message, which names its group and cell by them.
    qint64 httpUid = 0, webGroup = 0;
    {
        // The database is seeded in its own block, so its handle is released before the board
        // reads the file.
        kvtest::BoardTestDb db(home.file(QStringLiteral("Korvane.mdb")));
        // Green: everything up, one monitor not checked yet.
        const qint64 mail = db.addGroup(QStringLiteral("Mail"), QStringLiteral("Back office"));
        db.addMonitor(mail, QStringLiteral("mx1"), QStringLiteral("SMTP"), 1);
        db.addMonitor(mail, QStringLiteral("mx1"), QStringLiteral("IMAP"), 1);
        db.addMonitor(mail, QStringLiteral("mx1"), QStringLiteral("POP3"), 0);
        db.addMonitor(mail, QStringLiteral("mx2"), QStringLiteral("SMTP backup"), 1);
        db.addMonitor(kvtest::MonitorRow{mail, QStringLiteral("relay.example"), std::nullopt, 1});
        // Yellow: a warning.
        webGroup = db.addGroup(QStringLiteral("Web"), QStringLiteral("Production"));
        httpUid = db.addMonitor(webGroup, QStringLiteral("web1"), QStringLiteral("HTTP"), 1);
        db.addMonitor(webGroup, QStringLiteral("web1"), QStringLiteral("HTTPS"), 2);
        db.addMonitor(webGroup, QStringLiteral("web1"), QStringLiteral("Disk /var"), 1);
        db.addMonitor(webGroup, QStringLiteral("web2"), QStringLiteral("HTTP"), 1);
        db.addMonitor(webGroup, QStringLiteral("web2"), QStringLiteral("HTTPS"), 1);
        db.addMonitor(webGroup, QStringLiteral("lb1"), QStringLiteral("Ping"), 1);
        // Red: a failure, a warning and a monitor whose dependency failed.
        const qint64 backup = db.addGroup(QStringLiteral("Backup"), QStringLiteral("Nightly"));
        db.addMonitor(backup, QStringLiteral("bk1"), QStringLiteral("Backup agent"), 3);
        db.addMonitor(backup, QStringLiteral("bk1"), QStringLiteral("Disk /backup"), 2);
        db.addMonitor(backup, QStringLiteral("bk1"), QStringLiteral("Journal errors"), 0);
        db.addMonitor(backup, QStringLiteral("tape"), QStringLiteral("Tape library"), 1);
        db.addMonitor(backup, QStringLiteral("nas"), QStringLiteral("Checksum"), 3);
    }

    kv::BoardServices services;
    // Every question is answered no and every error box goes to stderr, so no dialog blocks the
    // run.
    services.question = [](const QString &) { return false; };
    services.error = [](const QString &text) { std::fprintf(stderr, "error box: %s\n", qPrintable(text)); };
    kv::BoardWindow board(services);
    board.resize(900, 300);
    board.show();
    int drawn = 0;
    // pageShown counts finished page drawings; the first shot waits for one so it does not catch
    // the waiting page.
    QObject::connect(&board, &kv::BoardWindow::pageShown, [&] { ++drawn; });

    // The service answers: the board is read from the database.
    board.handleMessage(Message(32, 0, QString(), QStringLiteral("KVHOST")), false);
    WaitFor([&] { return drawn > 0; });
    Pump(200);
    QImage shot = board.grab().toImage();
    // The list holds the light and dark form of each of the three seeded states, and all six must
    // appear.
    Expect(shot, QStringLiteral("board"), {"00BB00", "BBBB00", "BB0000", "009900", "999900", "990000"});
    Save(shot, out + QStringLiteral("/board.png"));

    // HTTP on web1 fails: its cell turns red and the Web group darkens to red.
    board.handleMessage(Message(33, 3, QString::number(webGroup), QString::number(httpUid)), false);
    Pump(200);
    shot = board.grab().toImage();
    // Dark yellow is left out here because Web, the only yellow group, has turned dark red.
    Expect(shot, QStringLiteral("board-patched"), {"00BB00", "BBBB00", "BB0000", "009900", "990000"});
    Save(shot, out + QStringLiteral("/board-patched.png"));
    board.hide();

    // Wall displays: every group on the screen, the groups sharing its whole height.
    for (int groups : {6, 200}) {
        // Each wall gets its own database with 25 cells per group, and the ini's MDBFile key is
        // pointed at it before the wall windows are made.
        const QString path = home.file(QStringLiteral("wall%1.mdb").arg(groups));
        SeedWall(path, groups, 25);
        kv::IniFile(home.file(QStringLiteral("Korvane.ini"))).writeString(QStringLiteral("Monitor"), QStringLiteral("MDBFile"), path);
        for (const QSize size : {QSize(1920, 1080), QSize(1280, 720)}) {
            // A fresh window for each size, destroyed at the end of each pass; its connection to
            // the counter goes with it.
            kv::BoardWindow wall(services);
            wall.resize(size);
            wall.show();
            int wallDrawn = 0;
            QObject::connect(&wall, &kv::BoardWindow::pageShown, [&] { ++wallDrawn; });
            wall.handleMessage(Message(32, 0, QString(), QStringLiteral("KVHOST")), false);
            WaitFor([&] { return wallDrawn > 0; });
            Pump(200);
            const QString name = QStringLiteral("wall-%1-groups-%2x%3").arg(groups).arg(size.width()).arg(size.height());
            shot = wall.grab().toImage();
            Expect(shot, name, {"00BB00", "BBBB00", "BB0000", "990000"});
            // The check grabs the view alone, so the window's panels do not count as filled rows;
            // at 1080 rows, at least 1048 must show something.
            if (FilledRows(wall.view()->grab().toImage()) < 0.97) {
                std::fprintf(stderr, "FAIL %s leaves part of its window empty\n", qPrintable(name));
                ++failures;
            }
            Save(shot, out + QLatin1Char('/') + name + QStringLiteral(".png"));
        }
    }

    // The fixed pages, centred.
    const struct {
        const char *name;
        QStringList lines;
        const char *colour;
    } pages[] = {{"waiting", kv::BoardPages::Waiting(), "EEEEEE"},
                 {"not-found", kv::BoardPages::NotFound(QStringLiteral("/var/lib/korvane/Korvane.mdb")), "FF0000"}};
    for (const auto &page : pages) {
        kv::BoardCanvas canvas;
        canvas.resize(1280, 720);
        canvas.setLines(page.lines);
        shot = canvas.grab().toImage();
        Expect(shot, QLatin1String(page.name), {QLatin1String(page.colour)});
        // The middle third of the picture, rows 240 to 479 at a height of 720. If every sampled
        // pixel there is black, the text is not centred.
        const QImage text = shot.copy(0, shot.height() / 3, shot.width(), shot.height() / 3);
        if (FilledRows(text) == 0) {
            std::fprintf(stderr, "FAIL page %s is not in the middle\n", page.name);
            ++failures;
        }
        Save(shot, out + QStringLiteral("/page-") + QLatin1String(page.name) + QStringLiteral(".png"));
    }
    board.show();

    // A stack of popups at the screen corner, drawn where they stand.
    board.popups().show(1, QStringLiteral("mx1"), QStringLiteral("Connection went up"), 0);
    board.popups().show(2, QStringLiteral("HTTPS"), QStringLiteral("Connection failure, Retry(s) left 1"), 0);
    board.popups().show(3, QStringLiteral("Backup agent"), QStringLiteral("Failed after 2 attempts!"), 0);
    // 800 ms lets the notices finish sliding into their places.
    Pump(800);
    const QList<kv::PopupNotice *> notices = board.popups().notices();
    // The union of the notices' frames, grown by 8 pixels on each side, sizes a picture filled
    // with a dark backdrop. Each notice is painted at its position relative to the area's top-left
    // corner, so the picture keeps the stack's on-screen layout.
    QRect area;
    for (kv::PopupNotice *n : notices)
        area = area.united(n->frameGeometry());
    area.adjust(-8, -8, 8, 8);
    QImage stack(area.size(), QImage::Format_RGB32);
    stack.fill(QColor(0x30, 0x40, 0x50));
    {
        QPainter p(&stack);
        for (kv::PopupNotice *n : notices)
            p.drawImage(n->pos() - area.topLeft(), n->grab().toImage());
    }
    Expect(stack, QStringLiteral("popups"), {"008000", "FFFF00", "FF0000", "FFFFFF"});
    Save(stack, out + QStringLiteral("/popups.png"));
    // All notices are closed so none stays in front of the dialog's picture.
    board.popups().closeAll();

    // The preferences on their Display page, the preview at "One Error".
    kv::PreferencesDialog *dialog = board.preferences();
    dialog->load(board.settings(), kv::BoardWindow::DatabasePath());
    // A long interval stops the preview from advancing on its own; the two calls below move it
    // from frame 0 to frame 2.
    dialog->setPreviewInterval(100000);
    dialog->show();
    // Tab 1 is the page that holds the preview.
    dialog->findChild<QTabWidget *>(QStringLiteral("pages"))->setCurrentIndex(1);
    dialog->advancePreview();
    dialog->advancePreview();
    Pump(300);
    shot = dialog->grab().toImage();
    Expect(shot, QStringLiteral("preferences-preview"), {"990000", "BB0000", "00BB00"});
    Save(shot, out + QStringLiteral("/preferences-preview.png"));
    dialog->reject();

    // The verdict line comes after the list of written paths.
    std::printf(failures ? "FAILED\n" : "PASSED\n");
    return failures ? 1 : 0;
}
