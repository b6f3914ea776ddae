// Placeholder until staged edits and maintenance are built.
#include "TADOData.h"

namespace kv {

void TADOData::PickupMonitors() {}
void TADOData::PickupGroups() {}
void TADOData::RunMaintenance() {}

} // namespace kv
