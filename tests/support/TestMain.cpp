// The one main of the test programs: built once with an application object for
// programs without widgets, and once (KV_TEST_GUI) for those that drive widgets.
#ifdef KV_TEST_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char **argv)
{
#ifdef KV_TEST_GUI
    // Widgets run headless unless a display is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#else
    // Dates in texts (event blocks, traces) depend on the zone and locale: fix both.
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "C", 1);
    tzset();
    // Slot readers hand datagrams to the event loop, so every test has an application object.
    QCoreApplication app(argc, argv);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
