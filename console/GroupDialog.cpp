/*
 * Builds and runs the edit dialog for one group of monitors, spread over seven tabs. buildWidgets
 * creates the line edits, builds each page (which creates the check boxes, labels, dependency box
 * and memos), and finally binds edits and checks to GroupFields through a FieldTable; that table
 * must come last because it looks controls up by name. Every show runs load: it reads the group
 * whose uid is in the console state, or shows new-group defaults when that uid is -1 or not found,
 * then rebuilds the statistics bands, the event list and the status line. save takes the table
 * back into a record for SaveGroup. The test and verify buttons go through a MonitorTools instance
 * owned by the dialog.
 */
#include "GroupDialog.h"
#include "AlertText.h"
#include "Asker.h"
#include "BusyCursor.h"
#include "ConsoleContext.h"
#include "ConsoleData.h"
#include "ConsoleIcons.h"
#include "ConsoleWidgets.h"
#include "DependencyPicker.h"
#include "GroupEditing.h"
#include "GroupMonitorsData.h"
#include "KorvaneData.h"
#include "MonitorEditing.h"
#include "MonitorTools.h"
#include "ProgramNotices.h"
#include "RemoteSession.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTextStream>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv {

namespace {

// Shown for the last check and last error of a new group, and as the status date when no status is
// known.
const QString NotAvailable = QStringLiteral("N/A");

// The boxes of the dialog: control name, Groups field, longest text.
struct TextField {
    const char *control, *field;
    int maxLength;
};
const TextField TextFields[] = {
    {"GroupName", "GroupName", 200},         {"Description", "Description", 200},
    {"MailtoPrimary", "MailtoPrimary", 200}, {"MailtoSecondary", "MailtoSecondary", 200},
    {"NetSendPRI", "NetSendPri", 200},       {"NetSendSec", "NetSendSec", 200},
    {"WaveFail", "WaveFail", 200},           {"WaveWarn", "WaveWarn", 200},
    {"WaveSuccess", "WaveSuccess", 200},
};
// The control name serves as both the object name and the m_edits key; the label becomes the form
// row caption on the defaults page.
struct NumberField {
    const char *control, *label;
};
const NumberField NumberFields[] = {
    {"MonitorInterval", "Tick Interval:"},
    {"ErrorCount", "Error ticks before fail:"},
    {"ErrorInterval", "Tick interval after fail:"},
};
// Stored encoded; the server also normalised.
const char *const AccountFields[] = {"UserName", "UserServer", "UserPassword"};
// The field name is the key in m_checks and can differ from the object name, as with
// "Notifyrestart" stored under "NotifyRestart".
struct CheckField {
    const char *control, *field;
};
const CheckField CheckFields[] = {
    {"NotifyUP", "NotifyUP"},       {"Notifyrestart", "NotifyRestart"},   {"NotifyDOWN", "NotifyDOWN"},
    {"Monitor", "Monitor"},         {"ReStartService", "RestartService"}, {"NetSendFail", "NetSendFail"},
    {"NetSendWarn", "NetSendWarn"}, {"NetSendSuccess", "NetSendSuccess"}, {"SoundFail", "SoundFail"},
    {"SoundWarn", "SoundWarn"},     {"SoundSuccess", "SoundSuccess"},
};

// Labels of the overall statistics: durations, then the two percentage columns.
const char *const DurationLabels[] = {"Waits1", "Success1", "Missed1", "Fails1"};
// Same index order as DurationLabels and as a band's days: 0 waiting, 1 up, 2 missed, 3 down.
const char *const OverallPctLabels[] = {"Waits3", "Success3", "Missed3", "Fails3"};

// loadStatus indexes this with the status icon modulo 9, clamped to 0..3. Example: icon 11 gives
// 2, the warnings text.
const QString GroupStatusTexts[] = {
    QStringLiteral("All monitors in group are paused"), QStringLiteral("All monitors in group are ok"),
    QStringLiteral("Some monitors in group have warnings!"), QStringLiteral("Some monitors in group have errors!")};

// Places a plain-text label of fixed height 15 at an absolute position. The colour is set through
// the palette's WindowText. Figures are right-aligned so their digits line up in a column.
QLabel *BandLabel(QWidget *parent, const QString &text, int x, int y, int width, const QColor &colour, bool right)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(x, y, width, 15);
    label->setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

// Colours of the four statistics kinds: waiting navy, up green, missed olive, down maroon. Grey is
// used for server names and the last-changed text.
const QColor Navy(0, 0, 128), Green(0, 128, 0), Olive(128, 128, 0), Maroon(128, 0, 0), Grey(128, 128, 128);

// One band: name and server on the left, the six percentages in their colours.
// The columns are wider than the classic 40 pixels, so that "100,00%" fits.
constexpr int BandWidth = 450;
// Band n is laid out by absolute position: its text lines sit at 35n-25 and 35n-10, and its bevel
// starts bevelOffset above 35n. Example: n=1 with offset 27 and height 33 puts the lines at 10 and
// 25 and the bevel at 8..41; n=2 starts at 43. Each upper figure passes the sum of all four days
// with its part to GetFloat. The lower figures under Up and Down pass only up+down, as the
// headings' tips describe.
void AddBand(QWidget *box, int n, const QString &name, const QString &server, const double d[4], qint64 uid, int bevelHeight,
             int bevelOffset)
{
    auto *bevel = new QFrame(box);
    bevel->setFrameShape(QFrame::Box);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(5, 35 * n - bevelOffset, BandWidth, bevelHeight);
    const int upper = 35 * n - 25, lower = 35 * n - 10;
    const double total = d[0] + d[1] + d[2] + d[3];
    constexpr int column[4] = {200, 262, 324, 386}, width = 60;
    QList<QLabel *> labels{
        BandLabel(box, name, 10, upper, 185, Qt::black, false),
        BandLabel(box, server, 10, lower, 185, Grey, false),
        BandLabel(box, GetFloat(total, d[0]), column[0], upper, width, Navy, true),
        BandLabel(box, GetFloat(total, d[1]), column[1], upper, width, Green, true),
        BandLabel(box, GetFloat(d[1] + d[3], d[1]), column[1], lower, width, Green, true),
        BandLabel(box, GetFloat(total, d[2]), column[2], upper, width, Olive, true),
        BandLabel(box, GetFloat(total, d[3]), column[3], upper, width, Maroon, true),
        BandLabel(box, GetFloat(d[3] + d[1], d[3]), column[3], lower, width, Maroon, true),
    };
    // Every label of a band carries the band's monitor uid; the total band carries 0.
    for (QLabel *label : labels)
        label->setProperty("uid", uid);
}

// What the columns of the bands hold, above the scrolling bands and aligned with them.
QWidget *BandHeadings(QWidget *parent, int indent)
{
    // indent is the scroll area's frame width, so the heading columns line up with the bands drawn
    // inside the frame.
    auto *headings = new QWidget(parent);
    headings->setObjectName(QStringLiteral("BandHeadings"));
    headings->setFixedSize(BandWidth + 10 + indent, 34);
    const int upper = 2, lower = 17;
    QLabel *name = BandLabel(headings, QStringLiteral("Monitor"), 10 + indent, upper, 185, Qt::black, false);
    name->setObjectName(QStringLiteral("HeadingMonitor"));
    BandLabel(headings, QStringLiteral("(Server)"), 10 + indent, lower, 185, Grey, false);
    // These column positions must match those in AddBand, or the headings drift from the figures.
    constexpr int column[4] = {200, 262, 324, 386}, width = 60, wide = 90;
    const struct {
        const char *name, *text, *lower, *tip;
        QColor colour;
    } columns[] = {
        {"HeadingWaits", "Waiting", nullptr, "Share of the time spent waiting for a first check", Navy},
        {"HeadingSuccess", "Up", "of up+down", "Share of the time up; below it, of the time up or down", Green},
        {"HeadingMissed", "Missed", nullptr, "Share of the time with warnings (missed checks)", Olive},
        {"HeadingFails", "Down", "of up+down", "Share of the time down; below it, of the time up or down", Maroon},
    };
    for (int i = 0; i < 4; ++i) {
        QLabel *top =
            BandLabel(headings, QLatin1String(columns[i].text), column[i] + indent, upper, width, columns[i].colour, true);
        top->setObjectName(QLatin1String(columns[i].name));
        top->setToolTip(QLatin1String(columns[i].tip));
        QFont bold = top->font();
        bold.setBold(true);
        top->setFont(bold);
        // Only Up and Down have a second line, matching the lower figures in AddBand.
        if (columns[i].lower) {
            // Wider to the left, where the column before has no lower line.
            QLabel *below = BandLabel(headings, QLatin1String(columns[i].lower), column[i] + width - wide + indent, lower,
                                      wide, columns[i].colour, true);
            below->setToolTip(QLatin1String(columns[i].tip));
        }
    }
    return headings;
}

} // namespace

