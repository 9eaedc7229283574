// Checking and unpacking a downloaded 50 MB update the way the application does it: the archive
// already in memory, its Ed25519 signature checked and its tar.gz unpacked into the hidden folder
// beside the installed copy by the installer, on the background pool, while the main thread turns
// its event loop (goal: within 1.5 times the command-line tools doing the same, and no turn of the
// loop over 16 ms). Beside it, alternated in the same run: `openssl pkeyutl -verify -rawin` of
// the same archive with the same key, then `tar -xzf` into a fresh folder.
//
// The archive is made once, as a release is: GNU tar and gzip over an installed folder holding a
// few large binaries (random bytes, which gzip barely shrinks) and many small files.
#include "KestrowBase/Base64.h"
#include "KestrowBase/WholeFile.h"
#include "KestrowCore/Updates/UpdateArchive.h"
#include "KestrowCore/Updates/UpdateInstaller.h"
#include "KestrowCore/Updates/UpdateSignature.h"
#include "KestrowUI/Base/InBackground.h"

#include "bench/MainThread.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

namespace {

using namespace kestrow;
using namespace kestrow::bench;
namespace fs = std::filesystem;

// Single quotes keep the shell from splitting or expanding the path, which holds as long as the
// path has no single quote of its own.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Goes through the shell, so a command may use redirections and `&&`; a status other than zero
// ends the bench with an exception that names the command.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The parent folders come first because a stream does not create them. The stream is a temporary,
// so the file is flushed and closed before this returns.
void writeAll(const fs::path& path, std::string_view contents) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// Fills whole 8-byte words only, so a size that is not a multiple of 8 ends in zeros: 515 bytes
// are 512 random ones and 3 zeros.
std::string randomBytes(std::mt19937_64& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

// Text-like contents of small files (translations, icons' markup, licences): gzip shrinks them.
std::string textLike(std::mt19937_64& random, std::size_t size) {
    static const char* const words[] = {"window", "session", "agent", "terminal", "<path d=\"M0 0h24v24H0z\"/>",
                                        "msgid", "msgstr", "the", "of", "Moorwick", "\n", "0.75", "fill=\"none\""};
    std::string text;
    while (text.size() < size) {
        text += words[random() % std::size(words)];
        text += ' ';
    }
    // The loop stops at the first word that reaches the size and may pass it, so the text is cut
    // back to exactly the length asked for.
    text.resize(size);
    return text;
}

// Everything both contenders work on, made once before any timing: the archive on disk for the
// tools and in memory for the application, the key and signature in each one's form, and the
// installed copy to update.
struct Fixture {
    BenchFolder folder{"update-archive-bench"};
    fs::path archivePath, signaturePath, publicKeyPath, bundle;
    QByteArray archive;  // as the download leaves it
    std::string signature, publicKey;

    Fixture() {
        // The fixed seed gives the same file sizes and contents on every run; the signing key
        // below is still new each time.
        std::mt19937_64 random(48);
        const fs::path copy = folder.path() / "release" / "Moorwick";
        const std::string identifier = "co.hollowbay.Kestrow";
        writeAll(copy / "manifest.json",
                 "{\"identifier\": \"" + identifier + "\", \"version\": \"200\", \"shortVersion\": \"2.0\"}\n");
        writeAll(copy / "bin/moorwick", randomBytes(random, 11 << 20));
        // With the 11 MiB program above, these 35 MiB make 46 MiB of random bytes, which set most
        // of the archive's size.
        const std::pair<const char*, std::size_t> libraries[] = {
            {"libQt6Core.so.6", 8 << 20}, {"libQt6Gui.so.6", 9 << 20},   {"libQt6Widgets.so.6", 7 << 20},
            {"libQt6Network.so.6", 2 << 20}, {"libicudata.so.72", 5 << 20}, {"libcrypto.so.3", 4 << 20}};
        for (const auto& [name, size] : libraries) writeAll(copy / "lib" / name, randomBytes(random, size));
        // 40 folders of 50 files, every fourth file random and the rest text-like. The last one,
        // 1999, lands in part39 (1999 % 40), and both contenders look for it afterwards as the
        // sign of a whole unpacking.
        for (int i = 0; i < 2000; ++i) {
            const fs::path small = copy / "share" / ("part" + std::to_string(i % 40)) / ("file" + std::to_string(i));
            writeAll(small, i % 4 == 0 ? randomBytes(random, 512 + random() % 4096)
                                       : textLike(random, 256 + random() % 8192));
        }
        // Must come before tar runs, since the archive records the mode and a file written through
        // a stream is not executable.
        fs::permissions(copy / "bin/moorwick", fs::perms(0755));

        archivePath = folder.path() / "Moorwick-2.0.tar.gz";
        // Packing `.` from inside the copy puts manifest.json and bin at the archive's top level,
        // with no enclosing Moorwick folder.
        run("tar -C " + quoted(copy) + " -czf " + quoted(archivePath) + " .");
        const fs::path key = folder.path() / "key.pem";
        publicKeyPath = folder.path() / "public.pem";
        signaturePath = folder.path() / "archive.sig";
        run("openssl genpkey -algorithm ed25519 -out " + quoted(key));
        run("openssl pkey -in " + quoted(key) + " -pubout -out " + quoted(publicKeyPath));
        run("openssl pkey -in " + quoted(key) + " -pubout -outform DER -out " + quoted(folder.path() / "public.der"));
        // Ed25519 signs the message itself and not a digest made beforehand, hence -rawin here and
        // again when the tools verify.
        run("openssl pkeyutl -sign -rawin -inkey " + quoted(key) + " -in " + quoted(archivePath) + " -out " +
            quoted(signaturePath));
        const std::string der = wholeFile(folder.path() / "public.der").value_or("");
        // The DER form of an Ed25519 public key is a 12-byte header and then the 32 raw bytes, so
        // the tail is the key. A file shorter than 32 bytes makes the offset wrap round, and
        // substr throws.
        publicKey = base64::encode(std::string_view(der).substr(der.size() - 32));
        signature = base64::encode(wholeFile(signaturePath).value_or(""));
        const std::string bytes = wholeFile(archivePath).value_or("");
        archive = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));

        // The installed copy the update goes beside: same application, an older build.
        bundle = folder.path() / "installed" / "Moorwick";
        writeAll(bundle / "manifest.json",
                 "{\"identifier\": \"" + identifier + "\", \"version\": \"100\", \"shortVersion\": \"1.0\"}\n");
        writeAll(bundle / "bin/moorwick", "#!/bin/sh\n");
        fs::remove_all(copy);
    }
};

