#pragma once
#include <QString>

namespace kv {

// The version text of a Korvane program file, from the marker compiled into it
// ("KORVANE_VERSION=major.minor.release.build"): "major.minor.release (Build NN)",
// the build with a leading zero below 10. "N/A" for a missing or unreadable file
// or one without a marker.
QString ProgramVersionText(const QString &file);
// The same text for a version string "major.minor.release.build"; "N/A" when it is not one.
QString VersionText(const QString &version);

} // namespace kv
