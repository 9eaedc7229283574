/*
 * Decides whether the installed copy may update itself, then drives one update from signed feed to
 * staged archive to swap at quit. Checks and downloads are coroutines run one at a time in work_;
 * each publishes its progress in status_ and finishes in end(), which chooses between telling the
 * prompt, downloading without asking and quitting to relaunch. A staged copy waits in staged_
 * until swapAtQuit() exchanges it with the running one. For a relaunch the order is
 * takeRelaunch(), quitGoesAhead(), swapAtQuit(), then relaunchProgram(). Settings are reread from
 * the user defaults, so changes made by another instance are seen.
 */
#include "KestrowUI/Updates/AppUpdates.h"

#include "KestrowBase/Base64.h"
#include "KestrowBase/Json.h"
#include "KestrowBase/WholeFile.h"
#include "KestrowCore/Updates/UpdateError.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Usage/UsageCounters.h"

#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <cstdlib>
#include <span>
#include <system_error>

namespace kestrow {

namespace {

// A feed is a few hundred bytes; its signature under a hundred.
constexpr std::int64_t largestFeed = 64 * 1024;
constexpr std::int64_t largestFeedSignature = 1024;

// availability() hands these sentences out as the reason an update is impossible; a copy that can
// update has no sentence at all.
const std::string builtHere =
    "This copy was built on this computer rather than for the download page, so it doesn’t update itself.";
const std::string unsigned_ =
    "This copy wasn’t signed for distribution, so it doesn’t update itself. Copies from the download page do.";
const std::string plainFeed = "This copy’s update feed is not on https, so it doesn’t update itself.";
const std::string unwritable = "Moorwick can’t update itself while it runs from a folder it can’t write to.";
// The server has the feed but no signature beside it.
const std::string unsignedFeed = "The update feed isn’t signed, so Moorwick did not read it.";

// The static inside the function is built on first use, so code in other translation units can
// call this without depending on the order of static initialisation.
Observable<std::shared_ptr<AppUpdates>>& sharedUpdates() {
    static Observable<std::shared_ptr<AppUpdates>> updates;
    return updates;
}

// Accepts text only if the number uses it up: "120" gives 120, while "1.2" stops after one
// character and gives none. stoll throws for text without a number and for one too large for its
// type; both become none.
std::optional<std::int64_t> wholeNumber(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    try {
        std::size_t used = 0;
        const auto value = std::stoll(*text, &used);
        if (used != text->size()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool writable(const std::filesystem::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

// The reply is released from the event loop rather than at once, because fetch() may resume from
// the reply's own finished signal and must not destroy the object while it is still emitting.
struct DeleteLater {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// Stalled transfers arrive here as cancelled or timed out. The abort for an oversized answer is a
// cancel too, but fetch() reports that one before it asks for a sentence.
std::string sentenceFor(QNetworkReply::NetworkError error, const QNetworkReply& reply) {
    switch (error) {
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        return "The update server stopped answering.";
    case QNetworkReply::SslHandshakeFailedError:
        return "The update server’s certificate can’t be trusted, so Moorwick didn’t take its answer.";
    case QNetworkReply::InsecureRedirectError:
        return "The update server sent Moorwick to an address that is not on https, so it didn’t follow.";
    default:
        return "Moorwick couldn’t get the update: " + reply.errorString().toStdString() + ".";
    }
}

}  // namespace

const Observable<std::shared_ptr<AppUpdates>>& AppUpdates::shared() { return sharedUpdates(); }

void AppUpdates::share(std::shared_ptr<AppUpdates> updates) { sharedUpdates().set(std::move(updates)); }

QList<QSslCertificate> AppUpdates::trustedFromEnvironment() {
    const char* file = std::getenv(trustedCertificatesVariable);
    if (file == nullptr || *file == '\0') return {};
    QList<QSslCertificate> found = QSslCertificate::fromPath(QString::fromLocal8Bit(file), QSsl::Pem);
    if (found.isEmpty()) Log::ui.notice("updates: {} names no certificate to trust", trustedCertificatesVariable);
    return found;
}

// The tests run in order and the first that fails gives the sentence, so a copy without a feed is
// told it was built here even if its folder is read-only too. The empty result at the end means
// available.
AppUpdates::Availability AppUpdates::availability(const Copy& copy) {
    if (copy.bundle.empty() || !copy.feed || copy.feed->empty() || !wholeNumber(copy.build)) return {builtHere};
    if (copy.feed->rfind("https://", 0) != 0) return {plainFeed};
    const auto key = copy.publicKey ? base64::decode(*copy.publicKey) : std::nullopt;
    if (!key || key->size() != 32) return {unsigned_};
    // The parent matters as much as the bundle: the new copy is unpacked beside this one and the
    // two are exchanged there.
    if (!writable(copy.bundle) || !writable(copy.bundle.parent_path())) return {unwritable};
    return {};
}

// Members are initialised in the order the class declares them, and usage_ is built from
// defaults_, availability_ and clock_, so it has to stay declared after those three. The object
// must be owned by a shared_ptr before a check is asked for: the tasks reach it through
// weak_from_this() and do nothing when that is empty.
AppUpdates::AppUpdates(Copy copy, Availability availability, Connection connection, Keeping keeping)
    : copy_(std::move(copy)),
      availability_(std::move(availability)),
      connection_(std::move(connection)),
      network_(std::make_unique<QNetworkAccessManager>()),
      defaults_(std::move(keeping.defaults)),
      system_(keeping.system),
      clock_(std::move(keeping.clock)),
      usage_(std::make_shared<UsageCounters>(defaults_, availability_.available(), clock_)) {
    // Without an updater there is nothing to keep: the choice lasts for this run.
    checksAutomatically_.set(!availability_.available() ? false : defaults_->boolean(checksAutomaticallyKey).value_or(true));
    // Answers what this updater does while it lives, and false once it is gone (the destructor).
    usage_->checksAutomatically = [this] { return checksAutomatically_.get(); };
    refresh();
    if (!availability_.available()) return;
    // The first look comes one interval after construction, not at once. The callback may hold a
    // bare this because the destructor drops the timer first.
    schedule_ = std::make_unique<QTimer>();
    schedule_->setInterval(static_cast<int>(connection_.schedule.count()));
    QObject::connect(schedule_.get(), &QTimer::timeout, [this] { checkIfDue(); });
    schedule_->start();
}

AppUpdates::AppUpdates(Copy copy, Availability availability, Connection connection)
    : AppUpdates(std::move(copy), std::move(availability), std::move(connection), Keeping{}) {}

AppUpdates::AppUpdates(Copy copy, Availability availability)
    : AppUpdates(std::move(copy), std::move(availability), Connection{}) {}

// The usage counters are shared and can outlive this object, so their callback, which captured
// this, is replaced before the members go.
AppUpdates::~AppUpdates() {
    usage_->checksAutomatically = [] { return false; };
    schedule_.reset();
    work_.cancel();
}

void AppUpdates::refresh() {
    if (!availability_.available()) return;
    checksAutomatically_.set(defaults_->boolean(checksAutomaticallyKey).value_or(true));
    installsAutomatically_.set(defaults_->boolean(installsAutomaticallyKey).value_or(false));
    const std::optional<double> last = defaults_->real(lastCheckKey);
    lastChecked_.set(last ? checkedDateFromSecondsSince1970(*last) : std::nullopt);
}

// A copy that can't update holds the choice in the observable alone. Otherwise the store is
// written only when the effective value changes, so turning checks on where nothing is stored
// writes nothing, and refresh() then publishes what the store says.
void AppUpdates::setChecksAutomatically(bool on) {
    if (!availability_.available()) {
        checksAutomatically_.set(on);
        return;
    }
    if (defaults_->boolean(checksAutomaticallyKey).value_or(true) != on) defaults_->set(checksAutomaticallyKey, on);
    refresh();
}

void AppUpdates::setInstallsAutomatically(bool on) {
    if (!availability_.available()) return;
    if (defaults_->boolean(installsAutomaticallyKey).value_or(false) != on) defaults_->set(installsAutomaticallyKey, on);
    refresh();
}

// Counts prompts rather than keeping a flag: with two on screen, closing one leaves the state
// shown. The floor of zero keeps an unmatched close from cancelling the next open.
void AppUpdates::updaterShows(bool shown) {
    promptsShown_ = std::max(0, promptsShown_ + (shown ? 1 : -1));
    isShowingUpdater_.set(promptsShown_ > 0);
}

void AppUpdates::checkIfDue() {
    // Another instance may have checked or changed the settings since the last tick, so they are
    // read before deciding.
    refresh();
    if (!checksAutomatically() || busy()) return;
    const std::optional<Date>& last = lastChecked();
    // With the default day between checks, a last check 3 hours ago returns here and one 25 hours
    // ago goes on. A last check in the future, left by a clock that was set back, counts as due;
    // without the final condition it would hold checks off until the clock caught up.
    if (last && clock_() - *last < connection_.checkEvery && *last <= clock_()) return;
    startCheck(true);
}

UsageReport AppUpdates::preview() const { return usage_->preview(checksAutomatically(), system_); }

// A key "a b" with the value "1&2" becomes "a%20b=1%262". No parameters give an empty string.
std::string AppUpdates::query(const std::vector<UsageReport::Parameter>& parameters) {
    // Everything but letters, digits and "-._~" is escaped: "=", "&" and "+" never reach the
    // server raw, whatever a name or value holds.
    const auto encoded = [](const std::string& text) {
        return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
    };
    std::string joined;
    for (const auto& parameter : parameters) {
        if (!joined.empty()) joined += "&";
        joined += encoded(parameter.key) + "=" + encoded(parameter.value);
    }
    return joined;
}

std::optional<std::string> AppUpdates::everyCheckURL(const UsageReport& report) const {
    if (!copy_.feed || copy_.feed->empty()) return std::nullopt;
    // A feed address that already ends in "?a=1" is continued with "&"; a second "?" would become
    // part of the value of a.
    const bool hasQuery = QUrl(QString::fromStdString(*copy_.feed)).hasQuery();
    return *copy_.feed + (hasQuery ? "&" : "?") + query(report.parameters());
}

std::optional<std::string> AppUpdates::sentURL(const UsageReport& report) const {
    if (!copy_.feed || copy_.feed->empty()) return std::nullopt;
    if (!usage_->sharing.get()) return copy_.feed;
    return everyCheckURL(report);
}

// The time is noted before the quit is requested, since the quit may call takeRelaunch() before
// requestQuit returns.
void AppUpdates::announceRelaunch() {
    relaunchAnnounced_ = clock_();
    if (requestQuit) requestQuit();
}

void AppUpdates::relaunchNow() {
    if (!staged_) return;
    announceRelaunch();
}

// Announced at 12:00:00, a quit at 12:00:59 is the relaunch and one at 12:01:00 is not. The answer
// is overwritten on each call, so a later ordinary quit clears what a cancelled one left behind.
bool AppUpdates::takeRelaunch(Date now) {
    relaunchTaken_ = relaunchAnnounced_ && now - *relaunchAnnounced_ < relaunchWindow;
    return relaunchTaken_;
}

// Turns the last answer of takeRelaunch() into the decision swapAtQuit() reads, so it belongs
// between the two.
void AppUpdates::quitGoesAhead() {
    relaunching_ = relaunchTaken_;
    relaunchTaken_ = false;
    relaunchAnnounced_.reset();
}

std::string AppUpdates::userAgent() const {
    std::string agent = "Moorwick/" + (copy_.version.empty() ? std::string("?") : copy_.version) + " KestrowUpdater/1";
    for (char& c : agent) {
        if (static_cast<unsigned char>(c) > 0x7e || static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    return agent;
}

std::int64_t AppUpdates::currentBuild() const { return wholeNumber(copy_.build).value_or(0); }

// Both conditions count. While end() calls the prompt the task is still running, but the phase is
// already found, so installAtQuit() can start from inside that call. A task that stopped without
// reaching end() leaves its phase behind, and isFinished() lets the next one start.
bool AppUpdates::busy() const {
    const auto phase = status_.get().phase;
    return !work_.isFinished() && (phase == Phase::checking || phase == Phase::downloading);
}

void AppUpdates::checkNow() { startCheck(false); }

void AppUpdates::startCheck(bool automatic) {
    if (!canCheck() || busy()) return;
    // The closure is kept in work_, a member, so a strong pointer in it would make the object own
    // itself. The pointer locked inside keeps the object alive until the check is over.
    auto run = [weak = weak_from_this(), automatic](std::stop_token) -> QCoro::Task<> {
        if (auto self = weak.lock()) co_await self->check(self, automatic);
    };
    work_ = UITask(std::move(run), "update check");
}

void AppUpdates::installAtQuit(bool relaunch) {
    const auto& now = status_.get();
    if (!canCheck() || busy() || now.phase != Phase::found || !now.offer) return;
    // Remembered across the download; end() uses it up when the copy is staged.
    relaunchWhenStaged_ = relaunch;
    startDownload(false);
}

void AppUpdates::startDownload(bool automatic) {
    auto run = [weak = weak_from_this(), offer = *status_.get().offer, automatic](std::stop_token) -> QCoro::Task<> {
        if (auto self = weak.lock()) co_await self->download(self, offer, automatic);
    };
    work_ = UITask(std::move(run), "update download");
}

// The status is published before anyone is called, so listeners that look at status() or call back
// in see the finished phase. An automatic find with installing at quit on goes to a download, a
// staged copy with a relaunch wanted goes to the quit, and other automatic outcomes except a find
// stay silent.
void AppUpdates::end(Status status) {
    if (status.phase == Phase::failed) Log::ui.info("update: {}", status.message);
    status_.set(status);
    // The daily check asks nothing unless it found something to offer; with installing at quit
    // on, it takes the offer without asking.
    if (status.automatic && status.phase == Phase::found && installsAutomatically()) {
        // Not from inside the check that ends here: a new task takes its place.
        QTimer::singleShot(0, [weak = weak_from_this()] {
            // By the time this runs the person may have started a check or download of their own,
            // which then takes precedence.
            if (auto self = weak.lock(); self && !self->busy()) self->startDownload(true);
        });
        return;
    }
    if (status.phase == Phase::staged && relaunchWhenStaged_) {
        relaunchWhenStaged_ = false;
        announceRelaunch();
        return;
    }
    if (status.automatic && status.phase != Phase::found) return;
    if (answers_) answers_(status);
}

// Gets one address into memory and throws UpdateError with a sentence for the person on failure.
// check() and download() turn that into their failed status.
QCoro::Task<QByteArray> AppUpdates::fetch(std::string address, std::int64_t largest,
                                          std::optional<std::string> whenMissing) {
    const QUrl url(QString::fromStdString(address));
    // The archive's address comes out of the feed, so it is tested here as well, not just the
    // feed's in availability().
    if (url.scheme() != "https") {
        throw UpdateError("Moorwick fetches updates only over https, and “" + address + "” is not.");
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(connection_.stall.count()));
    // A redirect from https to plain http is refused and ends as InsecureRedirectError.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString(userAgent()));
    if (!connection_.trusted.isEmpty()) {
        auto ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(connection_.trusted);
        request.setSslConfiguration(ssl);
    }
    std::unique_ptr<QNetworkReply, DeleteLater> reply(network_->get(request));
    // Shared with the progress handler because the reply, deleted later, can outlast this
    // coroutine's frame.
    auto tooLarge = std::make_shared<bool>(false);
    QNetworkReply* raw = reply.get();
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, largest, tooLarge](qint64 received, qint64 total) {
        // Qt gives a total of -1 when the length is unknown; then the received count alone
        // decides. With a limit of 1024, an announced total of 2000 aborts at the first progress
        // signal.
        if (received > largest || total > largest) {
            *tooLarge = true;
            raw->abort();
        }
    });
    // A reply that has already finished won't emit the signal again, and waiting for it would
    // never end.
    if (!raw->isFinished()) co_await qCoro(raw, &QNetworkReply::finished);
    // Has to come before the error tests: the abort also sets a cancelled error, which would be
    // told as a server that stopped answering.
    if (*tooLarge) throw UpdateError("The update server sent more than the update feed announced.");
    if (raw->error() == QNetworkReply::ContentNotFoundError && whenMissing) throw UpdateError(*whenMissing);
    if (raw->error() != QNetworkReply::NoError) throw UpdateError(sentenceFor(raw->error(), *raw));
    QByteArray body = raw->readAll();
    co_return body;
}

// The outcome starts as failed, so a thrown UpdateError needs to add only its message. The self
// parameter keeps the object alive across the awaits.
QCoro::Task<> AppUpdates::check([[maybe_unused]] std::shared_ptr<AppUpdates> self, bool automatic) {
    const auto waiting = status_.get().waitingVersion;
    status_.set(Status{Phase::checking, "Checking for updates…", std::nullopt, waiting, automatic});
    Status ended{Phase::failed, {}, std::nullopt, waiting, automatic};
    // The check is made whatever its outcome: the next daily one is a day from now.
    const Date started = clock_();
    defaults_->set(lastCheckKey, secondsSince1970(started));
    lastChecked_.set(started);
    // The only report made for a real check: a week it carries waits in flight for the answer.
    const UsageReport report = usage_->reportForCheck(checksAutomatically(), system_);
    try {
        const std::string feedAddress = sentURL(report).value_or(*copy_.feed);
        // Built from the bare feed address, so the usage report goes out once, with the feed, and
        // the suffix lands on the path rather than behind the query.
        const std::string signatureAddress = *copy_.feed + connection_.signatureSuffix;
        const QByteArray body = co_await fetch(feedAddress, largestFeed);
        // The server has the report: what it carried was delivered.
        usage_->checkLoaded();
        const std::optional<std::string> missingSignature = unsignedFeed;
        const QByteArray signature = co_await fetch(signatureAddress, largestFeedSignature, missingSignature);
        const auto offer = UpdateFeed::read(body.toStdString(), signature.trimmed().toStdString(), *copy_.publicKey);
        // With build 120 installed, a feed offering 120 or 119 is up to date and 121 is an offer.
        // Builds decide; the version strings are only shown.
        if (offer.build <= currentBuild()) {
            ended.phase = Phase::upToDate;
            ended.message = "Moorwick " + copy_.version + " is the newest version.";
        } else {
            ended.phase = Phase::found;
            ended.message = "Moorwick " + offer.version + " is available; you have " + copy_.version + ".";
            ended.offer = offer;
        }
    } catch (const UpdateError& error) {
        ended.message = error.what();
    }
    // A week still in flight (the feed never came) counts again, and goes with the next check
    // under its own start, so that a server which did get it can tell the resend.
    usage_->checkEnded();
    end(ended);
}

QCoro::Task<> AppUpdates::download([[maybe_unused]] std::shared_ptr<AppUpdates> self, UpdateFeed offer,
                                   bool automatic) {
    const auto waiting = status_.get().waitingVersion;
    status_.set(Status{Phase::downloading, "Downloading Moorwick " + offer.version + "…", offer, waiting, automatic});
    Status ended{Phase::failed, {}, offer, waiting, automatic};
    try {
        // The size the feed announced is the limit, so a longer answer is aborted during the
        // transfer.
        const QByteArray archive = co_await fetch(offer.archive, offer.size);
        // Runs off the main thread, so it captures copies of what it needs and not this; staged_
        // is assigned after the await.
        auto stage = [archive, offer, key = *copy_.publicKey, bundle = copy_.bundle] {
            const std::span bytes(reinterpret_cast<const std::uint8_t*>(archive.constData()),
                                  static_cast<std::size_t>(archive.size()));
            // A copy staged earlier (an update taken and then a newer one) gives way to this one.
            std::error_code ignored;
            std::filesystem::remove_all(UpdateInstaller::stagingFolder(bundle), ignored);
            return UpdateInstaller::stage(bytes, offer.size, offer.signature, key, bundle);
        };
        staged_ = co_await inBackground(stage);
        ended.phase = Phase::staged;
        ended.message = "Moorwick " + staged_->version + " installs when you quit.";
        ended.waitingVersion = staged_->version;
    } catch (const UpdateError& error) {
        ended.message = error.what();
    }
    end(ended);
}

// Once the swap succeeds staged_ is cleared, so a second call returns false. When it throws,
// staged_ stays and no relaunch program is set, so the old copy isn't started again in the new
// one's name.
bool AppUpdates::swapAtQuit() {
    if (!staged_) return false;
    try {
        UpdateInstaller::swap(copy_.bundle, staged_->folder);
        Log::ui.info("update: Moorwick {} put in place; the old copy goes when it starts", staged_->version);
        staged_.reset();
        if (relaunching_ && !copy_.program.empty()) relaunch_ = copy_.program;
        return true;
    } catch (const UpdateError& error) {
        Log::ui.error("update: the staged copy was not put in place: {}", error.what());
        return false;
    }
}

// With build 130 running, a staging folder holding 120 or 130 is removed and one holding 131
// stays. A manifest that is missing, unreadable or without a whole number as its version leaves
// the folder alone, since its age can't be told.
void AppUpdates::removeLeftovers(const std::filesystem::path& bundle, const std::optional<std::string>& currentBuild) {
    const auto current = wholeNumber(currentBuild);
    if (bundle.empty() || !current) return;
    const auto staging = UpdateInstaller::stagingFolder(bundle);
    const auto text = wholeFile(staging / "manifest.json");
    if (!text) return;
    const auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_object()) return;
    const auto build = wholeNumber(json::optionalString(*parsed, "version"));
    if (!build || *build > *current) return;
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
}

}  // namespace kestrow