// Points at the Fixture that main holds; it has to be set before the benchmark or printSteps runs,
// as they use it without a check.
Fixture* fixture = nullptr;
// One value per round, kept outside the benchmark function so that main can print medians and
// ranges once the library is done.
std::vector<double> applicationSeconds, toolSeconds, longestTurns, longestBusy;

// What the application's download step does once the archive is in memory.
double applicationOnce() {
    const Fixture& f = *fixture;
    // The closure owns all it needs while it runs on the pool. Copying the QByteArray only shares
    // its data, so the archive's megabytes are not duplicated, and the span is made inside, over
    // the closure's own copy.
    auto stage = [archive = f.archive, signature = f.signature, key = f.publicKey, bundle = f.bundle,
                  size = static_cast<std::int64_t>(f.archive.size())] {
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(archive.constData()),
                              static_cast<std::size_t>(archive.size()));
        std::error_code ignored;
        // Clears what an interrupted round may have left; a missing folder is no error. This runs
        // inside the timed stretch.
        fs::remove_all(UpdateInstaller::stagingFolder(bundle), ignored);
        return UpdateInstaller::stage(bytes, size, signature, key, bundle);
    };
    EventLoopStall stall;
    QElapsedTimer elapsed;
    std::int64_t build = 0;
    stall.start();
    elapsed.start();
    // `build` is written through a reference when the coroutine resumes, so it is read only after
    // runToEnd; it stays 0 if no result arrived.
    runToEnd([&]() -> QCoro::Task<> { build = (co_await inBackground(stage)).build; });
    const double seconds = elapsed.nsecsElapsed() / 1e9;
    longestTurns.push_back(stall.stop());
    longestBusy.push_back(stall.longestBusy());
    // 200 is the build in the archive's manifest, against 100 in the installed copy. The check
    // runs after the clock was read, so it costs the measurement nothing.
    if (build != 200 || !fs::exists(UpdateInstaller::stagingFolder(f.bundle) / "share/part39/file1999")) {
        throw std::runtime_error("the update was not unpacked whole");
    }
    fs::remove_all(UpdateInstaller::stagingFolder(f.bundle));
    return seconds;
}

double toolsOnce() {
    const Fixture& f = *fixture;
    const fs::path fresh = f.folder.path() / "by-tar";
    // Clearing the folder before the clock starts keeps the deletion out of the tools' time and
    // lets the plain mkdir below succeed.
    fs::remove_all(fresh);
    QElapsedTimer elapsed;
    elapsed.start();
    // One shell command, so the time includes starting the shell and the tools. The `&&` chain
    // means that a signature that does not verify stops tar and makes run throw.
    run("openssl pkeyutl -verify -rawin -pubin -inkey " + quoted(f.publicKeyPath) + " -in " + quoted(f.archivePath) +
        " -sigfile " + quoted(f.signaturePath) + " > /dev/null && mkdir " + quoted(fresh) + " && tar -xzf " +
        quoted(f.archivePath) + " -C " + quoted(fresh));
    const double seconds = elapsed.nsecsElapsed() / 1e9;
    if (!fs::exists(fresh / "share/part39/file1999")) throw std::runtime_error("tar did not unpack the archive");
    fs::remove_all(fresh);
    return seconds;
}

