/*
 * Builds the core service container over temporary folders and checks what it makes, shares and
 * refuses. Construction prepares the private support folder before it opens the database, and the
 * tests tell failures at these steps apart by the type of the exception. Real system collaborators
 * are used almost throughout, with fakes only for providers and mirrors. The last two tests cover
 * the folders themselves: where the control folder lies for a given XDG_RUNTIME_DIR, and which
 * existing paths PrivateFolder::prepare accepts. Process-wide state such as the umask and
 * environment variables is changed by some tests and put back afterwards.
 */
#include "KestrowCore/Services/CoreServices.h"

#include "KestrowBase/Required.h"

#include "KestrowCore/Remote/RemoteMachines.h"

#include "KestrowCore/System/PrivateFolder.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/Log.h"
#include "tests/KestrowCore/Indexing/IndexingFakes.h"
#include "tests/support/IdleMirror.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::modeOf;

// The container as start-up makes it, over a support folder in a temporary folder.
CoreServices makeServices(const CoreConfiguration& configuration,
                          std::vector<std::shared_ptr<const SessionProvider>> providers = {}) {
    auto runner = std::make_shared<SystemCommandRunner>(500ms);
    return CoreServices(configuration, providers, std::make_shared<SystemWallClock>(),
                        std::make_shared<SystemFileSystem>(), std::make_shared<SystemFileWatcher>(300ms), runner,
                        std::make_shared<SystemProcessInspector>(), std::nullopt, GitCommands(std::nullopt, {}, {}));
}

TEST(CoreServicesTests, TheMachineServiceExistsOnlyWithItsFactoriesAndServesTheStoredMachines) {
    TempDir folder{"core-services"};
    const CoreConfiguration configuration = CoreConfiguration::standard(folder / "data", std::nullopt);
    // The helper passes no factories, so the container has no machine service.
    EXPECT_FALSE(makeServices(configuration).machines());

    // Declared before the container, so it outlives it: the mirror factory below holds a reference
    // to this vector.
    std::vector<fs::path> mirrorFolders;
    // The first factory records the local folder it is handed and returns an idle mirror, so no
    // connection is made. The second returns null, so the machine gets no provider.
    MachineServiceFactories factories{[&](const MachineID&, const fs::path& local) {
                                          mirrorFolders.push_back(local);
                                          return std::make_shared<IdleMirror>();
                                      },
                                      [](const MachineProviderSetup&) { return nullptr; }};
    auto runner = std::make_shared<SystemCommandRunner>(500ms);
    CoreServices services(configuration, {}, std::make_shared<SystemWallClock>(), std::make_shared<SystemFileSystem>(),
                          std::make_shared<SystemFileWatcher>(300ms), runner, std::make_shared<SystemProcessInspector>(),
                          std::nullopt, GitCommands(std::nullopt, {}, {}), factories);
    ASSERT_TRUE(services.machines());
    const std::string identity = "linux:0123456789abcdef:uid:1000";
    const Machine machine{MachineID::fromIdentity(identity), identity, "box", "box.example", "", false};
    // The machine is stored before the service starts, so that start finds it among the stored
    // ones.
    services.store()->saveMachine(machine);
    services.machines()->start();

    Stream<std::vector<MachineStatus>> statuses = services.machines()->statuses();
    // The first value of the stream is the present state; no change has to happen before it
    // arrives.
    const std::vector<MachineStatus> first = statuses.next().value();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].machine.destination, "box.example");
    EXPECT_EQ(first[0].state.kind, MachineState::Kind::off);
    // Exactly one entry: the factory ran once, with the machine's own folder under the support
    // directory, although the machine's state is off.
    EXPECT_EQ(mirrorFolders, (std::vector<fs::path>{MachineFiles(configuration.supportDirectory()).folder(machine.id)}));
    EXPECT_TRUE(services.machineProjects()->resolver(machine.id));
}