// MonitorTools gets the data, the asker and this dialog as parent. Busy state from the console
// views enables or disables the verify and clear-events buttons through setFree.
GroupDialog::GroupDialog(const ConsoleContext &console, QWidget *parent)
    : QDialog(parent), m_console(console),
      m_tools(std::make_unique<MonitorTools>(*console.services.data, *console.services.asker, this))
{
    setObjectName(QStringLiteral("GroupDialog"));
    buildWidgets();
    connect(&m_console.views, &ConsoleViews::commandStatesChanged, this, [this](bool busy) { setFree(!busy); });
}

GroupDialog::~GroupDialog() = default;

// A maxLength of 0 or less leaves the line edit's default limit.
QLineEdit *GroupDialog::edit(const QString &name, int maxLength)
{
    auto *e = new QLineEdit(this);
    e->setObjectName(name);
    if (maxLength > 0)
        e->setMaxLength(maxLength);
    return e;
}

QCheckBox *GroupDialog::check(const QString &name, const QString &text)
{
    auto *c = new QCheckBox(text, this);
    c->setObjectName(name);
    return c;
}

// Every display label is registered by name in m_displays. The load code finds labels only this
// way, so a name missing here makes value() return null there.
QLabel *GroupDialog::display(const QString &name, const QString &text)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    m_displays.insert(name, label);
    return label;
}

