// Starting, waiting for and stopping the child processes of a test; /proc scans of children.
#include "dbferry/testing/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "dbferry/testing/temp_dir.h"

// Spawns a program with a filtered environment and redirected output, tracks it by pid until it is
// reaped, and reads /proc to find children and sockets. ChildProcess is the centre: its
// constructor spawns, running() polls and reaps, wait_exit() repeats running() under a deadline,
// and stop() and the destructor end the child by signal. They share pid_, which is -1 when nothing
// is owned, and status_, which stays empty until the child is reaped through running().
// run_to_exit() wraps one such child and collects its output from temporary files.
extern char **environ;

namespace dbferry::testing {
namespace {

// Compares the name before '=' alone, so a value containing MYSQL_ does not matter. An entry
// without '=' is taken whole as a name, since find then returns npos.
bool dropped_variable(std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return name.starts_with("MYSQL_") || name == "DBFERRY_PORT";
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
};

}  // namespace

// The raw wait status packs several cases into one int, so the macros must test the kind before
// extracting a value. An exit(3) becomes {true, 3, 0} and a death by SIGKILL becomes {false, 0,
// 9}.
ExitStatus ExitStatus::from_wait(int wait_status) {
    if (WIFEXITED(wait_status))
        return {true, WEXITSTATUS(wait_status), 0};
    if (WIFSIGNALED(wait_status))
        return {false, 0, WTERMSIG(wait_status)};
    return {false, 0, 0};
}

std::string ExitStatus::describe() const {
    if (exited)
        return "exit " + std::to_string(code);
    // strsignal may return null on some systems, and appending a null pointer to a string is
    // undefined, hence the "?" below.
    const char *name = strsignal(signal);
    return "signal " + std::to_string(signal) + " (" + (name ? name : "?") + ")";
}

std::vector<std::string> child_environment(const std::map<std::string, std::string> &overrides) {
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (dropped_variable(text))
            continue;
        // Leaving out inherited entries that are overridden keeps one entry per overridden name;
        // with duplicates, which one a program sees would depend on how it searches.
        if (overrides.contains(std::string(text.substr(0, text.find('=')))))
            continue;
        env.emplace_back(text);
    }
    // Overrides are appended without the filter above, so a caller can deliberately give the child
    // a MYSQL_* variable or DBFERRY_PORT.
    for (const auto &[name, value] : overrides)
        env.push_back(name + "=" + value);
    return env;
}

ChildProcess::ChildProcess(const SpawnOptions &options) : own_group_(options.own_process_group) {
    if (options.argv.empty())
        throw std::invalid_argument("ChildProcess: empty argv");
    SpawnSetup setup;
    sigset_t signals;
    sigemptyset(&signals);
    // The set is still empty here, so the child starts with no signal blocked even if the calling
    // thread blocks some. The same set is filled afterwards for the default dispositions, so the
    // order of these calls matters.
    posix_spawnattr_setsigmask(&setup.attributes, &signals);
    // Whatever the test process ignores or handles, the child starts with default dispositions.
    for (int sig : {SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&signals, sig);
    posix_spawnattr_setsigdefault(&setup.attributes, &signals);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group_) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child the leader of a new group whose id is its own pid. That is why
        // the other methods can reach the group with kill(-pid_).
        posix_spawnattr_setpgroup(&setup.attributes, 0);
    }
    // The mask, dispositions and group stored above take effect only through these flags.
    posix_spawnattr_setflags(&setup.attributes, flags);
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(
        &setup.actions, 1, options.stdout_path.empty() ? "/dev/null" : options.stdout_path.c_str(),
        O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!options.stderr_path.empty())
        posix_spawn_file_actions_addopen(&setup.actions, 2, options.stderr_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // env owns the strings that env_pointers refers to, so it must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<std::string> env = child_environment(options.env);
    std::vector<char *> argv_pointers, env_pointers;
    for (const auto &arg : options.argv)
        argv_pointers.push_back(const_cast<char *>(arg.c_str()));
    argv_pointers.push_back(nullptr);
    for (auto &entry : env)
        env_pointers.push_back(entry.data());
    env_pointers.push_back(nullptr);

    // posix_spawn does not search PATH, so argv[0] must be a usable path. It returns the error
    // number directly instead of setting errno.
    const int error = posix_spawn(&pid_, options.argv[0].c_str(), &setup.actions, &setup.attributes,
                                  argv_pointers.data(), env_pointers.data());
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + options.argv[0] + ": " + std::strerror(error));
    }
}

