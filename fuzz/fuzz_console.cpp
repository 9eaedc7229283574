// What the phone and the console socket send: typed messages read as commands and as answers to
// startup questions, new folder names, texts shown literally, and request frames. Properties:
// nothing crashes or throws but the wire error; the frame reader gives a prefix of what was sent,
// no longer than one frame; a request that decodes encodes back to one that decodes equal; a text
// shown literally is the text itself or the text inside one code span's fences.

#include "FuzzInput.h"
#include "KestrowCore/Console/ConsoleCommand.h"
#include "KestrowCore/Console/ConsoleFolderName.h"
#include "KestrowCore/Console/ConsoleQuestionReply.h"
#include "KestrowCore/Console/ConsoleReplies.h"
#include "KestrowCore/Console/ConsoleSocketIO.h"
#include "KestrowModel/ConsoleRequest.h"
#include "KestrowModel/ConsoleWireError.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

using namespace kestrow;

namespace {

void readFrame(std::string_view sent) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) std::abort();
    // Inputs stay below the socket's buffer, so one write takes all of it.
    if (::send(fds[1], sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) std::abort();
    ::close(fds[1]);
    std::optional<Bytes> frame =
        ConsoleSocketIO::readMessage(fds[0], ConsoleRequest::headerLimit, ConsoleSocketIO::deadlineAfter(std::chrono::seconds(5)));
    ::close(fds[0]);
    if (!frame) return;
    if (frame->size() > sent.size() || viewOf(*frame) != sent.substr(0, frame->size())) std::abort();
    if (frame->size() > ConsoleRequest::headerLimit + 1 + ConsoleRequest::bodyLimit) std::abort();
}

void decodeRequest(std::string_view frame) {
    try {
        ConsoleRequest request = ConsoleRequest::decoded(fuzzing::bytesFrom(frame));
        if (ConsoleRequest::decoded(request.encoded()) != request) std::abort();
    } catch (const ConsoleWireError&) {
    }
}

void showLiterally(std::string_view text) {
    std::string shown = ConsoleReplies::literal(text);
    if (shown == text) return;
    std::size_t fence = shown.find_first_not_of('`');
    if (fence == 0 || fence == std::string::npos || shown.size() < 2 * fence + text.size()) std::abort();
    std::string_view inner = std::string_view(shown).substr(fence, shown.size() - 2 * fence);
    if (inner != text && inner != " " + std::string(text) + " ") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 60000) return 0;
    fuzzing::ChosenInput input = fuzzing::chosenInput(data, size, 7);
    switch (input.choice) {
        case 0:
            (void)toString(ConsoleCommand::parse(input.contents));
            break;
        case 1:
        case 2: {
            int count = input.contents.empty() ? 0 : static_cast<unsigned char>(input.contents[0]) % 12;
            auto kind = input.choice == 1 ? ConsoleQuestionKind::singleChoice(count) : ConsoleQuestionKind::checkboxes(count);
            ConsoleQuestionReply reply = ConsoleQuestionReply::read(input.contents, kind);
            if (auto* tick = std::get_if<ConsoleQuestionReply::Tick>(&reply.value)) {
                for (int box : tick->boxes) if (box < 1 || box > count) std::abort();
            }
            if (auto* choose = std::get_if<ConsoleQuestionReply::Choose>(&reply.value)) {
                if (choose->option < 1 || choose->option > count) std::abort();
            }
            break;
        }
        case 3:
            decodeRequest(input.contents);
            break;
        case 5:
            showLiterally(input.contents);
            break;
        case 6:
            if (auto refusal = ConsoleFolderName::refusal(input.contents)) (void)refusal->reply();
            break;
        default:
            readFrame(input.contents);
            break;
    }
    return 0;
}