void GroupDialog::buildWidgets()
{
    // Text boxes are keyed by field name, so "NetSendPri" finds the box whose object name is
    // "NetSendPRI".
    for (const TextField &f : TextFields)
        m_edits.insert(QLatin1String(f.field), edit(QLatin1String(f.control), f.maxLength));
    for (const NumberField &f : NumberFields) {
        // Number boxes take at most 9 digits through DigitsOnly and are keyed by control name,
        // which for these three equals the field name the table uses.
        QLineEdit *e = edit(QLatin1String(f.control), 9);
        e->setValidator(DigitsOnly(e));
        m_edits.insert(QLatin1String(f.control), e);
    }
    for (const char *f : AccountFields)
        m_edits.insert(QLatin1String(f), edit(QLatin1String(f), 100));
    m_edits.value(QStringLiteral("UserPassword"))->setEchoMode(QLineEdit::Password);

    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("PageControl1"));
    // The Group page is index 0, which load selects on every show.
    m_pages->addTab(buildGroupPage(), QStringLiteral("Group"));
    m_pages->addTab(buildDefaultsPage(), QStringLiteral("Monitor Defaults"));
    m_pages->addTab(buildStatisticsPage(), QStringLiteral("Statistics"));
    m_pages->addTab(buildAlertsPage(), QStringLiteral("Alerts"));
    m_pages->addTab(buildUserPage(), QStringLiteral("User Default"));
    m_pages->addTab(buildEventPage(), QStringLiteral("Eventlog"));
    m_pages->addTab(buildNotesPage(), QStringLiteral("Notes"));

    m_lastModified = display(QStringLiteral("LastModified"));
    QPalette grey = m_lastModified->palette();
    grey.setColor(QPalette::WindowText, Grey);
    m_lastModified->setPalette(grey);
    auto *ok = new QPushButton(QStringLiteral("&Ok"), this);
    ok->setObjectName(QStringLiteral("GroupOKButton"));
    // As the default button, Ok runs save when Enter is pressed in a line edit.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &GroupDialog::save);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_lastModified, 1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pages, 1);
    layout->addLayout(buttons);
    resize(620, 540);
    // Must follow the page builders: check boxes, the dependency box and the memos exist only
    // after them, and earlier lookups would bind null controls.
    buildFieldTable();
}

void GroupDialog::buildFieldTable()
{
    // Rows run in this order in both show and take.
    FieldTable<GroupFields> &t = m_fields;
    using G = GroupFields;
    const auto box = [this](const char *field) { return m_edits.value(QLatin1String(field)); };
    const auto flag = [this](const char *field) { return m_checks.value(QLatin1String(field)); };
    t.text("GroupName", box("GroupName"), &G::groupName);
    t.text("Description", box("Description"), &G::description);
    t.text("MailtoPrimary", box("MailtoPrimary"), &G::mailtoPrimary);
    t.text("MailtoSecondary", box("MailtoSecondary"), &G::mailtoSecondary);
    t.optionalNumber("MonitorInterval", box("MonitorInterval"), &G::monitorInterval);
    t.optionalNumber("ErrorCount", box("ErrorCount"), &G::errorCount);
    t.optionalNumber("ErrorInterval", box("ErrorInterval"), &G::errorInterval);
    t.check("NotifyRestart", flag("NotifyRestart"), &G::notifyRestart);
    t.check("NotifyUP", flag("NotifyUP"), &G::notifyUp);
    t.check("NotifyDOWN", flag("NotifyDOWN"), &G::notifyDown);
    t.check("Monitor", flag("Monitor"), &G::monitor);
    t.check("RestartService", flag("RestartService"), &G::restartService);
    t.text("UserName", box("UserName"), &G::userName);
    t.text("UserServer", box("UserServer"), &G::userServer);
    t.text("UserPassword", box("UserPassword"), &G::userPassword);
    t.text("NetSendPri", box("NetSendPri"), &G::netSendPri);
    t.text("NetSendSec", box("NetSendSec"), &G::netSendSec);
    t.check("NetSendWarn", flag("NetSendWarn"), &G::netSendWarn);
    t.check("NetSendFail", flag("NetSendFail"), &G::netSendFail);
    t.check("NetSendSuccess", flag("NetSendSuccess"), &G::netSendSuccess);
    t.text("WaveFail", box("WaveFail"), &G::waveFail);
    t.text("WaveSuccess", box("WaveSuccess"), &G::waveSuccess);
    t.text("WaveWarn", box("WaveWarn"), &G::waveWarn);
    t.check("SoundFail", flag("SoundFail"), &G::soundFail);
    t.check("SoundSuccess", flag("SoundSuccess"), &G::soundSuccess);
    t.check("SoundWarn", flag("SoundWarn"), &G::soundWarn);
    // The box shows only the dependency's name, so reading sets both the uid and the name, and
    // writing takes the stored uid rather than the box text.
    t.add(
        {"Dependency", m_dependency,
         [this](const G &f) { setDependency(f.dependency, MonitorDisplayName(m_console.services.data->db(), f.dependency)); },
         [this](G &f) { f.dependency = m_dependencyUid; }});
    t.memo("Notes1", m_memo1, &G::notes1);
    t.memo("Notes2", m_memo2, &G::notes2);
}

