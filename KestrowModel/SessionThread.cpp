/*
 * Gives conversation threads an identity and a sort order that does not depend on locale. A
 * summary yields a thread only when it has a conversation id. Threads are then ordered by machine
 * and, within one machine, by conversation id, both through the same text comparison, which
 * composes text only when ASCII alone does not settle it.
 */
#include "KestrowModel/SessionThread.h"

#include "KestrowBase/Text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace kestrow {

namespace {

// The canonically composed form; ill-formed text is compared as it stands.
std::string composed(std::string_view text) {
    // The view need not end in a NUL, which utf8proc_NFC relies on to find the end.
    std::string nulTerminated(text);
    // utf8proc allocates the result with malloc, so it must go back through std::free, not delete.
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> result(
        utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(nulTerminated.c_str())), &std::free);
    if (!result) return nulTerminated;
    return reinterpret_cast<const char*>(result.get());
}

}  // namespace

std::optional<SessionThread> SessionThread::of(const SessionSummary& summary) {
    if (!summary.conversationID) return std::nullopt;
    return SessionThread{summary.machine(), *summary.conversationID};
}

bool SessionThread::textPrecedes(std::string_view first, std::string_view second) {
    // UTF-8 byte order is code point order, so composed texts compare as bytes.
    if (text::isAscii(first) && text::isAscii(second)) return first < second;
    return composed(first) < composed(second);
}

bool operator<(const SessionThread& first, const SessionThread& second) {
    const std::string_view firstMachine = first.machine ? std::string_view(first.machine->rawValue()) : "";
    const std::string_view secondMachine = second.machine ? std::string_view(second.machine->rawValue()) : "";
    if (firstMachine != secondMachine) return SessionThread::textPrecedes(firstMachine, secondMachine);
    return SessionThread::textPrecedes(first.conversationID, second.conversationID);
}

}  // namespace kestrow