// A collaborator left out fails where the container is made, naming it, before anything is made;
// the machine service made with it has every collaborator it needs.
TEST(CoreServicesTests, AMissingCollaboratorFailsWhereTheContainerIsMadeAndSaysWhich) {
    TempDir folder{"core-services"};
    const CoreConfiguration configuration = CoreConfiguration::standard(folder / "data", std::nullopt);
    // The member defaults supply every collaborator, so a case takes away just the one it names
    // and a failure can have no other cause.
    struct Case {
        std::string missing;
        std::shared_ptr<const WallClock> clock = std::make_shared<SystemWallClock>();
        std::shared_ptr<const FileSystemReading> fileSystem = std::make_shared<SystemFileSystem>();
        std::shared_ptr<FileSystemWatching> watcher = std::make_shared<SystemFileWatcher>(300ms);
        std::shared_ptr<CommandRunning> runner = std::make_shared<SystemCommandRunner>(500ms);
        std::shared_ptr<const ProcessInspecting> inspector = std::make_shared<SystemProcessInspector>();
    };
    // Creates five complete cases. In the lines below, a comma joins the label and the matching
    // null into one statement.
    std::vector<Case> cases(5);
    cases[0].missing = "its wall clock", cases[0].clock = nullptr;
    cases[1].missing = "its file system", cases[1].fileSystem = nullptr;
    cases[2].missing = "its file watcher", cases[2].watcher = nullptr;
    cases[3].missing = "its command runner", cases[3].runner = nullptr;
    cases[4].missing = "its process inspector", cases[4].inspector = nullptr;
    for (const Case& one : cases) {
        try {
            // The object is a temporary; only the exception from its constructor matters. Reaching
            // the next line means that a null was accepted.
            CoreServices(configuration, {}, one.clock, one.fileSystem, one.watcher, one.runner, one.inspector, std::nullopt,
                         GitCommands(std::nullopt, {}, {}));
            ADD_FAILURE() << "made without " << one.missing;
        } catch (const MissingCollaborator& error) {
            EXPECT_EQ(std::string(error.what()), "the core service container was made without " + one.missing);
        }
        // Checked after each attempt, so a folder left behind shows up at the first case that made
        // it.
        EXPECT_FALSE(fs::exists(configuration.supportDirectory())) << one.missing;
    }

    MachineServiceFactories factories{[](const MachineID&, const fs::path&) { return std::make_shared<IdleMirror>(); },
                                      [](const MachineProviderSetup&) { return nullptr; }};
    // With nothing taken away and the factories added, the same call must succeed, which shows
    // that the failures above came from the nulls.
    const Case complete;
    EXPECT_NO_THROW(CoreServices(configuration, {}, complete.clock, complete.fileSystem, complete.watcher, complete.runner,
                                 complete.inspector, std::nullopt, GitCommands(std::nullopt, {}, {}), factories));
}

TEST(CoreServicesTests, MakesAPrivateSupportFolderAndDatabase) {
    // Under this mask a plain mkdir gives at most 0755 and a new file usually 0644. The modes of
    // 0700 and 0600 expected below therefore have to come from the container's own work. The mask
    // belongs to the whole process, so the old one is kept for restoring.
    const mode_t previous = ::umask(022);
    TempDir folder{"core-services"};
    const CoreConfiguration configuration = CoreConfiguration::standard(folder / "data", std::nullopt);

    {
        CoreServices services = makeServices(configuration);
        // A write makes sure that the database has been used before its file modes are examined.
        services.store()->setUIState(bytesOf("1"), "probe");
        // The console's socket stays closed until the phone console is switched on.
        EXPECT_FALSE(services.consoleListener()->isStarted());
        EXPECT_FALSE(fs::exists(configuration.supportDirectory() / "console.sock"));
        // The hook placeholders are made and kept, and open no socket.
        ASSERT_TRUE(services.hookListener());
        ASSERT_TRUE(services.stateEngine());
        // The engine must hold the very listener that the container hands out, not a second one
        // for the same socket path.
        EXPECT_EQ(services.stateEngine()->hooks(), services.hookListener());
        EXPECT_EQ(services.hookListener()->socketURL(), configuration.hookSocketURL());
        EXPECT_FALSE(fs::exists(configuration.hookSocketURL()));
        // Copying the container shares its services: both copies return the same engine pointer.
        const CoreServices copy = services;
        EXPECT_EQ(copy.stateEngine(), services.stateEngine());
    }
    ::umask(previous);

    EXPECT_EQ(modeOf(configuration.supportDirectory()), 0700u);
    EXPECT_EQ(modeOf(configuration.launchSupportDirectory()), 0700u);
    EXPECT_EQ(modeOf(configuration.databaseURL()), 0600u);
    for (const char* suffix : {"-wal", "-shm"}) {
        const fs::path companion = configuration.databaseURL().string() + suffix;
        // SQLite normally removes these companions when the last connection closes, and the
        // container has gone out of scope by now. Their absence is therefore fine, but one that
        // remains must be private too.
        if (fs::exists(companion)) {
            EXPECT_EQ(modeOf(companion), 0600u) << companion;
        }
    }
}

