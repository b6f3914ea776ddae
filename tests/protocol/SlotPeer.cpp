// A small slot user for tests that need a second process or a second computer.
//
//   kv_slot_peer listen SLOT...            open the slots, print "READY", then one line per
//                                          message: "MSG <slot> <code> <value> <net 0|1> <text1>";
//                                          ends when stdin closes
//   kv_slot_peer send SERVER SLOT CODE TEXT1
//                                          exit status 0 when the send reported true, else 1
#include "Mailslot.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

static int Listen(const QStringList &names)
{
    std::vector<std::unique_ptr<kv::Mailslot>> open;
    for (const QString &name : names) {
        auto slot = std::make_unique<kv::Mailslot>();
        const QString error = slot->open(name);
        if (!error.isEmpty()) {
            printf("ERROR %s %s\n", qPrintable(name), qPrintable(error));
            fflush(stdout);
            return 2;
        }
        QObject::connect(slot.get(), &kv::Mailslot::messageReceived, slot.get(),
                         [name](const kv::SlotMessage &msg, bool fromNetwork) {
                             printf("MSG %s %d %d %d %s\n", qPrintable(name), msg.Code, msg.Value, fromNetwork ? 1 : 0,
                                    qPrintable(msg.Text1));
                             fflush(stdout);
                         });
        open.push_back(std::move(slot));
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buf[256];
        if (read(STDIN_FILENO, buf, sizeof buf) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    printf("READY\n");
    fflush(stdout);
    return QCoreApplication::exec();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args[0] == QLatin1String("listen"))
        return Listen(args.mid(1));
    if (args.size() == 5 && args[0] == QLatin1String("send")) {
        kv::SlotMessage msg;
        msg.Code = args[3].toInt();
        msg.Text1 = args[4];
        return kv::SendSlotMessage(args[1], args[2], msg) ? 0 : 1;
    }
    fprintf(stderr, "usage: kv_slot_peer listen SLOT... | send SERVER SLOT CODE TEXT1\n");
    return 2;
}
