#pragma once
#include <QIcon>
#include <QImage>

namespace kv {

// The six tray pictures, drawn at run time:
//   0 stopped (grey disc, stop square)       1 running (green disc, check mark)
//   2 warning (amber triangle, "!")          3 failure (red disc, cross)
//   4 cycle running (blue disc, circling arrow)
//   5 paused or not found (violet disc, pause bars)
constexpr int TrayIconCount = 6;

QImage TrayIconImage(int index, int size);
QIcon TrayIcon(int index); // several sizes of TrayIconImage

} // namespace kv