// The hook placeholders: every operation reports the area as not built and stops.
TEST(CoreServicesTests, EveryHookPlaceholderOperationReportsTheAreaAsNotBuilt) {
    // The null collaborators are enough, because each operation below is expected to stop the
    // program before it needs them. Construction and the two plain getters must still work.
    auto listener = std::make_shared<HookListener>("/nonexistent/hook.sock", nullptr);
    auto engine = std::make_shared<StateEngine>(nullptr, nullptr, listener, nullptr, nullptr, nullptr);
    EXPECT_EQ(engine->hooks(), listener);
    EXPECT_EQ(listener->socketURL(), "/nonexistent/hook.sock");

    const ExecutionID execution = ExecutionID::random();
    // The names become part of a regular expression, so their parentheses are escaped, with the
    // backslash doubled for the C++ string.
    const std::pair<std::string, std::function<void()>> operations[] = {
        {"start\\(\\)", [&] { listener->start(); }},
        {"stop\\(\\)", [&] { listener->stop(); }},
        {"signals", [&] { listener->hookSignals(); }},
        {"start\\(\\)", [&] { engine->start(); }},
        {"ingest\\(_:\\)", [&] { engine->ingest(StateSignal{}); }},
        {"bind\\(_:using:\\)", [&] { engine->bind(execution, IdentityEvidence{}); }},
        {"bindings\\(of:\\)", [&] { (void)engine->bindings(execution); }},
        {"status\\(of:\\)", [&] { (void)engine->status(SessionKey::fromRawValue("claude:abc").value()); }},
        {"statuses", [&] { engine->statuses(); }},
    };
    for (const auto& [name, operation] : operations) {
        // The statement runs in a child process, whose standard error is matched against the
        // pattern. Sending the log there is done inside the statement, so the variable and the
        // sink of the test process itself stay as they were.
        EXPECT_DEATH(
            {
                ::setenv("KESTROW_LOG_STDERR", "1", 1);
                Log::replaceSink(nullptr);
                operation();
            },
            "the hooks area is not built; " + name + " at StateEngine:[0-9]+ stops the program")
            << name;
    }
}

TEST(CoreServicesTests, AcceptsAnExistingSupportFolderAndMakesItPrivate) {
    TempDir folder{"core-services"};
    const CoreConfiguration configuration = CoreConfiguration::standard(folder.path(), std::nullopt);
    fs::create_directories(configuration.supportDirectory());
    ::chmod(configuration.supportDirectory().c_str(), 0755);
    // The temporary container is destroyed at the end of this line; what remains is the folder,
    // tightened from 0755 to 0700, and the database.
    makeServices(configuration);
    EXPECT_EQ(modeOf(configuration.supportDirectory()), 0700u);
    // The second container finds everything in place.
    EXPECT_NO_THROW(makeServices(configuration));
}

