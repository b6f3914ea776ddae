// Pictures of the settings dialog for people: each of its five pages filled from
// a settings row. As a test it checks that the pages show the row.
//   kv_console_settings_shots <directory>
#include "Asker.h"
#include "BoardTestDb.h"
#include "KorvaneData.h"
#include "NextModal.h"
#include "SettingsDialog.h"
#include "ShotRig.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>

#include <cstdio>

int main(int argc, char **argv)
{
    kvtest::ShotRig rig(argc, argv, "kv_console_settings_shots", QStringLiteral("[Settings]\nNotifyUpdates=0\n"));
    if (!rig.ready())
        return 2;
    {
        kvtest::BoardTestDb db(rig.databasePath());
        kv::KorvaneData seed;
        seed.PrepareDatabase();
        kv::KorvaneSettings s = seed.Settings;
        s.SMTPHOST1 = QStringLiteral("mail.example.com");
        s.SMTPPORT1 = 587;
        s.SMTPID1 = QStringLiteral("korvane.example.com");
        s.SMTPUSERNAME1 = QStringLiteral("alerts");
        s.SMTPUSERPASSWORD1 = QStringLiteral("secret-pass");
        s.SMTPNAME1 = QStringLiteral("Korvane Alerts");
        s.SMTPFROM1 = QStringLiteral("alerts@example.com");
        s.SMTPHOST2 = QStringLiteral("relay.example.net");
        s.SMTPNAME2 = QStringLiteral("Korvane Backup");
        s.SMTPFROM2 = QStringLiteral("alerts@example.net");
        s.CleanupWhen = 2;
        s.CleanupDay = 7;
        s.CleanupAt = QTime(3, 30);
        s.RemoveLog = true;
        s.RemoveLogDays = 60;
        s.RemoveSystem = true;
        s.RemoveSystemDays = 90;
        s.BackupDatabase = true;
        if (!seed.SaveSettings(s)) {
            std::fprintf(stderr, "cannot write the settings row\n");
            return 1;
        }
    }
    kv::MainWindow &window = rig.window(1);
    if (!window.startUp())
        return 1;
    kv::SettingsDialog &dialog = window.settingsDialog();
    dialog.reload();
    dialog.setServiceBusy(false); // between two cycles: the database tools can be used
    dialog.showServiceDatabase(QStringLiteral("Korvane.mdb"), QStringLiteral("/var/lib/korvane/"));
    dialog.show();
    dialog.adjustSize();

    auto *host = dialog.findChild<QLineEdit *>(QStringLiteral("SMTP1"));
    auto *days = dialog.findChild<QLineEdit *>(QStringLiteral("RemoveLogDays"));
    if (host->text() != QLatin1String("mail.example.com") || days->text() != QLatin1String("60"))
        rig.fail(QStringLiteral("pages: %1, %2").arg(host->text(), days->text()));
    auto *pages = dialog.findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        rig.shoot(dialog,
                  QStringLiteral("console-settings-%1-%2.png")
                      .arg(i + 1)
                      .arg(pages->tabText(i).trimmed().replace(QLatin1Char(' '), QLatin1Char('-')).toLower()));
    }
    dialog.hide();

    // A message box with a short text, with the window manager's title bar when there is one.
    QApplication::setApplicationDisplayName(QStringLiteral("QRL Korvane"));
    kv::MessageBoxAsker asker;
    kvtest::OnNextModal([&rig](QWidget *box) {
        rig.settle();
        const QRect frame = box->frameGeometry();
        const QPixmap screen =
            QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        const QString target = rig.outputPath(QStringLiteral("console-message-box.png"));
        if ((screen.isNull() ? box->grab() : screen).save(target))
            std::printf("%s\n", qPrintable(target));
        else
            rig.fail(QStringLiteral("cannot write ") + target);
        if (auto *message = qobject_cast<QMessageBox *>(box))
            message->button(QMessageBox::Ok)->click();
    });
    asker.tell(QMessageBox::Information, QStringLiteral("Done."));
    return rig.exitCode();
}
