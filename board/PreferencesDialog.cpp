/*
 * Edits the board settings in a three-tab dialog: database and server, fonts and colours with a
 * live preview, and alerts, popups and window options. load() fills every widget from a
 * BoardSettings and keeps a copy of it. chosen() writes the widgets back over that copy, so fields
 * the dialog does not show pass through unchanged. Ok hands the result to the apply service and
 * keeps the dialog open when that returns false. While the dialog is shown, a 2 s timer steps the
 * preview through its frames using the layout as currently edited. Colour and time boxes are
 * limited to hex digits or plain digits by a key filter and a validator together.
 */
#include "PreferencesDialog.h"

#include "BoardRenderer.h"
#include "PopupNotice.h"
#include "SoundPlayer.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

namespace kv {

KeyFilter::KeyFilter(Kind kind, QObject *parent) : QObject(parent), m_kind(kind)
{
}

bool KeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses are judged; returning true swallows the key, false lets the line edit
    // handle it.
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    // Only what would type a character is filtered: cursor keys, Delete and the
    // editing shortcuts pass (a paste is held to the rule by the validator).
    const auto *key = static_cast<QKeyEvent *>(event);
    const QString text = key->text();
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    if (text.isEmpty() || !text.at(0).isPrint())
        return false;
    // Text of more than one character, as a compose or input method can produce, is swallowed
    // whole.
    if (text.size() != 1)
        return true;
    const QChar c = text.at(0);
    const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const bool hexLetter = (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    // Example: with HexDigits, 'b' and '7' pass while 'g' is swallowed. With Digits, 'b' is
    // swallowed too.
    return !(digit || (m_kind == HexDigits && hexLetter));
}

namespace {

QLabel *Note(const QString &text, bool bold = false)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    return label;
}

QStringList FontFamilies()
{
    QStringList families = QFontDatabase::families(QFontDatabase::Any);
    // The board's default face is offered even where it is not installed; the font
    // matcher then draws it with the closest face.
    if (!families.contains(QStringLiteral("Arial"), Qt::CaseInsensitive))
        families.prepend(QStringLiteral("Arial"));
    return families;
}

QComboBox *FaceList(const QString &name)
{
    auto *combo = new QComboBox;
    combo->setObjectName(name);
    combo->addItems(FontFamilies());
    return combo;
}

QComboBox *SizeList(const QString &name)
{
    auto *combo = new QComboBox;
    combo->setObjectName(name);
    // Offers the sizes 1 to 7 as text; load() and setDefaults() select by that text.
    for (int i = 1; i <= 7; ++i)
        combo->addItem(QString::number(i));
    return combo;
}

QCheckBox *Check(const QString &text, const QString &name)
{
    auto *box = new QCheckBox(text);
    box->setObjectName(name);
    return box;
}

// Keeps what is typed into a box in upper case without moving the cursor.
void UpperCase(QLineEdit *box)
{
    // textEdited fires only on user edits, not on setText, so the setText inside does not trigger
    // this handler again. The cursor is restored because setText moves it to the end.
    QObject::connect(box, &QLineEdit::textEdited, box, [box](const QString &text) {
        const QString upper = text.toUpper();
        if (upper != text) {
            const int cursor = box->cursorPosition();
            box->setText(upper);
            box->setCursorPosition(cursor);
        }
    });
}

void RestrictInput(QLineEdit *box, KeyFilter::Kind kind, int maxLength)
{
    // The filter's parent is the box, so it is deleted with it.
    box->installEventFilter(new KeyFilter(kind, box));
    box->setMaxLength(maxLength);
    // Pasting and dropping go past the key filter; the validator holds them to the same rule.
    const QString pattern = kind == KeyFilter::HexDigits ? QStringLiteral("[0-9A-Fa-f]*") : QStringLiteral("[0-9]*");
    box->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), box));
    // Drops are turned off as well, so dropped text cannot get past the key filter.
    box->setDragEnabled(false);
    box->setAcceptDrops(false);
}

} // namespace

