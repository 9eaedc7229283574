/*
 * Finds the places that typed words name. match() folds both sides the same way and looks first
 * for a whole name or label equal to the words; only when there is none does it take labels that
 * contain them.
 */
#include "KestrowCore/Console/ConsolePlace.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Console/ConsoleCommand.h"

#include <algorithm>

namespace kestrow {

namespace {

std::string folded(std::string_view text) { return text::searchFolded(ConsoleCommand::collapsed(text)); }

ConsolePlaceMatch matchOf(std::vector<ConsolePlace> places, ConsolePlaceMatch::Kind several) {
    if (places.empty()) return {};
    if (places.size() == 1) return {ConsolePlaceMatch::Kind::one, std::move(places)};
    return {several, std::move(places)};
}

}  // namespace

ConsolePlaceMatch ConsolePlaceMatch::match(std::string_view words, const std::vector<ConsolePlace>& among) {
    std::string typed = folded(words);
    // An empty string is found in every label, so without this blank words would come back as near
    // to every candidate.
    if (typed.empty()) {
        return {};
    }
    std::vector<ConsolePlace> exact;
    std::copy_if(among.begin(), among.end(), std::back_inserter(exact), [&](const ConsolePlace& place) {
        return folded(place.name) == typed || folded(place.label()) == typed;
    });
    if (!exact.empty()) {
        // With a project and a folder both called "api", only the project stays, so the result is
        // one and not several.
        if (std::any_of(exact.begin(), exact.end(), [](const ConsolePlace& place) { return place.isProject(); })) {
            std::erase_if(exact, [](const ConsolePlace& place) { return !place.isProject(); });
        }
        return matchOf(std::move(exact), Kind::several);
    }
    std::vector<ConsolePlace> near;
    std::copy_if(among.begin(), among.end(), std::back_inserter(near), [&](const ConsolePlace& place) {
        return folded(place.label()).find(typed) != std::string::npos;
    });
    if (near.empty()) return {};
    return {Kind::near, std::move(near)};
}

}  // namespace kestrow
