#pragma once

namespace kv {

class TADOData;
class AlertActions;
class TQRL_Korvane;

// One pass over the enabled monitors in dependency order (see ServiceHost for the tick).
void RunMonitorCycle(TADOData &data, AlertActions &alerts, TQRL_Korvane &host);

// StatusIcon of the monitor uid: 1 when it does not exist, 0 without a database.
int DependencyState(TADOData &data, double uid);

} // namespace kv
