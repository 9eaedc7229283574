/*
 * Builds the list from three saved fuzz inputs, a patterned 4 KiB text and a run of literals.
 */
#include "tests/support/AwkwardEnvironmentValues.h"

#include "tests/support/FuzzFindings.h"

namespace kestrow::testing {

std::vector<std::string> awkwardEnvironmentValues() {
    std::vector<std::string> values;
    for (const char* finding : {"folder-with-a-line-feed-reads-as-another-session-key",
                                "environment-value-holding-the-connect-scripts-end-line", "environment-value-that-is-not-utf-8"}) {
        // The first two bytes of each saved input are dropped; an input shorter than that would
        // throw.
        values.push_back(fuzzFinding("fuzz_remote", finding).substr(2));
    }
    std::string long4k = "/";
    while (long4k.size() < 4096) long4k += "odd\xff\n=\xc3\xa9;";
    // The loop already lands on 4096 (1 + 455 × 9 bytes); the cut matters once the pattern's
    // length changes.
    long4k.resize(4096);
    values.insert(values.end(), {"a=b=c", "it's \"quoted\" `x` $HOME \\", "ends;", "back\\;", "\n", "two\n\nlines\n", "\r\t\x01\x7f",
                                 "b64:aGk=", "b64:not base64", "b64:", "", "caf\xc3\xa9 \xe6\x9d\xb1", long4k,
                                 std::string(4096, 'a')});
    return values;
}

}  // namespace kestrow::testing
