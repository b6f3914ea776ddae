// The settings dialog headless against a real database file: what it shows and
// saves, its database location check, compaction and cleanup, the service
// through the systemd stand-in on a private bus and the real KVService, and the
// two mail servers through aiosmtpd on loopback.
#include "AlertTestEnv.h"
#include "BoardTestDb.h"
#include "Controls.h"
#include "EventLoop.h"
#include "IniFile.h"
#include "KorvaneData.h"
#include "KorvaneEnv.h"
#include "Mailslot.h"
#include "MainWindow.h"
#include "RecordingAsker.h"
#include "ServiceControl.h"
#include "ServiceFixture.h"
#include "SettingsChecks.h"
#include "SettingsDialog.h"
#include "TestHome.h"
#include "TestPeers.h"
#include "Trace.h"

#include "Asker.h"
#include "ConsoleWidgets.h"
#include "NextModal.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

using kvtest::PumpUntil;
using kvtest::RecordingAsker;

// The call runs during static initialisation, before any test; the variable only holds its result,
// hence [[maybe_unused]].
[[maybe_unused]] auto *const busEnvironment = kvtest::AddEnvironment(new kvtest::PrivateSystemBusEnvironment);

// The full unit name, which the ServiceGroup tests register and query directly; open() queries by
// the name without the .service suffix.
const QString Unit = QStringLiteral("QRL_Korvane.service");

// Each test gets a fresh home with an INI file and a seeded database file; open() builds the main
// window on top of them, and the recording asker takes every prompt instead of a visible box.
class SettingsDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        // dbPath is set first because writeIni embeds it in the INI text.
        dbPath = home.file(QStringLiteral("Korvane.mdb"));
        writeIni();
        seed = std::make_unique<kvtest::BoardTestDb>(dbPath);
    }

    // Resetting the window here, before the members go, lets ServiceGroup::TearDown stop its mock
    // only after the window that queried it is gone.
    void TearDown() override { window.reset(); }

    // The INI file names the database in full, lets the tests' mail server take a
    // login without TLS, and switches the traces on.
    void writeIni(const QString &more = QString())
    {
        // more is appended after the Mail section, so a test can add keys or whole sections behind
        // the fixed ones.
        home.writeIni(QStringLiteral("[Database]\nMDBFile=%1\n[Service]\nVerbose=1\n[Mail]\nAllowPlainAuth=1\n").arg(dbPath)
                      + more);
    }

    kv::Database &db() { return seed->db(); }

    // Writes each field into the single Settings row. The first field inserts the row when the
    // table is empty; the rest update it. Column names are spliced into the SQL, while values are
    // bound.
    void setSettings(const QVariantMap &fields)
    {
        // QVariantMap walks its keys in sorted order, so the alphabetically first field is the one
        // that creates the row.
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            if (db().scalar(QStringLiteral("SELECT Count(*) FROM Settings")).toInt() == 0)
                ASSERT_TRUE(db().exec(QStringLiteral("INSERT INTO Settings (%1) VALUES (?)").arg(it.key()), {it.value()}));
            else
                ASSERT_TRUE(db().exec(QStringLiteral("UPDATE Settings SET %1=?").arg(it.key()), {it.value()}));
        }
    }
    QVariant stored(const QString &field)
    {
        // Reads through the fixture's own connection, not through data's cached copy, so a test
        // sees what actually reached the file; with no row the result converts to 0.
        return db().scalar(QStringLiteral("SELECT %1 FROM Settings LIMIT 1").arg(field));
    }
    // For Count queries: the single scalar result is turned into an int.
    int rows(const QString &sql, const QVariantList &binds = {}) { return db().scalar(sql, binds).toInt(); }

    // The main window started against the database, and the dialog filled as before a show.
    void open()
    {
        // The services bundle carries the console's data, the recording asker, the service state
        // and a program starter into the window.
        kv::ConsoleServices s;
        s.data = &data;
        s.asker = &asker;
        // The lambda reads serviceState on every call, so a later change of the field is seen;
        // with useSystemd it runs the real query against the local machine instead.
        s.serviceState = [this] {
            return useSystemd ? kv::QueryServiceState(QStringLiteral("."), QStringLiteral("QRL_Korvane")) : serviceState;
        };
        // Starting a program reports success without launching anything.
        s.startProgram = [](const QString &) { return true; };
        window = std::make_unique<kv::MainWindow>(s);
        // On failure the prompts recorded so far are printed, as they show what startUp complained
        // about.
        ASSERT_TRUE(window->startUp()) << asker.asked.join(QLatin1Char('|')).toStdString();
        dialog = &window->settingsDialog();
        // Tests that expect a service call to hang lower serviceWaitMs before open() so the bound
        // is short.
        dialog->setServiceWaitMs(serviceWaitMs);
        // reload() fills the controls from the row as the main window does before a show; show()
        // without exec keeps control in the test.
        dialog->reload();
        dialog->show();
        // Prompts from starting up are dropped, so asked() in a test holds only what the test
        // caused.
        asker.asked.clear();
        asker.icons.clear();
    }

    template <class W>
    W *child(const char *name)
    {
        // Looks the named widget up inside the dialog.
        return kvtest::child<W>(*dialog, name);
    }
    QLineEdit *box(const char *name) { return child<QLineEdit>(name); }
    void setBox(const char *name, const QString &text)
    {
        QLineEdit *b = box(name);
        b->clear();
        // insert() puts the text in without key events, so the number boxes' key filter never sees
        // it; this is how the tests get non-digits into them.
        b->insert(text); // as typed or pasted
    }
    // A real mouse click, so a disabled button ignores it just as it would for a user.
    void click(const char *name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }
    void ok() { click("OkBtn"); }

    // Prompts joined by '|'; file and text prompts already contain '|' between their parts, so
    // tests compare the whole string.
    QString asked() const { return asker.asked.join(QLatin1Char('|')); }
    void forget()
    {
        asker.asked.clear();
        asker.icons.clear();
    }

    // Runs act on the settings dialog once the main window shows it modally; act must close it.
    static void WhenShown(const std::function<void(kv::SettingsDialog *)> &act)
    {
        // The main window shows the dialog modally, so the trigger call does not return until it
        // closes. The timer polls every 10 ms from inside that modal loop.
        auto *poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, act] {
            // The cast is null while no modal widget is up or another one is, and the poll goes
            // on.
            auto *shown = qobject_cast<kv::SettingsDialog *>(QApplication::activeModalWidget());
            if (!shown)
                return;
            // The timer stops before act runs, so act runs once even if act pumps events;
            // deleteLater is used because the timer is still inside its own timeout.
            poll->stop();
            poll->deleteLater();
            act(shown);
            // A dialog left open is rejected so the blocked trigger returns and the test can end.
            if (shown->isVisible()) {
                ADD_FAILURE() << "the dialog was left open";
                shown->reject();
            }
        });
        poll->start(10);
    }

    // ServerUID 0 rows are the ones the system cleanup removes and the others the log cleanup
    // removes; each row gets ErrorType 1, and the new UID is returned.
    qint64 addEvent(double serverUid, const QDateTime &when, const QString &message = QStringLiteral("old"))
    {
        kv::Record r;
        r.set(QStringLiteral("ServerUID"), serverUid);
        r.set(QStringLiteral("ErrorType"), 1);
        r.set(QStringLiteral("Message"), message);
        r.setTime(QStringLiteral("EntryDate"), when);
        return db().insert(QStringLiteral("Eventlog"), r);
    }
    // The messages of one ErrorType in insertion order; the dialog's tools write their outcome as
    // types 7 and 8 when LOGDB is on.
    QStringList eventMessages(int type)
    {
        QStringList out;
        for (const kv::Record &r :
             db().query(QStringLiteral("SELECT Message FROM Eventlog WHERE ErrorType=? ORDER BY UID"), {type}))
            out << r.text(QStringLiteral("Message"));
        return out;
    }

    kvtest::TestHome home;
    QString dbPath;
    std::unique_ptr<kvtest::BoardTestDb> seed;
    kv::KorvaneData data;
    RecordingAsker asker;
    // Handed to the window as the service state when useSystemd is false; tests change it before
    // open().
    int serviceState = 4;
    bool useSystemd = false;
    // Bound for the dialog's waits on service actions, set on the dialog in open().
    int serviceWaitMs = 20000;
    std::unique_ptr<kv::MainWindow> window;
    kv::SettingsDialog *dialog = nullptr; // the main window's
};

