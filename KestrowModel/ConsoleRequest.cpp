/*
 * Writes and reads the frame of one console request: a JSON header line with the body's length in
 * bytes, then the JSON body. `encoded` shortens the prompt until the body fits the limit, so a
 * long message decodes with a shorter prompt than it was given. `decoded` checks from the outside
 * in, header, length, body, then fields, and throws a ConsoleWireError whose kind names the first
 * check that failed.
 */
#include "KestrowModel/ConsoleRequest.h"

#include "KestrowBase/Json.h"
#include "KestrowBase/Utf8Prefix.h"
#include "KestrowModel/ConsoleWireError.h"

#include <fmt/format.h>

#include <algorithm>

namespace kestrow {

namespace {

using Kind = ConsoleWireError::Kind;

std::string bodyText(const ConsoleRequest& request, std::string_view prompt) {
    Json body = {{"execution", request.execution.text()}, {"token", request.token}, {"prompt", prompt}};
    // Bytes that are no UTF-8 become U+FFFD instead of failing the whole message.
    return body.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

// Cuts the prompt by as many bytes as the body is over the limit, then builds the body again to
// measure it, since escaping makes a quote or line break longer in JSON than in the prompt. The
// execution and token are never cut, so the loop also ends when the prompt is used up, whatever
// the size then is.
std::string fittingBody(const ConsoleRequest& request) {
    std::string_view prompt = request.prompt;
    std::string body = bodyText(request, prompt);
    while (body.size() > static_cast<std::size_t>(ConsoleRequest::bodyLimit) && !prompt.empty()) {
        std::size_t excess = body.size() - static_cast<std::size_t>(ConsoleRequest::bodyLimit);
        // The minimum keeps the unsigned subtraction from wrapping: with 10 bytes too many and a
        // prompt of 4, it asks for a prefix of 0.
        prompt = text::utf8Prefix(prompt, prompt.size() - std::min(excess, prompt.size()));
        body = bodyText(request, prompt);
    }
    return body;
}

// Tells an absent field from one that is present but not a text, so that each gets its own error
// kind.
std::string requiredField(const Json& body, std::string_view key) {
    if (!body.contains(std::string(key))) {
        throw ConsoleWireError(Kind::missingField, fmt::format("the request has no \"{}\"", key));
    }
    std::optional<std::string> value = json::optionalString(body, key);
    if (!value) {
        throw ConsoleWireError(Kind::badField, fmt::format("the request's \"{}\" is malformed: it is not a text", key));
    }
    return *value;
}

}  // namespace

Bytes ConsoleRequest::encoded() const {
    std::string body = fittingBody(*this);
    // The count covers the body alone, without the header or its line break: a body of 70 bytes is
    // preceded by {"bytes":70}.
    Bytes frame = bytesOf(fmt::format("{{\"bytes\":{}}}\n", body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

ConsoleRequest ConsoleRequest::decoded(const Bytes& frame) {
    std::string_view whole = viewOf(frame);
    // The first line break ends the header. Those in the prompt can't be mistaken for it, as they
    // come later and JSON writes them escaped.
    std::size_t newline = whole.find('\n');
    if (newline == std::string_view::npos) {
        throw ConsoleWireError(Kind::noHeader, "the request has no header line");
    }
    std::optional<Json> header = json::parse(whole.substr(0, newline));
    std::optional<std::int64_t> length = header && header->is_object() ? json::optionalInt(*header, "bytes") : std::nullopt;
    if (!length) {
        throw ConsoleWireError(Kind::badHeader, "the request's header is not {\"bytes\": N}");
    }
    std::string_view body = whole.substr(newline + 1);
    // The sign is tested before the cast, which would turn -1 into a huge size. The length must
    // match exactly, so a frame cut short and one with bytes left over are both refused.
    if (*length < 0 || *length > bodyLimit || static_cast<std::size_t>(*length) != body.size()) {
        throw ConsoleWireError(Kind::wrongLength,
                               fmt::format("the request's header says {} bytes, its body has {}", *length, body.size()));
    }
    std::optional<Json> object = json::parse(body);
    if (!object || !object->is_object()) {
        throw ConsoleWireError(Kind::badBody, "the request's body is not a JSON object");
    }
    std::string executionText = requiredField(*object, "execution");
    std::optional<ExecutionID> execution = ExecutionID::fromText(executionText);
    if (!execution) {
        throw ConsoleWireError(Kind::badExecution, "the request's execution is not an identifier");
    }
    // The token is read before the prompt, so when both are missing the error names the token.
    return ConsoleRequest{*execution, requiredField(*object, "token"), requiredField(*object, "prompt")};
}

}  // namespace kestrow
