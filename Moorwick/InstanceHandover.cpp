#include "Moorwick/InstanceHandover.h"

#include "KestrowCore/System/CoreConfiguration.h"
#include "KestrowCore/System/PrivateFolder.h"
#include "KestrowCore/System/PrivateFiles.h"
#include "KestrowCore/System/SocketListens.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/Log.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

constexpr QByteArrayView request = "raise\n";

// A disk with no room left, or no inode for a new entry, or the account's quota spent: nothing is
// wrong with the folder but that nothing more fits on its disk.
bool isOutOfRoom(int error) {
    return error == ENOSPC || error == EDQUOT;
}
constexpr QByteArrayView acknowledgement = "ok\n";

// Whether the process at the other end of a connected socket runs as this account.
bool peerIsThisAccount(qintptr descriptor) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    return credentials.uid == ::getuid();
}

}  // namespace

InstanceHandover::InstanceHandover(fs::path folder, std::string identifier, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), identifier_(std::move(identifier)) {
    if (QCoreApplication::instance() != nullptr) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &InstanceHandover::stopListening);
    }
}

InstanceHandover::~InstanceHandover() = default;

fs::path InstanceHandover::standardFolder() {
    // The folder of the database, the tmux socket and the launch folders, which two instances
    // must never share: it follows the home, never the session's runtime folder, and it lies
    // where no other account can make it first.
    try {
        return CoreConfiguration::standard(CoreConfiguration::applicationSupportDirectory(), std::nullopt).supportDirectory();
    } catch (const std::exception&) {
        // Without a home there is no support folder either, and start-up says so.
        return PrivateFolder::runtimeDirectory();
    }
}

fs::path InstanceHandover::lockURL() const {
    return folder_ / (identifier_ + ".lock");
}

fs::path InstanceHandover::socketURL() const {
    return folder_ / (identifier_ + ".sock");
}

bool InstanceHandover::claim() {
    if (isClaimed()) {
        return true;
    }
    try {
        PrivateFiles::makeFolder(folder_);
    } catch (const SystemError& error) {
        if (error.code() == EROFS) {
            refuseReadOnly();
            return true;
        }
        if (isOutOfRoom(error.code())) {
            refuseFull();
            return true;
        }
        refuse(error.operation() == "refuse" && error.message() ? *error.message() : error.description());
        return true;
    } catch (const std::exception& error) {
        refuse(error.what());
        return true;
    }
    // Never followed and never waited on: a link, a folder or a FIFO put in the lock's place
    // after a crash must not let two instances run on one database.
    UniqueFd lock(::open(lockURL().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!lock) {
        const int error = errno;
        if (error == EROFS) {
            refuseReadOnly();
            return true;
        }
        if (isOutOfRoom(error)) {
            refuseFull();
            return true;
        }
        refuseLock(error == ELOOP ? "is a link, not Moorwick’s lock file"
                   : error == EISDIR ? "is a folder, not Moorwick’s lock file"
                                     : "cannot be opened as Moorwick’s lock file (" + std::string(std::strerror(error)) + ")");
        return true;
    }
    struct stat status {};
    if (::fstat(lock.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        refuseLock("is not a plain file, so it cannot be Moorwick’s lock file");
        return true;
    }
    if (status.st_uid != ::getuid()) {
        refuseLock("belongs to another account");
        return true;
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    lock_ = std::move(lock);
    listen();
    return true;
}

void InstanceHandover::refuse(const std::string& reason) {
    // Nothing is made or locked in it, and start-up does not go on in it.
    Log::ui.error("instance lock: the folder is refused: {}", Private{reason});
    const fs::path shown = folder_.filename().empty() ? folder_.parent_path() : folder_;
    refusal_ = "“" + shown.string() + "” " + reason;
    unguarded_ = true;
}

void InstanceHandover::refuseReadOnly() {
    refuse("is on a read-only file system");
    refusedReadOnly_ = true;
}

void InstanceHandover::refuseFull() {
    refuse("is on a disk with no room left");
    refusedFull_ = true;
}

void InstanceHandover::refuseLock(const std::string& reason) {
    Log::ui.error("instance lock: the lock file is refused: {}", Private{reason});
    refusal_ = "“" + lockURL().string() + "” " + reason;
    refusedLock_ = true;
    unguarded_ = true;
}

void InstanceHandover::listen() {
    server_ = new QLocalServer(this);
    const QString path = QString::fromStdString(socketURL().string());
    // Holding the lock, this instance owns the name: a socket left there is a dead instance's.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
        Log::ui.error("instance lock: nothing listens for a second instance: {}", server_->errorString().toStdString());
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, &InstanceHandover::answer);
}

void InstanceHandover::answer() {
    while (QLocalSocket* connection = server_->nextPendingConnection()) {
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        if (!peerIsThisAccount(connection->socketDescriptor())) {
            Log::ui.error("instance lock: a peer of another account was turned away");
            connection->abort();
            continue;
        }
        auto read = [this, connection] {
            if (!connection->canReadLine()) {
                return;
            }
            const QByteArray line = connection->readLine(64);
            if (line == request) {
                connection->write(acknowledgement.data(), acknowledgement.size());
                connection->flush();
                emit raiseRequested();
            }
            connection->disconnectFromServer();
        };
        connect(connection, &QLocalSocket::readyRead, this, read);
        // The request may be in already.
        read();
    }
}

bool InstanceHandover::askToRaise() const {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketURL().string()));
    if (!socket.waitForConnected(answerMilliseconds) || !peerIsThisAccount(socket.socketDescriptor())) {
        return false;
    }
    socket.write(request.data(), request.size());
    // Nothing left to write is no failure: the request may have gone out at once.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(answerMilliseconds)) {
            return false;
        }
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(answerMilliseconds)) {
            return false;
        }
    }
    return socket.readLine(64) == acknowledgement;
}

bool InstanceHandover::holderListens() const { return socketListens(socketURL()); }

void InstanceHandover::stopListening() {
    if (server_ == nullptr) return;
    server_->close();
    server_->deleteLater();
    server_ = nullptr;
}

}  // namespace kestrow
