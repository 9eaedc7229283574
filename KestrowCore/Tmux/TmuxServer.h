#pragma once

#include "KestrowCore/Tmux/HistoryPlace.h"
#include "KestrowModel/TerminalTheme.h"

#include "KestrowBase/Time.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/ExitStatus.h"
#include "KestrowModel/FileSystemReading.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

class CoreConfiguration;

// A key the application presses into a pane, sent by its tmux key name.
enum class TerminalKey { down, up, enter, space, escape };
// "Down", "Up", "Enter", "Space", "Escape".
std::string_view tmuxKeyName(TerminalKey key);

// The one way the application talks to a tmux server it owns: the private server of this
// computer (prepared at start-up) and, built with another runner and other paths, its tmux on a
// machine. Every operation is one tmux client invocation (or a short fixed sequence of them) that
// names the socket and the configuration, forces UTF-8, runs with TMUX empty, a 5 s time-out and
// a 16 MiB output limit. A runner that throws means tmux did not answer; status 0 means done; any
// other status means tmux refused. Sessions are addressed by exact name ("=" and the name).
// tmux prints names and environment values byte for byte as they were given to it, and a
// release before values were encoded wrote folders raw, bytes that are not UTF-8 among them:
// answers that carry them (environments, the lists of panes and sessions) are read as bytes, so
// that such a folder comes back as itself; answers of tmux's own words and numbers as text.
//
// A plain value without state: copies are interchangeable, concurrent calls run concurrent
// clients. Every operation blocks the calling worker thread while tmux runs. Only run() and
// createSession() throw; the others fold failures into their answers and log nothing.
class TmuxServer {
public:
    // A pane as "list-panes" reports it.
    struct Pane {
        std::string session;
        std::int32_t pid = 0;
        // The program exited and tmux keeps the pane (the configuration keeps dead panes).
        bool isDead = false;
        std::optional<std::int32_t> deadStatus{};
        // The signal that ended the program; 0 for a signal whose name was not recognised.
        std::optional<std::int32_t> deadSignal{};
        std::optional<Date> createdAt{};

        // How the program ended; none while it runs.
        std::optional<ExitStatus> exit() const;

        bool operator==(const Pane&) const = default;
    };

    // The panes of the whole server, or why they could not be read.
    struct Listing {
        static Listing complete(std::vector<Pane> panes) { return {true, std::move(panes), {}}; }
        static Listing unknown(std::string reason) { return {false, {}, std::move(reason)}; }

        bool isComplete = false;
        std::vector<Pane> panes{};
        std::string reason{};
        // Of a listing with its layout (panesWithLayout): a word for every pane of the server,
        // its session's id, its own id and its program's pid, session by session.
        std::string layout{};

        bool operator==(const Listing&) const = default;
    };

    struct Presence {
        enum class Kind { unknown, present, absent };
        static Presence unknown(std::string reason) { return {Kind::unknown, std::move(reason)}; }
        static Presence present() { return {Kind::present, {}}; }
        static Presence absent() { return {Kind::absent, {}}; }

        Kind kind = Kind::absent;
        std::string reason{};

        bool operator==(const Presence&) const = default;
    };

    // How a failed invocation met the server.
    struct Reach {
        enum class Kind { unknown, reached, noServer };
        static Reach unknown(std::string text) { return {Kind::unknown, std::move(text)}; }
        static Reach reached() { return {Kind::reached, {}}; }
        static Reach noServer() { return {Kind::noServer, {}}; }

        Kind kind = Kind::reached;
        // tmux's trimmed error text, for `unknown`.
        std::string text{};

        bool operator==(const Reach&) const = default;
    };

    // Thrown by createSession().
    class Failure : public std::exception {
    public:
        enum class Kind { refused, unknown };
        // tmux answered and refused, with its message.
        static Failure refused(std::string text) { return Failure(Kind::refused, std::move(text)); }
        // tmux could not be reached or did not answer.
        static Failure unknown(std::string text) { return Failure(Kind::unknown, std::move(text)); }

        Kind kind() const { return kind_; }
        const std::string& text() const { return text_; }
        // The text for `refused`; "tmux could not be reached: " and the text for `unknown`.
        const std::string& description() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

        bool operator==(const Failure& other) const { return kind_ == other.kind_ && text_ == other.text_; }

    private:
        Failure(Kind kind, std::string text);
        Kind kind_;
        std::string text_;
        std::string description_;
    };

    // Whether start-up found a usable private server.
    struct Availability;

