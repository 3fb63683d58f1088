// Bookkeeping of the listener's pool of connection processes.
#include "pool.h"

#include <signal.h>

#include "pool_channel.h"

namespace dbferry::gateway {

bool ProcessPool::Add(pid_t pid, UniqueFd control, bool serving, unsigned generation) {
    Member &member =
        members_
            .insert_or_assign(pid, Member{std::move(control), State::kServing, generation, {}, {}})
            .first->second;
    if (!events_.Add(member.control.get(), {report_kind_, pid})) {
        // Unwatched, a report would never be read: without the listener's end the member serves
        // its first connection, if any, then ends, and its exit status tells how that ended.
        member.control.reset();
        if (!serving)
            member.state = State::kEnding;
        return false;
    }
    if (!serving)
        MakeIdle(pid, member);
    return true;
}

void ProcessPool::MakeIdle(pid_t pid, Member &member) {
    member.state = State::kIdle;
    member.idle_since = Clock::now();
    member.in_idle = idle_.insert(idle_.end(), pid);
}

void ProcessPool::LeaveIdle(Member &member, State state) {
    idle_.erase(member.in_idle);
    member.state = state;
}

void ProcessPool::CloseControl(Member &member) {
    events_.Remove(member.control.get());
    member.control.reset();
}

pid_t ProcessPool::Hand(int connection, const sockaddr_storage &peer, bool tls,
                        unsigned generation) {
    while (!idle_.empty()) {
        const pid_t pid = idle_.back();
        Member &member = members_.at(pid);
        if (member.generation != generation) {
            // Older settings: it ends instead (a reload retires these at once; this is a
            // safety net).
            LeaveIdle(member, State::kEnding);
            TellToEnd(member.control.get());
            continue;
        }
        if (!HandConnection(member.control.get(), connection, peer, tls)) {
            // Gone: it is collected as a member that died while idle.
            LeaveIdle(member, State::kEnding);
            continue;
        }
        LeaveIdle(member, State::kServing);
        return pid;
    }
    return 0;
}

ProcessPool::Report ProcessPool::TakeReport(pid_t pid) {
    const auto found = members_.find(pid);
    if (found == members_.end() || !found->second.control)
        return {};
    Member &member = found->second;
    const std::optional<int> status = ReadReport(member.control.get());
    if (!status) {
        // Readable with nothing to read: the member is gone (only a serving member reports,
        // so an idle or ending one is readable only then); its collection ends its connection,
        // if any. Its socket is watched no more.
        CloseControl(member);
        return {.status = std::nullopt, .gone = true};
    }
    if (member.state != State::kServing)
        return {};
    MakeIdle(pid, member);
    return {.status = status};
}

void ProcessPool::Retire(pid_t pid) {
    const auto found = members_.find(pid);
    if (found == members_.end() || found->second.state != State::kIdle)
        return;
    LeaveIdle(found->second, State::kEnding);
    TellToEnd(found->second.control.get());
}

void ProcessPool::RetireIdle(std::optional<unsigned> generation) {
    for (auto next = idle_.begin(); next != idle_.end();) {
        Member &member = members_.at(*next++);
        if (generation && member.generation == *generation)
            continue;
        LeaveIdle(member, State::kEnding);
        TellToEnd(member.control.get());
    }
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
        idle_.erase(found->second.in_idle);
    CloseControl(found->second);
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