QWidget *GroupDialog::buildGroupPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);

    auto *info = new QGroupBox(QStringLiteral(" Group Information "), page);
    auto *form = new QFormLayout(info);
    form->addRow(QStringLiteral("Group Name"), m_edits.value(QStringLiteral("GroupName")));
    form->addRow(QStringLiteral("Description"), m_edits.value(QStringLiteral("Description")));
    // Read-only, so the dependency changes only through browseDependency or a load.
    m_dependency = edit(QStringLiteral("Dependency"));
    m_dependency->setReadOnly(true);
    auto *browse = new QPushButton(QStringLiteral("&Browse"), info);
    browse->setObjectName(QStringLiteral("BrowseButton"));
    connect(browse, &QPushButton::clicked, this, &GroupDialog::browseDependency);
    auto *dependencyRow = new QHBoxLayout;
    dependencyRow->addWidget(m_dependency, 1);
    dependencyRow->addWidget(browse);
    form->addRow(QStringLiteral("Dependency"), dependencyRow);
    layout->addWidget(info);

    auto *status = new QGroupBox(QStringLiteral(" Group Status "), page);
    auto *statusRow = new QHBoxLayout(status);
    // Fixed at 16 by 16 to match the pixmap loadStatus sets.
    m_statusIcon = display(QStringLiteral("StatusIcon"));
    m_statusIcon->setFixedSize(16, 16);
    m_statusDate = display(QStringLiteral("Label9"));
    m_statusText = display(QStringLiteral("Label13"));
    statusRow->addWidget(m_statusIcon);
    statusRow->addWidget(m_statusDate);
    statusRow->addWidget(m_statusText, 1);
    layout->addWidget(status);

    auto *overall = new QGroupBox(QStringLiteral(" Overall Statistics "), page);
    auto *grid = new QGridLayout(overall);
    grid->addWidget(new QLabel(QStringLiteral("Last Check:"), overall), 0, 0);
    grid->addWidget(display(QStringLiteral("LastCheck")), 0, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Last Error:"), overall), 1, 0);
    grid->addWidget(display(QStringLiteral("LastError")), 1, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Up/Dn Pct:"), overall), 2, 2, Qt::AlignRight);
    grid->addWidget(new QLabel(QStringLiteral("Overall Pct:"), overall), 2, 3, Qt::AlignRight);
    // Each row names its duration label, an optional up/down percentage and an overall percentage.
    // A null name is skipped, and the column follows from which of the three names it is.
    const struct {
        const char *caption, *duration, *upDown, *overallPct;
        QColor colour;
    } rows[] = {{"Success:", "Success1", "Success2", "Success3", Green},
                {"Non monitored:", "Waits1", nullptr, "Waits3", Navy},
                {"Errors:", "Missed1", nullptr, "Missed3", Olive},
                {"Fails:", "Fails1", "Fails2", "Fails3", Maroon}};
    // Rows 0 to 2 hold the last check, the last error and the percentage captions, so the kinds
    // start at row 3.
    int r = 3;
    for (const auto &row : rows) {
        grid->addWidget(new QLabel(QLatin1String(row.caption), overall), r, 0);
        for (const char *name : {row.duration, row.upDown, row.overallPct}) {
            if (!name)
                continue;
            QLabel *label = display(QLatin1String(name));
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, row.colour);
            label->setPalette(p);
            grid->addWidget(label, r, name == row.duration ? 1 : name == row.upDown ? 2 : 3);
        }
        ++r;
    }
    // The monitor count spans all four columns under the last kind.
    grid->addWidget(display(QStringLiteral("TotalMonitors")), r, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    layout->addWidget(overall);
    layout->addStretch(1);
    return page;
}

QWidget *GroupDialog::buildDefaultsPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);

    auto *notification = new QGroupBox(QStringLiteral(" Default Notification "), page);
    auto *form = new QFormLayout(notification);
    form->addRow(QStringLiteral("Email ( TO: )"), m_edits.value(QStringLiteral("MailtoPrimary")));
    form->addRow(QStringLiteral("Email ( CC: )"), m_edits.value(QStringLiteral("MailtoSecondary")));
    auto *test = new QPushButton(QStringLiteral("&Test"), notification);
    test->setObjectName(QStringLiteral("MailTestButton"));
    connect(test, &QPushButton::clicked, this, &GroupDialog::testMail);
    auto *noteRow = new QHBoxLayout;
    noteRow->addWidget(new QLabel(QStringLiteral("Delimit recipients with semicolon."), notification), 1);
    noteRow->addWidget(test);
    form->addRow(noteRow);
    // The keys here are the names buildFieldTable looks up, such as "NotifyRestart" for the
    // control "Notifyrestart".
    const CheckField notify[] = {{"NotifyUP", "NotifyUP"}, {"Notifyrestart", "NotifyRestart"}, {"NotifyDOWN", "NotifyDOWN"}};
    const char *notifyTexts[] = {"Send notification when server/service returns online",
                                 "Send notification when service is restarted.",
                                 "Send notification when server/service fails."};
    for (int i = 0; i < 3; ++i) {
        QCheckBox *c = check(QLatin1String(notify[i].control), QLatin1String(notifyTexts[i]));
        m_checks.insert(QLatin1String(notify[i].field), c);
        form->addRow(c);
    }
    layout->addWidget(notification);

    auto *monitoring = new QGroupBox(QStringLiteral(" Default Monitoring "), page);
    auto *form2 = new QFormLayout(monitoring);
    // Places the number boxes created in buildWidgets; only their width is set here.
    for (const NumberField &f : NumberFields) {
        QLineEdit *e = m_edits.value(QLatin1String(f.control));
        e->setMaximumWidth(80);
        form2->addRow(QLatin1String(f.label), e);
    }
    // Stored under "RestartService", while the object name is "ReStartService".
    m_checks.insert(QStringLiteral("Monitor"), check(QStringLiteral("Monitor"), QStringLiteral("Monitor This Server")));
    m_checks.insert(QStringLiteral("RestartService"),
                    check(QStringLiteral("ReStartService"), QStringLiteral("Try to restart service if it fails")));
    form2->addRow(m_checks.value(QStringLiteral("Monitor")));
    form2->addRow(m_checks.value(QStringLiteral("RestartService")));
    layout->addWidget(monitoring);
    layout->addStretch(1);
    return page;
}