// ---- what the pages show

TEST_F(SettingsDialogTest, WithoutASettingsRowThePagesShowTheDefaultsAndOkWritesThem)
{
    open();
    EXPECT_EQ(child<QTabWidget>("PageControl1")->currentIndex(), 0);
    // No Settings row exists here, so every box shows the dialog's own default.
    EXPECT_EQ(box("Secondwait")->text(), QStringLiteral("60"));
    EXPECT_EQ(box("Edit1")->text(), QStringLiteral("60"));
    // Edit1 shows the same 60 as Secondwait but cannot be edited.
    EXPECT_TRUE(box("Edit1")->isReadOnly());
    EXPECT_EQ(box("LOGENTRIES")->text(), QStringLiteral("7"));
    EXPECT_EQ(box("PORT1")->text(), QStringLiteral("25"));
    EXPECT_EQ(box("TimeOut2")->text(), QStringLiteral("1500"));
    EXPECT_EQ(box("From1")->text(), QStringLiteral("Primary serverresponse"));
    EXPECT_EQ(box("FROM2")->text(), QStringLiteral("Backup serverresponse"));
    EXPECT_TRUE(child<QCheckBox>("LOG_DB")->isChecked());
    EXPECT_TRUE(child<QRadioButton>("Never")->isChecked());
    EXPECT_EQ(child<QComboBox>("Cleanupday")->currentText(), QStringLiteral("Sunday"));
    EXPECT_EQ(box("Cleanupat")->text(), QStringLiteral("00:00"));
    // The password boxes hide what is typed.
    EXPECT_EQ(box("USERPASSWORD1")->echoMode(), QLineEdit::Password);
    // A missing version-check key reads as true.
    EXPECT_TRUE(child<QCheckBox>("UpdateCheck")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("UpdateNotify")->isChecked());

    // Ok inserts the row, since the table was still empty.
    ok();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(rows(QStringLiteral("SELECT Count(*) FROM Settings")), 1);
    EXPECT_EQ(stored(QStringLiteral("SECONDWAIT")).toInt(), 60);
    EXPECT_EQ(stored(QStringLiteral("SMTPPORT2")).toInt(), 25);
    // The row numbers days from Monday as 0, so the default Sunday is stored as 6.
    EXPECT_EQ(stored(QStringLiteral("CleanupDay")).toInt(), 6);
    EXPECT_EQ(stored(QStringLiteral("CleanupWhen")).toInt(), 0);
    // Every save stamps LastEdit.
    EXPECT_FALSE(stored(QStringLiteral("LastEdit")).isNull());
    const kv::IniFile ini(kv::KorvaneIniPath());
    // The two update flags go to the INI file as "1", not into the row.
    EXPECT_EQ(ini.readString(QStringLiteral("Settings"), QStringLiteral("UpdatesCheck")), QStringLiteral("1"));
    EXPECT_EQ(ini.readString(QStringLiteral("Settings"), QStringLiteral("NotifyUpdates")), QStringLiteral("1"));
    // Saving valid defaults raises no prompt at all.
    EXPECT_TRUE(asked().isEmpty()) << asked().toStdString();
}

