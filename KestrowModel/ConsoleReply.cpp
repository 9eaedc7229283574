/*
 * Writes and reads the one-field JSON reply; `decoded` ignores other members and reports each
 * failure with the same error.
 */
#include "KestrowModel/ConsoleReply.h"

#include "KestrowBase/Json.h"
#include "KestrowModel/ConsoleWireError.h"

namespace kestrow {

Bytes ConsoleReply::encoded() const {
    Json reply = {{"text", text}};
    // With the strict handler, dump would throw on text that is not valid UTF-8 and no reply would
    // be sent.
    return bytesOf(reply.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace));
}

ConsoleReply ConsoleReply::decoded(const Bytes& bytes) {
    std::optional<Json> reply = json::parse(viewOf(bytes));
    std::optional<std::string> text = reply && reply->is_object() ? json::optionalString(*reply, "text") : std::nullopt;
    if (!text) {
        throw ConsoleWireError(ConsoleWireError::Kind::badBody, "the reply is not {\"text\": …}");
    }
    return ConsoleReply{*text};
}

}  // namespace kestrow