PreferencesDialog::PreferencesDialog(Services services, QWidget *parent) : QDialog(parent), m_services(std::move(services))
{
    setWindowTitle(QStringLiteral("Preferences"));
    setObjectName(QStringLiteral("Preferences"));

    m_pages = new QTabWidget;
    m_pages->setObjectName(QStringLiteral("pages"));
    m_pages->addTab(buildSettingsPage(), QStringLiteral("Settings"));
    m_pages->addTab(buildDisplayPage(), QStringLiteral("Display"));
    m_pages->addTab(buildBehaviourPage(), QStringLiteral("Behaviour"));

    m_defaultButton = new QPushButton(QStringLiteral("Default"));
    m_defaultButton->setObjectName(QStringLiteral("defaultButton"));
    m_defaultButton->setToolTip(QStringLiteral("Set Default Display Settings"));
    // Default and Cancel do not take Enter as auto-default buttons, so Enter in a field goes to
    // Ok.
    m_defaultButton->setAutoDefault(false);
    auto *ok = new QPushButton(QStringLiteral("&Ok"));
    ok->setObjectName(QStringLiteral("okButton"));
    auto *cancel = new QPushButton(QStringLiteral("&Cancel"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    connect(m_defaultButton, &QPushButton::clicked, this, &PreferencesDialog::setDefaults);
    connect(ok, &QPushButton::clicked, this, &PreferencesDialog::okClicked);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Default only resets the Display tab (index 1), so it is shown only while that tab is
    // current.
    connect(m_pages, &QTabWidget::currentChanged, this, [this](int index) { m_defaultButton->setVisible(index == 1); });

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_defaultButton);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pages);
    layout->addLayout(buttons);

    // The timer is only set up here; showEvent starts it and hideEvent stops it.
    m_previewTimer.setInterval(2000);
    connect(&m_previewTimer, &QTimer::timeout, this, &PreferencesDialog::advancePreview);
    m_defaultButton->setVisible(false);
}

QWidget *PreferencesDialog::buildSettingsPage()
{
    auto *page = new QWidget;
    auto *database = new QGroupBox(QStringLiteral(" Database "));
    m_fileLocation = new QLineEdit;
    m_fileLocation->setObjectName(QStringLiteral("fileLocation"));
    auto *browse = new QToolButton;
    browse->setText(QStringLiteral("..."));
    connect(browse, &QToolButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Database"), m_fileLocation->text(),
                                                          QStringLiteral("Database files (*.mdb)"));
        // A cancelled file dialog returns an empty name, which leaves the current path as it is.
        if (!file.isEmpty())
            m_fileLocation->setText(file);
    });
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(QStringLiteral("File Location:")));
    fileRow->addWidget(m_fileLocation, 1);
    fileRow->addWidget(browse);
    auto *dbLayout = new QVBoxLayout(database);
    dbLayout->addLayout(fileRow);
    dbLayout->addWidget(Note(QStringLiteral(
        "This should point to a share/directory where Korvane writes it entries. The database will be accessed on "
        "each run to ensure the view holds the correct information.")));
    dbLayout->addWidget(Note(QStringLiteral("Monitors not enabled will not be shown on this dislplay."), true));

    auto *server = new QGroupBox(QStringLiteral(" Korvane Server "));
    m_serverName = new QLineEdit;
    m_serverName->setObjectName(QStringLiteral("serverName"));
    auto *serverRow = new QHBoxLayout;
    serverRow->addWidget(new QLabel(QStringLiteral("Server Name:")));
    serverRow->addWidget(m_serverName, 1);
    auto *serverLayout = new QVBoxLayout(server);
    serverLayout->addLayout(serverRow);
    serverLayout->addWidget(Note(QStringLiteral(
        "When setting the servername to \"*\" it will broadcast your domain for an answer, and connect to the first "
        "service responding.")));
    serverLayout->addWidget(Note(
        QStringLiteral("If you have more than one Korvane server on your domain, you should write your servers name here.")));
    serverLayout->addWidget(Note(QStringLiteral("Do not use \\ in the servername, only typein the name!"), true));

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(database);
    layout->addWidget(server);
    layout->addStretch(1);
    return page;
}

QLineEdit *PreferencesDialog::colourBox(const QString &name)
{
    auto *box = new QLineEdit;
    box->setObjectName(name);
    // At most six hex digits; the validator still takes lower case, which UpperCase turns into
    // capitals as typed.
    RestrictInput(box, KeyFilter::HexDigits, 6);
    UpperCase(box);
    // Sized to seven wide capitals, so six upper-case digits fit with room to spare.
    box->setFixedWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("WWWWWWW")));
    return box;
}

