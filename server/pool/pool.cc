// Bookkeeping of the listener's pool of connection processes.
#include "pool.h"

#include <signal.h>

#include <algorithm>

#include "pool_channel.h"

namespace dbferry::gateway {

void ProcessPool::Add(pid_t pid, UniqueFd control, bool serving, unsigned generation) {
    Member &member =
        members_.insert_or_assign(pid, Member{std::move(control), State::kServing, generation, {}})
            .first->second;
    if (!serving)
        MakeIdle(pid, member);
}

void ProcessPool::MakeIdle(pid_t pid, Member &member) {
    member.state = State::kIdle;
    member.idle_since = Clock::now();
    idle_.push_back(pid);
}

pid_t ProcessPool::Hand(int connection, const sockaddr_storage &peer, bool tls,
                        unsigned generation) {
    while (!idle_.empty()) {
        const pid_t pid = idle_.back();
        idle_.pop_back();
        Member &member = members_.at(pid);
        if (member.generation != generation) {
            // Older settings: it ends instead (a reload retires these at once; this is a
            // safety net).
            member.state = State::kEnding;
            TellToEnd(member.control.get());
            continue;
        }
        if (!HandConnection(member.control.get(), connection, peer, tls)) {
            // Gone: it is collected as a member that died while idle.
            member.state = State::kEnding;
            continue;
        }
        member.state = State::kServing;
        return pid;
    }
    return 0;
}

void ProcessPool::Watch(std::vector<pollfd> &watched, std::vector<pid_t> &whose) const {
    for (const auto &[pid, member] : members_) {
        if (member.state == State::kServing && member.control) {
            watched.push_back({member.control.get(), POLLIN, 0});
            whose.push_back(pid);
        }
    }
}

std::optional<int> ProcessPool::TakeReport(pid_t pid) {
    const auto found = members_.find(pid);
    if (found == members_.end() || found->second.state != State::kServing)
        return std::nullopt;
    Member &member = found->second;
    const std::optional<int> status = ReadReport(member.control.get());
    if (!status) {
        // Readable with nothing to read: the member is gone; its collection ends the
        // connection. It is watched no more meanwhile.
        member.control.reset();
        return std::nullopt;
    }
    MakeIdle(pid, member);
    return status;
}

void ProcessPool::Retire(pid_t pid) {
    const auto found = members_.find(pid);
    if (found == members_.end() || found->second.state != State::kIdle)
        return;
    idle_.erase(std::remove(idle_.begin(), idle_.end(), pid), idle_.end());
    found->second.state = State::kEnding;
    TellToEnd(found->second.control.get());
}

void ProcessPool::RetireIdle(std::optional<unsigned> generation) {
    std::vector<pid_t> keep;
    for (const pid_t pid : idle_) {
        Member &member = members_.at(pid);
        if (generation && member.generation == *generation) {
            keep.push_back(pid);
            continue;
        }
        member.state = State::kEnding;
        TellToEnd(member.control.get());
    }
    idle_ = std::move(keep);
}

void ProcessPool::RetireIdleBeyond(std::size_t keep, Clock::time_point before) {
    while (idle_.size() > keep && members_.at(idle_.front()).idle_since < before)
        Retire(idle_.front());
}

std::optional<ProcessPool::Clock::time_point> ProcessPool::LongestIdleSince(
    std::size_t keep) const {
    if (idle_.size() <= keep)
        return std::nullopt;
    return members_.at(idle_.front()).idle_since;
}

unsigned ProcessPool::GenerationOf(pid_t pid) const {
    const auto found = members_.find(pid);
    return found == members_.end() ? 0 : found->second.generation;
}

ProcessPool::End ProcessPool::Ended(pid_t pid) {
    const auto found = members_.find(pid);
    if (found == members_.end())
        return {};
    Member &member = found->second;
    End end;
    if (member.state == State::kServing && member.control)
        end.report = ReadReport(member.control.get());
    switch (member.state) {
        case State::kIdle:
            end.was = Was::kIdle;
            break;
        case State::kServing:
            end.was = end.report ? Was::kIdle : Was::kServing;
            break;
        case State::kEnding:
            end.was = Was::kEnding;
            break;
    }
    Forget(pid);
    return end;
}

void ProcessPool::Forget(pid_t pid) {
    const auto found = members_.find(pid);
    if (found == members_.end())
        return;
    if (found->second.state == State::kIdle)
        idle_.erase(std::remove(idle_.begin(), idle_.end(), pid), idle_.end());
    members_.erase(found);
}

void ProcessPool::SignalAll(int signal) const {
    for (const auto &[pid, member] : members_)
        ::kill(pid, signal);
}

void ProcessPool::CloseInChild() {
    // The members' ends are the listener's alone: a copy kept here would hold a member's
    // control socket open after the listener closed it.
    for (auto &[pid, member] : members_)
        member.control.reset();
    members_.clear();
    idle_.clear();
}

}  // namespace dbferry::gateway
