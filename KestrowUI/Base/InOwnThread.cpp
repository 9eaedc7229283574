#include "KestrowUI/Base/InOwnThread.h"

#include "KestrowBase/ThreadName.h"
#include "KestrowBase/ThreadStartFailure.h"
#include "KestrowUI/Base/InBackground.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

namespace kestrow::background {

namespace {

std::atomic<int> callsUnderWay = 0;

}  // namespace

void startOnOwnThread(std::function<void()> run, BackgroundPool::Refusal refused) {
    ++callsUnderWay;
    // Shared with the thread's callable, which a failed start destroys.
    auto held = std::make_shared<std::function<void()>>(std::move(run));
    try {
        // Detached: like the pool's threads, one still waiting at exit must not hold the process up.
        std::thread([held] {
            nameCurrentThread("waiting");
            (*held)();
        }).detach();
    } catch (const std::system_error& error) {
        // The call is not refused for it: it waits on the pool's threads instead, which it then
        // holds for as long as it waits. It is still delivered, and counted, as its own.
        noteThreadStartFailure("a call that waits without bound",
                               "it runs on the threads of background calls, holding one while it waits", error);
        startOnPool(std::move(*held), std::move(refused));
    }
}

void noteOwnThreadCallDelivered() {
    --callsUnderWay;
}

int ownThreadCallsUnderWay() {
    return callsUnderWay.load();
}

}  // namespace kestrow::background
