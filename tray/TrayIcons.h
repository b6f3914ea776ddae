#pragma once
#include <QIcon>
#include <QImage>

namespace kv {

// The tray pictures, drawn at run time:
//   0 stopped (grey disc, stop square)       1 running (green disc, check mark)
//   2 warning (amber triangle, "!")          3 failure (red disc, cross)
//   4 cycle running (blue disc, circling arrow)
//   5 paused (violet disc, pause bars)
//   6 service not found (dashed empty ring, question mark)
// 0 to 5 are the status values of the service's broadcasts.
constexpr int TrayIconCount = 7;
constexpr int TrayIconNotFound = 6;

QImage TrayIconImage(int index, int size);
QIcon TrayIcon(int index); // several sizes of TrayIconImage

} // namespace kv
