// The epoll set behind EventSet.
#include "event_set.h"

#include <sys/epoll.h>

#include <cerrno>

namespace dbferry::gateway {
namespace {

// The most events one wait takes; more ready ones come with the next.
constexpr std::size_t kMaxEvents = 256;

// The id goes through uint32_t so that a negative one does not spread its sign over the kind: kind
// 2 with id -1 packs to 0x00000002FFFFFFFF, and Unpack gives both back.
std::uint64_t Pack(EventSet::Source source) {
    return (static_cast<std::uint64_t>(source.kind) << 32) | static_cast<std::uint32_t>(source.id);
}

EventSet::Source Unpack(std::uint64_t data) {
    return {static_cast<std::uint32_t>(data >> 32),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(data))};
}

}  // namespace

bool EventSet::Open() {
    // A second call closes the set held before, even when making the new one fails.
    set_.reset(::epoll_create1(EPOLL_CLOEXEC));
    return static_cast<bool>(set_);
}

bool EventSet::Add(int fd, Source source) {
    if (!set_)
        return true;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = Pack(source);
    return ::epoll_ctl(set_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

void EventSet::Remove(int fd) {
    if (set_ && fd >= 0)
        (void)::epoll_ctl(set_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

int EventSet::Wait(std::span<Source> ready, int timeout_ms) {
    epoll_event events[kMaxEvents];
    // An empty ready gives room 0, which epoll_wait refuses with EINVAL, so Wait returns -1.
    const int room = static_cast<int>(ready.size() < kMaxEvents ? ready.size() : kMaxEvents);
    const int got = ::epoll_wait(set_.get(), events, room, timeout_ms);
    if (got < 0)
        return errno == EINTR ? 0 : -1;
    // Entries of ready behind the first got keep their old values.
    for (int i = 0; i < got; ++i)
        ready[static_cast<std::size_t>(i)] = Unpack(events[i].data.u64);
    return got;
}

}  // namespace dbferry::gateway
