#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/Updates/UpdateFeed.h"
#include "KestrowCore/Updates/UpdateInstaller.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"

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

namespace kestrow {

// The one object between the update core (feed, archive, staging, swap) and the rest of the
// application. It is told once, at start, whether this copy may update itself and, if not, why.
// A check fetches the signed feed over https; a newer build is offered to the person through the
// prompt; the archive taken then is checked and unpacked beside the copy, and swapped in only at
// quit. Main thread only; fetching waits on Qt Network, the file work runs in the background.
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
    };

    enum class Phase { idle, checking, upToDate, found, downloading, staged, failed };
    struct Status {
        Phase phase = Phase::idle;
        // The last check's outcome or failure, as a sentence for the person.
        std::string message;
        // The newer release a check found.
        std::optional<UpdateFeed> offer;
        // The version that installs at the next quit.
        std::optional<std::string> waitingVersion;
        bool operator==(const Status&) const = default;
    };

    // Decides from the copy and its folders (it looks at the file system: call it in the
    // background).
    static Availability availability(const Copy& copy);

    // The archive is held in memory (no larger than the feed announced, at most
    // UpdateFeed::largestArchive) and checked before it is opened.
    AppUpdates(Copy copy, Availability availability, Connection connection);
    AppUpdates(Copy copy, Availability availability);
    ~AppUpdates();

    const Availability& availability() const { return availability_; }
    bool canCheck() const { return availability_.available(); }
    const Status& status() const { return status_.get(); }
    std::string userAgent() const;

    // Fetches the feed; a newer build goes to the prompt. Does nothing while one runs or when
    // this copy cannot update itself.
    void checkNow();
    // Downloads, checks and stages the offer found last, to install at quit.
    void installAtQuit();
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
    QCoro::Task<> check(std::shared_ptr<AppUpdates> self);
    QCoro::Task<> download(std::shared_ptr<AppUpdates> self, UpdateFeed offer);
    QCoro::Task<QByteArray> fetch(std::string address, std::int64_t largest);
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
    UITask work_;
};

}  // namespace kestrow