QWidget *PreferencesDialog::colourRow(QLineEdit *box)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *pick = new QToolButton;
    pick->setText(QStringLiteral("...."));
    pick->setObjectName(box->objectName() + QStringLiteral("Pick"));
    connect(pick, &QToolButton::clicked, this, [this, box] {
        // The box holds digits without '#'. Text that does not parse, such as an empty box, opens
        // the picker on white.
        const QColor initial(QLatin1Char('#') + box->text());
        const QColor c = QColorDialog::getColor(initial.isValid() ? initial : Qt::white, this);
        // Cancelling the picker returns an invalid colour and leaves the box unchanged. Each
        // channel becomes two upper-case hex digits, e.g. red 10, green 255, blue 0 gives
        // "0AFF00".
        if (c.isValid())
            box->setText(QStringLiteral("%1%2%3")
                             .arg(c.red(), 2, 16, QLatin1Char('0'))
                             .arg(c.green(), 2, 16, QLatin1Char('0'))
                             .arg(c.blue(), 2, 16, QLatin1Char('0'))
                             .toUpper());
    });
    layout->addWidget(box);
    layout->addWidget(pick);
    layout->addStretch(1);
    return row;
}

QWidget *PreferencesDialog::buildDisplayPage()
{
    auto *page = new QWidget;
    auto *fonts = new QGroupBox(QStringLiteral(" Font Settings "));
    auto *fontGrid = new QGridLayout(fonts);
    m_captionFace = FaceList(QStringLiteral("captionFace"));
    m_captionSize = SizeList(QStringLiteral("captionSize"));
    m_serverFace = FaceList(QStringLiteral("serverFace"));
    m_serverSize = SizeList(QStringLiteral("serverSize"));
    m_monitorFace = FaceList(QStringLiteral("monitorFace"));
    m_monitorSize = SizeList(QStringLiteral("monitorSize"));
    const struct {
        const char *label;
        QComboBox *face, *size;
    } fontRows[] = {{"Group Caption:", m_captionFace, m_captionSize},
                    {"Server Names:", m_serverFace, m_serverSize},
                    {"Monitors:", m_monitorFace, m_monitorSize}};
    int row = 0;
    // Fills one grid row per entry: label in column 0, face list in 1, size list in 2.
    for (const auto &r : fontRows) {
        fontGrid->addWidget(new QLabel(QLatin1String(r.label)), row, 0);
        fontGrid->addWidget(r.face, row, 1);
        fontGrid->addWidget(r.size, row, 2);
        ++row;
    }

    auto colourGroup = [this](const QString &title, QLineEdit *font, QLineEdit *success, QLineEdit *warn, QLineEdit *error) {
        auto *group = new QGroupBox(title);
        auto *form = new QFormLayout(group);
        form->addRow(QStringLiteral("Font"), colourRow(font));
        form->addRow(QStringLiteral("Success"), colourRow(success));
        form->addRow(QStringLiteral("Warning/Fail"), colourRow(warn));
        form->addRow(QStringLiteral("Error"), colourRow(error));
        return group;
    };
    m_font1 = colourBox(QStringLiteral("monitorFontColor"));
    m_greenLight = colourBox(QStringLiteral("monitorSuccessColor"));
    m_yellowLight = colourBox(QStringLiteral("monitorWarningColor"));
    m_redLight = colourBox(QStringLiteral("monitorErrorColor"));
    m_font2 = colourBox(QStringLiteral("groupFontColor"));
    m_greenDark = colourBox(QStringLiteral("groupSuccessColor"));
    m_yellowDark = colourBox(QStringLiteral("groupWarningColor"));
    m_redDark = colourBox(QStringLiteral("groupErrorColor"));
    auto *colours = new QHBoxLayout;
    colours->addWidget(colourGroup(QStringLiteral(" Monitor Colors "), m_font1, m_greenLight, m_yellowLight, m_redLight));
    colours->addWidget(colourGroup(QStringLiteral(" Group Colors "), m_font2, m_greenDark, m_yellowDark, m_redDark));

    m_previewBox = new QGroupBox(PreviewCaption(0));
    m_previewBox->setObjectName(QStringLiteral("previewBox"));
    m_preview = new QTextBrowser;
    m_preview->setObjectName(QStringLiteral("preview"));
    m_preview->setFrameShape(QFrame::NoFrame);
    // The preview only displays; it takes no selection, clicks or links.
    m_preview->setTextInteractionFlags(Qt::NoTextInteraction);
    m_preview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_preview->document()->setDocumentMargin(0);
    QPalette pal = m_preview->palette();
    pal.setColor(QPalette::Base, Qt::black);
    m_preview->setPalette(pal);
    m_preview->setMinimumHeight(90);
    auto *previewLayout = new QVBoxLayout(m_previewBox);
    previewLayout->addWidget(m_preview);

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(fonts);
    layout->addLayout(colours);
    layout->addWidget(m_previewBox, 1);
    return page;
}