QWidget *GroupDialog::buildStatisticsPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    auto *box = new QGroupBox(QStringLiteral(" Monitor Statistics "), page);
    auto *inner = new QVBoxLayout(box);
    auto *scroll = new QScrollArea(box);
    scroll->setObjectName(QStringLiteral("ScrollBox1"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Not widget-resizable, so the bands widget keeps the fixed size loadStatistics gives it. The
    // vertical bar is always on, so its width never shifts the columns.
    scroll->setWidgetResizable(false);
    scroll->setMinimumWidth(BandWidth + 30);
    inner->addWidget(BandHeadings(box, scroll->frameWidth()));
    // Created without a parent; setWidget hands it to the scroll area, which then owns it.
    m_bands = new QWidget;
    m_bands->setObjectName(QStringLiteral("Bands"));
    scroll->setWidget(m_bands);
    inner->addWidget(scroll, 1);
    inner->addWidget(display(QStringLiteral("TotalMonitors2")));
    layout->addWidget(box);
    return page;
}

QWidget *GroupDialog::buildAlertsPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);

    auto *net = new QGroupBox(QStringLiteral(" Network Message "), page);
    auto *form = new QFormLayout(net);
    form->addRow(QStringLiteral("Primary Recipient"), m_edits.value(QStringLiteral("NetSendPri")));
    form->addRow(QStringLiteral("Backup Recipient"), m_edits.value(QStringLiteral("NetSendSec")));
    auto *test = new QPushButton(QStringLiteral("Test"), net);
    test->setObjectName(QStringLiteral("NetTestButton"));
    connect(test, &QPushButton::clicked, this, &GroupDialog::testNetMessage);
    auto *noteRow = new QHBoxLayout;
    noteRow->addWidget(new QLabel(QStringLiteral("Delimit recipients with semicolon."), net), 1);
    noteRow->addWidget(test);
    form->addRow(noteRow);
    auto *sendOn = new QHBoxLayout;
    const CheckField netChecks[] = {
        {"NetSendFail", "NetSendFail"}, {"NetSendWarn", "NetSendWarn"}, {"NetSendSuccess", "NetSendSuccess"}};
    // These captions are reused for the sound check boxes below.
    const char *onTexts[] = {"Errors/fails", "Warnings", "Success"};
    for (int i = 0; i < 3; ++i) {
        QCheckBox *c = check(QLatin1String(netChecks[i].control), QLatin1String(onTexts[i]));
        m_checks.insert(QLatin1String(netChecks[i].field), c);
        sendOn->addWidget(c);
    }
    form->addRow(QStringLiteral("Send message on:"), sendOn);
    layout->addWidget(net);

    auto *audio = new QGroupBox(QStringLiteral(" Audio alert  "), page);
    auto *grid = new QGridLayout(audio);
    const struct {
        const char *field, *label, *choose, *play;
    } sounds[] = {{"WaveFail", "Errors/Fails sound:", "ChooseWaveFail", "PlayWaveFail"},
                  {"WaveWarn", "Warnings sound:", "ChooseWaveWarn", "PlayWaveWarn"},
                  {"WaveSuccess", "Success/up sound:", "ChooseWaveSuccess", "PlayWaveSuccess"}};
    int r = 0;
    for (const auto &s : sounds) {
        grid->addWidget(new QLabel(QLatin1String(s.label), audio), r, 0);
        grid->addWidget(m_edits.value(QLatin1String(s.field)), r, 1);
        auto *choose = new QPushButton(QStringLiteral("...."), audio);
        choose->setObjectName(QLatin1String(s.choose));
        choose->setFixedWidth(36);
        auto *play = new QPushButton(style()->standardIcon(QStyle::SP_MediaPlay), QString(), audio);
        play->setObjectName(QLatin1String(s.play));
        play->setToolTip(QStringLiteral("Play"));
        play->setFixedWidth(30);
        grid->addWidget(choose, r, 2);
        grid->addWidget(play, r, 3);
        // The chooser replaces the file name only when it returns a value; an empty result leaves
        // the box as it was.
        QLineEdit *file = m_edits.value(QLatin1String(s.field));
        connect(choose, &QPushButton::clicked, this, [this, file] {
            if (const std::optional<QString> chosen = m_tools->ChooseSound(file->text()))
                file->setText(*chosen);
        });
        connect(play, &QPushButton::clicked, this, [this, file] { m_tools->PlaySound(file->text()); });
        ++r;
    }
    auto *soundOn = new QHBoxLayout;
    const CheckField soundChecks[] = {{"SoundFail", "SoundFail"}, {"SoundWarn", "SoundWarn"}, {"SoundSuccess", "SoundSuccess"}};
    for (int i = 0; i < 3; ++i) {
        QCheckBox *c = check(QLatin1String(soundChecks[i].control), QLatin1String(onTexts[i]));
        m_checks.insert(QLatin1String(soundChecks[i].field), c);
        soundOn->addWidget(c);
    }
    grid->addWidget(new QLabel(QStringLiteral("Sound alert on:"), audio), r, 0);
    grid->addLayout(soundOn, r, 1, 1, 3);
    grid->setColumnStretch(1, 1);
    layout->addWidget(audio);
    layout->addStretch(1);
    return page;
}

