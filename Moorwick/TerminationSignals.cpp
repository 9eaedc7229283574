/*
 * Carries SIGTERM and SIGINT from handler context into Qt through a non-blocking pipe whose
 * descriptors are file-wide, since a plain C handler has no object to reach. The constructor opens
 * the pipe before installing the handlers, and the destructor undoes this in reverse.
 */
#include "Moorwick/TerminationSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kestrow {

namespace {

// The write end is all the handler touches; only async-signal-safe calls happen there.
int pipeEnds[2] = {-1, -1};

void noteSignal(int signal) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
    errno = saved;
}

void handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (pipeEnds[0] >= 0) {
        throw std::logic_error("termination signals are taken over once per process");
    }
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("termination signals: no pipe");
    }
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    handle(SIGTERM, noteSignal);
    handle(SIGINT, noteSignal);
}

TerminationSignals::~TerminationSignals() {
    // Default handling returns before the pipe closes, so a later signal does not write to a
    // closed descriptor.
    handle(SIGTERM, SIG_DFL);
    handle(SIGINT, SIG_DFL);
    delete notifier_;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void TerminationSignals::drain() {
    unsigned char number = 0;
    // An empty pipe ends the loop with -1 instead of blocking.
    while (::read(pipeEnds[0], &number, 1) == 1) {
        emit received(number);
    }
}

}  // namespace kestrow