QWidget *PreferencesDialog::waveRow(QLineEdit *box)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *browse = new QToolButton;
    browse->setText(QStringLiteral("..."));
    connect(browse, &QToolButton::clicked, this, [this, box] {
        const QString file =
            QFileDialog::getOpenFileName(this, QStringLiteral("Sound"), box->text(), QStringLiteral("Wav files (*.wav)"));
        if (!file.isEmpty())
            box->setText(file);
    });
    auto *play = new QPushButton(QStringLiteral("Play"));
    play->setObjectName(box->objectName() + QStringLiteral("Play"));
    play->setAutoDefault(false);
    connect(play, &QPushButton::clicked, this, [this, box] {
        // No sound service counts as a failed play, and the error message is shown when an error
        // callback is set.
        const bool started = m_services.sound && m_services.sound->play(box->text());
        if (!started && m_services.error)
            m_services.error(QStringLiteral("Failed to play wave file, verify your filename."));
    });
    layout->addWidget(box, 1);
    layout->addWidget(browse);
    layout->addWidget(play);
    return row;
}

QWidget *PreferencesDialog::buildBehaviourPage()
{
    auto *page = new QWidget;

    auto *audio = new QGroupBox(QStringLiteral(" Audio alert  "));
    auto *audioForm = new QFormLayout(audio);
    m_waveFail = new QLineEdit;
    m_waveFail->setObjectName(QStringLiteral("waveFail"));
    m_waveWarn = new QLineEdit;
    m_waveWarn->setObjectName(QStringLiteral("waveWarn"));
    m_waveSuccess = new QLineEdit;
    m_waveSuccess->setObjectName(QStringLiteral("waveSuccess"));
    audioForm->addRow(QStringLiteral("Errors/Fails sound:"), waveRow(m_waveFail));
    audioForm->addRow(QStringLiteral("Warnings sound:"), waveRow(m_waveWarn));
    audioForm->addRow(QStringLiteral("Success/up sound:"), waveRow(m_waveSuccess));
    m_playFail = Check(QStringLiteral("Errors/fails"), QStringLiteral("playFail"));
    m_playWarn = Check(QStringLiteral("Warnings"), QStringLiteral("playWarn"));
    m_playSuccess = Check(QStringLiteral("Success"), QStringLiteral("playSuccess"));
    auto *playRow = new QHBoxLayout;
    playRow->addWidget(m_playFail);
    playRow->addWidget(m_playWarn);
    playRow->addWidget(m_playSuccess);
    audioForm->addRow(QStringLiteral("Sound alert on:"), playRow);

    auto *popups = new QGroupBox(QStringLiteral(" Popup Messages "));
    auto *popupForm = new QFormLayout(popups);
    m_popFail = Check(QStringLiteral("Errors/fails"), QStringLiteral("popFail"));
    m_popWarn = Check(QStringLiteral("Warnings"), QStringLiteral("popWarn"));
    m_popSuccess = Check(QStringLiteral("Success"), QStringLiteral("popSuccess"));
    auto *popRow = new QHBoxLayout;
    popRow->addWidget(m_popFail);
    popRow->addWidget(m_popWarn);
    popRow->addWidget(m_popSuccess);
    popupForm->addRow(QStringLiteral("Popup On:"), popRow);
    m_popTime = new QLineEdit;
    m_popTime->setObjectName(QStringLiteral("popupTime"));
    // Five digits allow a display time of up to 99999 seconds.
    RestrictInput(m_popTime, KeyFilter::Digits, 5);
    m_popTime->setFixedWidth(m_popTime->fontMetrics().horizontalAdvance(QStringLiteral("0000000")));
    auto *test = new QPushButton(QStringLiteral("&Test"));
    test->setObjectName(QStringLiteral("testButton"));
    test->setAutoDefault(false);
    connect(test, &QPushButton::clicked, this, &PreferencesDialog::testClicked);
    auto *timeRow = new QHBoxLayout;
    timeRow->addWidget(m_popTime);
    timeRow->addWidget(new QLabel(QStringLiteral("(0 to leave message on screen)")));
    timeRow->addStretch(1);
    timeRow->addWidget(test);
    popupForm->addRow(QStringLiteral("Popup Time:"), timeRow);

    auto *behaviour = new QGroupBox(QStringLiteral(" Window Behaviour "));
    auto *behaviourLayout = new QVBoxLayout(behaviour);
    m_winRestore =
        Check(QStringLiteral("Restore Window And Send It To Front On Korvane Messages"), QStringLiteral("winRestore"));
    m_winTray = Check(QStringLiteral("Show Monitor Tray Icon"), QStringLiteral("winTray"));
    m_winTaskbar = Check(QStringLiteral("Minimize Monitor To Tray"), QStringLiteral("winTaskbar"));
    m_winTaskbarHidden = Check(QStringLiteral("Always Hide Monitor From Taskbar"), QStringLiteral("winTaskbarHidden"));
    for (QCheckBox *b : {m_winRestore, m_winTray, m_winTaskbar, m_winTaskbarHidden})
        behaviourLayout->addWidget(b);
    // The two taskbar options only apply with the tray icon shown, so they follow its checkbox.
    connect(m_winTray, &QCheckBox::toggled, this, &PreferencesDialog::updateTrayBoxes);

    auto *windowLayout = new QGroupBox(QStringLiteral(" Window Layout "));
    auto *windowGrid = new QGridLayout(windowLayout);
    m_winTop = Check(QStringLiteral("Always On Top"), QStringLiteral("winTop"));
    m_winStatusBar = Check(QStringLiteral("Hide Statusbar"), QStringLiteral("winStatusBar"));
    m_winBorders = Check(QStringLiteral("Hide Windows Borders"), QStringLiteral("winBorders"));
    m_winATop = Check(QStringLiteral("Align To Top"), QStringLiteral("winATop"));
    m_winAWidth = Check(QStringLiteral("Match Screen Width"), QStringLiteral("winAWidth"));
    m_winRemember = Check(QStringLiteral("Remember Screen Position"), QStringLiteral("winRemember"));
    int i = 0;
    for (QCheckBox *b : {m_winTop, m_winStatusBar, m_winBorders, m_winATop, m_winAWidth, m_winRemember}) {
        // Fills a column of three before moving right: the six boxes form two columns, e.g. index
        // 3 (Align To Top) lands at row 0, column 1.
        windowGrid->addWidget(b, i % 3, i / 3);
        ++i;
    }

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(audio);
    layout->addWidget(popups);
    auto *windowRow = new QHBoxLayout;
    windowRow->addWidget(behaviour);
    windowRow->addWidget(windowLayout);
    layout->addLayout(windowRow);
    layout->addStretch(1);
    return page;
}

