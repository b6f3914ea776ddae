#pragma once
// What every picture program of the console shares: the offscreen platform unless
// a display was chosen, the picture folder from the command line, a Korvane home
// whose INI names a database file there, a main window over it that is never asked
// anything, and saving pictures. A picture that cannot be written, or a check of
// the program that fails, makes the exit status 1.
#include "KorvaneData.h"
#include "MainWindow.h"
#include "RecordingAsker.h"
#include "TestHome.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <memory>

namespace kvtest {

class ShotRig {
public:
    // program: the name in the usage line; ini: further lines of the INI file.
    ShotRig(int &argc, char **argv, const char *program, const QString &ini = {})
        : m_offscreen(ChooseOffscreen()), m_app(argc, argv)
    {
        if (argc < 2) {
            std::fprintf(stderr, "usage: %s <directory>\n", program);
            return;
        }
        m_out = QString::fromLocal8Bit(argv[1]);
        QDir().mkpath(m_out);
        m_database = m_home.file(QStringLiteral("Korvane.mdb"));
        m_home.writeIni(QStringLiteral("[Database]\nMDBFile=%1\n").arg(m_database) + ini);
    }

    // False when the folder is missing from the command line (exit with status 2).
    bool ready() const { return !m_out.isEmpty(); }
    const QString &databasePath() const { return m_database; }
    const QString &folder() const { return m_out; }
    kv::KorvaneData &data() { return m_data; }

    // The main window, made at the first call; serviceState is what the service
    // state query answers (4 is a running service with a cycle under way).
    kv::MainWindow &window(int serviceState = 4)
    {
        if (!m_window) {
            kv::ConsoleServices services;
            services.data = &m_data;
            services.asker = &m_asker;
            services.serviceState = [serviceState] { return serviceState; };
            m_window = std::make_unique<kv::MainWindow>(services);
        }
        return *m_window;
    }

    void settle(int rounds = 10)
    {
        for (int i = 0; i < rounds; ++i)
            QCoreApplication::processEvents();
    }

    // Saves the widget's picture as file in the picture folder and prints its path.
    void shoot(QWidget &widget, const QString &file)
    {
        settle();
        const QString target = m_out + QLatin1Char('/') + file;
        if (widget.grab().save(target))
            std::printf("%s\n", qPrintable(target));
        else
            fail(QStringLiteral("cannot write ") + target);
    }

    // Where a picture named file goes.
    QString outputPath(const QString &file) const { return m_out + QLatin1Char('/') + file; }

    void fail(const QString &why)
    {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        ++m_failures;
    }

    int exitCode() const { return m_failures ? 1 : 0; }

private:
    static bool ChooseOffscreen()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return true;
    }

    bool m_offscreen;
    QApplication m_app;
    QString m_out;
    TestHome m_home;
    QString m_database;
    kv::KorvaneData m_data;
    RecordingAsker m_asker;
    std::unique_ptr<kv::MainWindow> m_window;
    int m_failures = 0;
};

} // namespace kvtest
