// The event viewer on journal files that systemd-journal-remote made from
// export text: read here through sd-journal ($KORVANE_JOURNAL_DIR) and on the
// sshd test host through `journalctl -o export` over the monitor's session.
#include "ConsoleRig.h"
#include "Controls.h"
#include "EventLog.h"
#include "EventLoop.h"
#include "EventViewer.h"
#include "RemoteSession.h"
#include "TestPeers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

namespace {

using kvtest::At;
using kvtest::ExportEntry;
using kvtest::PumpUntil;
using kvtest::T0;

// Oldest first.
QByteArray SystemJournal()
{
    // Five entries, ten seconds apart: an error from srv with a padded message (shown trimmed) and
    // EVENT_ID 70000 (70000 & 0xFFFF = 4464), a warning under _UID 4000000 shown as "Unknown", one
    // information entry, and two audit entries of which the tests list the failure as an error and
    // the success as information.
    return ExportEntry(T0)
               .field("PRIORITY", "3")
               .field("SYSLOG_IDENTIFIER", "srv")
               .field("EVENT_ID", "70000") // shown by its low 16 bits
               .field("_UID", "0")
               .field("_HOSTNAME", "web1")
               .field("MESSAGE", "  disk failing  ")
               .text()
        + ExportEntry(T0 + 10)
              .field("PRIORITY", "4")
              .field("_COMM", "backupd")
              .field("_UID", "4000000") // no such user
              .field("_HOSTNAME", "web1")
              .field("MESSAGE", "low space")
              .text()
        + ExportEntry(T0 + 20).field("PRIORITY", "6").field("SYSLOG_IDENTIFIER", "news").field("MESSAGE", "hello").text()
        + ExportEntry(T0 + 30)
              .field("_TRANSPORT", "audit")
              .field("_AUDIT_TYPE", "1100")
              .field("_COMM", "sshd")
              .field("AUDIT_FIELD_RES", "failed")
              .field("MESSAGE", "op=PAM:authentication res=failed")
              .text()
        + ExportEntry(T0 + 40)
              .field("_TRANSPORT", "audit")
              .field("_AUDIT_TYPE", "1101")
              .field("_COMM", "sshd")
              .field("AUDIT_FIELD_RES", "success")
              .field("MESSAGE", "res=success")
              .text();
}

// n entries a second apart; the priority runs 3, 4, 5, 6 through 3 + i % 4, so i = 5 gives 4, and
// EVENT_ID is i, which lets tests find which entries were read.
QByteArray ManyEntries(int n)
{
    QByteArray text;
    for (int i = 0; i < n; ++i)
        text += ExportEntry(T0 + i)
                    .field("PRIORITY", QByteArray::number(3 + i % 4))
                    .field("SYSLOG_IDENTIFIER", "busy")
                    .field("EVENT_ID", QByteArray::number(i))
                    .field("MESSAGE", "entry " + QByteArray::number(i))
                    .text();
    return text;
}

// Builds the journals once for the whole run: the system journal, a namespace "big" of 1500
// entries, "empty" with a journal file and no entries, and "bare" with only a directory. The sshd
// host gets its own copy of the system journal, and KORVANE_JOURNAL_DIR points the viewer at the
// local root.
class JournalEnvironment : public kvtest::SshdEnvironment {
public:
    void SetUp() override
    {
        kvtest::SshdEnvironment::SetUp();
        // Stops here when the sshd set-up already failed, since the steps below use its
        // directories.
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const QString root = scratchDir() + QStringLiteral("/journal");
        ASSERT_TRUE(kvtest::MakeJournal(SystemJournal(), root + QStringLiteral("/system.journal")));
        ASSERT_TRUE(
            kvtest::MakeJournal(ManyEntries(1500), kvtest::NamespaceJournalDir(root, QStringLiteral("big")) + "/a.journal"));
        ASSERT_TRUE(kvtest::MakeJournal({}, kvtest::NamespaceJournalDir(root, QStringLiteral("empty")) + "/a.journal"));
        ASSERT_TRUE(QDir().mkpath(kvtest::NamespaceJournalDir(root, QStringLiteral("bare"))));
        const QString hostJournal = sshd().fixtureDir() + QStringLiteral("/journal");
        ASSERT_TRUE(QDir().mkpath(hostJournal));
        ASSERT_TRUE(kvtest::MakeJournal(SystemJournal(), hostJournal + QStringLiteral("/system.journal")));
        qputenv("KORVANE_JOURNAL_DIR", root.toUtf8());
        ASSERT_TRUE(kvtest::TrustSshd(sshd(), scratchDir()));
    }
};
// Registered with the test run; the remote test reaches the sshd host through this pointer.
JournalEnvironment *const ssh = kvtest::AddEnvironment(new JournalEnvironment);

class EventViewerTest : public kvtest::ConsoleRig {
protected:
    kv::EventViewer &open(const QString &computer = QString(), const QString &preferred = QString())
    {
        // Reuses the window when one is started, so a second open in a test keeps the same asker.
        kv::MainWindow &w = window ? *window : start();
        viewer = std::make_unique<kv::EventViewer>(*w.services().asker, &w);
        viewer->setComputer(computer);
        viewer->setPreferredLog(preferred);
        viewer->show();
        auto *logs = child<QComboBox>("ComboBox1");
        // Log names can take a while to gather; up to 20 s before the test goes on with a failure.
        EXPECT_TRUE(PumpUntil([&] { return logs->count() > 0; }, 20000)) << "no log names";
        return *viewer;
    }
    template <class T>
    T *child(const char *name)
    {
        return kvtest::child<T>(*viewer, name);
    }
    QTreeWidget *list() { return child<QTreeWidget>("EventLogView"); }
    QString status() { return child<QLabel>("Label1")->text(); }
    QString detail(const char *name) { return child<QLabel>(name)->text(); }
    void kinds(bool information, bool warnings, bool errors)
    {
        child<QCheckBox>("CheckBox1")->setChecked(information);
        child<QCheckBox>("CheckBox2")->setChecked(warnings);
        child<QCheckBox>("CheckBox3")->setChecked(errors);
    }
    // Reads the chosen log to its end.
    void read(const QString &log)
    {
        auto *logs = child<QComboBox>("ComboBox1");
        // findText gives -1 for an unknown name, which clears the box; the ASSERT then stops the
        // read.
        logs->setCurrentIndex(logs->findText(log));
        ASSERT_EQ(logs->currentText(), log);
        viewer->readLog();
        // Reading runs while the event loop turns, so this waits up to 30 s for it to finish.
        ASSERT_TRUE(PumpUntil([&] { return !viewer->isReading(); }, 30000)) << "still reading";
    }
    QStringList row(int i) { return texts(list()->topLevelItem(i)); }