void PreferencesDialog::selectText(QComboBox *combo, const QString &text, const QString &fallback)
{
    // MatchFixedString compares without case, so a stored "arial" selects "Arial". A value not in
    // the list, such as size "9", falls back; if the fallback is missing too, the first entry is
    // used.
    int index = combo->findText(text, Qt::MatchFixedString);
    if (index < 0)
        index = combo->findText(fallback, Qt::MatchFixedString);
    combo->setCurrentIndex(index < 0 ? 0 : index);
}

void PreferencesDialog::load(const BoardSettings &current, const QString &databasePath)
{
    // The copy lets chosen() carry over settings this dialog never edits.
    m_loaded = current;
    const BoardLayout &l = current.Layout;
    const BoardAlerts &a = current.Alerts;
    const BoardWindowOptions &w = current.Window;
    m_fileLocation->setText(databasePath);
    m_serverName->setText(current.Server);
    selectText(m_captionFace, l.CaptionFace, QStringLiteral("Arial"));
    selectText(m_serverFace, l.ServerFace, QStringLiteral("Arial"));
    selectText(m_monitorFace, l.MonitorFace, QStringLiteral("Arial"));
    selectText(m_captionSize, l.CaptionSize, QStringLiteral("2"));
    selectText(m_serverSize, l.ServerSize, QStringLiteral("1"));
    selectText(m_monitorSize, l.MonitorSize, QStringLiteral("1"));
    const std::pair<QLineEdit *, QString> colours[] = {
        {m_font1, l.Font1Color}, {m_greenLight, l.GreenLight}, {m_yellowLight, l.YellowLight}, {m_redLight, l.RedLight},
        {m_font2, l.Font2Color}, {m_greenDark, l.GreenDark},   {m_yellowDark, l.YellowDark},   {m_redDark, l.RedDark}};
    // Stored colours are shown in capitals to match what the boxes produce while typing.
    for (const auto &[box, value] : colours)
        box->setText(value.toUpper());
    m_waveFail->setText(a.WaveFail);
    m_waveWarn->setText(a.WaveWarn);
    m_waveSuccess->setText(a.WaveSuccess);
    m_playFail->setChecked(a.PlayFail);
    m_playWarn->setChecked(a.PlayWarn);
    m_playSuccess->setChecked(a.PlaySuccess);
    m_popFail->setChecked(a.PopFail);
    m_popWarn->setChecked(a.PopWarn);
    m_popSuccess->setChecked(a.PopSuccess);
    m_popTime->setText(QString::number(a.PopTime));
    m_winRestore->setChecked(a.WinRestore);
    m_winTray->setChecked(a.WinTray);
    m_winTaskbar->setChecked(a.WinTaskbar);
    m_winTaskbarHidden->setChecked(a.WinTaskbarHidden);
    // Must follow the tray checkbox being set, so the taskbar boxes are enabled or cleared to
    // match the loaded tray option.
    updateTrayBoxes();
    m_winTop->setChecked(w.WinTop);
    m_winStatusBar->setChecked(w.WinStatusBar);
    m_winBorders->setChecked(w.WinBorders);
    m_winATop->setChecked(w.WinATop);
    m_winAWidth->setChecked(w.WinAWidth);
    m_winRemember->setChecked(w.WinRemember);
    // Each load opens on the first tab, which also hides the Default button.
    m_pages->setCurrentIndex(0);
    // The next advancePreview() steps from -1 to frame 0, so the preview restarts at its first
    // frame.
    m_frame = -1;
}

