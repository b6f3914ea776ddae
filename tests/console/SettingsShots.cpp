// Pictures of the settings dialog for people: each of its five pages filled from
// a settings row. As a test it checks that the pages show the row.
//   kv_console_settings_shots <directory>
#include "RecordingAsker.h"
#include "BoardTestDb.h"
#include "KorvaneData.h"
#include "MainWindow.h"
#include "SettingsDialog.h"
#include "TestHome.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>

#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kv_console_settings_shots <directory>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    kvtest::TestHome home;
    const QString path = home.file(QStringLiteral("Korvane.mdb"));
    home.writeIni(QStringLiteral("[Database]\nMDBFile=%1\n[Settings]\nNotifyUpdates=0\n").arg(path));
    {
        kvtest::BoardTestDb db(path);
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
    kv::KorvaneData data;
    kvtest::RecordingAsker asker;
    kv::ConsoleServices services;
    services.data = &data;
    services.asker = &asker;
    services.serviceState = [] { return 1; };
    kv::MainWindow window(services);
    if (!window.startUp())
        return 1;
    kv::SettingsDialog &dialog = window.settingsDialog();
    dialog.reload();
    dialog.setServiceBusy(false); // between two cycles: the database tools can be used
    dialog.showServiceDatabase(QStringLiteral("Korvane.mdb"), QStringLiteral("/var/lib/korvane/"));
    dialog.show();
    dialog.adjustSize();

    int failures = 0;
    auto *host = dialog.findChild<QLineEdit *>(QStringLiteral("SMTP1"));
    auto *days = dialog.findChild<QLineEdit *>(QStringLiteral("RemoveLogDays"));
    if (host->text() != QLatin1String("mail.example.com") || days->text() != QLatin1String("60")) {
        std::fprintf(stderr, "pages: %s, %s\n", qPrintable(host->text()), qPrintable(days->text()));
        ++failures;
    }
    auto *pages = dialog.findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        for (int j = 0; j < 5; ++j)
            QCoreApplication::processEvents();
        const QString file = out + QStringLiteral("/console-settings-%1-%2.png")
                                       .arg(i + 1)
                                       .arg(pages->tabText(i).trimmed().replace(QLatin1Char(' '), QLatin1Char('-')).toLower());
        if (!dialog.grab().save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            ++failures;
        } else {
            std::printf("%s\n", qPrintable(file));
        }
    }
    return failures ? 1 : 0;
}
