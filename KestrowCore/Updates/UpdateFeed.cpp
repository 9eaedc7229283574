/*
 * Turns the bytes of a signed feed into an UpdateFeed, or throws UpdateError. The signature is
 * checked over the raw body, so nothing is parsed unless it matches. The helpers then fetch each
 * field and throw when it is absent or of the wrong type, and the ranges are checked last, so a
 * feed that is returned has passed all of it.
 */
#include "KestrowCore/Updates/UpdateFeed.h"

#include "KestrowBase/Json.h"
#include "KestrowCore/Updates/UpdateError.h"
#include "KestrowCore/Updates/UpdateSignature.h"

namespace kestrow {

namespace {

// The reference points into `object`, so it is good only while that object lives; the two readers
// below copy the value out.
const Json& member(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) throw UpdateError("The update feed has no “" + std::string(name) + "”.");
    return *found;
}

std::string textMember(const Json& object, const char* name) {
    const Json& value = member(object, name);
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
        throw UpdateError("The update feed’s “" + std::string(name) + "” is not a text.");
    }
    return value.get<std::string>();
}

std::int64_t wholeMember(const Json& object, const char* name) {
    const Json& value = member(object, name);
    // A JSON number written with a fraction, such as 3.0, is refused too.
    if (!value.is_number_integer()) throw UpdateError("The update feed’s “" + std::string(name) + "” is not a whole number.");
    return value.get<std::int64_t>();
}

}  // namespace

UpdateFeed UpdateFeed::read(std::string_view body, std::string_view feedSignature, std::string_view publicKey) {
    if (!UpdateSignature::verifies(body, feedSignature, publicKey)) {
        throw UpdateError("The update feed’s signature does not match, so Moorwick did not read it.");
    }
    const auto parsed = json::parse(body);
    if (!parsed || !parsed->is_object()) throw UpdateError("The update feed is not a JSON object.");
    // Braces evaluate from left to right, so when several members are bad the error names the
    // first in this order.
    UpdateFeed feed{textMember(*parsed, "version"), wholeMember(*parsed, "build"), textMember(*parsed, "archive"),
                    wholeMember(*parsed, "size"), textMember(*parsed, "signature")};
    if (feed.archive.rfind("https://", 0) != 0) throw UpdateError("The update feed offers an archive that is not on https.");
    if (feed.size <= 0 || feed.size > largestArchive) throw UpdateError("The update feed gives the archive no sensible size.");
    if (feed.build <= 0) throw UpdateError("The update feed gives no build number.");
    return feed;
}

}  // namespace kestrow
