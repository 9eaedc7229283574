/*
 * Converts what was learned about a connected machine between the live MachineFacts, a
 * ConnectRecord of plain stored values, and JSON. Going out, the constructor turns enums into
 * names and json() writes them; coming back, fromJson checks the shape of the data and facts()
 * turns names into enums again. Names that are not recognised pass through fromJson untouched and
 * are dealt with only in facts() and StoredTmux::support(), so a record can be read and written
 * again without losing them.
 */
#include "KestrowCore/Remote/ConnectRecord.h"

#include "KestrowModel/ReferenceDate.h"

namespace kestrow {

namespace {

using Loss = RemoteTmuxSupport::Loss;

// Both directions search this table, so a new loss needs one row here. The texts end up in stored
// records: after a rename, lossNamed no longer finds the old text and that loss drops out when the
// record is read.
constexpr std::pair<Loss, const char*> lossNames[] = {
    {Loss::links, "links"},
    {Loss::themeQueries, "themeQueries"},
    {Loss::deadPaneLine, "deadPaneLine"},
};

const char* lossName(Loss loss) {
    for (const auto& [known, name] : lossNames) {
        if (known == loss) return name;
    }
    return "links";
}

// None for an unknown name, which lets support() skip it and keep the other losses.
std::optional<Loss> lossNamed(const std::string& name) {
    for (const auto& [known, text] : lossNames) {
        if (name == text) return known;
    }
    return std::nullopt;
}

// An absent value leaves its key out altogether instead of writing a null.
void putOptional(Json& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

// One value of another type rejects the whole map: {"CODEX_HOME": 5} throws, and no partial map is
// returned.
std::map<std::string, std::string> stringMap(const Json& object, std::string_view key) {
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : json::requiredObject(object, key).items()) {
        if (!value.is_string()) throw json::JsonError("\"" + std::string(key) + "\" holds a value that is no text");
        values[name] = value.get<std::string>();
    }
    return values;
}

}  // namespace

// Fills only the fields that belong to the kind; the others stay empty, and json() then writes no
// key for an optional one.
StoredTmux::StoredTmux(const RemoteTmuxSupport& support) {
    using Kind = RemoteTmuxSupport::Kind;
    switch (support.kind) {
        case Kind::holds:
            kind = "holds";
            version = support.version;
            path = support.path;
            for (Loss loss : support.losses) losses.emplace_back(lossName(loss));
            break;
        case Kind::tooOld:
            kind = "tooOld";
            version = support.version;
            break;
        case Kind::unusable:
            kind = "unusable";
            version = support.version;
            reason = support.reason;
            break;
        case Kind::missing: kind = "missing"; break;
    }
}

// The reverse of the constructor. Absent texts become empty strings, and a kind other than the
// three tested here, "missing" included, gives missing(), so an unfamiliar kind does not throw.
RemoteTmuxSupport StoredTmux::support() const {
    if (kind == "holds") {
        std::vector<Loss> known;
        for (const std::string& name : losses) {
            if (const auto loss = lossNamed(name)) known.push_back(*loss);
        }
        return RemoteTmuxSupport::holds(version.value_or(""), path.value_or(""), std::move(known));
    }
    if (kind == "tooOld") return RemoteTmuxSupport::tooOld(version.value_or(""));
    if (kind == "unusable") return RemoteTmuxSupport::unusable(version.value_or(""), reason.value_or(""));
    return RemoteTmuxSupport::missing();
}

// The names the constructor picks out of the environment it is given. From PATH and CODEX_HOME,
// for example, only CODEX_HOME enters the record. The set is built once, on the first call, and
// the reference stays valid afterwards.
const std::set<std::string>& ConnectRecord::rootVariables() {
    static const std::set<std::string> names{"CLAUDE_CONFIG_DIR", "CODEX_HOME"};
    return names;
}

// In the initialiser list the inner identity is the parameter, which hides the member of that
// name. The tmux member is built from facts.tmux by the StoredTmux constructor.
ConnectRecord::ConnectRecord(const MachineFacts& facts, std::string identity,
                             const std::map<std::string, std::string>& environment)
    : identity(std::move(identity)),
      system(facts.system),
      systemName(facts.systemName),
      user(facts.user),
      home(facts.home),
      tmux(facts.tmux),
      gitPath(facts.gitPath),
      clockSkew(facts.clockSkew),
      connectedAt(facts.connectedAt) {
    for (const auto& [provider, tool] : facts.tools) {
        tools[std::string(toString(provider))] = StoredTool{tool.path, tool.version, tool.isOverride, tool.runsInBackgroundService};
    }
    for (const auto& [name, value] : environment) {
        if (rootVariables().contains(name)) rootEnvironment[name] = value;
    }
}

// The braces follow the field order of MachineFacts, with {} standing for the tools, which are
// filled in below. The identity and the root environment are not part of the facts and have to be
// taken from the record itself.
MachineFacts ConnectRecord::facts() const {
    MachineFacts facts{system, systemName, user, home, tmux.support(), {}, gitPath, clockSkew, connectedAt};
    for (const auto& [name, tool] : tools) {
        // A tool stored under a name that is no known provider is left out of the facts but stays
        // in the record.
        if (const auto provider = fromString<ProviderID>(name)) {
            facts.tools[*provider] = RemoteTool{tool.path, tool.version, tool.isOverride, tool.runsInBackgroundService};
        }
    }
    return facts;
}

Json ConnectRecord::json() const {
    Json storedTmux{{"kind", tmux.kind}, {"losses", tmux.losses}};
    putOptional(storedTmux, "path", tmux.path);
    putOptional(storedTmux, "reason", tmux.reason);
    putOptional(storedTmux, "version", tmux.version);
    // Made an object explicitly because a default Json is null: with no tools, null would be
    // written where fromJson asks for an object.
    Json storedTools = Json::object();
    for (const auto& [name, tool] : tools) {
        Json entry{{"isOverride", tool.isOverride}, {"runsInBackgroundService", tool.runsInBackgroundService}};
        putOptional(entry, "path", tool.path);
        putOptional(entry, "version", tool.version);
        storedTools[name] = std::move(entry);
    }
    Json object{
        {"clockSkew", clockSkew},
        {"connectedAt", secondsSinceReferenceDate(connectedAt)},
        {"home", home},
        {"identity", identity},
        {"rootEnvironment", Json(rootEnvironment)},
        {"system", system},
        {"systemName", systemName},
        {"tmux", std::move(storedTmux)},
        {"tools", std::move(storedTools)},
        {"user", user},
        {"version", version},
    };
    putOptional(object, "gitPath", gitPath);
    return object;
}

// Keys written here by json() through putOptional are read with strictString, the others with the
// required readers; a field added to one function needs its counterpart in the other. The version
// number is read but not compared with anything, so judging it is left to the caller.
ConnectRecord ConnectRecord::fromJson(const Json& object) {
    if (!object.is_object()) throw json::JsonError("a connect record is not an object");
    ConnectRecord record;
    record.version = json::requiredInt(object, "version");
    record.identity = json::requiredString(object, "identity");
    record.system = json::requiredString(object, "system");
    record.systemName = json::requiredString(object, "systemName");
    record.user = json::requiredString(object, "user");
    record.home = json::requiredString(object, "home");
    record.gitPath = json::strictString(object, "gitPath");
    record.clockSkew = json::requiredDouble(object, "clockSkew");
    // Has to mirror json(), which writes this time as seconds since the reference date and not
    // since 1970.
    record.connectedAt = requiredReferenceDate(object, "connectedAt");
    record.rootEnvironment = stringMap(object, "rootEnvironment");

    const Json& storedTmux = json::requiredObject(object, "tmux");
    record.tmux.kind = json::requiredString(storedTmux, "kind");
    record.tmux.version = json::strictString(storedTmux, "version");
    record.tmux.path = json::strictString(storedTmux, "path");
    record.tmux.reason = json::strictString(storedTmux, "reason");
    for (const Json& loss : json::requiredArray(storedTmux, "losses")) {
        if (!loss.is_string()) throw json::JsonError("\"losses\" holds a value that is no text");
        // Kept as text without a look at lossNames, so an unknown loss survives being read and
        // written again.
        record.tmux.losses.push_back(loss.get<std::string>());
    }

    for (const auto& [name, tool] : json::requiredObject(object, "tools").items()) {
        if (!tool.is_object()) throw json::JsonError("a stored tool is not an object");
        record.tools[name] = StoredTool{json::strictString(tool, "path"), json::strictString(tool, "version"),
                                        json::requiredBool(tool, "isOverride"),
                                        json::requiredBool(tool, "runsInBackgroundService")};
    }
    return record;
}

}  // namespace kestrow
