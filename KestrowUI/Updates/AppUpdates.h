#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"
#include "KestrowCore/Updates/UpdateFeed.h"
#include "KestrowCore/Updates/UpdateInstaller.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowModel/UsageReport.h"
#include "KestrowModel/UserDefaults.h"

#include <QList>
#include <QSslCertificate>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QNetworkAccessManager;
class QTimer;

namespace kestrow {

class UsageCounters;

// The one object between the update core (feed, archive, staging, swap) and the rest of the
// application. It is told once, at start, whether this copy may update itself and, if not, why.
// A check fetches the signed feed over https; a newer build is offered to the person through the
// prompt; the archive taken then is checked and unpacked beside the copy, and swapped in only at
// quit, after which the new copy may be started in its place (a relaunch the person asked for).
// It keeps the person's update settings (daily checks, installing at quit without asking, the
// time of the last check) in the user defaults and checks by itself once a day while they say
// so. It owns the weekly usage counters: only while the person shares usage details does a check
// carry their report, as the feed address's query. Main thread only; fetching waits on Qt
// Network, the file work runs in the background.
class AppUpdates : public std::enable_shared_from_this<AppUpdates> {
public:
    // What the installed copy says of itself: its folder and its manifest's "updateFeed",
    // "updatePublicKey" and "version" (the build number).
    struct Copy {
        std::filesystem::path bundle;
        std::optional<std::string> feed;
        std::optional<std::string> publicKey;
        std::optional<std::string> build;
        std::string version;
        // The program a relaunch starts: the copy's own, which after the swap is the new one's.
        std::filesystem::path program{};
    };

    struct Availability {
        // None when this copy updates itself; else the sentence shown to the person.
        std::optional<std::string> unavailableBecause;
        bool available() const { return !unavailableBecause; }
        bool operator==(const Availability&) const = default;
    };

