#pragma once
#include <QIcon>

namespace kv {

// The console's image list: group states 0 (nothing checked) to 3 (failures), the
// same four marked as edited and not yet taken over at 9 to 12, and the event
// types 0 to 8 of the event list.
QIcon GroupStateIcon(int index);
QIcon EventTypeIcon(int errorType);

} // namespace kv
