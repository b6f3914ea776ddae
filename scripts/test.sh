#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then builds the threaded
# parts again with the thread sanitizer (build-tsan/) and runs their tests there.
#   scripts/test.sh          both stages
#   scripts/test.sh --tsan   only the thread sanitizer stage
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test

# What runs under the thread sanitizer: the slots (protocol, the service's slot
# reader and its status answer, board admission over UDP), the cycle with probes
# ahead, and the web endpoint. Only what these need is built. A million junk
# datagrams and the flooding web clients are load tests: under the sanitizer's
# slowness the first outlasts its time-out and the second's limits do not hold.
tsan_targets=(KVService kvctl kv_slot_peer test_protocol test_service test_service_parallel
              test_web_api test_web_board)
tsan_tests='^(protocol\.|service\.([A-Za-z]+/)?(ParallelCycle|HeldWalk|StatusDuringAHeldWalk|SlotAccess|SlotListen|UdpRegistration|ListenBeforeTheService|BoardAdmission|BoardNetworks|BoardRegistry)\.|web\.)'
tsan_left_out='AMillionJunkDatagrams|FloodingClients'

tsan_stage() {
    local dir=build-tsan reports status=0
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=thread -DKORVANE_GUI=OFF >/dev/null
    cmake --build "$dir" -j "$(nproc)" --target "${tsan_targets[@]}"
    # Reports go to files: the programs the tests start (KVService, kvctl) report
    # there too, their stderr stays what the tests read, and their exit status
    # stays theirs (the files, not the status, fail the stage).
    reports=$(mktemp -d)
    # die_after_fork=0: a child that a threaded test program forks may start threads of its
    # own; the sanitizer cannot follow that and would kill it, which is no finding.
    export TSAN_OPTIONS="suppressions=$PWD/tests/support/tsan-suppressions.txt log_path=$reports/race halt_on_error=0 exitcode=0 second_deadlock_stack=1 die_after_fork=0"
    # A test the sanitizer's slowness makes miss a wait gets a second try; any report still fails the stage.
    (cd "$dir" && ctest --output-on-failure --timeout 900 -j "$(nproc)" --repeat until-pass:2 -R "$tsan_tests" -E "$tsan_left_out") || status=$?
    if compgen -G "$reports/race.*" >/dev/null; then
        cat "$reports"/race.*
        echo "thread sanitizer: $(cat "$reports"/race.* | grep -c '^WARNING: ThreadSanitizer') report(s)" >&2
        status=1
    fi
    rm -rf "$reports"
    return "$status"
}

if [ "${1:-}" = "--tsan" ]; then
    tsan_stage
    exit
fi

scripts/build.sh
status=0
(cd build && ctest --output-on-failure --timeout 600 -j "$(nproc)") || status=$?
tsan_stage || status=$?
exit "$status"
