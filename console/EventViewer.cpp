/*
 * Lets the user read one event log of a computer, filtered by kind, and in pick mode returns a
 * double-clicked event. Showing the dialog resets the controls and, one event-loop turn later,
 * lists the computer's logs. Update starts a worker thread that only counts the entries; counted,
 * back on the GUI thread, may cap the count at 1000 and then starts a second thread that walks the
 * log, builds Rows for the wanted kinds and posts them in batches to addRows, then posts finished.
 * Each reading shares a Reading with its thread, and m_generation tags every posted call so
 * results of a cancelled or replaced reading are dropped.
 */
#include "EventViewer.h"
#include "Asker.h"
#include "BusyCursor.h"
#include "ConsoleWidgets.h"
#include "EventLog.h"
#include "RemoteSession.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QShowEvent>
#include <QStyle>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>

namespace kv {

namespace {

// More entries than this and the user is asked whether to read only the newest.
constexpr int AskAbove = 1000;
// Rows handed to the window at a time, and batches under way at most: the
// window adds one batch per turn of its event loop and never falls behind.
constexpr int BatchRows = 250;
// A batch also goes out 40 ms after the last one, even with few or no rows, so the bar keeps
// moving while few entries are wanted.
constexpr int BatchMs = 40;
constexpr int BatchesInFlight = 2;

// Column follows the captions given to MakeList; Detail follows the indices of m_details and of
// the captions and names arrays in buildWidgets.
enum Column { TypeColumn, DateColumn, SourceColumn, CategoryColumn, EventColumn, UserColumn, ComputerColumn };
enum Detail { DateDetail, TimeDetail, SourceDetail, CategoryDetail, EventIdDetail, TypeDetail, UserDetail, ComputerDetail };

// Data kept on column 0 of each row: the record number, the event's time and its joined
// description, which showDetails reads back.
constexpr int RecordNumberRole = Qt::UserRole;
constexpr int TimeRole = Qt::UserRole + 3;
constexpr int DescriptionRole = Qt::UserRole + 4;

const QString NotAvailable = QStringLiteral("N/A");

// The viewer's three kinds: 0 information, 1 warning, 2 error (also the state icon).
int KindOf(EventRecordType type)
{
    // AuditFailure counts as an error; every type not named here counts as information.
    switch (type) {
    case EventRecordType::Warning: return 1;
    case EventRecordType::Error:
    case EventRecordType::AuditFailure: return 2;
    default: return 0;
    }
}

QString KindText(int kind)
{
    static const QString texts[3] = {QStringLiteral("Information"), QStringLiteral("Warning"), QStringLiteral("Error")};
    // kind must be 0 to 2, which is all KindOf returns.
    return texts[kind];
}

const QIcon &KindIcon(int kind)
{
    // The icons are built once, on the first call, so a QApplication with its style must exist by
    // then.
    static const QIcon icons[3] = {QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation),
                                   QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning),
                                   QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical)};
    return icons[kind];
}

// The kinds in the order of their texts: "Error", "Information", "Warning".
constexpr int KindsByText[3] = {2, 0, 1};

QString DateText(const QDateTime &t)
{
    // Only the date, in the system locale's short format; showDetails cuts this text off the start
    // of the Date/Time column to get the time.
    return QLocale::system().toString(t.date(), QLocale::ShortFormat);
}

} // namespace

// Built on the reader thread and carried to the window by value inside a batch; texts follow the
// Column order.
struct EventViewer::Row {
    int kind = 0;
    quint16 recordNumber = 0;
    QDateTime time;
    QStringList texts;
    QString description;
};

// One reading of a log on its own thread; the window cancels it by the flag.
struct EventViewer::Reading {
    // Set by the window and polled by the reader thread in every callback and while it waits for a
    // batch slot.
    std::atomic<bool> cancel{false};
    // Free batch slots: the reader takes one before posting a batch, and the posted call gives it
    // back once the window runs it.
    QSemaphore free{BatchesInFlight};
};

EventViewer::EventViewer(Asker &asker, QWidget *parent) : QDialog(parent), m_asker(asker)
{
    setObjectName(QStringLiteral("EventViewer"));
    setWindowTitle(QStringLiteral("Event Viewer"));
    buildWidgets();
    resize(760, 560);
}

EventViewer::~EventViewer()
{
    // m_thread is a QPointer, so it is already null when the finished thread's deleteLater has
    // run, and deleting it then does nothing.
    stopReading();
    delete m_thread;
}