TEST(CoreServicesTests, AFileAtTheSupportFolderFailsBeforeTheDatabase) {
    TempDir folder{"core-services"};
    const CoreConfiguration configuration = CoreConfiguration::standard(folder.path(), std::nullopt);
    // This is the path of the support folder itself, now taken by a plain file of 12 bytes.
    folder.write("Kestrow", "not a folder");
    try {
        makeServices(configuration);
        FAIL() << "the container was made over a file";
    } catch (const SystemError& error) {
        // The refusal comes from preparing the folder. A failure in the database would be a
        // KestrowError instead, as the next test shows.
        EXPECT_EQ(error.operation(), "refuse");
    }
    // The size is unchanged, so the file was neither replaced nor cut short.
    EXPECT_EQ(fs::file_size(folder / "Kestrow"), 12u);
}

TEST(CoreServicesTests, AnUnopenableDatabaseIsTheStoresError) {
    TempDir folder{"core-services"};
    const CoreConfiguration configuration = CoreConfiguration::standard(folder.path(), std::nullopt);
    fs::create_directories(configuration.supportDirectory());
    // SQLite takes an empty file for a new database, so the file is filled with bytes that are no
    // database header.
    std::ofstream(configuration.databaseURL()) << std::string(4096, 'x');
    EXPECT_THROW(makeServices(configuration), KestrowError);
}

TEST(CoreServicesTests, StorageRootsFollowTheProvidersAsTheyReportThem) {
    TempDir folder{"core-services"};
    const CoreConfiguration configuration = CoreConfiguration::standard(folder.path(), std::nullopt);

    CoreServices none = makeServices(configuration);
    EXPECT_TRUE(none.providerStorageRoots().empty());
    EXPECT_TRUE(none.registry()->local().empty());

    auto claude = std::make_shared<FakeProvider>(ProviderID::claude, std::vector<fs::path>{"/home/ada/.claude/", "/shared/"});
    auto codex = std::make_shared<FakeProvider>(ProviderID::codex, std::vector<fs::path>{"/shared/"});
    CoreServices two = makeServices(configuration, {claude, codex});
    // The roots are joined in the order of the providers and left as reported: trailing slashes
    // stay, and /shared/ appears twice because both providers name it.
    EXPECT_EQ(two.providerStorageRoots(), (std::vector<fs::path>{"/home/ada/.claude/", "/shared/", "/shared/"}));
    ASSERT_EQ(two.registry()->local().size(), 2u);
    // Local instances have an empty first field and keep the order in which the providers were
    // passed.
    EXPECT_EQ(two.registry()->local()[0].instance, (ProviderInstance{std::nullopt, ProviderID::claude}));
    EXPECT_EQ(two.registry()->local()[1].instance, (ProviderInstance{std::nullopt, ProviderID::codex}));
}

