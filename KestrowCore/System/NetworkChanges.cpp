#include "KestrowCore/System/NetworkChanges.h"
#include "KestrowBase/FileDescriptor.h"

#include "KestrowBase/Task.h"
#include "KestrowBase/Wait.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/Log.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace kestrow {

namespace {

enum class PathStatus { satisfied, unsatisfied };

// What the network looks like at one moment: "interface address" for every usable address of
// every usable interface. Another set is another path, and so an update.
struct NetworkPath {
    std::set<std::string> routes;

    PathStatus status() const { return routes.empty() ? PathStatus::unsatisfied : PathStatus::satisfied; }
    bool operator==(const NetworkPath&) const = default;
};

using Socket = UniqueFd;

// A route netlink socket; `groups` subscribes it to those multicast groups.
Socket openRouteSocket(std::uint32_t groups, int flags) {
    Socket socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | flags, NETLINK_ROUTE));
    if (socket.get() < 0) {
        throw SystemError("socket", std::nullopt, errno);
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw SystemError("bind", std::nullopt, errno);
    }
    return socket;
}

struct Link {
    std::string name;
    bool isUsable = false;
};

// Interfaces that can carry traffic: up, with a carrier, and not the loopback.
void readLink(const nlmsghdr& header, std::map<int, Link>& links) {
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&header));
    Link link;
    link.isUsable = (info->ifi_flags & IFF_UP) && (info->ifi_flags & IFF_RUNNING) && !(info->ifi_flags & IFF_LOOPBACK);
    int length = static_cast<int>(IFLA_PAYLOAD(&header));
    for (const rtattr* attribute = IFLA_RTA(info); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == IFLA_IFNAME) {
            const char* name = static_cast<const char*>(RTA_DATA(attribute));
            link.name.assign(name, ::strnlen(name, RTA_PAYLOAD(attribute)));
        }
    }
    links[info->ifi_index] = link;
}

struct Address {
    int interfaceIndex;
    std::string text;
};

// Addresses beyond the interface's own link, once the kernel has checked they are unique.
std::optional<Address> readAddress(const nlmsghdr& header) {
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&header));
    if (info->ifa_scope >= RT_SCOPE_LINK || (info->ifa_family != AF_INET && info->ifa_family != AF_INET6)) {
        return std::nullopt;
    }
    std::uint32_t flags = info->ifa_flags;
    const void* bytes = nullptr;
    int length = static_cast<int>(IFA_PAYLOAD(&header));
    for (const rtattr* attribute = IFA_RTA(info); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == IFA_LOCAL || (attribute->rta_type == IFA_ADDRESS && bytes == nullptr)) {
            bytes = RTA_DATA(attribute);
        } else if (attribute->rta_type == IFA_FLAGS && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
            std::memcpy(&flags, RTA_DATA(attribute), sizeof flags);
        }
    }
    if (bytes == nullptr || (flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED))) {
        return std::nullopt;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(info->ifa_family, bytes, text, sizeof text) == nullptr) {
        return std::nullopt;
    }
    return Address{static_cast<int>(info->ifa_index), text};
}

// Asks for every record of one kind and hands each message to `take`. False when the answer
// did not come whole (the kernel interrupted the listing, or the socket failed).
template <class Take>
bool dump(int fd, std::uint16_t type, std::uint32_t sequence, std::vector<char>& buffer, Take&& take) {
    struct {
        nlmsghdr header;
        rtgenmsg message;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.message.rtgen_family = AF_UNSPEC;
    if (::send(fd, &request, request.header.nlmsg_len, 0) < 0) {
        return false;
    }
    while (true) {
        ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        auto size = static_cast<std::size_t>(count);
        for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= size;) {
            const auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data() + offset);
            if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > size - offset) {
                return false;
            }
            offset += NLMSG_ALIGN(header->nlmsg_len);
            if (header->nlmsg_seq != sequence) {
                continue;
            }
            if (header->nlmsg_type == NLMSG_DONE) {
                return !(header->nlmsg_flags & NLM_F_DUMP_INTR);
            }
            if (header->nlmsg_type == NLMSG_ERROR || (header->nlmsg_flags & NLM_F_DUMP_INTR)) {
                return false;
            }
            take(*header);
        }
    }
}

