/*
 * Turns a mirror state into JSON text and back. The writing half builds one JSON value per struct,
 * and the reading half mirrors it with readers that check a value's type and range before
 * converting it. A reader that meets an unfit value throws, which unwinds through readState and
 * drops the half-built state, and decode turns the throw into none. A new field therefore needs
 * both halves, and it has to be read through optionalMember if text saved without it should still
 * load.
 */
#include "KestrowCore/Mirror/MirrorStateJson.h"

#include "KestrowBase/Json.h"

#include <limits>
#include <stdexcept>

namespace kestrow::MirrorStateJson {

namespace {

// Used only inside this unit: the readers throw it and decode catches it, so it does not reach a
// caller.
struct Unreadable : std::runtime_error {
    Unreadable() : std::runtime_error("the mirror state does not read") {}
};

// ---- writing

Json patternJson(const MirrorState::Pattern& pattern) {
    // The braces make an object, not an array, because each element is a pair that begins with a
    // string.
    return Json{{"folder", pattern.folder}, {"depth", pattern.depth}, {"name", pattern.name}, {"kind", pattern.kind}};
}

Json rootJson(const MirrorState::Root& root) {
    // Started as an array so that a root without patterns is written as [], since an untouched
    // Json would be null, which the reader refuses.
    Json patterns = Json::array();
    for (const auto& pattern : root.patterns) patterns.push_back(patternJson(pattern));
    return Json{{"provider", root.provider}, {"path", root.path}, {"patterns", std::move(patterns)}};
}

Json rootsJson(const std::vector<MirrorState::Root>& roots) {
    Json array = Json::array();
    for (const auto& root : roots) array.push_back(rootJson(root));
    return array;
}

Json statJson(const MirrorState::Stat& stat) {
    return Json{{"inode", stat.inode}, {"size", stat.size}, {"modified", stat.modified}};
}

Json copyJson(const MirrorState::Copy& copy) {
    Json json{{"bytes", copy.bytes}, {"remoteInode", copy.remoteInode}, {"modified", copy.modified},
              {"localInode", copy.localInode}};
    // Written only when known, because its absence is how none is stored; a 0 would read back as a
    // real time.
    if (copy.remoteModified) json["remoteModified"] = *copy.remoteModified;
    return json;
}

Json incomingJson(const MirrorState::Incoming& incoming) {
    return Json{{"name", incoming.name}, {"remoteInode", incoming.remoteInode}, {"bytes", incoming.bytes},
                {"listedModified", incoming.listedModified}};
}

Json entryJson(const MirrorState::Entry& entry) {
    Json json{{"kind", entry.kind}, {"needsWhole", entry.needsWhole},
              {"awaitedByFirstSync", entry.awaitedByFirstSync}, {"failures", entry.failures}};
    // For these four the presence of the key is itself the information: a copy of 0 bytes is
    // written with its count, while an entry without a copy has no such key.
    if (entry.listed) json["listed"] = statJson(*entry.listed);
    if (entry.copy) json["copy"] = copyJson(*entry.copy);
    if (entry.incoming) json["incoming"] = incomingJson(*entry.incoming);
    if (entry.small) json["small"] = *entry.small;
    return json;
}

Json stringsJson(const std::set<std::string>& strings) {
    Json array = Json::array();
    for (const auto& text : strings) array.push_back(text);
    return array;
}

// ---- reading: every failure throws Unreadable, so that the whole file fails

const Json& member(const Json& object, const char* key) {
    if (!object.is_object()) throw Unreadable();
    const auto found = object.find(key);
    if (found == object.end()) throw Unreadable();
    return *found;
}

// Does not check that the value is an object: its callers first read a required key of the same
// object through member, which throws otherwise. A key that is present with the value null is
// returned as present, and its reader then refuses it.
const Json* optionalMember(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string text(const Json& value) {
    if (!value.is_string()) throw Unreadable();
    return value.get<std::string>();
}

bool flag(const Json& value) {
    if (!value.is_boolean()) throw Unreadable();
    return value.get<bool>();
}

std::int64_t signedNumber(const Json& value) {
    // Asked first because is_number_integer is also true for unsigned values, and converting a
    // large one directly would wrap to a negative number. 9223372036854775807 passes, while
    // 9223372036854775808 is refused.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw Unreadable();
        return static_cast<std::int64_t>(number);
    }
    // A number with a fraction or exponent is stored as floating point, so 3.0 is refused here
    // although its value is whole.
    if (!value.is_number_integer()) throw Unreadable();
    return value.get<std::int64_t>();
}

int smallNumber(const Json& value) {
    const std::int64_t number = signedNumber(value);
    // Checked before the cast, which would otherwise change the value: 5000000000 fits 64 bits but
    // not a 32-bit int.
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) throw Unreadable();
    return static_cast<int>(number);
}

std::uint64_t unsignedNumber(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // A value held as signed is accepted from zero up; -1 is refused instead of becoming a huge
    // inode.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    throw Unreadable();
}

double real(const Json& value) {
    // Whole numbers count as well, so a time written as 1700000000 reads as the same double.
    if (!value.is_number()) throw Unreadable();
    return value.get<double>();
}

const Json& array(const Json& value) {
    if (!value.is_array()) throw Unreadable();
    return value;
}

// Hands back the reference it was given, so that loops over its items walk the caller's document
// and not a temporary.
const Json& object(const Json& value) {
    if (!value.is_object()) throw Unreadable();
    return value;
}

MirrorState::Pattern readPattern(const Json& json) {
    // The values follow the field order of the struct. Three of them are strings, so swapping two
    // would still compile and put them in the wrong fields.
    return {text(member(json, "folder")), smallNumber(member(json, "depth")), text(member(json, "name")),
            text(member(json, "kind"))};
}

MirrorState::Root readRoot(const Json& json) {
    MirrorState::Root root{text(member(json, "provider")), text(member(json, "path")), {}};
    for (const Json& pattern : array(member(json, "patterns"))) root.patterns.push_back(readPattern(pattern));
    return root;
}

std::vector<MirrorState::Root> readRoots(const Json& json) {
    std::vector<MirrorState::Root> roots;
    for (const Json& root : array(json)) roots.push_back(readRoot(root));
    return roots;
}

MirrorState::Stat readStat(const Json& json) {
    return {unsignedNumber(member(json, "inode")), signedNumber(member(json, "size")), real(member(json, "modified"))};
}

MirrorState::Copy readCopy(const Json& json) {
    // In field order as well: bytes, remoteInode, modified, localInode. The remote time starts as
    // none and is filled in below when the text has it.
    MirrorState::Copy copy{signedNumber(member(json, "bytes")), unsignedNumber(member(json, "remoteInode")),
                           real(member(json, "modified")), unsignedNumber(member(json, "localInode")), std::nullopt};
    if (const Json* remote = optionalMember(json, "remoteModified")) copy.remoteModified = real(*remote);
    return copy;
}

MirrorState::Incoming readIncoming(const Json& json) {
    return {text(member(json, "name")), unsignedNumber(member(json, "remoteInode")), signedNumber(member(json, "bytes")),
            real(member(json, "listedModified"))};
}

MirrorState::Entry readEntry(const Json& json) {
    MirrorState::Entry entry;
    entry.kind = text(member(json, "kind"));
    entry.needsWhole = flag(member(json, "needsWhole"));
    entry.awaitedByFirstSync = flag(member(json, "awaitedByFirstSync"));
    entry.failures = smallNumber(member(json, "failures"));
    if (const Json* listed = optionalMember(json, "listed")) entry.listed = readStat(*listed);
    if (const Json* copy = optionalMember(json, "copy")) entry.copy = readCopy(*copy);
    if (const Json* incoming = optionalMember(json, "incoming")) entry.incoming = readIncoming(*incoming);
    if (const Json* small = optionalMember(json, "small")) entry.small = text(*small);
    return entry;
}

// A null pointer, which is what a missing key gives, yields an empty set; a key whose value is not
// an array of strings still fails the whole read.
std::set<std::string> readStrings(const Json* json) {
    std::set<std::string> strings;
    if (json == nullptr) return strings;
    for (const Json& member : array(*json)) strings.insert(text(member));
    return strings;
}

MirrorState readState(const Json& json) {
    object(json);
    MirrorState state;
    state.version = smallNumber(member(json, "version"));
    state.machine = text(member(json, "machine"));
    state.hasCompleteListing = flag(member(json, "hasCompleteListing"));
    state.isFirstSyncDone = flag(member(json, "isFirstSyncDone"));
    state.roots = readRoots(member(json, "roots"));
    for (const auto& [path, stat] : object(member(json, "executables")).items()) state.executables[path] = readStat(stat);
    for (const auto& [path, entry] : object(member(json, "files")).items()) state.files[path] = readEntry(entry);
    // These two lists and the retired roots may be missing, although encode writes them even when
    // empty.
    state.deniedFolders = readStrings(optionalMember(json, "deniedFolders"));
    state.existingFolders = readStrings(optionalMember(json, "existingFolders"));
    if (const Json* retired = optionalMember(json, "retiredRoots")) state.retiredRoots = readRoots(*retired);
    return state;
}

}  // namespace

