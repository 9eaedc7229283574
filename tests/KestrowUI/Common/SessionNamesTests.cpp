/*
 * Checks that sessions sharing a name get their folder added, so that they can be told apart, and
 * that a name used once stays bare. The folder's wording comes from a built-in rule or from a
 * naming function passed in.
 */
#include "KestrowUI/Common/SessionNames.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

ProjectRef namedFolderAt(const std::string& path) { return ProjectRef{path}; }

TEST(SessionNames, SameNamedSessionsSayTheirFoldersAsTheListNamesThem) {
    struct Case {
        const char* what;
        std::vector<NamedSession> sessions;
        std::vector<std::string> shown;
    };
    const std::string fresh = "New Claude Code session";
    // Only the session's name decides whether a folder is added: "other" stays bare although it
    // shares /w/web/ with a session that gets one. When the folders' last parts are equal too, the
    // parent is added, so /src/proj/ becomes "proj · src".
    const std::vector<Case> cases = {
        {"names nobody shares", {{"a", namedFolderAt("/w/x/")}, {"b", namedFolderAt("/w/x/")}}, {"a", "b"}},
        {"one name in two folders",
         {{fresh, namedFolderAt("/w/api/")}, {fresh, namedFolderAt("/w/web/")}, {"other", namedFolderAt("/w/web/")}},
         {fresh + " — api", fresh + " — web", "other"}},
        {"one name in two same-named folders the list does not tell apart",
         {{fresh, namedFolderAt("/src/cc-d/proj/")}, {fresh, namedFolderAt("/src/proj/")}},
         {fresh + " — proj · cc-d", fresh + " — proj · src"}},
        {"one without a folder", {{fresh, namedFolderAt("/w/api/")}, {fresh, std::nullopt}}, {fresh + " — api", fresh + " — No folder"}},
    };
    for (const Case& c : cases) EXPECT_EQ(sessionNamesToldApart(c.sessions), c.shown) << c.what;

    // The list's own names for folders are taken as they stand.
    const FolderNaming listed = [](const ProjectRef& project) {
        return project.path == "/src/cc-d/proj/" ? std::string("proj · cc-d") : std::string("proj · work");
    };
    const std::vector<NamedSession> twoProjs{{fresh, namedFolderAt("/src/cc-d/proj/")}, {fresh, namedFolderAt("/home/work/proj/")}};
    EXPECT_EQ(sessionNamesToldApart(twoProjs, listed),
              (std::vector<std::string>{fresh + " — proj · cc-d", fresh + " — proj · work"}));
}

}  // namespace
}  // namespace kestrow