std::optional<EventChoice> EventViewer::PickEvent(Asker &asker, const QString &server, const QString &logName, QWidget *parent)
{
    EventViewer viewer(asker, parent);
    viewer.setComputer(NormalizeUncServer(server));
    viewer.setPreferredLog(logName);
    viewer.setPickMode(true);
    viewer.exec();
    // Empty unless pick accepted a double-clicked row.
    return viewer.choice();
}

void EventViewer::buildWidgets()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    auto *top = new QGridLayout;
    m_computer = new QLineEdit(this);
    m_computer->setObjectName(QStringLiteral("Edit1"));
    m_logs = new QComboBox(this);
    m_logs->setObjectName(QStringLiteral("ComboBox1"));
    m_logs->setMinimumWidth(160);
    top->addWidget(new QLabel(QStringLiteral("Computer:"), this), 0, 0);
    top->addWidget(m_computer, 0, 1);
    top->addWidget(new QLabel(QStringLiteral("Logfile:"), this), 1, 0);
    top->addWidget(m_logs, 1, 1);
    m_information = new QCheckBox(QStringLiteral("Information"), this);
    m_information->setObjectName(QStringLiteral("CheckBox1"));
    m_warnings = new QCheckBox(QStringLiteral("Warnings"), this);
    m_warnings->setObjectName(QStringLiteral("CheckBox2"));
    m_errors = new QCheckBox(QStringLiteral("Errors"), this);
    m_errors->setObjectName(QStringLiteral("CheckBox3"));
    auto *kinds = new QHBoxLayout;
    kinds->addWidget(m_information);
    kinds->addWidget(m_warnings);
    kinds->addWidget(m_errors);
    kinds->addStretch(1);
    top->addLayout(kinds, 0, 2);
    // Without auto-default, Enter does not start a reading.
    m_update = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("&Update"), this);
    m_update->setObjectName(QStringLiteral("SpeedButton1"));
    m_update->setAutoDefault(false);
    connect(m_update, &QPushButton::clicked, this, &EventViewer::readLog);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("ProgressBar1"));
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(14);
    SetBar(m_progress, 0, 0);
    auto *reading = new QHBoxLayout;
    reading->addWidget(m_update);
    reading->addWidget(m_progress, 1);
    top->addLayout(reading, 1, 2);
    top->setColumnStretch(2, 1);
    layout->addLayout(top);

    m_list = MakeList(QStringLiteral("EventLogView"),
                      {QStringLiteral("Type"), QStringLiteral("Date/Time"), QStringLiteral("Source"),
                       QStringLiteral("Category"), QStringLiteral("Event"), QStringLiteral("User"), QStringLiteral("Computer")},
                      this);
    m_list->setAllColumnsShowFocus(true);
    const int widths[] = {80, 120, 130, 60, 50, 65, 100};
    for (int i = 0; i < 7; ++i)
        m_list->setColumnWidth(i, widths[i]);
    layout->addWidget(m_list, 1);
    // Clicking a header always sorts ascending; the sort column then decides whether addRows
    // inserts rows by kind or appends them.
    connect(m_list->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { m_list->sortItems(column, Qt::AscendingOrder); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &EventViewer::showDetails);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *row) { pick(row); });

    auto *hint = new QLabel(QStringLiteral("( Dobbeltclick an event, to make your selection )"), this);
    hint->setObjectName(QStringLiteral("StaticText1"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("Label1"));
    m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *statusRow = new QHBoxLayout;
    statusRow->addWidget(hint);
    statusRow->addWidget(m_status, 1);
    layout->addLayout(statusRow);

    auto *details = new QGroupBox(this);
    details->setObjectName(QStringLiteral("Details"));
    auto *grid = new QGridLayout(details);
    const char *captions[8] = {"Date:", "Time:", "Source:", "Category:", "EventID:", "Type:", "User:", "Computer"};
    const char *names[8] = {"DateValue",    "TimeValue", "SourceValue", "CategoryValue",
                            "EventIdValue", "TypeValue", "UserValue",   "ComputerValue"};
    for (int i = 0; i < 8; ++i) {
        m_details[i] = new QLabel(NotAvailable, details);
        m_details[i]->setObjectName(QLatin1String(names[i]));
        m_details[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_details[i]->setTextFormat(Qt::PlainText);
        // Four details per column pair: for example, i = 5 (Type) lands on row 1, with its caption
        // in column 2 and its value in column 3.
        const int row = i % 4, column = (i / 4) * 2;
        grid->addWidget(new QLabel(QLatin1String(captions[i]), details), row, column);
        grid->addWidget(m_details[i], row, column + 1);
    }
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    m_description = new QPlainTextEdit(details);
    m_description->setObjectName(QStringLiteral("Memo1"));
    m_description->setReadOnly(true);
    m_description->setMaximumHeight(90);
    grid->addWidget(new QLabel(QStringLiteral("Description:"), details), 4, 0, Qt::AlignTop);
    grid->addWidget(m_description, 4, 1, 1, 3);
    layout->addWidget(details);
}

void EventViewer::setComputer(const QString &normalisedServer)
{
    m_computer->setText(normalisedServer);
}

void EventViewer::setPreferredLog(const QString &logName)
{
    m_preferredLog = logName;
}

void EventViewer::setPickMode(bool pick)
{
    m_pickMode = pick;
}

bool EventViewer::isReading() const
{
    return m_reading != nullptr;
}

void EventViewer::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Shows the window system sends, such as a restore, leave the current contents alone; only a
    // show from the program resets them.
    if (event->spontaneous())
        return;
    m_list->clear();
    m_logs->clear();
    m_update->setEnabled(false);
    m_information->setChecked(false);
    m_warnings->setChecked(true);
    m_errors->setChecked(true);
    m_status->setText(QStringLiteral("Make your selection and click update!"));
    // Sorting by type is set before any reading, so addRows can insert rows in place.
    m_list->sortItems(TypeColumn, Qt::AscendingOrder);
    m_computer->setEnabled(!m_pickMode);
    for (QLabel *detail : m_details)
        detail->setText(NotAvailable);
    m_description->clear();
    // The window shows before the names of another computer's logs are asked for.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!isVisible())
                return;
            bool listed = false;
            {
                BusyCursor wait;
                listed = listLogNames();
            }
            if (!listed)
                m_asker.tell(QMessageBox::Critical, QStringLiteral("Connection to eventlog failed!"));
        },
        Qt::QueuedConnection);
}