QWidget *GroupDialog::buildUserPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    auto *account = new QGroupBox(QLatin1String(SshAccountTitle), page);
    auto *form = new QFormLayout(account);
    form->addRow(QStringLiteral("Account Name:"), m_edits.value(QStringLiteral("UserName")));
    form->addRow(QStringLiteral("Validation Server:"), m_edits.value(QStringLiteral("UserServer")));
    form->addRow(QStringLiteral("Password:"), m_edits.value(QStringLiteral("UserPassword")));
    m_verify = new QPushButton(QStringLiteral("Verify"), account);
    m_verify->setObjectName(QStringLiteral("VerifyButton"));
    connect(m_verify, &QPushButton::clicked, this, &GroupDialog::verifyAccount);
    auto *clear = new QPushButton(QStringLiteral("Clear"), account);
    clear->setObjectName(QStringLiteral("ClearUserButton"));
    // Clears the name, server and password boxes together.
    connect(clear, &QPushButton::clicked, this, [this] {
        for (const char *f : AccountFields)
            m_edits.value(QLatin1String(f))->clear();
    });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_verify);
    buttons->addWidget(clear);
    form->addRow(buttons);
    layout->addWidget(account);
    layout->addWidget(SshAccountNotes(page));
    layout->addStretch(1);
    return page;
}

QWidget *GroupDialog::buildEventPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    auto *box = new QGroupBox(QStringLiteral(" Event Log "), page);
    auto *inner = new QVBoxLayout(box);
    m_events = MakeList(QStringLiteral("Eventlist"),
                        {QStringLiteral("Entry"), QStringLiteral("Server"), QStringLiteral("Message")}, box);
    m_events->setColumnWidth(0, 135);
    m_events->setColumnWidth(1, 110);
    m_events->setColumnWidth(2, 125);
    m_events->setAlternatingRowColors(true);
    // A header click sorts ascending by that column and remembers it, so loadEvents re-sorts by
    // the same column after a reload.
    connect(m_events->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_eventSortColumn = column;
        m_events->sortItems(column, Qt::AscendingOrder);
    });
    inner->addWidget(m_events, 1);
    auto *save = new QPushButton(QStringLiteral("&Save"), box);
    save->setObjectName(QStringLiteral("SaveEventsButton"));
    connect(save, &QPushButton::clicked, this, &GroupDialog::saveEvents);
    m_clearEvents = new QPushButton(QStringLiteral("&Clear"), box);
    m_clearEvents->setObjectName(QStringLiteral("ClearEventsButton"));
    connect(m_clearEvents, &QPushButton::clicked, this, &GroupDialog::clearEvents);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(m_clearEvents);
    inner->addLayout(buttons);
    layout->addWidget(box);
    return page;
}

QWidget *GroupDialog::buildNotesPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    const struct {
        const char *caption, *name;
        QPlainTextEdit **memo;
    } memos[] = {{" Administrative Comments  ", "Memo1", &m_memo1}, {" Group Comments ", "Memo2", &m_memo2}};
    for (const auto &m : memos) {
        auto *box = new QGroupBox(QLatin1String(m.caption), page);
        auto *inner = new QVBoxLayout(box);
        auto *memo = new QPlainTextEdit(box);
        memo->setObjectName(QLatin1String(m.name));
        // At most 255 characters, as the column takes them.
        connect(memo, &QPlainTextEdit::textChanged, memo, [memo] {
            const QString text = memo->toPlainText();
            if (text.size() > 255) {
                // Blocking signals keeps setPlainText from re-entering this slot. Moving to the
                // end restores the cursor that setPlainText resets. Example: pasting 300
                // characters leaves the first 255.
                QSignalBlocker block(memo);
                memo->setPlainText(text.left(255));
                memo->moveCursor(QTextCursor::End);
            }
        });
        inner->addWidget(memo);
        *m.memo = memo;
        layout->addWidget(box, 1);
    }
    return page;
}

// ---------------------------------------------------------------- show

qint64 GroupDialog::groupUid() const
{
    // Read from the console state on each call, so it is whatever was set before the show. -1
    // stands for a new group.
    return m_console.state.SelectedGroupUID;
}

void GroupDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Loading on every show lets one dialog object be shown again for another group.
    load();
}

void GroupDialog::hideEvent(QHideEvent *event)
{
    // The event rows are dropped on hide and read again by the next load.
    m_events->clear();
    QDialog::hideEvent(event);
}

void GroupDialog::load()
{
    BusyCursor wait;
    m_pages->setCurrentIndex(0);
    m_edits.value(QStringLiteral("GroupName"))->setFocus();
    bool found = false;
    // A uid of -1 skips the read. A uid that ReadGroupForEdit cannot find also falls back to the
    // new-group defaults.
    if (groupUid() != -1)
        found = loadExisting(groupUid());
    if (!found)
        loadNew();
    // A new group counts 0 monitors, which skips the averaging division in loadStatistics.
    const int monitors = found ? ReadGroupSummary(m_console.services.data->db(), groupUid()).monitors : 0;
    loadStatistics(groupUid(), monitors);
    loadEvents();
    loadStatus();
    // Copies the text loadNew or loadExisting set, so it must come after them.
    m_displays.value(QStringLiteral("TotalMonitors2"))->setText(m_displays.value(QStringLiteral("TotalMonitors"))->text());
    // Starts enabled unless a cycle is running; later changes come through commandStatesChanged.
    setFree(!m_console.state.CycleRunning);
}

void GroupDialog::loadNew()
{
    // Fills every bound control from the new-group defaults, including the dependency box.
    m_fields.show(GroupFields::NewGroup());
    m_displays.value(QStringLiteral("LastCheck"))->setText(NotAvailable);
    m_displays.value(QStringLiteral("LastError"))->setText(NotAvailable);
    m_displays.value(QStringLiteral("TotalMonitors"))->setText(QStringLiteral("No Monitors In Group Yet"));
    m_lastModified->clear();
}

