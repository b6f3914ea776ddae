#pragma once
#include <QString>

#include <mutex>
#include <optional>

namespace kv {

class KorvaneData;
struct ServiceFlags;

// What the answer to the status request (ReportState) says. The main thread publishes it
// whenever it changes, and the slot's reader thread answers from it, so that the
// answer comes at once whatever the main thread is doing (a cycle, a database lock).
struct StatusReport {
    bool paused = false;
    bool cycleRunning = false;
    QString databaseProblem;
    QString databaseName;   // ConsoleNotice::ServiceDatabase: Text1
    QString databaseFolder; // ConsoleNotice::ServiceDatabase: Text2

    bool operator==(const StatusReport &) const = default;

    // The report as the service stands now. Main thread.
    static StatusReport Of(const KorvaneData &data, const ServiceFlags &flags);
    // Sends the answer's messages to the console's slot, in their order. Any thread.
    void send() const;
};

// The last report published, shared between the main thread and the reader thread.
class PublishedStatusReport {
public:
    void publish(const StatusReport &report);
    // Nothing before the first publish.
    std::optional<StatusReport> current() const;

private:
    mutable std::mutex m_lock;
    std::optional<StatusReport> m_report;
};

} // namespace kv