ChildProcess::~ChildProcess() {
    kill_and_reap();
}

// Setting the source's pid_ to -1 turns its destructor into a no-op, so a single object kills and
// reaps the child.
ChildProcess::ChildProcess(ChildProcess &&other) noexcept
    : pid_(other.pid_), own_group_(other.own_group_), status_(other.status_) {
    other.pid_ = -1;
}

ChildProcess &ChildProcess::operator=(ChildProcess &&other) noexcept {
    if (this != &other) {
        // The child owned so far must be ended before pid_ is overwritten, or nothing could reap
        // it any more.
        kill_and_reap();
        pid_ = other.pid_;
        own_group_ = other.own_group_;
        status_ = other.status_;
        other.pid_ = -1;
    }
    return *this;
}

// Polls without blocking. The first call that finds the child ended stores status_, and later
// calls return early, because a reaped pid must not be waited for again.
bool ChildProcess::running() {
    if (pid_ < 0 || status_)
        return false;
    int wait_status = 0;
    pid_t ended = waitpid(pid_, &wait_status, WNOHANG);
    if (ended == pid_) {
        status_ = ExitStatus::from_wait(wait_status);
        return false;
    }
    return ended == 0;
}

// The predicate does the work: running() fills status_ when the child ends. The result of
// wait_until is not needed, since an empty status_ already tells the timeout.
std::optional<ExitStatus> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    wait_until([this] { return !running(); }, timeout);
    return status_;
}

void ChildProcess::signal(int sig) const {
    // Once the child is reaped the kernel may give its pid to another process, so a known status_
    // suppresses the signal.
    if (pid_ > 0 && !status_)
        ::kill(pid_, sig);
}

void ChildProcess::signal_group(int sig) const {
    // The group outlives its leader while connection processes run, so it is signalled even
    // after the leader has been reaped.
    if (pid_ > 0 && own_group_)
        ::kill(-pid_, sig);
}

// Works in two stages: sig with the caller's timeout, then SIGKILL with up to 60 seconds for the
// reaping. A child that exits with 0 on SIGTERM yields {true, 0, 0}; one that had to be killed
// yields {false, 0, 9}. If the child had already ended, its stored status is returned, though its
// group is still signalled.
ExitStatus ChildProcess::stop(int sig, std::chrono::milliseconds timeout) {
    if (own_group_)
        signal_group(sig);
    else
        signal(sig);
    if (!wait_exit(timeout)) {
        if (own_group_)
            signal_group(SIGKILL);
        signal(SIGKILL);
        wait_exit(std::chrono::milliseconds(60000));
    }
    return status_.value_or(ExitStatus{});
}

