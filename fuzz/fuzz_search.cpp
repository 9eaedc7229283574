// The search query built from typed text: its terms, and the FTS5 and LIKE texts it binds.

#include "KestrowCore/Store/SearchQuery.h"
#include "KestrowModel/SearchText.h"

#include <string>

using namespace kestrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SearchQuery query{text, SearchText::words(text), Date{}};
    (void)query.trigramTerms();
    (void)query.shortTerms();
    (void)query.metadataExpression();
    (void)query.promptExpression();
    for (const auto& term : query.terms) {
        (void)SearchQuery::quoted(term);
        (void)SearchQuery::containsPattern(term);
    }
    (void)SearchQuery::snippet(text, query.terms, 40);
    return 0;
}