// Both, alternated, so that a change in the machine's load falls on each alike.
void checkAndUnpackAlternated(benchmark::State& state) {
    for (auto _ : state) {
        // The list grows by one each round, so its parity switches the order: the application goes
        // first in round 0, the tools in round 1.
        const bool applicationFirst = applicationSeconds.size() % 2 == 0;
        const double first = applicationFirst ? applicationOnce() : toolsOnce();
        const double second = applicationFirst ? toolsOnce() : applicationOnce();
        // Whichever went first, each time is put back into its own list.
        applicationSeconds.push_back(applicationFirst ? first : second);
        toolSeconds.push_back(applicationFirst ? second : first);
        // Only the application's time becomes the benchmark's reported time; the tools' time
        // appears through the counters.
        state.SetIterationTime(applicationSeconds.back());
    }
    state.counters["tools_ms"] = median(toolSeconds) * 1e3;
    // A ratio of the two medians, not a median of per-round ratios: 300 ms against 250 ms gives
    // 1.2.
    state.counters["ratio"] = median(applicationSeconds) / median(toolSeconds);
}
// Manual time is what makes the library use SetIterationTime. Twelve rounds, an even number, let
// each contender go first six times.
BENCHMARK(checkAndUnpackAlternated)->Iterations(12)->Unit(benchmark::kMillisecond)->UseManualTime();

// Where the application's time goes, one step at a time on this thread (medians of a few rounds).
void printSteps() {
    const Fixture& f = *fixture;
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(f.archive.constData()),
                          static_cast<std::size_t>(f.archive.size()));
    std::vector<double> verify, inflate, read, unpack;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer elapsed;
        elapsed.start();
        if (!UpdateSignature::verifies(bytes, f.signature, f.publicKey)) throw std::runtime_error("no match");
        verify.push_back(elapsed.nsecsElapsed() / 1e6);
        elapsed.restart();
        const Bytes tar = UpdateArchive::inflate(bytes);
        inflate.push_back(elapsed.nsecsElapsed() / 1e6);
        elapsed.restart();
        const auto all = UpdateArchive::entries(tar);
        read.push_back(elapsed.nsecsElapsed() / 1e6);
        const fs::path into = f.folder.path() / "steps";
        elapsed.restart();
        // Takes the compressed bytes again and so repeats the inflating and reading timed above:
        // its figure contains theirs and must not be added to them.
        UpdateArchive::unpack(bytes, into);
        unpack.push_back(elapsed.nsecsElapsed() / 1e6);
        // Outside the timed stretches, as the next round starts a new timer; it also gives each
        // round an empty place to unpack into.
        fs::remove_all(into);
    }
    std::printf("steps: signature %.0f ms, inflate %.0f ms, tar reader %.1f ms, unpack (inflate, read, write) %.0f ms\n",
                median(verify), median(inflate), median(read), median(unpack));
}

// The kernel's line brings its own newline, which is why the formats that print it have none.
std::string load() { return wholeFile("/proc/loadavg").value_or(""); }

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform when the QApplication is constructed, so this has to come first; a
    // value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Lives until main returns, so the global pointer stays valid for the benchmark and for
    // printSteps.
    Fixture made;
    fixture = &made;
    std::printf("archive: %.1f MB compressed; load before: %s", made.archive.size() / 1e6, load().c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A command-line filter can leave the benchmark unrun; the lists are then empty, and the lines
    // below would divide by and dereference nothing.
    if (applicationSeconds.empty()) return 0;
    const double ratio = median(applicationSeconds) / median(toolSeconds);
    std::printf("check and unpack, application: median %.0f ms (range %.0f to %.0f)\n", median(applicationSeconds) * 1e3,
                *std::min_element(applicationSeconds.begin(), applicationSeconds.end()) * 1e3,
                largest(applicationSeconds) * 1e3);
    std::printf("openssl pkeyutl -verify -rawin + tar -xzf: median %.0f ms (range %.0f to %.0f)\n",
                median(toolSeconds) * 1e3, *std::min_element(toolSeconds.begin(), toolSeconds.end()) * 1e3,
                largest(toolSeconds) * 1e3);
    std::printf("ratio %.2f (goal 1.5: %s); %zu rounds each, alternated\n", ratio, verdict(ratio <= 1.5),
                applicationSeconds.size());
    // The goal is judged on the whole length of the longest turn; the processor time is printed
    // beside it to show how much of that was the main thread's own work.
    std::printf("longest event-loop turn while the application unpacks: largest %.2f ms, median %.2f ms, of it on the "
                "main thread's processor at most %.2f ms (goal %.0f ms: %s)\n",
                largest(longestTurns), median(longestTurns), largest(longestBusy), frameMilliseconds,
                verdict(largest(longestTurns) <= frameMilliseconds));
    // Comes after the alternated rounds, so its extra work cannot disturb their times.
    printSteps();
    std::printf("load after: %s", load().c_str());
    return 0;
}