// A message box with a short text is still wide enough for its title ("QR... ane").
TEST(MessageBoxes, TheTitleIsNeverCut)
{
    // The display name becomes the box title; the old one is put back at the end so later tests
    // see it.
    const QString before = QApplication::applicationDisplayName();
    QApplication::setApplicationDisplayName(QStringLiteral("QRL Korvane"));
    kv::MessageBoxAsker asker;
    QFont bold = QApplication::font();
    bold.setBold(true);
    for (const QString &text : {QStringLiteral("Done."), QStringLiteral("No username specified")}) {
        int width = 0;
        QString title;
        // The handler runs once the box is up, records its size and title, then clicks Ok so
        // tell() returns.
        kvtest::OnNextModal([&](QWidget *modal) {
            width = modal->width();
            title = modal->windowTitle();
            auto *box = qobject_cast<QMessageBox *>(modal);
            // An ASSERT inside the lambda only leaves the lambda; the width check below still
            // runs.
            ASSERT_NE(box, nullptr);
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        asker.tell(QMessageBox::Information, text);
        EXPECT_EQ(title, QStringLiteral("QRL Korvane"));
        // The bound is the title's advance in the bold application font plus kv::TitleBarRoom,
        // checked for a short and a longer text.
        EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(title) + kv::TitleBarRoom) << qPrintable(text);
    }
    QApplication::setApplicationDisplayName(before);
}

// A new installation: the cleanup never ran, and says so; the boxes nobody can
// change look unlike those one can.
TEST_F(SettingsDialogTest, ANewInstallationSaysTheCleanupNeverRanAndReadOnlyBoxesLookIt)
{
    open();
    // Without LastCleanUp the group title reads "never".
    EXPECT_EQ(child<QGroupBox>("RunCleanupGroup")->title(), QStringLiteral(" Run Cleanup ( Last run: never ) "));
    for (const char *name : {"Edit1", "DBLocation2"}) {
        QLineEdit *b = box(name);
        EXPECT_TRUE(b->isReadOnly()) << name;
        // Read-only boxes take the window colour as their base, so they differ from an editable
        // box such as Secondwait.
        EXPECT_EQ(b->palette().color(QPalette::Base), dialog->palette().color(QPalette::Window)) << name;
        EXPECT_NE(b->palette().color(QPalette::Base), box("Secondwait")->palette().color(QPalette::Base)) << name;
    }
    // NoFocus keeps the box out of the Tab order.
    EXPECT_EQ(box("Edit1")->focusPolicy(), Qt::NoFocus) << "Tab passes the tick size by";
}

TEST_F(SettingsDialogTest, StoredValuesAreShownAndComeBackAfterSaving)
{
    // In the row -1 stands for a checked box and 0 for an unchecked one, as RUNALL and LOGDB show;
    // CleanupAt carries its time behind a fixed date prefix.
    setSettings({{QStringLiteral("SMTPHOST1"), QStringLiteral("mail.example.com")},
                 {QStringLiteral("SMTPPORT1"), 587},
                 {QStringLiteral("SECONDWAIT"), 15},
                 {QStringLiteral("RUNALL"), -1},
                 {QStringLiteral("LOGDB"), 0},
                 {QStringLiteral("CleanupWhen"), 2},
                 {QStringLiteral("CleanupDay"), 2},
                 {QStringLiteral("CleanupAt"), QStringLiteral("1899-12-30 03:30:00")},
                 {QStringLiteral("RemoveLog"), -1},
                 {QStringLiteral("RemoveLogDays"), 30},
                 {QStringLiteral("LastCleanUp"), QStringLiteral("2026-03-01 04:05:00")}});
    // The flag is written to the INI before opening, so the dialog must read it from the file.
    kv::IniFile(kv::KorvaneIniPath()).writeBool(QStringLiteral("Settings"), QStringLiteral("NotifyUpdates"), false);
    open();
    EXPECT_EQ(box("SMTP1")->text(), QStringLiteral("mail.example.com"));
    EXPECT_EQ(box("PORT1")->text(), QStringLiteral("587"));
    EXPECT_EQ(box("Secondwait")->text(), QStringLiteral("15"));
    EXPECT_TRUE(child<QCheckBox>("Runall")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("LOG_DB")->isChecked());
    EXPECT_TRUE(child<QRadioButton>("Weekly")->isChecked());
    EXPECT_EQ(child<QComboBox>("Cleanupday")->currentText(), QStringLiteral("Wednesday"));
    EXPECT_EQ(box("Cleanupat")->text(), QStringLiteral("03:30"));
    EXPECT_TRUE(child<QCheckBox>("RemoveLog")->isChecked());
    EXPECT_EQ(box("RemoveLogDays")->text(), QStringLiteral("30"));
    EXPECT_FALSE(child<QCheckBox>("UpdateNotify")->isChecked());
    // The last cleanup is shown in the system locale's short format.
    EXPECT_EQ(child<QGroupBox>("RunCleanupGroup")->title(),
              QStringLiteral(" Run Cleanup ( Last run: ")
                  + QLocale::system().toString(QDateTime(QDate(2026, 3, 1), QTime(4, 5)), QLocale::ShortFormat)
                  + QStringLiteral(" ) "));

    ok();
    // A save writes back what was loaded, so untouched values survive unchanged.
    EXPECT_EQ(stored(QStringLiteral("SMTPHOST1")).toString(), QStringLiteral("mail.example.com"));
    EXPECT_EQ(stored(QStringLiteral("RUNALL")).toInt(), -1);
    EXPECT_EQ(stored(QStringLiteral("LOGDB")).toInt(), 0);
    EXPECT_EQ(stored(QStringLiteral("CleanupDay")).toInt(), 2);
    EXPECT_EQ(stored(QStringLiteral("CleanupAt")).toString(), QStringLiteral("1899-12-30 03:30:00"));
    // Saving leaves LastCleanUp as it was.
    EXPECT_EQ(stored(QStringLiteral("LastCleanUp")).toString(), QStringLiteral("2026-03-01 04:05:00"));
    EXPECT_EQ(kv::IniFile(kv::KorvaneIniPath()).readString(QStringLiteral("Settings"), QStringLiteral("NotifyUpdates")),
              QStringLiteral("0"));
    // The console's copy follows the row.
    EXPECT_EQ(data.Settings.SECONDWAIT, 15);
    // The console's copy numbers the days differently from the row: Wednesday is 2 in the row and
    // 3 here.
    EXPECT_EQ(data.Settings.CleanupDay, 3);
}

TEST_F(SettingsDialogTest, CancelAndEscapeSaveNothingAndTheNextShowReadsTheRowAgain)
{
    setSettings({{QStringLiteral("SECONDWAIT"), 15}});
    open();
    setBox("Secondwait", QStringLiteral("99"));
    click("CancelBtn");
    EXPECT_FALSE(dialog->isVisible());
    // reload() does what the main window does before a show; the 99 was never written, so the
    // row's 15 comes back.
    dialog->reload();
    dialog->show();
    EXPECT_EQ(box("Secondwait")->text(), QStringLiteral("15"));
    setBox("Secondwait", QStringLiteral("98"));
    // Escape rejects the dialog just as Cancel does.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(stored(QStringLiteral("SECONDWAIT")).toInt(), 15);
}

// ---- number boxes

struct NumberCase {
    // The object name of the box.
    const char *box;
    // The Settings column the box saves to.
    const char *field;
    // What an empty box saves and then shows.
    int fallback;
    // The tab title that must come to the front when the box's text is refused; the first page's
    // title starts with a space.
    const char *page;
    friend void PrintTo(const NumberCase &c, std::ostream *os) { *os << c.box; }
};

// Every number box the dialog checks on save, with its column, default and page.
const NumberCase NumberBoxes[] = {
    {"Secondwait", "SECONDWAIT", 60, " Settings"},
    {"LOGENTRIES", "LOGENTRIES", 7, " Settings"},
    {"MONITORENTRIES", "MONITORENTRIES", 7, " Settings"},
    {"PORT1", "SMTPPORT1", 25, "SMTP Primary"},
    {"Timeout1", "SMTPTIMEOUT1", 1500, "SMTP Primary"},
    {"PORT2", "SMTPPORT2", 25, "SMTP Backup"},
    {"TimeOut2", "SMTPTIMEOUT2", 1500, "SMTP Backup"},
    {"RemoveLogDays", "RemoveLogDays", 90, "Maintenance"},
    {"RemoveSystemDays", "RemoveSystemDays", 90, "Maintenance"},
};

class NumberBox : public SettingsDialogTest, public testing::WithParamInterface<NumberCase> {
protected:
    void SetUp() override
    {
        SettingsDialogTest::SetUp();
        // 33 is neither a default nor a value the tests type, so both an untouched column and a
        // written default can be told apart.
        setSettings({{QString::fromLatin1(GetParam().field), 33}});
    }
};

TEST_P(NumberBox, EmptyIsSavedAsItsDefault)
{
    open();
    setBox(GetParam().box, QString());
    ok();
    EXPECT_FALSE(dialog->isVisible()) << asked().toStdString();
    // An empty box is neither refused nor saved as 0; the default is stored and written back into
    // the box.
    EXPECT_EQ(stored(QString::fromLatin1(GetParam().field)).toInt(), GetParam().fallback);
    EXPECT_EQ(box(GetParam().box)->text(), QString::number(GetParam().fallback));
}

TEST_P(NumberBox, PastedTextThatIsNoNumberStopsTheSaveBeforeAnythingIsWritten)
{
    open();
    // Letters, a number past the 32-bit int range (2147483647), a negative and a leading space are
    // each refused.
    for (const QString &pasted :
         {QStringLiteral("12a"), QStringLiteral("99999999999"), QStringLiteral("-5"), QStringLiteral(" 7")}) {
        // Each round starts from the row again with an empty prompt log.
        dialog->reload();
        asker.asked.clear();
        asker.icons.clear();
        // A valid new location and a second valid change are set first, so the checks below show
        // that the number check runs before the INI or the row is touched.
        setBox("DBLocation", home.file(QStringLiteral("Elsewhere.mdb")));
        setBox("Secondwait", QStringLiteral("45")); // another change that must not be saved either
        // The current page may differ from the box's, so the switch to the box's page can be seen.
        child<QTabWidget>("PageControl1")->setCurrentIndex(3);
        setBox(GetParam().box, pasted);
        ok();
        EXPECT_TRUE(dialog->isVisible());
        // Exactly one prompt, a critical one, naming the refused text in quotes.
        ASSERT_EQ(asker.asked.size(), 1);
        EXPECT_EQ(asker.icons.first(), QMessageBox::Critical);
        EXPECT_TRUE(asked().contains(QStringLiteral("'") + pasted + QStringLiteral("' is not a valid integer value")))
            << asked().toStdString();
        // The page of the box comes to the front.
        QTabWidget *pages = child<QTabWidget>("PageControl1");
        EXPECT_EQ(pages->tabText(pages->currentIndex()), QString::fromLatin1(GetParam().page));
        // The column still holds 33 and LastEdit stays null: no row update happened.
        EXPECT_EQ(stored(QString::fromLatin1(GetParam().field)).toInt(), 33);
        EXPECT_TRUE(stored(QStringLiteral("LastEdit")).isNull());
        // Neither the new location nor the update flag reached the INI file.
        EXPECT_EQ(kv::IniFile(kv::KorvaneIniPath()).readString(QStringLiteral("Database"), QStringLiteral("MDBFile")), dbPath);
        EXPECT_FALSE(kv::IniFile(kv::KorvaneIniPath()).hasKey(QStringLiteral("Settings"), QStringLiteral("UpdatesCheck")));
    }
}

// Each case is named after its box.
INSTANTIATE_TEST_SUITE_P(Settings, NumberBox, testing::ValuesIn(NumberBoxes),
                         [](const auto &info) { return std::string(info.param.box); });

TEST_F(SettingsDialogTest, NumberBoxesSwallowTypedCharactersThatAreNoDigits)
{
    open();
    for (const char *name : {"Secondwait", "PORT1", "Timeout1", "PORT2", "RemoveLogDays"}) {
        box(name)->clear();
        // keyClicks sends one key event per character, which the filter sees: "1a-2 x3" keeps only
        // 1, 2 and 3.
        QTest::keyClicks(box(name), QStringLiteral("1a-2 x3"));
        EXPECT_EQ(box(name)->text(), QStringLiteral("123")) << name;
        // Editing keys such as Backspace still pass the filter.
        QTest::keyClick(box(name), Qt::Key_Backspace);
        EXPECT_EQ(box(name)->text(), QStringLiteral("12")) << name;
    }
    // The backup time-out has no key filter; saving still checks it.
    box("TimeOut2")->clear();
    // TimeOut2 takes the letter, so only the check on save can refuse it.
    QTest::keyClicks(box("TimeOut2"), QStringLiteral("1a"));
    EXPECT_EQ(box("TimeOut2")->text(), QStringLiteral("1a"));
}

// ---- maintenance schedule

struct ScheduleCase {
    // The radio button chosen.
    const char *radio;
    // The CleanupWhen value that radio stores.
    int cleanupWhen;
    // The weekday picked in the combo box.
    const char *day;
    // That weekday's number in the row, counted from Monday as 0.
    int cleanupDay;
    // Digits typed into the time box.
    const char *typedTime;
    // The time stored behind the fixed date prefix.
    const char *storedTime;
    // What the time box shows after a reload.
    const char *shownTime;
    friend void PrintTo(const ScheduleCase &c, std::ostream *os) { *os << c.radio << ' ' << c.day; }
};

class Schedule : public SettingsDialogTest, public testing::WithParamInterface<ScheduleCase> {};

TEST_P(Schedule, IsStoredAsNumbersAndShownAgain)
{
    const ScheduleCase &c = GetParam();
    open();
    child<QRadioButton>(c.radio)->click();
    child<QComboBox>("Cleanupday")->setCurrentText(QString::fromLatin1(c.day));
    QLineEdit *at = box("Cleanupat");
    at->clear();
    // Typing starts at the first position, so four digits fill hours and minutes across the
    // separator: "0330" reads 03:30.
    at->setCursorPosition(0);
    QTest::keyClicks(at, QString::fromLatin1(c.typedTime));
    ok();
    ASSERT_FALSE(dialog->isVisible()) << asked().toStdString();
    EXPECT_EQ(stored(QStringLiteral("CleanupWhen")).toInt(), c.cleanupWhen);
    EXPECT_EQ(stored(QStringLiteral("CleanupDay")).toInt(), c.cleanupDay);
    // The stored time always carries the same date prefix; only the time part changes.
    EXPECT_EQ(stored(QStringLiteral("CleanupAt")).toString(), QStringLiteral("1899-12-30 ") + QLatin1String(c.storedTime));

    // Reading the row back must restore the same radio, day and time.
    dialog->reload();
    EXPECT_TRUE(child<QRadioButton>(c.radio)->isChecked());
    EXPECT_EQ(child<QComboBox>("Cleanupday")->currentText(), QString::fromLatin1(c.day));
    EXPECT_EQ(box("Cleanupat")->text(), QString::fromLatin1(c.shownTime));
}

// Each case is named after its radio button.
INSTANTIATE_TEST_SUITE_P(Settings, Schedule,
                         testing::Values(ScheduleCase{"Daily", 1, "Monday", 0, "0330", "03:30:00", "03:30"},
                                         ScheduleCase{"Weekly", 2, "Sunday", 6, "2359", "23:59:00", "23:59"},
                                         ScheduleCase{"Monthly", 3, "Saturday", 5, "12", "00:00:00", "00:00"}, // minutes left blank
                                         ScheduleCase{"Never", 0, "Thursday", 3, "2575", "00:00:00", "00:00"}), // no time of day
                         [](const auto &info) { return std::string(info.param.radio); });

// ---- passwords

TEST_F(SettingsDialogTest, PasswordsAreStoredEncodedAndNeverTraced)
{
    const QString secret1 = QStringLiteral("Geheim-Eins-4711");
    const QString secret2 = QStringLiteral("Geheim-Zwei-0815");
    open();
    setBox("USERPASSWORD1", secret1);
    setBox("USERPASSWORD2", secret2);
    // The first Ok is refused for the location; the second must still encode the plain text the
    // boxes hold.
    setBox("DBLocation", QStringLiteral("/no/such/dir/x.mdb")); // a refused save on the way
    ok();
    setBox("DBLocation", dbPath);
    ok();
    ASSERT_FALSE(dialog->isVisible());
    const QString stored1 = stored(QStringLiteral("SMTPUSERPASSWORD1")).toString();
    EXPECT_FALSE(stored1.isEmpty());
    EXPECT_FALSE(stored1.contains(secret1));
    // The stored value is not the plain text, but DecodeSecret turns it back into it.
    EXPECT_EQ(kv::DecodeSecret(stored1), secret1);
    EXPECT_EQ(kv::DecodeSecret(stored(QStringLiteral("SMTPUSERPASSWORD2")).toString()), secret2);
    dialog->reload();
    // A reload shows the decoded password again.
    EXPECT_EQ(box("USERPASSWORD1")->text(), secret1);
    // Verbose=1 in the INI switches the trace on, yet neither the plain password nor its encoded
    // form appears in it.
    EXPECT_TRUE(QFileInfo::exists(kv::TrackTracePath()));
    const QByteArray trace = kvtest::readAll(kv::TrackTracePath());
    EXPECT_FALSE(trace.contains(secret1.toUtf8()));
    EXPECT_FALSE(trace.contains(stored1.toUtf8()));
}

// ---- the database location

struct LocationCase {
    const char *name;
    // Builds the typed text from the home directory and the path in use.
    std::function<QString(const QString &home, const QString &inUse)> typed;
    // Whether the INI file gets the typed text.
    bool written;
    // The whole prompt log expected after Ok.
    const char *message; // "" for none
    // Whether Ok closes the dialog.
    bool closes;
    friend void PrintTo(const LocationCase &c, std::ostream *os) { *os << c.name; }
};

class Location : public SettingsDialogTest, public testing::WithParamInterface<LocationCase> {};

TEST_P(Location, IsCheckedBeforeItIsWrittenToTheIniFile)
{
    const LocationCase &c = GetParam();
    // A directory named like a database file, for the AnExistingDirectory case.
    QDir(home.path()).mkdir(QStringLiteral("Existing.mdb"));
    open();
    const QString typed = c.typed(home.path(), dbPath);
    setBox("DBLocation", typed);
    // A second change shows whether the row is saved along with the location.
    setBox("Secondwait", QStringLiteral("44"));
    ok();
    EXPECT_EQ(asked(), QString::fromLatin1(c.message));
    EXPECT_EQ(dialog->isVisible(), !c.closes);
    // Only an accepted new location reaches the INI; otherwise the path in use stays there.
    EXPECT_EQ(kv::IniFile(kv::KorvaneIniPath()).readString(QStringLiteral("Database"), QStringLiteral("MDBFile")),
              c.written ? typed : dbPath);
    // A refused location saves nothing; the running connection stays on the old file either way.
    EXPECT_EQ(stored(QStringLiteral("SECONDWAIT")).toInt(), c.closes ? 44 : 0);
    // The running connection stays on the old file whatever was typed.
    EXPECT_EQ(data.DatabasePath(), dbPath);
}

// The same path, even in other letter case, closes silently; a new file in an existing directory
// or a server address is written with a restart notice; a directory, a missing directory or
// nothing is refused.
INSTANTIATE_TEST_SUITE_P(
    Settings, Location,
    testing::Values(LocationCase{"SamePath", [](const QString &, const QString &inUse) { return inUse; }, false, "", true},
                    LocationCase{"OnlyLetterCaseDiffers",
                                 [](const QString &, const QString &inUse) { return inUse.toUpper(); }, false, "", true},
                    LocationCase{"NewFileInAnExistingDirectory",
                                 [](const QString &home, const QString &) { return home + QStringLiteral("/Other.mdb"); },
                                 true, "Restart GUI and KVService for the database location to change!", true},
                    LocationCase{"AServerAddress",
                                 [](const QString &, const QString &) {
                                     return QStringLiteral("postgresql://korvane@db.example:5432/korvane?sslmode=require");
                                 },
                                 true, "Restart GUI and KVService for the database location to change!", true},
                    LocationCase{"AnExistingDirectory",
                                 [](const QString &home, const QString &) { return home + QStringLiteral("/Existing.mdb"); },
                                 false, "Invalid databasename", false},
                    LocationCase{"TheHomeDirectoryWithASlash",
                                 [](const QString &home, const QString &) { return home + QLatin1Char('/'); }, false,
                                 "Invalid databasename", false},
                    LocationCase{
                        "ADirectoryThatDoesNotExist",
                        [](const QString &home, const QString &) { return home + QStringLiteral("/none/Korvane.mdb"); },
                        false, "Invalid databasename", false},
                    LocationCase{"Nothing", [](const QString &, const QString &) { return QString(); }, false,
                                 "Invalid databasename", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SettingsDialogTest, BrowseFillsTheChosenFileOrKeepsTheBoxWhenCancelled)
{
    open();
    // The picked file goes straight into the box.
    asker.fileAnswer = home.file(QStringLiteral("Picked.mdb"));
    click("DBBrowse");
    EXPECT_EQ(box("DBLocation")->text(), asker.fileAnswer);
    // The prompt carries the caption and the file filter.
    EXPECT_EQ(asked(), QStringLiteral("Korvane Database|Korvane Database (*.mdb *.MDB)"));
    // An empty answer counts as cancelled, and the box keeps its text.
    asker.fileAnswer.clear();
    click("DBBrowse");
    EXPECT_EQ(box("DBLocation")->text(), home.file(QStringLiteral("Picked.mdb")));
}

// ---- a post that another session blocks

TEST_F(SettingsDialogTest, ABlockedPostIsOfferedAgainAndTheIniKeysAreWrittenEitherWay)
{
    setSettings({{QStringLiteral("SECONDWAIT"), 15}});
    open();
    setBox("Secondwait", QStringLiteral("20"));
    child<QCheckBox>("UpdateCheck")->setChecked(false);
    kv::Database other;
    // A second connection on the same file, as another program would hold it.
    ASSERT_TRUE(other.open(dbPath, false));
    // BEGIN IMMEDIATE takes the write lock and keeps it, so the dialog's update of the row fails.
    ASSERT_TRUE(other.exec(QStringLiteral("BEGIN IMMEDIATE"))); // another session writes

    asker.answer = QMessageBox::Yes;
    ok();
    // The warning asks whether to retry, with \r between its two lines.
    EXPECT_EQ(asked(), QStringLiteral("Unable to update recordset, it is used by another session\rTry again?"));
    EXPECT_EQ(asker.icons.value(0), QMessageBox::Warning);
    EXPECT_TRUE(dialog->isVisible());
    // The INI keys are written even though the row update failed.
    EXPECT_EQ(kv::IniFile(kv::KorvaneIniPath()).readString(QStringLiteral("Settings"), QStringLiteral("UpdatesCheck")),
              QStringLiteral("0"));
    EXPECT_EQ(data.Settings.SECONDWAIT, 15);                    // reloaded: the old row
    EXPECT_EQ(box("Secondwait")->text(), QStringLiteral("20")); // the edit waits for the next try

    // With the lock released, the next Ok goes through without a prompt.
    ASSERT_TRUE(other.exec(QStringLiteral("COMMIT")));
    asker.asked.clear();
    ok();
    EXPECT_TRUE(asked().isEmpty()) << asked().toStdString();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(stored(QStringLiteral("SECONDWAIT")).toInt(), 20);
    EXPECT_EQ(data.Settings.SECONDWAIT, 20);
}

TEST_F(SettingsDialogTest, ABlockedPostAnsweredNoClosesWithTheOldRow)
{
    setSettings({{QStringLiteral("SECONDWAIT"), 15}});
    open();
    setBox("Secondwait", QStringLiteral("20"));
    kv::Database other;
    ASSERT_TRUE(other.open(dbPath, false));
    ASSERT_TRUE(other.exec(QStringLiteral("BEGIN IMMEDIATE")));
    // No gives up: the dialog closes and the edit is dropped.
    asker.answer = QMessageBox::No;
    ok();
    EXPECT_EQ(asker.asked.size(), 1);
    EXPECT_FALSE(dialog->isVisible());
    // The other session is released before the row is read back.
    ASSERT_TRUE(other.exec(QStringLiteral("COMMIT")));
    EXPECT_EQ(stored(QStringLiteral("SECONDWAIT")).toInt(), 15);
}

// ---- compaction and cleanup

TEST_F(SettingsDialogTest, CompactionCompletesOrSaysTheFileIsLocked)
{
    // LOGDB -1 makes the dialog's tools log their outcome to Eventlog.
    setSettings({{QStringLiteral("LOGDB"), -1}});
    open();
    asker.answer = QMessageBox::No;
    click("CompactBtn");
    // Answering No compacts nothing and logs nothing.
    EXPECT_EQ(asked(), QStringLiteral("Are you sure you want to start the database compression now?"));
    EXPECT_TRUE(eventMessages(8).isEmpty());

    asker.asked.clear();
    asker.icons.clear();
    asker.answer = QMessageBox::Yes;
    click("CompactBtn");
    // The first prompt is the confirmation and the second the outcome, so index 1 holds the
    // result.
    EXPECT_EQ(asker.asked.value(1), QStringLiteral("Database compression completed"));
    EXPECT_EQ(asker.icons.value(1), QMessageBox::Information);
    EXPECT_EQ(eventMessages(8), QStringList{QStringLiteral("Database compression completed!")});

    // The service writes (a transaction of its own) while the compaction starts, and
    // is done a moment later, so the event of the failure finds the file free.
    std::promise<void> writing;
    // The thread holds the write lock for 1500 ms; the promise makes sure it is taken before the
    // click.
    std::thread service([&writing, path = dbPath] {
        kv::Database other;
        const bool held = other.open(path, false) && other.exec(QStringLiteral("BEGIN IMMEDIATE"));
        writing.set_value();
        // The promise is set even when the lock could not be taken, so the main thread never waits
        // forever; the expectations below then fail.
        if (!held)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        other.exec(QStringLiteral("COMMIT"));
    });
    writing.get_future().wait();
    asker.asked.clear();
    asker.icons.clear();
    click("CompactBtn");
    // join() waits until the lock is gone before the logged events are read.
    service.join();
    EXPECT_EQ(
        asker.asked.value(1),
        QStringLiteral("Database compression failed\rWait for the service to complete it's cycle or pause it, and try again"));
    EXPECT_EQ(asker.icons.value(1), QMessageBox::Critical);
    EXPECT_EQ(eventMessages(7), QStringList{QStringLiteral("Database compression failed, the file is locked by the service!")});
    // The earlier success is still the only type-8 event.
    EXPECT_EQ(eventMessages(8), QStringList{QStringLiteral("Database compression completed!")});
}

struct CleanupCase {
    // The case name shown in failures.
    const char *name;
    // True for the system cleanup, which takes ServerUID 0 rows; false for the log cleanup.
    bool system;
    const char *days; // the box's text
    int keptBoundary; // events are dated days before today; these are kept ...
    // The confirmation the button asks first.
    const char *question;
    // The type-8 message logged after the cleanup.
    const char *event;
    friend void PrintTo(const CleanupCase &c, std::ostream *os) { *os << c.name; }
};

class CleanupNow : public SettingsDialogTest, public testing::WithParamInterface<CleanupCase> {};

TEST_P(CleanupNow, RemovesOnlyTheOldEntriesOfItsKindFromTheBoxValue)
{
    const CleanupCase &c = GetParam();
    // A fixed clock makes the day boundaries exact.
    const QDateTime now(QDate(2026, 6, 15), QTime(14, 0));
    data.SetClock([now] { return now; });
    // The row holds 5 days for both kinds, so the kept boundary proves the box value was used, not
    // the row.
    setSettings({{QStringLiteral("LOGDB"), -1}, {QStringLiteral("RemoveLogDays"), 5}, {QStringLiteral("RemoveSystemDays"), 5}});
    const int boundary = c.keptBoundary;
    // With boundary 30 the kept event lies at midnight 30 days before now, and a removed one one
    // second earlier.
    const QDate cut = now.date().addDays(-boundary);
    // Each kind gets one kept and two old events, six rows in all.
    for (double server : {0.0, 7.0}) {
        addEvent(server, QDateTime(cut, QTime(0, 0)), QStringLiteral("kept")); // the first second of the day
        addEvent(server, QDateTime(cut.addDays(-1), QTime(23, 59, 59)), QStringLiteral("gone")); // the last one before
        addEvent(server, now.addDays(-400), QStringLiteral("gone"));
    }
    open();
    setBox(c.system ? "RemoveSystemDays" : "RemoveLogDays", QString::fromLatin1(c.days)); // saved or not
    asker.answer = QMessageBox::No;
    click(c.system ? "CleanSystemNow" : "CleanLogNow");
    EXPECT_EQ(asked(), QString::fromLatin1(c.question));
    // Answering No removes nothing.
    EXPECT_EQ(rows(QStringLiteral("SELECT Count(*) FROM Eventlog")), 6);

    asker.answer = QMessageBox::Yes;
    click(c.system ? "CleanSystemNow" : "CleanLogNow");
    const QString mine = c.system ? QStringLiteral("ServerUID=0") : QStringLiteral("ServerUID<>0");
    const QString other = c.system ? QStringLiteral("ServerUID<>0") : QStringLiteral("ServerUID=0");
    // Of its own kind only the kept event remains; the other kind keeps all three.
    EXPECT_EQ(rows(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ErrorType=1 AND ") + mine), 1);
    EXPECT_EQ(rows(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ErrorType=1 AND Message='kept' AND ") + mine), 1);
    EXPECT_EQ(rows(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ErrorType=1 AND ") + other), 3);
    EXPECT_EQ(eventMessages(8), QStringList{QString::fromLatin1(c.event)});
    // The box shows the number used, which is 90 when it was empty.
    EXPECT_EQ(box(c.system ? "RemoveSystemDays" : "RemoveLogDays")->text(), QString::number(c.keptBoundary));
    // The cleanup does not save the box: the row still holds 5.
    EXPECT_EQ(stored(c.system ? QStringLiteral("RemoveSystemDays") : QStringLiteral("RemoveLogDays")).toInt(), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CleanupNow,
    testing::Values(CleanupCase{"LogEntries", false, "30", 30, "Are you sure you want remove old entries now?",
                                "Log entries cleaned up from maintenance panel!"},
                    CleanupCase{"LogEntriesEmptyBox", false, "", 90, "Are you sure you want remove old entries now?",
                                "Log entries cleaned up from maintenance panel!"},
                    CleanupCase{"SystemEntries", true, "30", 30, "Are you sure you want remove old system entries now?",
                                "System event entries cleaned up from maintenance panel!"},
                    CleanupCase{"SystemEntriesEmptyBox", true, "", 90, "Are you sure you want remove old system entries now?",
                                "System event entries cleaned up from maintenance panel!"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SettingsDialogTest, ToolsThatNeedTheFileWaitWhileTheServiceRunsItsCycle)
{
    // With the state set here, the tools that need the file start disabled.
    serviceState = 3;
    open();
    auto enabled = [this] {
        return QList<bool>{child<QPushButton>("CompactBtn")->isEnabled(), child<QPushButton>("CleanLogNow")->isEnabled(),
                           child<QPushButton>("CleanSystemNow")->isEnabled()};
    };
    // The console holds the service busy until it says otherwise.
    EXPECT_EQ(enabled(), (QList<bool>{false, false, false}));
    // The dialog follows the service's messages while the main window shows it.
    dialog->hide();
    kv::SlotMessage free;
    free.Code = 513;
    free.Value = 514;
    // Param1 0 frees the tools; the second message with 1 disables them again, as the checks below
    // show.
    free.Param1 = 0;
    WhenShown([&](kv::SettingsDialog *shown) {
        auto *compact = shown->findChild<QPushButton *>(QStringLiteral("CompactBtn"));
        EXPECT_FALSE(compact->isEnabled());
        // The message goes to the console's own slot, which the shown dialog follows.
        ASSERT_TRUE(kv::SendSlotMessage(QStringLiteral("."), QStringLiteral("QRL_GUI"), free));
        EXPECT_TRUE(PumpUntil([&] { return compact->isEnabled(); }));
        EXPECT_TRUE(shown->findChild<QPushButton *>(QStringLiteral("CleanLogNow"))->isEnabled());
        free.Param1 = 1;
        ASSERT_TRUE(kv::SendSlotMessage(QStringLiteral("."), QStringLiteral("QRL_GUI"), free));
        EXPECT_TRUE(PumpUntil([&] { return !shown->findChild<QPushButton *>(QStringLiteral("CleanSystemNow"))->isEnabled(); }));
        shown->reject();
    });
    // trigger() blocks in the modal loop until the act above rejects the dialog.
    window->findChild<QAction *>(QStringLiteral("SettingsButton"))->trigger();
}

// ---- the main window opens it

TEST_F(SettingsDialogTest, SettingsOpensTheDialogOnItsFirstPageAndOkReloadsTheEventList)
{
    // Five events of server 0, a second apart.
    for (int i = 0; i < 5; ++i)
        addEvent(0, QDateTime::currentDateTime().addSecs(-i));
    open();
    // Hidden, so the main window can show it modally itself.
    dialog->hide();
    QTreeWidget *events = window->findChild<QTreeWidget *>(QStringLiteral("EventList"));
    ASSERT_EQ(events->topLevelItemCount(), 5);
    for (const char *command : {"SettingsButton", "SettingsItem"}) {
        bool seen = false;
        WhenShown([&](kv::SettingsDialog *shown) {
            seen = true;
            auto *pages = shown->findChild<QTabWidget *>(QStringLiteral("PageControl1"));
            EXPECT_EQ(pages->currentIndex(), 0);
            EXPECT_EQ(shown->windowTitle(), QStringLiteral("Settings"));
            pages->setCurrentIndex(2); // the next show starts on the first page again
            auto *entries = shown->findChild<QLineEdit *>(QStringLiteral("LOGENTRIES"));
            // LOGENTRIES 2 limits the event list, which Ok reloads.
            entries->setText(QStringLiteral("2"));
            QTest::mouseClick(shown->findChild<QPushButton *>(QStringLiteral("OkBtn")), Qt::LeftButton);
        });
        // Both the toolbar button and the menu item open the same dialog; each call blocks until
        // the act clicks Ok.
        window->findChild<QAction *>(QLatin1String(command))->trigger();
        EXPECT_TRUE(seen) << command;
    }
    // The list reloaded with the new limit of 2 entries.
    EXPECT_EQ(events->topLevelItemCount(), 2);
    EXPECT_EQ(window->findChildren<kv::SettingsDialog *>().size(), 1); // made once, kept
}

// ---- the service

TEST_F(SettingsDialogTest, TheServicesAnswerNamesItsDatabase)
{
    ServiceProcess service;
    // The real service runs against the same database for this test.
    ASSERT_TRUE(service.start()) << service.output().toStdString();
    serviceState = 3;
    open();
    // Opening asked the service already.
    ASSERT_TRUE(PumpUntil([&] { return box("DBLocation2")->text() == dbPath; }, 10000))
        << box("DBLocation2")->text().toStdString() << service.output().toStdString();
    EXPECT_EQ(box("DBLocation")->text(), dbPath);

    // Asking again shows the wait until the answer comes.
    box("DBLocation2")->setText(QStringLiteral("stale"));
    click("AskService");
    // The placeholder shows at once and stays until the reply replaces it.
    EXPECT_EQ(box("DBLocation2")->text(), QStringLiteral("<Waiting for service reply>"));
    ASSERT_TRUE(PumpUntil([&] { return box("DBLocation2")->text() == dbPath; }, 10000));
    // The button is enabled again after the reply.
    EXPECT_TRUE(child<QPushButton>("AskService")->isEnabled());
    EXPECT_TRUE(asked().isEmpty());
}

TEST_F(SettingsDialogTest, AskingAServiceThatDoesNotRunSaysSo)
{
    // With this state the ask is refused with a message.
    serviceState = 1;
    open();
    click("AskService");
    EXPECT_EQ(asked(), QStringLiteral("Korvane Service is not running!"));
    // The placeholder stays, as no reply will come.
    EXPECT_EQ(box("DBLocation2")->text(), QStringLiteral("<Waiting for service reply>"));
    EXPECT_EQ(child<QPushButton>("AskService")->toolTip(), QStringLiteral("Ask KVService"));
}

class ServiceGroup : public SettingsDialogTest {
protected:
    void SetUp() override
    {
        SettingsDialogTest::SetUp();
        // The mock must run before open(), whose state query goes to it once useSystemd is on.
        ASSERT_TRUE(mock.Start()) << "python3-dbusmock did not start";
        useSystemd = true;
    }
    void TearDown() override
    {
        SettingsDialogTest::TearDown();
        // The mock stops after the window is gone, as the base TearDown destroys it first.
        mock.Stop();
    }
    // The group title carries the unit's state in parentheses.
    QString title() { return child<QGroupBox>("ServiceGroup")->title(); }
    kvtest::SystemdMock mock;
    SlotRecorder core{QStringLiteral("KVCORE")}; // stands in for the service's slot
};

struct GroupCase {
    const char *name;
    // The unit's active state, or "" to leave the unit out.
    const char *active; // "" for no unit
    const char *title;
    // Whether Start and Stop can be pressed.
    bool enabled;
    // The button shown pressed, or "" when neither is checked.
    const char *pressed; // "" for none
    friend void PrintTo(const GroupCase &c, std::ostream *os) { *os << c.name; }
};

class ServiceGroupStates : public ServiceGroup, public testing::WithParamInterface<GroupCase> {};

TEST_P(ServiceGroupStates, ShowTheStateOfTheUnit)
{
    const GroupCase &c = GetParam();
    // With an empty state no unit is registered at all.
    if (*c.active) {
        ASSERT_TRUE(mock.AddService(Unit, QStringLiteral("QRL Korvane"), QString::fromLatin1(c.active), QStringLiteral("x")));
    }
    open();
    EXPECT_EQ(title(), QString::fromLatin1(c.title));
    EXPECT_EQ(child<QPushButton>("StartBtn")->isEnabled(), c.enabled);
    EXPECT_EQ(child<QPushButton>("StopBtn")->isEnabled(), c.enabled);
    if (*c.pressed) {
        EXPECT_TRUE(child<QPushButton>(c.pressed)->isChecked());
        // Exactly one of the two buttons is pressed.
        EXPECT_FALSE(child<QPushButton>(std::string(c.pressed) == "StartBtn" ? "StopBtn" : "StartBtn")->isChecked());
    }
}

// A failed unit shows as stopped; an activating or missing unit shows as unavailable with both
// buttons disabled.
INSTANTIATE_TEST_SUITE_P(Settings, ServiceGroupStates,
                         testing::Values(GroupCase{"Stopped", "inactive", " Korvane service (Stopped)", true, "StopBtn"},
                                         GroupCase{"Failed", "failed", " Korvane service (Stopped)", true, "StopBtn"},
                                         GroupCase{"Running", "active", " Korvane service (Started)", true, "StartBtn"},
                                         GroupCase{"Starting", "activating", " Korvane service (Unavailable)", false, ""},
                                         GroupCase{"NotInstalled", "", " Korvane service (Unavailable)", false, ""}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ServiceGroup, StartAsksThenStartsTheServiceAndShowsIt)
{
    ASSERT_TRUE(mock.AddService(Unit, QStringLiteral("QRL Korvane"), QStringLiteral("inactive"), QStringLiteral("dead")));
    open();
    asker.answer = QMessageBox::No;
    click("StartBtn");
    // The question comes with an information icon; No leaves the unit stopped.
    EXPECT_EQ(asked(), QStringLiteral("Start Korvane Service?"));
    EXPECT_EQ(asker.icons.value(0), QMessageBox::Information);
    EXPECT_EQ(title(), QStringLiteral(" Korvane service (Stopped)"));
    EXPECT_TRUE(child<QPushButton>("StopBtn")->isChecked());

    asker.answer = QMessageBox::Yes;
    click("StartBtn");
    // The unit really runs after Yes, queried by its full name.
    EXPECT_EQ(kv::QueryServiceState(QString(), Unit), kv::ServiceRunning);
    EXPECT_EQ(title(), QStringLiteral(" Korvane service (Started)"));
    EXPECT_TRUE(child<QPushButton>("StartBtn")->isChecked());

    // Start while it runs: nothing is asked, nothing is sent, nothing changes.
    forget();
    // 300 ms of events so the refreshes after the start have arrived.
    pump(300);
    const qsizetype requests = core.having(3, 84).size();
    EXPECT_GE(requests, 1); // each refresh of the group asks the service
    click("StartBtn");
    pump(300);
    EXPECT_TRUE(asked().isEmpty());
    // Clicking Start on a running unit sends no further message to the slot.
    EXPECT_EQ(core.having(3, 84).size(), requests);
    EXPECT_TRUE(child<QPushButton>("StartBtn")->isChecked());

    asker.answer = QMessageBox::Yes;
    click("StopBtn");
    EXPECT_EQ(asked(), QStringLiteral("Stop Korvane Service?"));
    // Stopping is asked with a warning icon.
    EXPECT_EQ(asker.icons.value(0), QMessageBox::Warning);
    EXPECT_EQ(kv::QueryServiceState(QString(), Unit), kv::ServiceStopped);
    EXPECT_EQ(title(), QStringLiteral(" Korvane service (Stopped)"));
    EXPECT_TRUE(child<QPushButton>("StopBtn")->isChecked());

    // Stop while it is stopped: nothing is asked.
    forget();
    // Stop on a stopped unit asks nothing and keeps the pressed button.
    click("StopBtn");
    EXPECT_TRUE(asked().isEmpty());
    EXPECT_TRUE(child<QPushButton>("StopBtn")->isChecked());
}

TEST_F(ServiceGroup, AStartThatNeverFinishesEndsAtTheBoundAndShowsTheService)
{
    // The extra arguments make this unit's start job hang, as the test name says.
    ASSERT_TRUE(mock.AddService(Unit, QStringLiteral("QRL Korvane"), QStringLiteral("inactive"), QStringLiteral("dead"),
                                QStringLiteral("running"), QStringLiteral("hang")));
    // A short bound so the wait ends within the test.
    serviceWaitMs = 1500;
    open();
    asker.answer = QMessageBox::Yes;
    QElapsedTimer t;
    t.start();
    click("StartBtn");
    // The click returns about when the bound runs out, well under 15 s.
    EXPECT_GE(t.elapsed(), 1400);
    EXPECT_LT(t.elapsed(), 15000);
    // After the bound the group shows the unit as unavailable with its buttons disabled.
    EXPECT_EQ(title(), QStringLiteral(" Korvane service (Unavailable)"));
    EXPECT_FALSE(child<QPushButton>("StartBtn")->isEnabled());
}

TEST_F(ServiceGroup, ARefusedStopSaysNothingAndTheServiceShowsRunning)
{
    // The extra arguments make this unit refuse the stop.
    ASSERT_TRUE(mock.AddService(Unit, QStringLiteral("QRL Korvane"), QStringLiteral("active"), QStringLiteral("running"),
                                QStringLiteral("running"), QStringLiteral("reject")));
    open();
    asker.answer = QMessageBox::Yes;
    click("StopBtn");
    EXPECT_EQ(asked(), QStringLiteral("Stop Korvane Service?"));
    // A refused stop raises no prompt beyond the question, and the unit still shows started.
    EXPECT_EQ(title(), QStringLiteral(" Korvane service (Started)"));
    EXPECT_TRUE(child<QPushButton>("StartBtn")->isChecked());
}

// ---- the mail servers

class MailTests : public SettingsDialogTest {
protected:
    // Fills one server's page from the test server's host and port; USERID becomes the HELO name,
    // and From with ADDRESS forms the From header.
    void fillServer(int server, const kvtest::SmtpServer &smtp, const QString &user = QString(),
                    const QString &password = QString())
    {
        const bool primary = server == 0;
        setBox(primary ? "SMTP1" : "SMTP2", smtp.host());
        setBox(primary ? "PORT1" : "PORT2", QString::number(smtp.port()));
        setBox(primary ? "USERID1" : "USERID2", QStringLiteral("console.test"));
        setBox(primary ? "USERNAME1" : "USERNAME2", user);
        setBox(primary ? "USERPASSWORD1" : "USERPASSWORD2", password);
        setBox(primary ? "From1" : "FROM2", QStringLiteral("Korvane Console"));
        setBox(primary ? "ADDRESS1" : "ADDRESS2", QStringLiteral("console@example.com"));
    }
};

struct ServerTestCase {
    const char *name;
    int server;
    // Whether the server demands a login.
    bool serverWantsLogin;
    const char *user, *password;
    // The timeout typed and what the box shows after the test.
    const char *timeout, *timeoutAfter;
    // Whether the mail arrives.
    bool sent;
    // The login name the server saw, or "" for none.
    const char *login; // the login the server saw, "" for none
    friend void PrintTo(const ServerTestCase &c, std::ostream *os) { *os << c.name; }
};

class ServerTest : public MailTests, public testing::WithParamInterface<ServerTestCase> {};

TEST_P(ServerTest, SendsTheTestMailThroughTheServerOfItsPage)
{
    const ServerTestCase &c = GetParam();
    kvtest::SmtpServer::Options o;
    // Setting a user in the options makes the server offer and check a login.
    if (c.serverWantsLogin) {
        o.user = QStringLiteral("mailer");
        o.password = QStringLiteral("Mailer-Pass-1");
    }
    kvtest::SmtpServer smtp(o);
    // A port above 0 shows the server is listening.
    ASSERT_GT(smtp.port(), 0);
    open();
    const bool primary = c.server == 0;
    fillServer(c.server, smtp, QString::fromLatin1(c.user), QString::fromLatin1(c.password));
    setBox(primary ? "Timeout1" : "TimeOut2", QString::fromLatin1(c.timeout));
    // Two recipients in one comma-separated answer.
    asker.textAnswer = QStringLiteral("ops@example.com, oncall@example.com");
    click(primary ? "TestServer1" : "TestServer2");

    // The test rewrites the timeout box with the value it used.
    EXPECT_EQ(box(primary ? "Timeout1" : "TimeOut2")->text(), QString::fromLatin1(c.timeoutAfter));
    // Two prompts: the recipient question, then the outcome.
    ASSERT_EQ(asker.asked.size(), 2) << asked().toStdString();
    EXPECT_EQ(asker.asked[0],
              primary ? QStringLiteral("Primary SMTP test|Enter Email") : QStringLiteral("Secondary SMTP test|Enter Email(s)"));
    EXPECT_EQ(asker.asked[1],
              c.sent ? QStringLiteral("Test notification message successfully sent.")
                     : QStringLiteral("Errors occures while sending the test notification(s)!\r\r"
                                      "Verify your security cridentials and try again!"));
    EXPECT_EQ(asker.icons[1], c.sent ? QMessageBox::Information : QMessageBox::Critical);
    const QList<kvtest::SmtpServer::Mail> mails = smtp.mails();
    ASSERT_EQ(mails.size(), c.sent ? 1 : 0);
    if (!c.sent)
        return;
    const kvtest::SmtpServer::Mail &m = mails.first();
    EXPECT_EQ(m.header(QStringLiteral("Subject")),
              primary ? QStringLiteral("Korvane test message for primary server!")
                      : QStringLiteral("Korvane test message for secondary server!"));
    EXPECT_EQ(m.bodyLines(), QStringList{QStringLiteral("Korvane Test Notification message!")});
    EXPECT_EQ(m.header(QStringLiteral("From")), QStringLiteral("\"Korvane Console\" <console@example.com>"));
    // The comma list was split into two recipients.
    EXPECT_EQ(m.facts.value(QStringLiteral("rcpt_tos")).toVariant().toStringList(),
              (QStringList{QStringLiteral("ops@example.com"), QStringLiteral("oncall@example.com")}));
    EXPECT_EQ(m.facts.value(QStringLiteral("helo")).toString(), QStringLiteral("console.test"));
    // The login the server recorded, empty when none was tried.
    EXPECT_EQ(m.facts.value(QStringLiteral("login")).toString(), QString::fromLatin1(c.login));
}

// The backup raises a 200 ms timeout to 1000; a pasted "15x" on the primary becomes 0; with an
// empty password no login is tried and the mail still goes out.
INSTANTIATE_TEST_SUITE_P(
    Settings, ServerTest,
    testing::Values(ServerTestCase{"PrimaryWithoutAccount", 0, false, "", "", "1500", "1500", true, ""},
                    ServerTestCase{"BackupRaisesAShortTimeout", 1, false, "", "", "200", "1000", true, ""},
                    ServerTestCase{"BackupKeepsALongTimeout", 1, false, "", "", "3000", "3000", true, ""},
                    ServerTestCase{"PrimaryPastedTimeoutIsZero", 0, false, "", "", "15x", "0", true, ""},
                    ServerTestCase{"PrimaryWithLogin", 0, true, "mailer", "Mailer-Pass-1", "1500", "1500", true, "mailer"},
                    ServerTestCase{"BackupWithLogin", 1, true, "mailer", "Mailer-Pass-1", "1500", "1500", true, "mailer"},
                    ServerTestCase{"WrongPassword", 0, true, "mailer", "wrong", "1500", "1500", false, ""},
                    ServerTestCase{"NoPasswordSendsWithoutLogin", 0, true, "mailer", "", "1500", "1500", true, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MailTests, ACancelledRecipientQuestionSendsNothing)
{
    kvtest::SmtpServer smtp;
    open();
    fillServer(0, smtp);
    // A null answer is a cancelled box, so only the question is asked.
    asker.textAnswer = QString(); // cancelled
    click("TestServer1");
    EXPECT_EQ(asked(), QStringLiteral("Primary SMTP test|Enter Email"));
    EXPECT_TRUE(smtp.mails().isEmpty());
}

TEST_F(MailTests, AServerThatDoesNotAnswerIsReported)
{
    // Nothing in this test listens on the port.
    const int closed = kvtest::FreeLoopbackPort();
    open();
    setBox("SMTP1", QStringLiteral("127.0.0.1"));
    setBox("PORT1", QString::number(closed));
    asker.textAnswer = QStringLiteral("ops@example.com");
    click("TestServer1");
    // A refused connection gives the same error as a failed login.
    EXPECT_EQ(asker.asked.value(1),
              QStringLiteral(
                  "Errors occures while sending the test notification(s)!\r\rVerify your security cridentials and try again!"));
}

struct UserTestCase {
    const char *name;
    int server;
    // Whether the server offers a login.
    bool serverOffersLogin;
    const char *user, *password;
    // The whole prompt log expected.
    const char *answer;
    friend void PrintTo(const UserTestCase &c, std::ostream *os) { *os << c.name; }
};

class UserTest : public MailTests, public testing::WithParamInterface<UserTestCase> {};

TEST_P(UserTest, LogsInAndSaysWhetherTheServerTookTheAccount)
{
    const UserTestCase &c = GetParam();
    kvtest::SmtpServer::Options o;
    if (c.serverOffersLogin) {
        o.user = QStringLiteral("mailer");
        o.password = QStringLiteral("Mailer-Pass-1");
    }
    kvtest::SmtpServer smtp(o);
    open();
    fillServer(c.server, smtp, QString::fromLatin1(c.user), QString::fromLatin1(c.password));
    // The login test uses only the page's own account fields.
    click(c.server == 0 ? "TestUser1" : "TestUser2");
    EXPECT_EQ(asked(), QString::fromLatin1(c.answer));
    EXPECT_TRUE(smtp.mails().isEmpty()); // a login test sends no mail
    // A given password must not show up in the trace.
    if (*c.password) {
        EXPECT_FALSE(kvtest::readAll(kv::TrackTracePath()).contains(c.password));
    }
}

// A wrong password or a server without login fails; an empty user name or password is refused
// before anything is tried.
INSTANTIATE_TEST_SUITE_P(
    Settings, UserTest,
    testing::Values(UserTestCase{"Primary", 0, true, "mailer", "Mailer-Pass-1", "User Authentication was successfull!"},
                    UserTestCase{"Backup", 1, true, "mailer", "Mailer-Pass-1", "User Authentication was successfull!"},
                    UserTestCase{"WrongPassword", 0, true, "mailer", "Not-The-Pass", "Failed to Authenticate user!"},
                    UserTestCase{"ServerWithoutLogin", 1, false, "mailer", "Mailer-Pass-1", "Failed to Authenticate user!"},
                    UserTestCase{"NoUserName", 0, true, "", "Mailer-Pass-1", "Please supply username and password!"},
                    UserTestCase{"NoPassword", 1, true, "mailer", "", "Please supply username and password!"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
