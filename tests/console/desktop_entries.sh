#!/usr/bin/env bash
# The desktop entries of the programs pass desktop-file-validate, start the right
# program and name an icon that is shipped beside them as a well-formed SVG file.
set -u
dir=$1
status=0
fail() { echo "FAIL: $*"; status=1; }
for entry in korvane:Korvane kvmonitor:KVMonitor kvtray:KVTray; do
  name=${entry%%:*}
  program=${entry#*:}
  file=$dir/$name.desktop
  if [ ! -f "$file" ]; then fail "$file missing"; continue; fi
  desktop-file-validate "$file" || fail "$file does not validate"
  grep -qx "Exec=$program" "$file" || fail "$file does not start $program"
  grep -qx "Categories=System;Monitor;" "$file" || fail "$file is not in System;Monitor;"
  icon=$(sed -n 's/^Icon=//p' "$file")
  [ "$icon" = "$name" ] || fail "$file names icon '$icon'"
  svg=$dir/icons/$icon.svg
  if [ ! -f "$svg" ]; then fail "$svg missing"; continue; fi
  /usr/bin/python3 -c 'import sys, xml.etree.ElementTree as t; r = t.parse(sys.argv[1]).getroot(); sys.exit(r.tag != "{http://www.w3.org/2000/svg}svg")' "$svg" \
    || fail "$svg is not an SVG image"
done
[ $status -eq 0 ] && echo "desktop entries and icons valid"
exit $status