class PathReader {
public:
    PathReader() : socket_(openRouteSocket(0, 0)) {
        // A kernel that does not answer must not hold the watch for ever.
        timeval patience{2, 0};
        ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }

    std::optional<NetworkPath> read() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (std::optional<NetworkPath> path = readOnce()) {
                return path;
            }
        }
        return std::nullopt;
    }

private:
    std::optional<NetworkPath> readOnce() {
        std::map<int, Link> links;
        std::vector<Address> addresses;
        bool whole = dump(socket_.get(), RTM_GETLINK, ++sequence_, buffer_, [&](const nlmsghdr& header) {
            if (header.nlmsg_type == RTM_NEWLINK) {
                readLink(header, links);
            }
        });
        whole = whole && dump(socket_.get(), RTM_GETADDR, ++sequence_, buffer_, [&](const nlmsghdr& header) {
            if (header.nlmsg_type == RTM_NEWADDR) {
                if (std::optional<Address> address = readAddress(header)) {
                    addresses.push_back(std::move(*address));
                }
            }
        });
        if (!whole) {
            return std::nullopt;
        }
        NetworkPath path;
        for (const Address& address : addresses) {
            auto link = links.find(address.interfaceIndex);
            if (link != links.end() && link->second.isUsable) {
                path.routes.insert(link->second.name + " " + address.text);
            }
        }
        return path;
    }

    Socket socket_;
    std::uint32_t sequence_ = 0;
    // Heap memory is aligned for every message header.
    std::vector<char> buffer_ = std::vector<char>(64 * 1024);
};

class NetworkMonitor {
public:
    explicit NetworkMonitor(Stream<NetworkChange>::Continuation continuation)
        : events_(openRouteSocket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR, SOCK_NONBLOCK)),
          continuation_(std::move(continuation)) {
        // The path as it stands now is the first update, which only sets the starting point.
        take(reader_.read());
    }

    void run() {
        while (true) {
            waitReadable(events_.get());
            drainEvents();
            if (!take(reader_.read())) {
                return;
            }
        }
    }

private:
    // The events only say that something changed; the path is read whole afterwards.
    void drainEvents() {
        alignas(nlmsghdr) char buffer[16 * 1024];
        while (true) {
            ssize_t count = ::recv(events_.get(), buffer, sizeof buffer, 0);
            // ENOBUFS says events were lost, which the read of the whole path makes good.
            if (count < 0 && (errno == EINTR || errno == ENOBUFS)) {
                continue;
            }
            if (count <= 0) {
                return;
            }
        }
    }

    // False when the consumer has let go.
    bool take(std::optional<NetworkPath> path) {
        if (!path || path == previousPath_) {
            return true;
        }
        bool isFirst = !previousPath_.has_value();
        std::optional<PathStatus> previousStatus =
            previousPath_ ? std::optional(previousPath_->status()) : std::nullopt;
        previousPath_ = std::move(path);
        PathStatus status = previousPath_->status();
        if (isFirst || (status == PathStatus::unsatisfied && status == previousStatus)) {
            return true;
        }
        return continuation_.yield(NetworkChange{});
    }

    Socket events_;
    PathReader reader_;
    Stream<NetworkChange>::Continuation continuation_;
    std::optional<NetworkPath> previousPath_;
};

}  // namespace

Stream<NetworkChange> NetworkChanges::stream() {
    auto [stream, continuation] = Stream<NetworkChange>::make();
    std::shared_ptr<NetworkMonitor> monitor;
    try {
        // Made here, so that the sockets belong to the caller's network namespace.
        monitor = std::make_shared<NetworkMonitor>(continuation);
    } catch (const SystemError& error) {
        Log::remote.error("network changes cannot be watched; {}", error.description());
        return Stream<NetworkChange>::finished();
    }
    std::shared_ptr<Task> task =
        std::make_shared<Task>(Task::unparented([monitor] { monitor->run(); }, "co.hollowbay.Kestrow.network"));
    continuation.setOnTermination([task] { task->cancel(); });
    return std::move(stream);
}

}  // namespace kestrow