    // A session name that is refused where a target is built. tmux reads a target's last ";" as
    // the end of its command (asked for "x;", it answered with x's environment, and a kill of
    // "=x;" killed x), ":" and "." as a window and a pane of another session, and a machine's
    // shell stands between a viewer and its tmux: the application names its sessions with
    // letters, digits, "-" and "_" only ("ks-" and a UUID, the probes' "kscheck-…"), and takes
    // no other name.
    class UnsafeSessionName : public std::exception {
    public:
        const char* what() const noexcept override {
            return "the session's name holds a character other than letters, digits, \"-\" and \"_\"";
        }
    };

    struct PaneID {
        // tmux's "%" and digits.
        std::string id;
        bool isDead = false;

        bool operator==(const PaneID&) const = default;
    };

    static constexpr std::string_view sessionPrefix = "ks-";
    // The names of the variables the application keeps in its sessions' environments begin so.
    static constexpr std::string_view ownVariablePrefix = "KESTROW_";
    static constexpr std::string_view pasteBufferPrefix = "ks-paste-";
    static constexpr std::string_view probePrefix = "kscheck-";
    static constexpr std::string_view paneFormat =
        "#{session_name}\t#{pane_pid}\t#{pane_dead}\t#{pane_dead_status}\t#{pane_dead_signal}\t#{session_created}";
    // tmux ids are never used again while the server lives: the same words, the same panes.
    static constexpr std::string_view layoutFormat = "#{S:#{W:#{P:#{session_id}:#{pane_id}:#{pane_pid} }}}";
    static constexpr Duration commandTimeout = std::chrono::seconds(5);
    static constexpr std::int64_t outputLimit = 16 * 1024 * 1024;
    static constexpr std::size_t pastePieceBytes = 8192;
    // sun_path of a Unix-domain socket address holds 108 bytes, its terminating NUL included.
    static constexpr std::size_t socketPathLimit = 108;
    // A client sends its command's words in one message of at most 16 KiB; chained asks stay
    // well below.
    static constexpr std::size_t chainedCommandBytes = 12 * 1024;

    TmuxServer(std::filesystem::path executable, std::filesystem::path socket, std::filesystem::path configuration,
               std::shared_ptr<CommandRunning> runner);

    const std::filesystem::path& executable() const { return executable_; }
    const std::filesystem::path& socket() const { return socket_; }
    const std::filesystem::path& configuration() const { return configuration_; }
    const std::shared_ptr<CommandRunning>& runner() const { return runner_; }

    // The Command of one invocation with these operation arguments (the common prefix added).
    Command command(const std::vector<std::string>& arguments) const;
    // Runs one invocation and answers its result unexamined; rethrows what the runner throws. An
    // invocation that reached the server while it exited (nothing of it ran) is run again, twice
    // at most.
    CommandResult run(const std::vector<std::string>& arguments) const;