// Serves the destructor and move assignment, so it must not throw. The group is killed even when
// the leader is already reaped, as descendants may remain, while the leader itself is waited for
// only when status_ is empty. The wait blocks and is repeated when a signal interrupts it.
void ChildProcess::kill_and_reap() noexcept {
    if (pid_ < 0)
        return;
    if (own_group_)
        ::kill(-pid_, SIGKILL);
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int wait_status = 0;
        while (waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
}

RunResult run_to_exit(const std::vector<std::string> &argv,
                      const std::map<std::string, std::string> &env,
                      std::chrono::milliseconds timeout) {
    // Declared before child, so it is destroyed after it: the folder exists for as long as the
    // child may write there.
    TempDir dir("dbferry-run");
    SpawnOptions options;
    options.argv = argv;
    options.env = env;
    options.stdout_path = dir.file("out");
    options.stderr_path = dir.file("err");
    ChildProcess child(options);
    RunResult result;
    if (auto status = child.wait_exit(timeout))
        result.status = *status;
    else
        result.status = child.stop(SIGKILL);
    // Read after the child has ended, so its own writes are complete. Files also need no reader
    // while it runs, whereas a full pipe would block it.
    result.out = read_file(options.stdout_path);
    result.err = read_file(options.stderr_path);
    return result;
}

std::vector<ProcessInfo> children_of(pid_t parent) {
    std::vector<ProcessInfo> children;
    struct DirCloser {
        void operator()(DIR *dir) const { closedir(dir); }
    };
    const std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
    if (!proc)
        return children;
    while (dirent *entry = readdir(proc.get())) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...; comm may hold blanks and parentheses, so parse from the
        // last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 4 > line.size())
            continue;
        ProcessInfo info;
        info.state = line[close + 2];
        pid_t ppid = static_cast<pid_t>(std::atoi(line.c_str() + close + 4));
        if (ppid != parent)
            continue;
        info.pid = static_cast<pid_t>(std::atoi(line.c_str()));
        if (const auto open = line.find('('); open != std::string::npos && open < close)
            info.name = line.substr(open + 1, close - open - 1);
        children.push_back(info);
    }
    return children;
}

// Splits PATH at the colons and appends the fixed folders last, so a program on PATH wins over one
// in a system folder. An unset PATH leaves just the fixed folders.
std::string find_program(const std::string &name) {
    std::vector<std::string> folders;
    if (const char *path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            folders.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    folders.insert(folders.end(), {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"});
    for (const auto &folder : folders) {
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    throw std::runtime_error(name + " not found (scripts/setup installs what the tests need)");
}

namespace {

// The inodes of the sockets in tables of /proc/<pid>/ (a heading line, then one line per
// socket), the inode being field `inode_field` (1-based) and, when `type` is given, field
// `type_field` equal to it.
std::set<std::string> socket_inodes(pid_t pid, std::initializer_list<const char *> tables,
                                    int inode_field, int type_field = 0,
                                    std::string_view type = {}) {
    std::set<std::string> inodes;
    for (const char *table : tables) {
        std::istringstream lines(read_file("/proc/" + std::to_string(pid) + table));
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string field, inode;
            // Without a type_field each line counts as matching. Otherwise type_field must come
            // before inode_field, because the loop stops there.
            bool typed = type_field == 0;
            for (int i = 1; i <= inode_field && fields >> field; ++i) {
                if (i == type_field)
                    typed = field == type;
                if (i == inode_field)
                    inode = field;
            }
            // A line with too few fields leaves inode empty and is dropped.
            if (typed && !inode.empty())
                inodes.insert(inode);
        }
    }
    return inodes;
}

}  // namespace

SocketInodes socket_inodes_seen_by(pid_t pid) {
    // Num RefCount Protocol Flags Type St Inode Path; type 5 is SOCK_SEQPACKET.
    return {socket_inodes(pid, {"/net/tcp", "/net/tcp6"}, 10),
            socket_inodes(pid, {"/net/unix"}, 7, 5, "0005")};
}

bool holds_one_of(pid_t pid, const std::set<std::string> &inodes) {
    // Passing an error code makes a folder that cannot be opened look empty, so a process that is
    // already gone gives false.
    std::error_code error;
    for (const auto &entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // Socket descriptors link to text such as "socket:[4711]". Skipping 8 characters and
        // taking 13 - 9 = 4 leaves "4711", the form in which socket_inodes stores them.
        if (target.starts_with("socket:[") && inodes.contains(target.substr(8, target.size() - 9)))
            return true;
    }
    return false;
}

}  // namespace dbferry::testing