bool EventViewer::listLogNames()
{
    m_logs->clear();
    QString error;
    const QStringList names = ListEventLogNames(m_computer->text(), &error);
    // A computer with no log names counts as a failure: Update stays disabled and a placeholder
    // fills the box.
    if (names.isEmpty()) {
        m_update->setEnabled(false);
        m_logs->addItem(QStringLiteral("No logs available"));
        m_logs->setCurrentIndex(0);
        return false;
    }
    m_update->setEnabled(true);
    m_logs->addItems(names);
    const int preferred = names.indexOf(m_preferredLog);
    // The preferred log is chosen when the computer has it, otherwise the first one.
    m_logs->setCurrentIndex(preferred >= 0 ? preferred : 0);
    return true;
}

void EventViewer::readLog()
{
    // Only one reading at a time; a disabled Update means there is no log to read.
    if (isReading() || !m_update->isEnabled())
        return;
    m_list->clear();
    m_rowsShown = 0;
    // addRows places rows by these counts, so they must start at zero with the emptied list.
    std::fill(std::begin(m_kindRows), std::end(m_kindRows), 0);
    m_update->setEnabled(false);
    m_status->setText(QStringLiteral("Counting entries..."));
    m_progress->setRange(0, 0); // busy while the size of the log is unknown
    m_reading = std::make_shared<Reading>();
    const std::shared_ptr<Reading> reading = m_reading;
    // The counting result is posted with this generation and is dropped once a later reading or a
    // stopReading has raised m_generation.
    const quint64 generation = ++m_generation;
    const QString server = m_computer->text();
    const QString log = m_logs->currentText();
    m_thread = QThread::create([this, reading, generation, server, log] {
        // The first pass keeps nothing and only counts; a negative count is later taken as the log
        // failing to open.
        const int total = ReadEventLog(server, log, QDateTime(), [&](const EventRecord &) { return !reading->cancel; });
        if (!reading->cancel)
            QMetaObject::invokeMethod(
                this,
                [this, generation, total] {
                    if (generation == m_generation)
                        counted(total);
                },
                Qt::QueuedConnection);
    });
    // The thread deletes itself when it ends, and the QPointer m_thread then reads null.
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_thread->start();
}