    // "new-session -d -s S -x C -y R -c <folder> -e NAME=value... -- <command>", with the pane's
    // style set in the same run when one is given (so that the program's first question for its
    // colours already finds it); each value in the form TmuxEnvironmentValue writes. Throws
    // Failure, refused for a name that is not a plain session name.
    void createSession(const std::string& name, const std::filesystem::path& folder, const std::vector<std::string>& command,
                       const std::map<std::string, std::string>& metadata, int columns, int rows,
                       const std::optional<std::string>& style = std::nullopt) const;
    // The session's pane first, then the session (see the .cpp): true when either went.
    bool killSession(const std::string& name) const;
    // False only when tmux said that no server runs on the socket.
    bool isServing() const;
    // Unknown, with the refusal's reason, for a name that is not a plain session name.
    Presence presence(const std::string& session) const;
    // The value in the form TmuxEnvironmentValue writes.
    bool setMetadata(const std::string& name, const std::string& value, const std::string& session) const;
    // The session's environment variables, each value read back as TmuxEnvironmentValue reads
    // it; none when tmux refused or did not answer, or the name is not a plain session name.
    std::optional<std::map<std::string, std::string>> metadata(const std::string& session) const;
    // The environments of many sessions, one answer a name in their order, each what metadata()
    // answers for it alone. They are asked in few invocations (as many sessions in each as a
    // client's command may hold), each session's variables followed by a line of a fresh marker
    // and its place; tmux ends a run at the first command it refuses, so the session that ended
    // one (it went meanwhile) is asked on its own and the rest in another run. A name that is not
    // a plain session name is not asked.
    std::vector<std::optional<std::map<std::string, std::string>>> metadata(const std::vector<std::string>& sessions) const;
    Listing panes() const;
    // The server's panes, or with `deadOnly` only those that tmux reports dead, with the layout
    // of them all, read in one run: while the layout stays the same, no session, pane or pane's
    // program came or went, so a caller that has seen every pane once need only be told which
    // died since, at a cost that hardly grows with the panes.
    Listing panesWithLayout(bool deadOnly) const;
    // The session's first pane (with that pid, when one is given).
    std::optional<Pane> pane(const std::string& session, std::optional<std::int32_t> pid) const;
    std::optional<PaneID> paneID(const std::string& session, std::optional<std::int32_t> pid) const;
    // The visible screen of a pane (a pane id).
    std::optional<std::string> capture(const std::string& pane) const;
    // The visible screen of a session's pane as a terminal draws it again: its colours and
    // attributes kept, wrapped lines joined, the blank lines below the last drawn one left out,
    // and each line begun at the left edge. Read without attaching, so also of a dead pane that
    // no client may attach to; none when tmux refused or did not answer.
    std::optional<std::string> drawnScreen(const std::string& session) const;
    bool sendKeys(const std::vector<TerminalKey>& keys, const std::string& pane) const;
    bool sendLiterally(const std::string& text, const std::string& pane) const;
    // Loads the text into a fresh buffer of its own, in pieces, and pastes it (bracketed when the
    // program asked for it; a pane in copy mode swallows it); the buffer is deleted whatever happens.
    bool paste(const std::string& text, const std::string& pane) const;
    // The same into a session's pane.
    bool pasteIntoSession(const std::string& text, const std::string& session) const;
    // Positive: toward older output (copy mode, scrolled up, unless the pane has no history);
    // negative: back toward the live screen; 0 does nothing. Answers where the pane then stands (tmux leaves copy mode at the
    // bottom), none when tmux could not tell.
    std::optional<HistoryPlace> scrollHistory(const std::string& session, int lines) const;
    void leaveHistory(const std::string& session) const;
    // Leaves the history when it is shown and forgets every line above the pane's screen; false
    // when tmux refused or did not answer.
    bool clearHistory(const std::string& session) const;
    std::optional<bool> programTracksMouse(const std::string& session) const;
    // tmux answers a program's questions for the terminal's default colours (OSC 10 and 11) from
    // the pane's style alone, never from the terminal it draws in: the view's colours, set as the
    // style of the session's pane, are what the program hears. False when tmux refused or did not
    // answer.
    bool setProgramColours(const std::string& session, const ThemeColor& foreground, const ThemeColor& background) const;
    struct ProgramColours {
        std::string session;
        ThemeColor foreground;
        ThemeColor background;
    };
    // The colours of many sessions, chained as metadata() chains its asks: for each, whether
    // tmux took it, as setProgramColours() answers for it alone.
    std::vector<bool> setProgramColours(const std::vector<ProgramColours>& sessions) const;
    // Has every client attached to the session draw its whole screen again, at the size it has;
    // false when tmux refused or did not answer.
    bool redrawClients(const std::string& session) const;
    // "fg=#RRGGBB,bg=#RRGGBB".
    static std::string colourStyle(const ThemeColor& foreground, const ThemeColor& background);
    // The argument vector, program name first, of a client that attaches a terminal to the
    // session's pane while it runs: "tmux -u -S <socket> if-shell -F -t =S: #{pane_dead} '' 'attach-session -t =S'".
    // Throws UnsafeSessionName.
    std::vector<std::string> attachArguments(const std::string& session) const;

    // "ks-" and the identifier's lower-case text.
    static std::string sessionName(const ExecutionID& execution);
    // Not empty, and only ASCII letters, digits, "-" and "_": a name tmux reads as exactly that
    // session wherever it stands in a target.
    static bool isPlainSessionName(std::string_view name);
    // "=" and the name, which tmux matches exactly; throws UnsafeSessionName for a name that is
    // not plain.
    static std::string exactTarget(std::string_view session);
    // The execution of a "ks-" name; none for any other name.
    static std::optional<ExecutionID> execution(std::string_view sessionName);
    static std::optional<Pane> pane(std::string_view line);
    // A session's variables from show-environment's answer, its bytes as tmux printed them:
    // "NAME=value" lines, each value read as TmuxEnvironmentValue reads it, a removed variable
    // ("-NAME") and a line without "=" left out. A variable of ours (ownVariablePrefix) named twice is left out, and so is the
    // session's key (KESTROW_SESSION_KEY), which binds it to nothing; `session` names it in the
    // log line that says so.
    static std::map<std::string, std::string> environment(std::string_view answer, std::string_view session = {});
    // The environments in an answer of chained show-environment runs, each ended by a line of
    // `marker`, a space and its place (0, 1, ...): those up to the first not ended by its own
    // line, in order.
    static std::vector<std::map<std::string, std::string>> environments(std::string_view answer, std::string_view marker);
    // What each of chained asks printed, in an answer where each is ended by a line of `marker`,
    // a space and its place (0, 1, ...): those up to the first not ended by its own line.
    static std::vector<std::string_view> markedAnswers(std::string_view answer, std::string_view marker);
    // A signal's number from tmux's name for it ("SIGTERM", "term", "15"), in this computer's
    // numbering: none for an empty text or "0", 0 for a name not known.
    static std::optional<std::int32_t> signal(std::string_view name);
    static Reach reach(const CommandResult& failure);
    // Runs a listing of panes: the listing to answer when tmux did not give one (none for a server
    // that is not running), or none with what it printed in `output`.
    std::optional<Listing> failedListing(const std::vector<std::string>& arguments, std::string& output) const;
    // The panes of the lines of `paneFormat` in `text`; other lines are passed over.
    static std::vector<Pane> panesIn(std::string_view text);
    // Every "#" doubled.
    static std::string formatLiteral(std::string_view text);
    // A path that tmux's source-file matches as itself: it reads its argument as a glob pattern.
    static std::string globLiteral(std::string_view path);
    // A last ";" written as "\;", so that tmux does not take it for the end of a command.
    static std::string escapedSemicolon(std::string_view text);
    // The text cut into pieces of at most 8,192 bytes, never inside a grapheme cluster (a single
    // longer cluster is a piece of its own); at least one piece, also for an empty text.
    static std::vector<std::string> pieces(std::string_view text);