    std::unique_ptr<kv::EventViewer> viewer;
};

TEST_F(EventViewerTest, ShowListsTheLogNamesOfThisComputerAndPreparesTheBoxes)
{
    open(QString(), QStringLiteral("big"));
    auto *logs = child<QComboBox>("ComboBox1");
    QStringList names;
    for (int i = 0; i < logs->count(); ++i)
        names << logs->itemText(i);
    // The four fixed names, then the namespaces the environment made.
    EXPECT_EQ(names, (QStringList{"Application", "Security", "System", "Kernel", "bare", "big", "empty"}));
    EXPECT_EQ(logs->currentText(), QStringLiteral("big"));
    EXPECT_TRUE(child<QPushButton>("SpeedButton1")->isEnabled());
    // By default information is off and warnings and errors are on.
    EXPECT_FALSE(child<QCheckBox>("CheckBox1")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("CheckBox2")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("CheckBox3")->isChecked());
    EXPECT_EQ(status(), QStringLiteral("Make your selection and click update!"));
    EXPECT_EQ(detail("SourceValue"), QStringLiteral("N/A"));
    EXPECT_TRUE(child<QLineEdit>("Edit1")->isEnabled()) << "only the monitor dialog fixes the computer";
    EXPECT_TRUE(asker.asked.isEmpty());

    viewer.reset();
    // A preferred log that does not exist leaves the first name, Application, chosen.
    open(QString(), QStringLiteral("NoSuchLog"));
    EXPECT_EQ(child<QComboBox>("ComboBox1")->currentText(), QStringLiteral("Application"));
}

TEST_F(EventViewerTest, RowsNewestFirstWithinTheirTypeAndTheTypesTheBoxesAllow)
{
    open();
    // With the default boxes, two errors and one warning of the five entries.
    read(QStringLiteral("System")); // warnings and errors
    ASSERT_EQ(list()->topLevelItemCount(), 3);
    const QString na = QStringLiteral("N/A");
    // Columns are type, date, source, category, event number, user and computer; the audit failure
    // has its number from _AUDIT_TYPE, no user and no host.
    EXPECT_EQ(row(0), (QStringList{"Error", kv::EventDateTimeText(At(30)), "sshd", "None", "1100", na, ""}));
    EXPECT_EQ(
        row(1),
        (QStringList{"Error", kv::EventDateTimeText(At(0)), "srv", "None", QString::number(70000 & 0xFFFF), "root", "web1"}));
    EXPECT_EQ(row(2), (QStringList{"Warning", kv::EventDateTimeText(At(10)), "backupd", "None", "0", "Unknown", "web1"}));
    // The srv row, the first entry of the journal, carries record number 1.
    EXPECT_EQ(list()->topLevelItem(1)->data(0, Qt::UserRole).toInt(), 1) << "the record number";
    EXPECT_EQ(status(), QStringLiteral("3 of 5 entries shown!"));
    EXPECT_EQ(child<QProgressBar>("ProgressBar1")->maximum(), 5);

    struct Case {
        bool information, warnings, errors;
        QStringList types;
    } cases[] = {
        {true, true, true, {"Error", "Error", "Information", "Information", "Warning"}},
        {false, false, true, {"Error", "Error"}}, // the audit failure is an error, the success not listed
        {true, false, false, {"Information", "Information"}},
        {false, false, false, {}},
    };
    for (const Case &c : cases) {
        kinds(c.information, c.warnings, c.errors);
        read(QStringLiteral("System"));
        EXPECT_EQ(column(list(), 0), c.types);
        EXPECT_EQ(status(), QStringLiteral("%1 of 5 entries shown!").arg(c.types.size()));
    }
    kinds(true, true, true);
    read(QStringLiteral("Security"));
    EXPECT_EQ(column(list(), 2), (QStringList{"sshd", "sshd"}));
    EXPECT_EQ(status(), QStringLiteral("2 of 2 entries shown!"));

    // Sorting by a column compares its texts.
    read(QStringLiteral("System"));
    // The signal a header click gives; the rows are then in Source text order.
    emit list()->header()->sectionClicked(2);
    EXPECT_EQ(column(list(), 2), (QStringList{"backupd", "news", "srv", "sshd", "sshd"}));
}

TEST_F(EventViewerTest, DetailsOfTheSelectedEvent)
{
    open();
    read(QStringLiteral("System"));
    // After the newest-first order, row 1 is srv's entry.
    QTreeWidgetItem *srv = list()->topLevelItem(1);
    ASSERT_EQ(srv->text(2), QStringLiteral("srv"));
    list()->setCurrentItem(srv);
    const QString dateTime = kv::EventDateTimeText(At(0));
    const QString date = QLocale::system().toString(At(0).date(), QLocale::ShortFormat);
    EXPECT_EQ(detail("DateValue"), date);
    // Date and time labels together make the same text the list shows.
    EXPECT_EQ(date + QLatin1Char(' ') + detail("TimeValue"), dateTime);
    EXPECT_EQ(detail("SourceValue"), QStringLiteral("srv"));
    EXPECT_EQ(detail("CategoryValue"), QStringLiteral("None"));
    EXPECT_EQ(detail("EventIdValue"), QString::number(70000 & 0xFFFF));
    EXPECT_EQ(detail("TypeValue"), QStringLiteral("Error"));
    EXPECT_EQ(detail("UserValue"), QStringLiteral("root"));
    EXPECT_EQ(detail("ComputerValue"), QStringLiteral("web1"));
    EXPECT_EQ(child<QPlainTextEdit>("Memo1")->toPlainText(), QStringLiteral("disk failing"));

    // An empty field shows "N/A".
    list()->setCurrentItem(list()->topLevelItem(0));
    EXPECT_EQ(detail("ComputerValue"), QStringLiteral("N/A"));
    EXPECT_EQ(child<QPlainTextEdit>("Memo1")->toPlainText(), QStringLiteral("op=PAM:authentication res=failed"));
}

TEST_F(EventViewerTest, MoreThan1000EntriesAskWhetherToReadOnlyTheNewest)
{
    open();
    kinds(true, true, true);
    // Compared as it stands, spelling and "\r" included, because the asker records the exact text.
    const QString question =
        QStringLiteral("A total of 1500 entries was detected, do you wan't to limit your search to a 1000 records?\r"
                       "If not and you connect to a remote computer, this might take a while!");
    asker.answer = QMessageBox::Yes;
    read(QStringLiteral("big"));
    EXPECT_EQ(asker.asked, QStringList{question});
    EXPECT_EQ(asker.icons.value(0), QMessageBox::Warning);
    EXPECT_EQ(status(), QStringLiteral("1000 of 1000 entries shown!"));
    // The newest thousand: event numbers 500 to 1499.
    QStringList numbers = column(list(), 4);
    std::sort(numbers.begin(), numbers.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    EXPECT_EQ(numbers.first(), QStringLiteral("500"));
    EXPECT_EQ(numbers.last(), QStringLiteral("1499"));

    // Answering No reads all 1500 and sets the progress bar to match.
    asker.answer = QMessageBox::No;
    read(QStringLiteral("big"));
    EXPECT_EQ(status(), QStringLiteral("1500 of 1500 entries shown!"));
    EXPECT_EQ(child<QProgressBar>("ProgressBar1")->maximum(), 1500);
}

TEST_F(EventViewerTest, EmptyAndUnreadableLogsSayWhatTheyAre)
{
    open();
    read(QStringLiteral("empty"));
    EXPECT_EQ(status(), QStringLiteral("No entries found"));
    EXPECT_EQ(list()->topLevelItemCount(), 0);
    // An unreadable log gives a message in the status line, no question, and Update stays on.
    read(QStringLiteral("bare")); // a journal directory without a journal file
    EXPECT_EQ(status(), QStringLiteral("Unable to read the log bare!"));
    EXPECT_TRUE(child<QPushButton>("SpeedButton1")->isEnabled());
    EXPECT_TRUE(asker.asked.isEmpty());
}

TEST_F(EventViewerTest, EscapeWhileReadingStopsTheReadingAndCloses)
{
    open();
    kinds(true, true, true);
    auto *logs = child<QComboBox>("ComboBox1");
    logs->setCurrentIndex(logs->findText(QStringLiteral("big")));
    viewer->readLog();
    EXPECT_TRUE(viewer->isReading());
    // Escape while reading both closes the viewer and stops the read at once.
    QTest::keyClick(viewer.get(), Qt::Key_Escape);
    EXPECT_FALSE(viewer->isVisible());
    EXPECT_FALSE(viewer->isReading());
    // Runs the event loop for 300 ms so any late results would arrive; the list must stay empty.
    PumpUntil([] { return false; }, 300); // whatever the reading had sent is dropped
    EXPECT_TRUE(asker.asked.isEmpty());
    EXPECT_EQ(list()->topLevelItemCount(), 0);
}

// This computer under its other names opens the local journal, without a logon.
TEST_F(EventViewerTest, ThisComputerUnderAnyNameOpensTheLocalJournal)
{
    // Three other names for this computer; each must list the local logs without asking anything.
    for (const QString &computer : {QStringLiteral("localhost"), QStringLiteral("\\\\127.0.0.1"), QStringLiteral("::1")}) {
        viewer.reset();
        open(computer, QStringLiteral("big"));
        auto *logs = child<QComboBox>("ComboBox1");
        QStringList names;
        for (int i = 0; i < logs->count(); ++i)
            names << logs->itemText(i);
        EXPECT_EQ(names, (QStringList{"Application", "Security", "System", "Kernel", "bare", "big", "empty"}))
            << qPrintable(computer);
        EXPECT_TRUE(child<QPushButton>("SpeedButton1")->isEnabled()) << qPrintable(computer);
        EXPECT_TRUE(asker.asked.isEmpty()) << qPrintable(asker.asked.join('|'));
    }
}

TEST_F(EventViewerTest, NamesThatCannotBeListedSayConnectionFailed)
{
    // A port with a loopback address is a name the viewer cannot list; one critical message, a
    // single "No logs available" entry, and Update off.
    open(QStringLiteral("\\\\127.0.0.1:%1").arg(kvtest::FreeLoopbackPort()));
    EXPECT_EQ(asker.asked, QStringList{QStringLiteral("Connection to eventlog failed!")});
    EXPECT_EQ(asker.icons.value(0), QMessageBox::Critical);
    auto *logs = child<QComboBox>("ComboBox1");
    EXPECT_EQ(logs->count(), 1);
    EXPECT_EQ(logs->currentText(), QStringLiteral("No logs available"));
    EXPECT_FALSE(child<QPushButton>("SpeedButton1")->isEnabled());
}

// "<< Auto" of an EventLog[Item] monitor on another computer: the viewer reads
// that computer's journal over the monitor's session, and a double click hands
// the log name, event number and source back.
TEST_F(EventViewerTest, PickingAnEventOfAnotherComputerHandsItBack)
{
    // A session to the sshd host is made first with the test account, the same one a monitor would
    // use.
    kv::MainWindow &w = start();
    const QString server = ssh->sshd().server();
    const kv::IpcResult session = kv::ConnectIpcShare(QString::fromLatin1(kvtest::TestAccount::kUser),
                                                      QString::fromLatin1(kvtest::TestAccount::kPassword), server);
    ASSERT_TRUE(session.ok) << qPrintable(session.detail);
    QStringList seen;
    // Runs once PickEvent's dialog is up, since PickEvent does not return until the viewer closes.
    QTimer::singleShot(0, &w, [&] {
        auto *v = w.findChild<kv::EventViewer *>();
        ASSERT_NE(v, nullptr);
        auto *logs = v->findChild<QComboBox *>(QStringLiteral("ComboBox1"));
        if (!PumpUntil([&] { return logs->count() > 0; }, 20000))
            return v->reject();
        auto *computer = v->findChild<QLineEdit *>(QStringLiteral("Edit1"));
        seen << computer->text() << (computer->isEnabled() ? "enabled" : "disabled")
             << v->findChild<QComboBox *>(QStringLiteral("ComboBox1"))->currentText();
        v->readLog();
        ASSERT_TRUE(PumpUntil([&] { return !v->isReading(); }, 30000));
        auto *rows = v->findChild<QTreeWidget *>(QStringLiteral("EventLogView"));
        seen << QString::number(rows->topLevelItemCount());
        // pick with nullptr must leave the viewer open; only the double click below ends it.
        v->pick(nullptr); // a double click with nothing selected does nothing
        seen << (v->isVisible() ? "open" : "closed");
        // Row 1 is srv's entry, so the choice is System, 4464 and srv.
        emit rows->itemDoubleClicked(rows->topLevelItem(1), 0);
    });
    const std::optional<kv::EventChoice> choice =
        kv::EventViewer::PickEvent(*w.services().asker, server, QStringLiteral("System"), &w);
    // Disconnected before the checks, so a failing ASSERT cannot skip it.
    kv::DisconnectIpcShare(server);
    EXPECT_EQ(seen, (QStringList{"\\\\" + server, "disabled", "System", "3", "open"}));
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->logName, QStringLiteral("System"));
    EXPECT_EQ(choice->eventNumber, 70000 & 0xFFFF);
    EXPECT_EQ(choice->source, QStringLiteral("srv"));

    // Closed without a double click: no choice.
    QTimer::singleShot(0, &w, [&] { w.findChild<kv::EventViewer *>()->reject(); });
    EXPECT_FALSE(kv::EventViewer::PickEvent(*w.services().asker, QString(), QStringLiteral("System"), &w).has_value());
}

TEST_F(EventViewerTest, ADoubleClickOutsidePickModeChoosesNothing)
{
    open();
    read(QStringLiteral("System"));
    // Outside PickEvent a double click neither closes the viewer nor sets a choice.
    emit list()->itemDoubleClicked(list()->topLevelItem(0), 0);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_FALSE(viewer->choice().has_value());
}

} // namespace
