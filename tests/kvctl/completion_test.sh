#!/usr/bin/env bash
# kvctl's bash completion: what it offers for lines typed so far.
# usage: completion_test.sh COMPLETION_FILE KVCTL
set -u
file=$1
kvctl=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export KORVANE_HOME=$home KORVANE_RUNTIME_DIR=$home/run PATH=$(dirname "$kvctl"):$PATH
kvctl group add GroupName=Web >/dev/null || exit 1
kvctl monitor add Group=Web >/dev/null || exit 1

# shellcheck source=/dev/null
source "$file"
failures=0
offered() {
    COMP_LINE=$1
    COMP_POINT=${#1}
    _kvctl
    echo "${COMPREPLY[*]}"
}
expect() {
    local got
    got=$(offered "$1")
    if [[ $got != "$2" ]]; then
        echo "FAIL: '$1' offers '$got', expected '$2'"
        failures=$((failures + 1))
    fi
}
expect "kvctl mon" "monitor"
expect "kvctl group " "list show add edit delete"
expect "kvctl monitor show " "1"
expect "kvctl group delete " "1"
expect "kvctl monitor add Friendly" "FriendlyName="
expect "kvctl monitor add group=" "1"
expect "kvctl monitor edit 1 ServiceType=Serv" 'Service Service\ Counter'
expect "kvctl monitor edit 1 monitor=y" "yes"
expect "kvctl monitor test --type Pi" "Ping"
expect "kvctl events --gr" "--group --grep"
expect "kvctl events --monitor " "0 1"
expect "kvctl status --j" "--json"
[[ $failures == 0 ]] && echo "all completions as expected"
exit $failures
