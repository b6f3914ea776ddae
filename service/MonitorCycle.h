#pragma once

namespace kv {

class KorvaneData;
class AlertActions;
class ServiceHost;
struct ServiceFlags;

// What one cycle did, for the line the service writes after it.
struct CycleReport {
    bool ran = false;                    // false when the database could not be used
    int monitors = 0;                    // enabled monitors walked
    int checked = 0;                     // of those, checked in this cycle
    int ok = 0, warning = 0, failed = 0; // states after the cycle
};

// One pass over the enabled monitors ordered by Dependency, then UID (see ServiceHost for the tick),
// on the main thread; it ends early after the monitor at hand once CloseRequested is set.
// The report is filled as the walk goes, so it holds the part done when a step throws.
void RunMonitorCycle(KorvaneData &data, const ServiceFlags &flags, AlertActions &alerts, ServiceHost &host, CycleReport &report);

// StatusIcon of the monitor uid: 1 when it does not exist, 0 without a database
// or when the query fails.
int DependencyState(KorvaneData &data, double uid);

} // namespace kv