    // -- Preparation of the private server at start-up.

    // Picks the tmux (the bundled one, then the first on the PATH of `environment`), rewrites the
    // configuration and proves the server with a probe session. Never throws.
    static Availability prepare(const Command::Environment& environment, const CoreConfiguration& configuration,
                                const FileSystemReading& fileSystem, std::shared_ptr<CommandRunning> runner);
    // Writes the configuration file atomically (its folder made first) and has a running server
    // source it. Throws when the file cannot be written.
    void writeConfiguration() const;
    // None when the server proved usable, else the reason: a probe session made, its environment
    // and its pane read back and the probe killed, all in one tmux run.
    std::optional<std::string> verify() const;
    // Whether the socket path fits a Unix-domain socket address (at most 107 bytes).
    bool socketPathFits() const;

    // The configuration text written on this computer.
    static const std::string& configurationText();
    // With a terminal name, the text followed by a default-terminal setting (machines).
    static std::string configurationText(const std::optional<std::string>& defaultTerminal);

    bool operator==(const TmuxServer& other) const {
        return executable_ == other.executable_ && socket_ == other.socket_ && configuration_ == other.configuration_ &&
               runner_ == other.runner_;
    }

private:
    // The words of "new-session" for a detached session (see createSession()).
    static std::vector<std::string> newSessionArguments(const std::string& name, const std::filesystem::path& folder,
                                                        const std::vector<std::string>& command,
                                                        const std::map<std::string, std::string>& metadata, int columns,
                                                        int rows);
    // What createSession() throws for an invocation that did not make the session.
    static Failure failureOf(const CommandResult& result);
    // The first pane of the session (with that pid, when one is given) in a list-panes answer in
    // paneFormat.
    static std::optional<Pane> firstPane(std::string_view answer, const std::string& session, std::optional<std::int32_t> pid);
    // The command that prints a line of `marker` and a chained ask's place, ending that ask.
    static std::vector<std::string> markerLine(std::string_view marker, std::size_t place);
    // The configuration file alone, written as writeConfiguration() writes it.
    void writeConfigurationFile() const;
    // verify(), with the configuration sourced in the same run when asked (last, so that its
    // complaints cannot stop the probe).
    std::optional<std::string> probe(bool sourcingConfiguration) const;

    // Runs `count` asks (tmux commands), as many chained in one invocation as a client's command
    // may hold, each followed by a line of a fresh marker and its place, and hands `answered`
    // what each printed. tmux ends a run at the first command it refuses, so the ask that ended
    // one (as a rule, of a session that went meanwhile) is made `alone` and the rest go on in
    // another run; so is every ask that `chains` refuses. A run that got no answer, or that
    // ended at a first ask that answers alone, shows that chaining does not work here: the rest
    // are made alone. `alone` answers whether its ask was answered.
    void askChained(std::size_t count, const std::function<std::vector<std::string>(std::size_t)>& ask,
                    const std::function<bool(std::size_t)>& chains,
                    const std::function<void(std::size_t, std::string_view)>& answered,
                    const std::function<bool(std::size_t)>& alone) const;

    std::filesystem::path executable_;
    std::filesystem::path socket_;
    std::filesystem::path configuration_;
    std::shared_ptr<CommandRunning> runner_;
};

struct TmuxServer::Availability {
    static Availability available(TmuxServer server) { return {std::move(server), {}}; }
    static Availability unavailable(std::string reason) { return {std::nullopt, std::move(reason)}; }

    bool isAvailable() const { return server.has_value(); }

    std::optional<TmuxServer> server;
    // Why sessions will run on the application's own pseudo-terminals.
    std::string reason;
};

}  // namespace kestrow
