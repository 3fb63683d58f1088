// The private MariaDB of a test program: install, start, wait, set up, shut down.
#include "dbferry/testing/private_mariadb.h"

#include <mysql.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace dbferry::testing {
namespace {

// Installs and runs a mariadbd child process and keeps one root connection to it over its Unix
// socket, which carries the account setup and the statements and queries of the tests. The
// constructor first sets the paths, then installs the data folder, starts the server, and creates
// the database and accounts; each step needs the ones before it. A root connection belongs to one
// run of the server: ending the server drops it, and the next start makes a new one. All state
// sits behind one pointer, so a moved-from object may only be destroyed or assigned to.
constexpr std::chrono::milliseconds kStartTimeout{60000};
constexpr std::chrono::milliseconds kStopTimeout{60000};
constexpr int kStartAttempts = 3;

std::string current_user() {
    if (const passwd *entry = getpwuid(geteuid()))
        return entry->pw_name;
    throw std::runtime_error("cannot name the current user");
}

// Small settings for a server that lives for one test program: little memory, small logs, no
// flushing per commit. Given to the install step and the server alike.
std::vector<std::string> server_settings() {
    // A flush setting of 2 still hands the log to the operating system at each commit and puts off
    // only the flush to disk, so committed rows survive kill(), though not a crash of the machine.
    return {"--innodb-buffer-pool-size=32M", "--innodb-log-file-size=8M",
            "--innodb-flush-log-at-trx-commit=2", "--innodb-doublewrite=0", "--skip-name-resolve"};
}

// Quotes a text as an SQL string literal.
std::string sql_string(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // The backslash needs escaping as well, or a text ending in one would swallow the closing
        // quote. The text it's becomes 'it\'s'.
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// Quotes a name as an SQL identifier.
std::string identifier(std::string_view name) {
    std::string out = "`";
    for (char c : name) {
        // Inside backticks a backslash has no special meaning, so a backtick is doubled instead:
        // a`b becomes `a``b`.
        if (c == '`')
            out += '`';
        out += c;
    }
    return out + "`";
}

struct MysqlCloser {
    void operator()(MYSQL *handle) const { mysql_close(handle); }
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlCloser>;

// One connection over the socket, or null with the library's message in `error`.
MysqlHandle try_connect(const std::string &socket, const char *user, const char *password,
                        const char *database, std::string &error) {
    // Owned from the start, so a failed connection attempt also frees the handle.
    MysqlHandle handle(mysql_init(nullptr));
    if (!handle) {
        error = "mysql_init failed";
        return nullptr;
    }
    // In seconds. wait_until() looks at its deadline only between calls, so a single attempt must
    // not block for long.
    unsigned int timeout = 5;
    mysql_optionsv(handle.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    // The multi-statement flag lets execute() take several statements at once; in return, every
    // result has to be read before the handle can carry the next command.
    if (mysql_real_connect(handle.get(), "localhost", user, password, database, 0, socket.c_str(),
                           CLIENT_MULTI_STATEMENTS) == nullptr) {
        // The message lives in the handle, so it is copied before the return closes it.
        error = mysql_error(handle.get());
        return nullptr;
    }
    return handle;
}

}  // namespace

// The members are built in stages and destroyed in reverse order: the connection closes first,
// then the server ends, and only then do the port reservation and the temporary folder go. Keep
// the order of the fields, as it also covers a constructor that throws halfway.
struct PrivateMariaDb::State {
    MariaDbOptions options;
    std::optional<TempDir> temp;  // holds socket, logs and (unless given) the data folder
    std::optional<PortReservation> port;
    std::string data_dir, socket_path, error_log_path;
    std::optional<ChildProcess> server;
    // The one root connection, shared by execute() and query(), so calls from several threads must
    // not overlap.
    MysqlHandle admin;

    void install();
    // False when the server ended at start (a port taken after all). A new port is reserved
    // unless `same_port`.
    bool start(bool same_port = false);
    void set_up();
    void shut_down() noexcept;
    void run_as_admin(std::string_view sql) const;
};

void PrivateMariaDb::State::install() {
    // The folder of the system tables marks a data folder as installed; a kept one is then started
    // as it is.
    if (std::filesystem::exists(std::filesystem::path(data_dir) / "mysql"))
        return;
    std::filesystem::create_directories(data_dir);
    // --force: no host-name lookup, which fails on a machine without /etc/hosts; the server
    // resolves no names (--skip-name-resolve) and the tests log in on localhost.
    std::vector<std::string> argv = {
        find_program("mariadb-install-db"), "--no-defaults", "--force", "--datadir=" + data_dir,
        "--auth-root-authentication-method=normal", "--skip-test-db", "--user=" + current_user(),
        // Its temporary tables in a folder of its own: a database server that starts elsewhere
        // with the shared /tmp as its tmpdir removes every temporary table file it finds there.
        "--tmpdir=" + temp->path().string()};
    for (auto &setting : server_settings())
        argv.push_back(setting);
    // An install step that runs past the time limit is killed, so its status is a signal and it
    // fails the check below too.
    RunResult result = run_to_exit(argv, {}, kStartTimeout);
    if (result.status != ExitStatus::exit_code(0))
        throw std::runtime_error("mariadb-install-db failed (" + result.status.describe() + "):\n" +
                                 result.out + result.err);
}

// Returns true with `admin` connected, false when the log blames an address in use, and throws for
// other failures. `admin` must be empty on entry: if the server ended before the first attempt, a
// left-over handle would pass for success.
bool PrivateMariaDb::State::start(bool same_port) {
    // The first start has no port yet and reserves one in either case; restart() keeps the old
    // one, so a port number read earlier stays right.
    if (!same_port || !port)
        port.emplace();
    SpawnOptions spawn;
    spawn.argv = {find_program("mariadbd"),
                  "--no-defaults",
                  "--datadir=" + data_dir,
                  "--socket=" + socket_path,
                  "--port=" + std::to_string(port->port()),
                  "--bind-address=127.0.0.1",
                  "--skip-networking=0",
                  "--user=" + current_user(),
                  "--pid-file=" + temp->file("mariadbd.pid"),
                  "--log-error=" + error_log_path,
                  "--tmpdir=" + temp->path().string(),
                  "--max-connections=1000"};
    spawn.stderr_path = temp->file("mariadbd.stderr");
    for (auto &setting : server_settings())
        spawn.argv.push_back(setting);
    const std::pair<const char *, const std::string *> tls_files[] = {
        {"--ssl-cert=", &options.ssl_cert},
        {"--ssl-key=", &options.ssl_key},
        {"--ssl-ca=", &options.ssl_ca}};
    for (const auto &[option, file] : tls_files) {
        if (!file->empty())
            spawn.argv.push_back(option + *file);
    }
    for (const std::string &option : options.server_options)
        spawn.argv.push_back(option);
    server.emplace(spawn);

    std::string error;
    // True means only that the wait is over, either because the server answered or because it
    // ended; `admin` tells which.
    const bool up = wait_until(
        [&] {
            // Checked before connecting, so a server that fails at start ends the wait at once and
            // not after the full minute.
            if (!server->running())
                return true;
            admin = try_connect(socket_path, "root", nullptr, nullptr, error);
            return admin != nullptr;
        },
        kStartTimeout);
    if (admin)
        return true;
    // The server still runs but never accepted a login; `error` holds the message of the last
    // attempt.
    if (!up) {
        server->stop(SIGKILL);
        throw std::runtime_error("mariadbd did not answer in time (" + error + "); log:\n" +
                                 read_file(error_log_path));
    }
    // Here the server ended by itself. Only its log tells a taken port, worth another try, from a
    // real failure.
    if (read_file(error_log_path).find("already in use") != std::string::npos)
        return false;
    throw std::runtime_error("mariadbd ended at start (" + server->status()->describe() +
                             "); log:\n" + read_file(error_log_path));
}

void PrivateMariaDb::State::run_as_admin(std::string_view sql) const {
    if (mysql_real_query(admin.get(), sql.data(), sql.size()) != 0)
        throw std::runtime_error("SQL failed: " + std::string(sql) + ": " +
                                 mysql_error(admin.get()));
    // Drain every result of a multi-statement text, failing on the first failed statement.
    for (;;) {
        // Null for a statement without rows, such as CREATE TABLE, so there is nothing to free.
        if (MYSQL_RES *result = mysql_store_result(admin.get()))
            mysql_free_result(result);
        // Zero means another result follows, -1 that there are no more, and a positive number that
        // the next statement failed. For "CREATE TABLE t (a INT); SELECT 1" it gives 0, then -1.
        // Statements before a failed one have already taken effect.
        const int more = mysql_next_result(admin.get());
        if (more < 0)
            return;
        if (more > 0)
            throw std::runtime_error("SQL failed: " + std::string(sql) + ": " +
                                     mysql_error(admin.get()));
    }
}

void PrivateMariaDb::State::set_up() {
    const std::string db = identifier(options.database);
    run_as_admin("CREATE DATABASE IF NOT EXISTS " + db);
    for (const char *host : {"localhost", "127.0.0.1"}) {
        const std::string account = sql_string(options.user) + "@" + sql_string(host);
        run_as_admin("CREATE USER IF NOT EXISTS " + account + " IDENTIFIED BY " +
                     sql_string(options.password));
        // CREATE USER IF NOT EXISTS leaves an existing account alone, so in a reused data folder
        // this sets the password to the one in the options.
        run_as_admin("ALTER USER " + account + " IDENTIFIED BY " + sql_string(options.password));
        if (options.grant_all)
            run_as_admin("GRANT ALL ON " + db + ".* TO " + account);
    }
    // Start connects without a database because it may not exist yet; from here on, statements can
    // name tables without a prefix.
    if (mysql_select_db(admin.get(), options.database.c_str()) != 0)
        throw std::runtime_error(std::string("cannot choose the test database: ") +
                                 mysql_error(admin.get()));
}

// Leaves both the connection and the server empty, so it does nothing after kill() or when called
// again.
void PrivateMariaDb::State::shut_down() noexcept {
    admin.reset();
    // SIGTERM is the server's clean shutdown: it flushes and removes its socket and pid file.
    if (server)
        server->stop(SIGTERM, kStopTimeout);
    server.reset();
}

PrivateMariaDb::PrivateMariaDb(MariaDbOptions options) : state_(std::make_unique<State>()) {
    State &s = *state_;
    s.options = std::move(options);
    s.temp.emplace("dbferry-mariadb");
    s.data_dir = s.options.data_dir.empty() ? s.temp->file("data") : s.options.data_dir;
    s.socket_path = s.temp->file("mariadbd.sock");
    s.error_log_path = s.temp->file("error.log");
    s.install();
    // At most three starts, each on a newly reserved port. Only a taken port leads to another try;
    // other failures throw out of start().
    for (int attempt = 1;; ++attempt) {
        if (s.start())
            break;
        if (attempt == kStartAttempts)
            throw std::runtime_error("mariadbd could not bind a free port:\n" +
                                     read_file(s.error_log_path));
    }
    try {
        s.set_up();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the clean
        // shutdown has to happen here.
        s.shut_down();
        throw;
    }
}

PrivateMariaDb::~PrivateMariaDb() {
    if (state_)
        state_->shut_down();
}

// Defaulted here and not in the header, because unique_ptr needs the complete State to destroy it.
PrivateMariaDb::PrivateMariaDb(PrivateMariaDb &&) noexcept = default;
PrivateMariaDb &PrivateMariaDb::operator=(PrivateMariaDb &&) noexcept = default;

const std::string &PrivateMariaDb::socket_path() const {
    return state_->socket_path;
}
// The reservation outlasts kill(), so the number holds while no server runs.
int PrivateMariaDb::port() const {
    return state_->port->port();
}
const std::string &PrivateMariaDb::database() const {
    return state_->options.database;
}
const std::string &PrivateMariaDb::user() const {
    return state_->options.user;
}
const std::string &PrivateMariaDb::password() const {
    return state_->options.password;
}
const std::string &PrivateMariaDb::data_dir() const {
    return state_->data_dir;
}
std::string PrivateMariaDb::error_log() const {
    return read_file(state_->error_log_path);
}

void PrivateMariaDb::execute(std::string_view sql) const {
    state_->run_as_admin(sql);
}

// Takes a single statement: only the first result is read, and a further one would block the next
// command on the shared connection.
std::vector<Row> PrivateMariaDb::query(std::string_view sql) const {
    MYSQL *handle = state_->admin.get();
    if (mysql_real_query(handle, sql.data(), sql.size()) != 0)
        throw std::runtime_error("query failed: " + std::string(sql) + ": " + mysql_error(handle));
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(handle),
                                                                    &mysql_free_result);
    std::vector<Row> rows;
    if (!result)
        return rows;
    const unsigned fields = mysql_num_fields(result.get());
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        // Values may hold zero bytes, so their lengths come from the library. Both the lengths and
        // the row are valid only until the next fetch, hence the copies.
        const unsigned long *lengths = mysql_fetch_lengths(result.get());
        Row out;
        for (unsigned i = 0; i < fields; ++i) {
            // A null pointer is SQL NULL, kept apart from an empty string, which has a pointer and
            // length 0.
            if (row[i] == nullptr)
                out.emplace_back(std::nullopt);
            else
                out.emplace_back(std::string(row[i], lengths[i]));
        }
        rows.push_back(std::move(out));
    }
    return rows;
}

MYSQL *PrivateMariaDb::connect(bool as_root) const {
    const State &s = *state_;
    std::string error;
    MysqlHandle handle =
        as_root ? try_connect(s.socket_path, "root", nullptr, s.options.database.c_str(), error)
                : try_connect(s.socket_path, s.options.user.c_str(), s.options.password.c_str(),
                              s.options.database.c_str(), error);
    if (!handle)
        throw std::runtime_error("cannot connect to the private server: " + error);
    // Hands the handle over; the caller must end it with mysql_close().
    return handle.release();
}

// Unlike shut_down(), this ends the server while the root connection is still open, as in a crash.
// The port, the folder and the data stay for restart(), and until then execute() and query() have
// no connection to use.
void PrivateMariaDb::kill() {
    State &s = *state_;
    if (s.server)
        s.server->stop(SIGKILL);
    s.server.reset();
    s.admin.reset();
}

void PrivateMariaDb::restart() {
    State &s = *state_;
    kill();
    // A taken port is an error here and not a reason to choose another, since programs under test
    // may already hold the number.
    if (!s.start(true))
        throw std::runtime_error("mariadbd could not bind its port again:\n" +
                                 read_file(s.error_log_path));
    // The database and accounts are still in the data folder, so set_up() is not repeated, but a
    // new connection has no default database.
    if (mysql_select_db(s.admin.get(), s.options.database.c_str()) != 0)
        throw std::runtime_error(std::string("cannot choose the test database: ") +
                                 mysql_error(s.admin.get()));
}

void PrivateMariaDb::suspend() const {
    if (!state_->server)
        return;
    state_->server->signal(SIGSTOP);
    // Holds one folder per thread of the server.
    const std::string tasks = "/proc/" + std::to_string(state_->server->pid()) + "/task";
    // The signal stops each thread on its way; a thread may run on for a moment.
    const bool stopped = wait_until([&] {
        std::error_code error;
        for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // The state letter follows the thread's name in parentheses, and the name may itself
            // contain a parenthesis, so the last one counts. In "412 (my) db) T 1" it is at index
            // 11, and the T at index 13.
            const auto close = line.rfind(')');
            // A thread that has just ended gives an empty line, which counts as not stopped and
            // leads to another look.
            if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T')
                return false;
        }
        // If the folder cannot be opened the loop body never runs; without this check that would
        // pass for stopped.
        return !error;
    });
    if (!stopped)
        throw std::runtime_error("mariadbd does not stop on SIGSTOP");
}

void PrivateMariaDb::resume() const {
    if (state_->server)
        state_->server->signal(SIGCONT);
}

// A suspended server still counts as running, because it has not ended.
bool PrivateMariaDb::running() const {
    return state_->server && state_->server->running();
}

}  // namespace dbferry::testing