void PreferencesDialog::updateTrayBoxes()
{
    const bool tray = m_winTray->isChecked();
    for (QCheckBox *b : {m_winTaskbar, m_winTaskbarHidden}) {
        b->setEnabled(tray);
        if (!tray)
            b->setChecked(false);
    }
}

BoardLayout PreferencesDialog::chosenLayout() const
{
    BoardLayout l;
    l.CaptionFace = m_captionFace->currentText();
    l.CaptionSize = m_captionSize->currentText();
    l.ServerFace = m_serverFace->currentText();
    l.ServerSize = m_serverSize->currentText();
    l.MonitorFace = m_monitorFace->currentText();
    l.MonitorSize = m_monitorSize->currentText();
    l.Font1Color = m_font1->text();
    l.GreenLight = m_greenLight->text();
    l.YellowLight = m_yellowLight->text();
    l.RedLight = m_redLight->text();
    l.Font2Color = m_font2->text();
    l.GreenDark = m_greenDark->text();
    l.YellowDark = m_yellowDark->text();
    l.RedDark = m_redDark->text();
    return l;
}

BoardSettings PreferencesDialog::chosen() const
{
    // Starts from the loaded copy; the assignments below replace only the fields this dialog
    // edits.
    BoardSettings s = m_loaded;
    s.MDBFile = m_fileLocation->text();
    s.Server = m_serverName->text();
    s.Layout = chosenLayout();
    BoardAlerts &a = s.Alerts;
    a.WaveFail = m_waveFail->text();
    a.WaveWarn = m_waveWarn->text();
    a.WaveSuccess = m_waveSuccess->text();
    a.PlayFail = m_playFail->isChecked();
    a.PlayWarn = m_playWarn->isChecked();
    a.PlaySuccess = m_playSuccess->isChecked();
    a.PopFail = m_popFail->isChecked();
    a.PopWarn = m_popWarn->isChecked();
    a.PopSuccess = m_popSuccess->isChecked();
    // An empty time box is stored as 10 seconds; the digit-only input means toInt() gets digits
    // alone.
    a.PopTime = m_popTime->text().isEmpty() ? 10 : m_popTime->text().toInt();
    a.WinRestore = m_winRestore->isChecked();
    a.WinTray = m_winTray->isChecked();
    a.WinTaskbar = m_winTaskbar->isChecked();
    a.WinTaskbarHidden = m_winTaskbarHidden->isChecked();
    BoardWindowOptions &w = s.Window;
    w.WinTop = m_winTop->isChecked();
    w.WinStatusBar = m_winStatusBar->isChecked();
    w.WinBorders = m_winBorders->isChecked();
    w.WinATop = m_winATop->isChecked();
    w.WinAWidth = m_winAWidth->isChecked();
    w.WinRemember = m_winRemember->isChecked();
    return s;
}