// Sets (or, with none, unsets) XDG_RUNTIME_DIR for one test and restores it afterwards.
class RuntimeVariable {
public:
    explicit RuntimeVariable(const std::optional<std::string>& value) {
        // The value is copied before assign runs, since setenv may invalidate the pointer that
        // getenv returned. If the variable was unset, old_ stays empty and the destructor unsets
        // it again.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
        assign(value);
    }
    ~RuntimeVariable() { assign(old_); }

private:
    // No value removes the variable, whereas an empty string would set it to an empty value; the
    // two are different states for a reader of the environment.
    static void assign(const std::optional<std::string>& value) {
        if (value) {
            ::setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }
    std::optional<std::string> old_;
};

TEST(PrivateFolderTests, TheControlFolderIsInTheSessionRuntimeFolderWhenItIsPrivate) {
    // Under /tmp, not the temporary folder of the run, which may itself be longer than a runtime
    // folder can be.
    TempDir runtime{"runtime", "/tmp"};
    // The fallback when the runtime folder cannot be used: a folder in /tmp named after the user's
    // id, so that accounts do not share one.
    const fs::path shared = fs::path("/tmp") / ("kestrow-" + std::to_string(::getuid()));
    // ssh binds a socket there under a name of 58 bytes, in an address of 107: the runtime folder
    // may be 41 bytes long, with "/kestrow" after it.
    const std::size_t longest = 41;
    // Leaves room for a slash and at least one more character. Without it the subtraction below
    // could reach zero or wrap around, as the sizes are unsigned.
    ASSERT_LT(runtime.path().string().size() + 1, longest);
    const auto runtimeOfLength = [&](std::size_t length) {
        // Pads the name so that the whole path has the wanted length: under a runtime path of 30
        // bytes, a length of 41 takes one slash and ten letters.
        const fs::path folder = runtime / std::string(length - runtime.path().string().size() - 1, 'r');
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0700);
        return folder;
    };
    const fs::path fits = runtimeOfLength(longest);
    const fs::path tooLong = runtimeOfLength(longest + 1);
    struct Case {
        const char* name;
        std::optional<std::string> variable;
        // Applied to the runtime folder itself. In the two cases about length the variable names a
        // folder inside it, which keeps its own mode of 0700.
        mode_t mode;
        fs::path expected;
    };
    const std::vector<Case> cases{
        {"private", runtime.path().string(), 0700, asFolderPath(runtime / "kestrow")},
        {"with a trailing slash", runtime.path().string() + "/", 0700, asFolderPath(runtime / "kestrow")},
        {"readable by others", runtime.path().string(), 0755, asFolderPath(shared)},
        {"relative", std::string("run/user"), 0700, asFolderPath(shared)},
        {"unset", std::nullopt, 0700, asFolderPath(shared)},
        {"as long as a socket there allows", fits.string(), 0700, asFolderPath(fits / "kestrow")},
        {"too long for a socket there", tooLong.string(), 0700, asFolderPath(shared)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        ::chmod(runtime.path().c_str(), item.mode);
        // Lives for one round of the loop, so the original variable is back before the next case
        // sets its own.
        RuntimeVariable variable(item.variable);
        EXPECT_EQ(CoreServices::controlDirectory(), item.expected);
    }
}

TEST(PrivateFolderTests, PreparesOnlyARealFolderOfOurs) {
    TempDir folder{"private-folder"};
    // An account other than the one running the test is needed to own the foreign folder below.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);

    fs::create_directory(folder / "loose");
    ::chmod((folder / "loose").c_str(), 0777);
    fs::create_directory(folder / "target");
    // The link points to a real folder of ours, so the refusal has to come from the link itself
    // and not from its target.
    fs::create_symlink(folder / "target", folder / "link");
    folder.write("file", "x");
    fs::create_directory(folder / "theirs");
    // Giving a folder to another account normally takes root's rights, so the test stops here
    // without them.
    ASSERT_EQ(::chown((folder / "theirs").c_str(), nobody->pw_uid, nobody->pw_gid), 0) << "tests run as root";

    struct Case {
        const char* name;
        std::optional<std::string> refusal;
    };
    // The first string is the path below the temporary folder, and an empty refusal means that
    // prepare must succeed. The path fresh is not made beforehand, and loose/ also shows that a
    // trailing slash is accepted.
    const std::vector<std::pair<std::string, Case>> cases{
        {"fresh", {"made with mode 0700", std::nullopt}},
        {"loose/", {"ours, tightened", std::nullopt}},
        {"link", {"a planted link", "is a link"}},
        {"file", {"a file", "is not a folder"}},
        {"theirs", {"made first by another account", "belongs to another account"}},
    };
    for (const auto& [name, item] : cases) {
        SCOPED_TRACE(item.name);
        const fs::path path = folder / name;
        try {
            PrivateFolder::prepare(path);
            // Reached only when prepare returned, so a case that expects a refusal fails here.
            EXPECT_FALSE(item.refusal.has_value());
            EXPECT_EQ(modeOf(path), 0700u);
        } catch (const SystemError& error) {
            // The opposite direction: a refusal that no case expects stops the test and shows its
            // description.
            ASSERT_TRUE(item.refusal.has_value()) << error.description();
            EXPECT_EQ(error.operation(), "refuse");
            EXPECT_EQ(error.message(), item.refusal);
        }
    }
    // Only the last folder of a path is made; a missing parent is an error and is not created
    // along the way.
    EXPECT_THROW(PrivateFolder::prepare(folder / "missing" / "inner"), SystemError);
}

}  // namespace
}  // namespace kestrow::testing
