#!/usr/bin/env bash
# What kvctl's bash completion offers for export and import.
# usage: completion_test.sh COMPLETION_FILE
set -u
shopt -s extglob
completion=$(realpath "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
touch config.yaml other.json notes.txt
mkdir saved

# shellcheck source=/dev/null
source "$completion"
failures=0
expect() {
    COMP_LINE=$1
    COMP_POINT=${#1}
    _kvctl
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
    if [[ $got != "$2" ]]; then
        echo "FAIL: '$1' offers '$got', expected '$2'"
        failures=$((failures + 1))
    fi
}
expect "kvctl imp" "import"
expect "kvctl exp" "export"
expect "kvctl import --" "--dry-run --format --prune"
expect "kvctl export --" "--format"
expect "kvctl export --format " "json yaml"
expect "kvctl import " "config.yaml other.json saved"
[[ $failures == 0 ]] && echo "all completions as expected"
exit $failures