QString PreferencesDialog::previewCaption() const
{
    return m_previewBox->title();
}

void PreferencesDialog::advancePreview()
{
    // Steps through frames 0 to PreviewFrames - 1 and wraps around. It uses chosenLayout(), so
    // unsaved font and colour edits show at the next step.
    m_frame = (m_frame + 1) % PreviewFrames;
    m_previewBox->setTitle(PreviewCaption(m_frame));
    m_previewLines = PreviewPage(chosenLayout(), m_frame);
    m_preview->setHtml(BoardViewHtml(m_previewLines));
}

void PreferencesDialog::setDefaults()
{
    // A default-constructed layout supplies the defaults. Each value is also its own fallback, so
    // a face that is not offered selects the first entry.
    const BoardLayout d;
    selectText(m_captionFace, d.CaptionFace, d.CaptionFace);
    selectText(m_serverFace, d.ServerFace, d.ServerFace);
    selectText(m_monitorFace, d.MonitorFace, d.MonitorFace);
    selectText(m_captionSize, d.CaptionSize, d.CaptionSize);
    selectText(m_serverSize, d.ServerSize, d.ServerSize);
    selectText(m_monitorSize, d.MonitorSize, d.MonitorSize);
    m_font1->setText(d.Font1Color);
    m_greenLight->setText(d.GreenLight);
    m_yellowLight->setText(d.YellowLight);
    m_redLight->setText(d.RedLight);
    m_font2->setText(d.Font2Color);
    m_greenDark->setText(d.GreenDark);
    m_yellowDark->setText(d.YellowDark);
    m_redDark->setText(d.RedDark);
}

void PreferencesDialog::testClicked()
{
    // An empty box is filled with 10, the same value chosen() would store, so the test uses the
    // time that would be saved.
    if (m_popTime->text().isEmpty())
        m_popTime->setText(QStringLiteral("10"));
    if (!m_services.popups)
        return;
    const int seconds = m_popTime->text().toInt();
    const QString title = QStringLiteral("Your Server");
    // Shows one notice each for states 1, 2 and 3 with the time from the box, so 0 leaves them
    // open until clicked.
    m_services.popups->show(1, title, QStringLiteral("Success Message!"), seconds);
    m_services.popups->show(2, title, QStringLiteral("Warning Message!"), seconds);
    m_services.popups->show(3, title, QStringLiteral("Failed Message!"), seconds);
}

void PreferencesDialog::okClicked()
{
    // Stopped before applying so no preview step runs while apply() works.
    m_previewTimer.stop();
    // With no apply service set, the dialog just accepts.
    if (m_services.apply && !m_services.apply(chosen())) {
        // The dialog stays open, and so does its preview.
        if (isVisible())
            m_previewTimer.start();
        return;
    }
    accept();
}

void PreferencesDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The first step is taken at once so the preview is not blank for the first 2 seconds. The
    // isActive check keeps the frame from jumping when the timer is already running.
    if (!m_previewTimer.isActive()) {
        advancePreview();
        m_previewTimer.start();
    }
}

void PreferencesDialog::hideEvent(QHideEvent *event)
{
    m_previewTimer.stop();
    QDialog::hideEvent(event);
}

} // namespace kv