std::string encode(const MirrorState& state) {
    // Both start as objects for the same reason as the arrays above: an empty map must be written
    // as {}, since readState refuses null. The maps are walked in key order, so equal states give
    // equal text.
    Json executables = Json::object();
    for (const auto& [path, stat] : state.executables) executables[path] = statJson(stat);
    Json files = Json::object();
    for (const auto& [path, entry] : state.files) files[path] = entryJson(entry);
    const Json json{{"version", state.version},
                    {"machine", state.machine},
                    {"hasCompleteListing", state.hasCompleteListing},
                    {"isFirstSyncDone", state.isFirstSyncDone},
                    {"roots", rootsJson(state.roots)},
                    {"executables", std::move(executables)},
                    {"files", std::move(files)},
                    {"deniedFolders", stringsJson(state.deniedFolders)},
                    {"existingFolders", stringsJson(state.existingFolders)},
                    {"retiredRoots", rootsJson(state.retiredRoots)}};
    // A remote name that is not UTF-8 arrives in its replaced form already; replacing here keeps
    // a save from failing for ever over one odd byte.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<MirrorState> decode(std::string_view text) {
    const std::optional<Json> json = json::parse(text);
    if (!json) return std::nullopt;
    try {
        return readState(*json);
    } catch (const Unreadable&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        // An error raised by the JSON library itself counts as unreadable text too.
        return std::nullopt;
    }
}

}  // namespace kestrow::MirrorStateJson
