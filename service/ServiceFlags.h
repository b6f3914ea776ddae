#pragma once
#include <atomic>

namespace kv {

// The flags the service's threads share, without a lock. main() owns them; the
// service object, the walk, the status report and the stop thread get them by reference.
struct ServiceFlags {
    // A stop was asked for: the walk ends after its current monitor and the tick
    // does nothing more. Written by the stop thread (StopControl); read by the main
    // thread (the tick, the walk, the probes ahead).
    std::atomic<bool> CloseRequested{false};
    // A cycle is running (true until the service has started). Written by the main
    // thread; read by the main thread, the stop thread (it waits until the cycle has
    // ended) and the slot's reader thread (a status request then waits for no earlier
    // message).
    std::atomic<bool> CycleRunning{true};
    // The monitors are paused (true until the service has started). Written and read
    // by the main thread alone.
    std::atomic<bool> Paused{true};
    // The main thread is in the cycle tick. Written by the main thread; read by none.
    bool InCycleTick = false;
};

} // namespace kv
