// The JSON reader and the JSON Lines splitting every transcript goes through.

#include "fuzz/FuzzInput.h"
#include "KestrowProviders/Kit/JSONLFile.h"

#include <cstdlib>

using namespace kestrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto value = json::parse(text)) {
        try {
            // What we write back reads back the same.
            const auto again = json::parse(json::compactText(*value));
            if (!again || *again != *value) {
                std::abort();
            }
        } catch (const json::JsonError&) {
            // A string that is not valid UTF-8 is refused, not written.
        }
        // The accessors answer or throw JsonError: both are answers.
        const auto answer = [](auto&& read) {
            try {
                (void)read();
            } catch (const json::JsonError&) {
            }
        };
        answer([&] { return json::optionalString(*value, "type"); });
        answer([&] { return json::optionalInt(*value, "a"); });
        answer([&] { return json::optionalDouble(*value, "b"); });
        answer([&] { return json::optionalBool(*value, "c"); });
        answer([&] { return json::optionalObject(*value, "d"); });
        answer([&] { return json::optionalArray(*value, "e"); });
        answer([&] { return json::strictString(*value, "f"); });
        answer([&] { return json::strictInt(*value, "g"); });
    }
    const std::span<const std::uint8_t> bytes(data, size);
    const auto lines = splitLines(bytes);
    std::vector<Bytes> appended;
    for (std::size_t cut = 0; cut < size; cut += 1 + size / 3) {
        appendLines(bytes.subspan(cut, std::min<std::size_t>(size - cut, 1 + size / 3)), appended);
    }
    for (const auto& line : lines) {
        (void)json::parse(std::string_view(reinterpret_cast<const char*>(line.data()), line.size()));
    }
    return 0;
}
