#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <stop_token>

namespace kestrow {

// Awaits the next change of anything `reads` reads (observation tracking, as a view's render),
// resuming on a later turn of the main thread's event loop. A stop of `stop` first ends the wait
// with CancellationError; a frame destroyed while it waits is never resumed. Main thread only.
QCoro::Task<> nextChange(std::function<void()> reads, std::stop_token stop = {});

}  // namespace kestrow
