#include "KestrowUI/Base/InOwnThread.h"

#include "KestrowBase/ThreadName.h"

#include <atomic>
#include <thread>

namespace kestrow::background {

namespace {

std::atomic<int> callsUnderWay = 0;

}  // namespace

void startOnOwnThread(std::function<void()> run) {
    ++callsUnderWay;
    try {
        // Detached: like the pool's threads, one still waiting at exit must not hold the process up.
        std::thread([run = std::move(run)] {
            nameCurrentThread("waiting");
            run();
        }).detach();
    } catch (...) {
        --callsUnderWay;
        throw;
    }
}

void noteOwnThreadCallDelivered() {
    --callsUnderWay;
}

int ownThreadCallsUnderWay() {
    return callsUnderWay.load();
}

}  // namespace kestrow::background
