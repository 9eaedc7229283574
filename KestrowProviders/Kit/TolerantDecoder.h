#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Json.h"
#include "KestrowBase/JsonCutStrings.h"
#include "KestrowModel/ParseHealth.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// Turns the lines of one read of one file into records without ever failing the read: what
// does not decode or is left out is counted in `health`. One per read of one file.
//
// A record type decodes with `static Record fromJson(const Json&)`, which throws (JsonError or
// nlohmann's exceptions) when the line is not such a record. The JSON handed to a reader is
// what the record type reads: with `members`, only those.
class TolerantDecoder {
public:
    ParseHealth health{.sourcesRead = 1};

    // The line as JSON, or none (counted as an undecodable line) when it is no JSON at all.
    std::optional<Json> parse(std::string_view line);

    // The line decoded as a Record; none, counted as an undecodable line, when it is not one.
    // `parsed` receives the line's JSON when it was JSON, so that a reader can look at a line
    // that failed as a record (its type, say) without parsing it again.
    template <class Record>
    std::optional<Record> decode(std::string_view line, std::optional<Json>* parsed = nullptr) {
        std::optional<Json> json = parsedLine<Record>(line);
        std::optional<Record> record;
        if (json) {
            try {
                record = Record::fromJson(*json);
            } catch (const std::exception&) {
                record.reset();
            }
        }
        if (!record) ++health.undecodableLines;
        if (parsed) *parsed = std::move(json);
        return record;
    }

    template <class Record>
    std::optional<Record> decode(const Bytes& line, std::optional<Json>* parsed = nullptr) {
        return decode<Record>(viewOf(line), parsed);
    }

    // Counts one record that decoded but is left out, under its type or the reader's composed
    // reason ("user:sidechain"); a record without a type counts under "«no type»".
    void skip(const std::optional<std::string>& recordType);
    void skip(std::string_view reason);

    static constexpr std::string_view noType = "«no type»";

private:
    template <class Record>
    static constexpr std::size_t mostStringBytesOf() {
        if constexpr (requires { Record::mostStringBytes; }) {
            return Record::mostStringBytes;
        } else {
            return std::string::npos;
        }
    }

    // A record type that names the members it reads (`static constexpr … members`) has only
    // those built from its lines; the rest of a line is checked, never built. Those it names
    // `laterMembers` are built only on the lines its `readsLater(kept, line)` picks.
    // A record type that keeps only the start of its texts (`mostStringBytes`) has no longer
    // string built.
    template <class Record>
    static std::optional<Json> parsedLine(std::string_view line) {
        if constexpr (requires { Record::laterMembers; }) {
            return json::parseMendingMembersCut(line, Record::members, Record::laterMembers,
                                                [line](const Json& kept) { return Record::readsLater(kept, line); },
                                                mostStringBytesOf<Record>());
        } else if constexpr (requires { Record::members; }) {
            return json::parseMendingMembersCut(line, Record::members, mostStringBytesOf<Record>());
        } else {
            return json::parseMending(line);
        }
    }
};

}  // namespace kestrow
