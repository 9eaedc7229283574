#pragma once

#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/ThemeLibrary.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrow {

class SessionStore;
class SystemAppearance;

// The application's one model of terminal themes: the library (user themes and every choice
// of a theme), whether the system appearance is dark, and every theme edit. An edit changes the
// library at once and calls onChange, then is written to the store in the background.
//
// Writes of one model go to the store one at a time, in the order of the edits, so the last edit
// is the one the store keeps. A theme's colours and name are written 0.25 s after its last
// change (a colour dragged writes once). A failed write is logged and repaired by reading the
// store again, with the edits still waiting to be written laid over what it read; when the store
// cannot be read either, the failed edit is undone if nothing changed the library since.
// flush() writes everything still waiting, for the quit. Main thread only.
class ThemeModel final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds saveDelay{250};

    ThemeModel(std::shared_ptr<SessionStore> store, ThemeLibrary library, AwaitableClock& clock,
               bool systemIsDark = false);
    ~ThemeModel() override;

    const ThemeLibrary& library() const { return library_.get(); }
    bool systemIsDark() const { return systemIsDark_.get(); }
    // The appearance changed; a change that keeps the darkness does nothing.
    void setSystemIsDark(bool dark);
    // Takes the desktop's darkness now and follows its changes while both live.
    void follow(SystemAppearance& appearance);
    // Called after every change of the library or of the appearance.
    std::function<void()> onChange;

    QCoro::Task<> load();

    TerminalTheme theme(const SessionSummary& session) const;
    TerminalTheme theme(const std::optional<SessionKey>& session, const std::vector<UserProjectID>& userProjects,
                        const std::optional<ProjectKey>& project, const std::optional<ProjectKey>& parentProject) const;
    TerminalTheme appTheme() const;
    std::vector<TerminalTheme> allThemes() const { return library().all(); }
    // The folder key of a session's project: its canonical folder, on its machine.
    static std::optional<ProjectKey> projectKey(const SessionSummary& session);
    static std::optional<ProjectKey> parentProjectKey(const SessionSummary& session);

    void setTheme(const std::optional<ThemeID>& theme, const SessionKey& session);
    void setTheme(const std::optional<ThemeID>& theme, const ProjectKey& project);
    void setTheme(const std::optional<ThemeID>& theme, const UserProjectID& userProject);
    void setAppChoice(const ThemeChoice& choice);
    // Adds or replaces a user theme at once and writes it after saveDelay; built-in ones are ignored.
    void save(const TerminalTheme& theme);
    TerminalTheme newTheme();
    TerminalTheme duplicate(const TerminalTheme& theme);
    // Removes a user theme; an application choice that named it takes the built-in theme of the
    // same darkness in its place.
    void remove(const ThemeID& theme);

    // Writes every waiting save now and returns once every write has ended.
    QCoro::Task<> flush();
    // Whether writes wait for their delay or for the store.
    bool hasPendingWrites() const { return !pendingSaves_.empty() || isWriting(); }
    // Whether writes wait for the store.
    bool isWriting() const { return !queue_.empty() || writing_; }

    static std::string copyName(const std::string& name, const std::vector<std::string>& avoiding);

private:
    struct Edit {
        std::function<void(ThemeLibrary&)> apply;
        std::function<void(SessionStore&)> write;
        bool isSave = false;
        ThemeLibrary before;
        ThemeLibrary after;
    };
    struct PendingSave {
        TerminalTheme theme;
        ThemeLibrary before;
        ThemeLibrary after;
        UITask timer;
    };

    void edit(std::function<void(ThemeLibrary&)> apply, std::function<void(SessionStore&)> write);
    void changed();
    void enqueue(Edit edit);
    void startWriting();
    QCoro::Task<> writeAll(std::stop_token stop);
    QCoro::Task<> recover(Edit failed, std::stop_token stop);
    void queueSave(const ThemeID& id);

    Observable<ThemeLibrary> library_;
    Observable<bool> systemIsDark_;
    std::shared_ptr<SessionStore> store_;
    AwaitableClock& clock_;
    std::unordered_map<ThemeID, PendingSave> pendingSaves_;
    std::deque<Edit> queue_;
    bool writing_ = false;
    UITask writer_;
    std::vector<std::function<void()>> whenIdle_;
};

}  // namespace kestrow