void EventViewer::counted(int total)
{
    // The counting thread posted this call just before ending; waiting here lets m_thread be
    // replaced without losing track of it.
    if (m_thread)
        m_thread->wait();
    int n = qMax(total, 0);
    // For example, 5000 entries answered Yes read only the first 1000 walked, the newest.
    if (n > AskAbove
        && m_asker.ask(QMessageBox::Warning,
                       QStringLiteral("A total of ") + QString::number(n)
                           + QStringLiteral(" entries was detected, do you wan't to limit your search "
                                            "to a 1000 records?\rIf not and you connect to a remote "
                                            "computer, this might take a while!"),
                       QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes)
        n = AskAbove;
    // The question runs its own event loop; closing the dialog during it resets m_reading through
    // done and stopReading.
    if (!m_reading) // closed while the question was open
        return;
    if (n == 0) {
        finished(m_generation, 0, total >= 0);
        return;
    }
    SetBar(m_progress, n, 0);
    m_status->setText(QStringLiteral("Reading %1 entries...").arg(n));
    // The boxes are read once; ticking them during the reading changes nothing until the next
    // Update.
    const bool listed[3] = {m_information->isChecked(), m_warnings->isChecked(), m_errors->isChecked()};
    const std::shared_ptr<Reading> reading = m_reading;
    const quint64 generation = m_generation;
    const QString server = m_computer->text();
    const QString log = m_logs->currentText();
    m_thread = QThread::create(
        [this, reading, generation, server, log, n, listed0 = listed[0], listed1 = listed[1], listed2 = listed[2]] {
            const bool wanted[3] = {listed0, listed1, listed2};
            QList<Row> batch;
            int index = 0;
            QElapsedTimer sinceSent;
            sinceSent.start();
            // Posts the current batch; returns false only when cancelled while waiting for a free
            // slot.
            const auto send = [&] {
                // Wait for the window to take the batches before; give up when cancelled.
                while (!reading->free.tryAcquire(1, 50)) {
                    if (reading->cancel)
                        return false;
                }
                QMetaObject::invokeMethod(
                    this,
                    [this, reading, generation, rows = std::move(batch), index] {
                        // Released on the GUI thread before the rows are added, which frees the
                        // reader to post its next batch.
                        reading->free.release();
                        addRows(generation, rows, index);
                    },
                    Qt::QueuedConnection);
                // The moved-from batch is reset to a known empty list for the next rows.
                batch = {};
                sinceSent.restart();
                return true;
            };
            const int walked = ReadEventLog(server, log, QDateTime(), [&](const EventRecord &r) {
                if (reading->cancel)
                    return false;
                // Every entry walked counts, wanted or not: with n = 1000 the walk stops after
                // 1000 entries even if only 30 of them are warnings or errors.
                ++index;
                const int kind = KindOf(r.type);
                if (wanted[kind]) {
                    Row row;
                    row.kind = kind;
                    row.recordNumber = r.recordNumber;
                    row.time = r.timeGenerated();
                    row.texts = {KindText(kind),
                                 EventDateTimeText(row.time),
                                 r.source,
                                 QStringLiteral("None"), // the journal has no categories
                                 QString::number(r.eventId & 0xFFFF),
                                 r.user,
                                 r.computer};
                    QStringList lines;
                    for (const QString &s : r.insertionStrings)
                        lines << s.trimmed();
                    // Each insertion string, trimmed, becomes one line of the description.
                    row.description = lines.join(QLatin1Char('\n'));
                    batch << row;
                }
                if ((batch.size() >= BatchRows || sinceSent.elapsed() >= BatchMs) && !send())
                    return false;
                // Returning false ends the walk once n entries are done.
                return index < n;
            });
            // The last send flushes the remaining rows; finished is posted after it, so the queued
            // calls deliver that batch first.
            if (reading->cancel || !send())
                return;
            QMetaObject::invokeMethod(
                this, [this, generation, n, walked] { finished(generation, n, walked >= 0); }, Qt::QueuedConnection);
        });
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_thread->start();
}

void EventViewer::addRows(quint64 generation, const QList<Row> &rows, int position)
{
    // Batches of a cancelled or replaced reading are thrown away.
    if (generation != m_generation || !m_reading)
        return;
    QList<QTreeWidgetItem *> items[3];
    for (const Row &row : rows) {
        auto *item = new ListItem(row.texts);
        item->setData(0, RecordNumberRole, row.recordNumber);
        item->setData(0, TimeRole, row.time);
        item->setData(0, DescriptionRole, row.description);
        item->setIcon(0, KindIcon(row.kind));
        items[row.kind] << item;
    }
    if (m_list->sortColumn() == TypeColumn) {
        // Sorted by type, rows come newest first: each goes to the end of its
        // type's rows, and the list never needs sorting again.
        int at = 0;
        // For example, with 5 errors and 3 informations listed, a batch of 2 errors and 1
        // information puts the errors at rows 5 and 6 and the information at row 10, right after
        // the old informations.
        for (const int kind : KindsByText) {
            at += m_kindRows[kind];
            m_list->insertTopLevelItems(at, items[kind]);
            m_kindRows[kind] += items[kind].size();
            at += items[kind].size(); // the end of this type's rows
        }
    } else {
        // Under any other sort the rows are appended unsorted, and finished sorts the list once.
        for (const QList<QTreeWidgetItem *> &kind : items)
            m_list->addTopLevelItems(kind);
    }
    for (const QList<QTreeWidgetItem *> &kind : items)
        m_rowsShown += kind.size();
    // The bar's maximum is n, so the position is capped at it.
    m_progress->setValue(qMin(position, m_progress->maximum()));
}

void EventViewer::finished(quint64 generation, int total, bool opened)
{
    if (generation != m_generation || !m_reading)
        return;
    // The reader posts finished just before it ends; waiting ensures no thread is left when
    // m_reading is dropped.
    if (m_thread)
        m_thread->wait();
    // With m_reading gone, isReading is false and any later posted call of this reading is
    // ignored.
    m_reading.reset();
    if (m_list->sortColumn() != TypeColumn)
        m_list->sortItems(m_list->sortColumn(), Qt::AscendingOrder);
    // The bar ends empty, not as a busy indicator, with the total as its maximum.
    SetBar(m_progress, total, 0);
    m_list->resizeColumnToContents(DateColumn);
    m_update->setEnabled(true);
    if (!opened)
        m_status->setText(QStringLiteral("Unable to read the log ") + m_logs->currentText() + QLatin1Char('!'));
    else if (total == 0)
        m_status->setText(QStringLiteral("No entries found"));
    else
        m_status->setText(QString::number(m_rowsShown) + QStringLiteral(" of ") + QString::number(total)
                          + QStringLiteral(" entries shown!"));
    m_list->setFocus();
}

void EventViewer::showDetails()
{
    for (QLabel *detail : m_details)
        detail->setText(NotAvailable);
    m_description->clear();
    const QList<QTreeWidgetItem *> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    const QTreeWidgetItem *row = selected.first();
    const QDateTime time = row->data(0, TimeRole).toDateTime();
    const QString date = DateText(time);
    const QString dateTime = row->text(DateColumn);
    const auto show = [this](Detail d, const QString &text) {
        // An empty text leaves the detail at "N/A".
        if (!text.isEmpty())
            m_details[d]->setText(text);
    };
    show(DateDetail, date);
    // The time is whatever follows the date text; when the column does not begin with that date,
    // the whole text is shown.
    show(TimeDetail, dateTime.startsWith(date) ? dateTime.mid(date.size()).trimmed() : dateTime);
    show(EventIdDetail, row->text(EventColumn));
    show(SourceDetail, row->text(SourceColumn));
    show(UserDetail, row->text(UserColumn));
    show(ComputerDetail, row->text(ComputerColumn));
    show(CategoryDetail, row->text(CategoryColumn));
    show(TypeDetail, row->text(TypeColumn));
    m_description->setPlainText(row->data(0, DescriptionRole).toString());
}

void EventViewer::pick(QTreeWidgetItem *row)
{
    // Outside pick mode a double click does nothing.
    if (!m_pickMode || !row)
        return;
    // The event number is read back from the Event column text.
    m_choice = EventChoice{m_logs->currentText(), row->text(EventColumn).toInt(), row->text(SourceColumn)};
    accept();
}

void EventViewer::stopReading()
{
    if (m_reading) {
        // The reader sees the flag in its callbacks and while waiting for a slot, then stops.
        m_reading->cancel = true;
        m_reading.reset();
    }
    // Raising the generation makes any call this reading has already posted do nothing.
    ++m_generation;
    // The reader rechecks the flag at least every 50 ms while waiting for a slot, and otherwise at
    // its next ReadEventLog callback.
    if (m_thread)
        m_thread->wait();
}

void EventViewer::done(int result)
{
    // Every way of closing stops the reading first, so no thread outlives the dialog or posts into
    // it.
    stopReading();
    m_list->clear();
    QDialog::done(result);
}

} // namespace kv