    struct Connection {
        // A fetch that receives nothing for this long fails.
        std::chrono::milliseconds stall{30'000};
        // Certificates trusted besides the system's (a test's own server).
        QList<QSslCertificate> trusted;
        // The feed's own signature is fetched from the feed's address with this appended.
        std::string signatureSuffix = ".sig";
        // How often the daily check looks whether one is due, and how long after the last check
        // one is.
        std::chrono::milliseconds schedule{3'600'000};
        std::chrono::seconds checkEvery{86'400};
    };

    // Where the settings and the usage counters are kept, and what the checks tell of this
    // computer.
    struct Keeping {
        std::shared_ptr<UserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
        UsageSystem system{};
        std::function<Date()> clock = [] { return std::chrono::system_clock::now(); };
    };

    static constexpr const char* checksAutomaticallyKey = "Updates.ChecksAutomatically";
    static constexpr const char* installsAutomaticallyKey = "Updates.InstallsAutomatically";
    static constexpr const char* lastCheckKey = "Updates.LastCheck";
    // A quit this soon after a relaunch was announced is that relaunch.
    static constexpr std::chrono::seconds relaunchWindow{60};

    enum class Phase { idle, checking, upToDate, found, downloading, staged, failed };
    struct Status {
        Phase phase = Phase::idle;
        // The last check's outcome or failure, as a sentence for the person.
        std::string message;
        // The newer release a check found.
        std::optional<UpdateFeed> offer;
        // The version that installs at the next quit.
        std::optional<std::string> waitingVersion;
        // A check or download the daily schedule started, not the person.
        bool automatic = false;
        bool operator==(const Status&) const = default;
    };

    // The certificates an installed copy trusts besides the system's: those of the PEM file named
    // by KESTROW_UPDATE_CERTIFICATES (a test's own server). The feed and archive stay checked
    // against the copy's signing key whatever the connection trusts. Reads a file: call it in the
    // background. None when the variable is unset or the file holds none.
    static QList<QSslCertificate> trustedFromEnvironment();
    static constexpr const char* trustedCertificatesVariable = "KESTROW_UPDATE_CERTIFICATES";

    // Decides from the copy and its folders (it looks at the file system: call it in the
    // background).
    static Availability availability(const Copy& copy);

    // The archive is held in memory (no larger than the feed announced, at most
    // UpdateFeed::largestArchive) and checked before it is opened.
    AppUpdates(Copy copy, Availability availability, Connection connection, Keeping keeping);
    AppUpdates(Copy copy, Availability availability, Connection connection);
    AppUpdates(Copy copy, Availability availability);
    ~AppUpdates();

    const Availability& availability() const { return availability_; }
    bool canCheck() const { return availability_.available(); }
    const Status& status() const { return status_.get(); }
    std::string userAgent() const;
    const std::optional<std::string>& feed() const { return copy_.feed; }

    // The person's update settings. Automatic checks are on unless turned off; installing
    // without asking is off unless turned on, and kept only for a copy that updates itself.
    bool checksAutomatically() const { return checksAutomatically_.get(); }
    bool installsAutomatically() const { return installsAutomatically_.get(); }
    const std::optional<Date>& lastChecked() const { return lastChecked_.get(); }
    void setChecksAutomatically(bool on);
    void setInstallsAutomatically(bool on);
    // Reads the settings again (another instance of the application may have changed them).
    void refresh();
    // The prompt of this updater is on screen.
    bool isShowingUpdater() const { return isShowingUpdater_.get(); }
    void updaterShows(bool shown);

    const std::shared_ptr<UsageCounters>& usage() const { return usage_; }
    const UsageSystem& system() const { return system_; }
    // What the next check would send; changes nothing.
    UsageReport preview() const;
    // The address a check with this report asks for: the feed's, with the report as its query.
    std::optional<std::string> everyCheckURL(const UsageReport& report) const;
    // The address a check asks for now: with the report only while the person shares usage
    // details, the bare feed address otherwise.
    std::optional<std::string> sentURL(const UsageReport& report) const;
    static std::string query(const std::vector<UsageReport::Parameter>& parameters);

    // Asks for the quit that puts the staged update in place and starts it: the quit guard then
    // skips its question about running sessions when quitting ends none.
    void relaunchNow();
    // Set by start-up: how the application is asked to quit.
    std::function<void()> requestQuit;
    // Whether a quit asked for at `now` is the announced relaunch (less than 60 s after it). The
    // announcement stays until the quit goes ahead, so a quit called off leaves it to the next.
    bool takeRelaunch(Date now);
    // The quit goes ahead: the announcement is used up, and the relaunch happens after the swap
    // when this quit was it.
    void quitGoesAhead();
    // After swapAtQuit: the program to start in this one's place, when a relaunch was asked for
    // and the new copy is in place.
    const std::optional<std::filesystem::path>& relaunchProgram() const { return relaunch_; }

    // Fetches the feed; a newer build goes to the prompt. Does nothing while one runs or when
    // this copy cannot update itself.
    void checkNow();
    // Downloads, checks and stages the offer found last, to install at quit; with `relaunch` the
    // application then quits to start it.
    void installAtQuit(bool relaunch = false);
    // Told how each check and download ended (found, up to date, staged, failed): the prompt that
    // offers a found update answers by calling installAtQuit(), or not.
    void setAnswers(std::function<void(const Status&)> answers) { answers_ = std::move(answers); }

    // At the application's end: exchanges the staged copy with this one. The old copy then lies in
    // the staging folder, which the new copy removes when it starts (removeLeftovers). Touches the
    // file system: the application is ending. Returns false, with the reason logged, when nothing
    // was swapped.
    bool swapAtQuit();
    // Removes the copy an earlier update replaced, left in the staging folder: one whose build
    // is not above `currentBuild`. A newer update staged by a run that never reached its quit (or
    // by another instance still running) stays; the next download replaces it. Call it in the
    // background.
    static void removeLeftovers(const std::filesystem::path& bundle, const std::optional<std::string>& currentBuild);

    // The application's one updater; none until start-up makes it.
    static const Observable<std::shared_ptr<AppUpdates>>& shared();
    static void share(std::shared_ptr<AppUpdates> updates);

private:
    QCoro::Task<> check(std::shared_ptr<AppUpdates> self, bool automatic);
    QCoro::Task<> download(std::shared_ptr<AppUpdates> self, UpdateFeed offer, bool automatic);
    void startCheck(bool automatic);
    void startDownload(bool automatic);
    void checkIfDue();
    void announceRelaunch();
    // `whenMissing` is the sentence for an address the server does not have, where it says more than
    // the transfer error.
    QCoro::Task<QByteArray> fetch(std::string address, std::int64_t largest,
                                  std::optional<std::string> whenMissing = std::nullopt);
    void end(Status status);
    std::int64_t currentBuild() const;
    bool busy() const;

    Copy copy_;
    Availability availability_;
    Connection connection_;
    std::unique_ptr<QNetworkAccessManager> network_;
    Observable<Status> status_;
    std::optional<UpdateInstaller::Staged> staged_;
    std::function<void(const Status&)> answers_;
    std::shared_ptr<UserDefaults> defaults_;
    UsageSystem system_;
    std::function<Date()> clock_;
    std::shared_ptr<UsageCounters> usage_;
    Observable<bool> checksAutomatically_{false};
    Observable<bool> installsAutomatically_{false};
    Observable<std::optional<Date>> lastChecked_;
    Observable<bool> isShowingUpdater_{false};
    int promptsShown_ = 0;
    std::optional<Date> relaunchAnnounced_;
    bool relaunchTaken_ = false;
    bool relaunching_ = false;
    bool relaunchWhenStaged_ = false;
    std::optional<std::filesystem::path> relaunch_;
    std::unique_ptr<QTimer> schedule_;
    UITask work_;
};

}  // namespace kestrow
