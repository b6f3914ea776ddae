#pragma once

namespace kv {

class KorvaneData;
class AlertActions;
class ServiceHost;

// One pass over the enabled monitors in dependency order (see ServiceHost for the tick).
void RunMonitorCycle(KorvaneData &data, AlertActions &alerts, ServiceHost &host);

// StatusIcon of the monitor uid: 1 when it does not exist, 0 without a database.
int DependencyState(KorvaneData &data, double uid);

} // namespace kv