bool GroupDialog::loadExisting(qint64 uid)
{
    KorvaneData &data = *m_console.services.data;
    Database &db = data.db();
    Record group;
    // Returning false makes load show the new-group defaults instead.
    if (!ReadGroupForEdit(data, uid, &group))
        return false;
    m_fields.show(GroupFields::FromRecord(group));

    const QDateTime edited = group.dateTime(QStringLiteral("LastEdit"));
    // An invalid edit date leaves the label empty.
    m_lastModified->setText(edited.isValid() ? QStringLiteral("Last Changed: ") + ConsoleDateTime(edited) : QString());
    const GroupSummary summary = ReadGroupSummary(db, uid);
    m_displays.value(QStringLiteral("LastCheck"))->setText(ConsoleDateTime(summary.lastCheck));
    m_displays.value(QStringLiteral("LastError"))->setText(ConsoleDateTime(summary.lastError));
    m_displays.value(QStringLiteral("TotalMonitors"))
        ->setText(QStringLiteral("A total of %1 monitor(s) was found").arg(summary.monitors));
    return true;
}

void GroupDialog::loadStatistics(qint64 groupUid, int monitorCount)
{
    // The bands of the previous show go first.
    qDeleteAll(m_bands->findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    const QList<MonitorBand> bands =
        groupUid > 0 ? ReadGroupBands(m_console.services.data->db(), groupUid) : QList<MonitorBand>();
    double totals[4] = {0, 0, 0, 0};
    int n = 0;
    for (const MonitorBand &band : bands) {
        ++n;
        // Bands are numbered from 1. Monitor bands use height 33 and offset 27; the total band
        // uses 32 and 26.
        AddBand(m_bands, n, band.name, QLatin1Char('(') + band.server + QLatin1Char(')'), band.days, band.uid, 33, 27);
        for (int i = 0; i < 4; ++i)
            totals[i] += band.days[i];
    }
    // The group's figures are averages per monitor.
    if (monitorCount > 0)
        for (double &t : totals)
            t /= monitorCount;
    // Durations here are averages per monitor, and the divisor is the group summary's count, not
    // the number of bands. Example: summary 2 with up days 10 and 20 gives 15.
    for (int i = 0; i < 4; ++i)
        m_displays.value(QLatin1String(DurationLabels[i]))->setText(FormatDays(totals[i]));
    const double total = totals[0] + totals[1] + totals[2] + totals[3];
    m_displays.value(QStringLiteral("Success2"))->setText(GetFloat(totals[1] + totals[3], totals[1]));
    m_displays.value(QStringLiteral("Fails2"))->setText(GetFloat(totals[3] + totals[1], totals[3]));
    for (int i = 0; i < 4; ++i)
        m_displays.value(QLatin1String(OverallPctLabels[i]))->setText(GetFloat(total, totals[i]));
    // The total band follows the last monitor band. Example: 3 monitors give m=4, a bands height
    // of 150, and a total bevel from 114 to 146.
    const int m = n + 1;
    AddBand(m_bands, m, QStringLiteral("Total:"), QStringLiteral("(Overall for entire group)"), totals, 0, 32, 26);
    m_bands->setFixedSize(BandWidth + 10, 35 * m + 10);
    // Labels added to an already visible parent stay hidden until shown, so every band is shown
    // here.
    for (QWidget *w : m_bands->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        w->show();
}

void GroupDialog::loadEvents()
{
    KorvaneData &data = *m_console.services.data;
    // A setting of 0 or less falls back to 20 rows.
    const int limit = data.Settings.MONITORENTRIES > 0 ? data.Settings.MONITORENTRIES : 20;
    // Updates are off while filling, so the list is not repainted after each row.
    m_events->setUpdatesEnabled(false);
    m_events->clear();
    if (groupUid() > 0) {
        // Only a positive uid reads events; otherwise the list stays empty.
        for (const EventListRow &row : ReadGroupEvents(data.db(), groupUid(), limit)) {
            auto *item = new ListItem(m_events, {ConsoleDateTime(row.entryDate), row.server, row.message});
            item->setData(0, KeyRole, row.monitorUid);
            item->setData(0, DateRole, row.entryDate);
            item->setIcon(0, EventTypeIcon(row.errorType));
            item->setData(0, IconIndexRole, row.errorType);
        }
    }
    m_events->sortItems(m_eventSortColumn, Qt::AscendingOrder);
    // Dates in the system's format may need more than the classic 135 pixels.
    m_events->resizeColumnToContents(0);
    // The date column fits its content but is never narrower than 135 pixels.
    m_events->setColumnWidth(0, qMax(135, m_events->columnWidth(0)));
    m_events->setUpdatesEnabled(true);
}

void GroupDialog::loadStatus()
{
    // Without a known status, icon 0, "No info available" and N/A stay.
    int icon = 0;
    QString text = QStringLiteral("No info available"), date = NotAvailable;
    if (m_console.views.selectedGroupStatus(groupUid(), &icon, &date))
        text = GroupStatusTexts[qBound(0, icon % 9, 3)];
    m_statusIcon->setPixmap(GroupStateIcon(icon).pixmap(16, 16));
    m_statusIcon->setProperty("iconIndex", icon);
    m_statusText->setText(text);
    m_statusDate->setText(date);
}

void GroupDialog::setDependency(qint64 uid, const QString &name)
{
    m_dependencyUid = uid;
    m_dependency->setText(name);
    m_dependency->setToolTip(name);
}

void GroupDialog::setFree(bool free)
{
    // A new group (-1) always keeps the buttons enabled; otherwise they follow the busy state.
    const bool enabled = groupUid() == -1 || free;
    m_clearEvents->setEnabled(enabled);
    m_verify->setEnabled(enabled);
}

// ---------------------------------------------------------------- commands

Record GroupDialog::values() const
{
    // Starts from a default GroupFields; take then overwrites every field whose row has a write.
    GroupFields f;
    m_fields.take(&f);
    return f.toRecord();
}

void GroupDialog::save()
{
    KorvaneData &data = *m_console.services.data;
    SendToService(ServiceRequest::ReportState);
    // optionalNumber reads an empty box as none. Filling "0" first means a saved number field is
    // 0, never none.
    for (const NumberField &f : NumberFields) {
        QLineEdit *e = m_edits.value(QLatin1String(f.control));
        if (e->text().isEmpty())
            e->setText(QStringLiteral("0"));
    }
    // An existing group is staged; the pickup takes it over.
    qint64 uid = groupUid();
    // On success the group view is refreshed and the dialog accepted. On failure the user is
    // asked: Yes keeps the dialog open for another Ok, any other answer rejects it.
    if (SaveGroup(data, &uid, values())) {
        m_console.views.UpdateGroupView();
        accept();
        return;
    }
    if (m_console.services.asker->ask(QMessageBox::Warning,
                                      QStringLiteral("Unable to update recordset, it is used by another session\rTry again?"),
                                      QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        reject();
}

void GroupDialog::clearEvents()
{
    // The list is reloaded only when the user confirmed the clear.
    if (ClearEvents(m_console.services, groupUid()))
        loadEvents();
}

bool GroupDialog::ClearEvents(const ConsoleServices &services, qint64 groupUid)
{
    Asker &asker = *services.asker;
    if (asker.askDestroying(QMessageBox::Warning, QStringLiteral("Are you sure you want to clear all events in this group?"),
                            QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return false;
    QString error;
    // Returns true even when ClearGroupEvents fails, so the reload shows the events that remain.
    if (!ClearGroupEvents(*services.data, groupUid, &error))
        asker.tell(QMessageBox::Critical, error); // what ran before the fault stays done
    return true;
}

void GroupDialog::saveEvents()
{
    // The file name and the header use the boxes' current text, which may not be saved yet.
    const QString name = m_edits.value(QStringLiteral("GroupName"))->text();
    const QString path = m_console.views.SaveLogFile(QStringLiteral("Export group log"), name + QStringLiteral(".TXT"));
    // An empty path means the save dialog was cancelled.
    if (path.isEmpty())
        return;
    KorvaneData &data = *m_console.services.data;
    QFile file(path);
    bool written = false;
    {
        BusyCursor wait;
        written = file.open(QIODevice::WriteOnly | QIODevice::Text);
        if (written) {
            QTextStream out(&file);
            out << "Korvane log export for " << m_edits.value(QStringLiteral("Description"))->text() << " (" << name << ")\n";
            out << "Created on: " << ConsoleDateTime(data.Now()) << "\n\n";
            out << "Event,EntryDate,Server,Message\n";
            // Passes 0 as the limit, where the list passes its setting.
            for (const EventListRow &row : ReadGroupEvents(data.db(), groupUid(), 0))
                out << row.errorType << ',' << ConsoleDateTime(row.entryDate) << ',' << row.server << ',' << row.message << '\n';
            out.flush();
            // Success is judged after the flush, so a failed write reports the file's error text.
            written = file.error() == QFileDevice::NoError;
        }
    }
    if (written)
        m_console.services.asker->tell(QMessageBox::Information, QStringLiteral("Log file saved"));
    else
        m_console.services.asker->tell(QMessageBox::Critical, file.errorString());
}

void GroupDialog::browseDependency()
{
    qint64 uid = m_dependencyUid;
    QString name = m_dependency->text();
    // Every monitor qualifies for a group, and none is left out.
    DependencyPicker picker(*m_console.services.data, m_console.state.SelectedMonitorUID, this);
    picker.handOver(99999, uid, name);
    picker.excludeMonitor(0);
    // If the picker returns false, the dependency stays as it was.
    if (picker.choose(&uid, &name))
        setDependency(uid, name);
}

void GroupDialog::verifyAccount()
{
    QString server = m_edits.value(QStringLiteral("UserServer"))->text();
    // When no server is entered, one is asked for; cancelling stops the check.
    if (server.isEmpty()) {
        bool ok = false;
        server = m_console.services.asker->inputText(QStringLiteral("Enter server to test"), QStringLiteral("Servername"), &ok);
        if (!ok)
            return;
    }
    m_tools->VerifyAccount(m_edits.value(QStringLiteral("UserName"))->text(),
                           m_edits.value(QStringLiteral("UserPassword"))->text(), server);
}

void GroupDialog::testMail()
{
    // The subject holds the window title and the current alert time, so test mails can be told
    // apart.
    m_tools->TestMail(m_edits.value(QStringLiteral("MailtoPrimary"))->text(),
                      m_edits.value(QStringLiteral("MailtoSecondary"))->text(),
                      QStringLiteral("Test: Default settings for: ") + windowTitle() + QLatin1Char(' ')
                          + AlertTimeText(m_console.services.data->Now()));
}

void GroupDialog::testNetMessage()
{
    // Sends with the recipients as typed, before any save.
    m_tools->TestNetMessage(m_edits.value(QStringLiteral("NetSendPri"))->text(),
                            m_edits.value(QStringLiteral("NetSendSec"))->text());
}

} // namespace kv
