#pragma once
#include <QIcon>
#include <QPixmap>

namespace kv {

// The board's image list: 0 the program, 1 success, 2 warning, 3 failure.
QPixmap BoardImage(int index, int size = 32);
QIcon BoardIcon(int index);

} // namespace kv
