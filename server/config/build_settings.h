// The gateway's build settings: the values shared by every build, and the few points in which
// the four programs dbferry97, dbferry94, dbferry82 and dbferry8 differ, all in one place.
//
// The logic takes a `const BuildSettings &` and never asks which build it is; each program's
// main chooses its row of kBuilds with the one compile definition DBFERRY_BUILD (97, 94, 82, 8).
#ifndef DBFERRY_SERVER_BUILD_SETTINGS_H
#define DBFERRY_SERVER_BUILD_SETTINGS_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace dbferry::gateway {

// ---- The same in every build -----------------------------------------------------------------

inline constexpr std::uint16_t kListenPort = 3310;  // DBFERRY_PORT may replace it at start
inline constexpr int kListenBacklog = 60;
inline constexpr int kRequestLimit = 5000;  // bytes of one received line, terminator included
inline constexpr int kWordLimit = 90;       // characters of a request word that goes on
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr char kFieldEnd = '\x03';
inline constexpr std::string_view kRowEnd = "\x06\x05";

// ---- What differs ------------------------------------------------------------------------------

// How CONNECTDB logs in.
enum class LoginCall {
    // Connect with no database, port 0 (the client library's default), no socket name and
    // flags 0, then choose the database with a separate call.
    kConnectThenSelectDb,
    // One connect call with the database, the port `database_port`, no socket name, flags 0.
    kConnectWithDatabase,
};

struct BuildSettings {
    int number;                // 97, 94, 82 or 8
    std::string_view program;  // the program's name
    // true: the listener installs the handler Chi for SIGCHLD. false: SIGCHLD is ignored, so
    // the system collects ended connection processes itself (no zombies either way).
    bool installs_chi;
    LoginCall login;
    std::uint16_t database_port;  // passed to the connect call; 0 lets the library choose
    // First words that run a statement, in the order they are tested.
    std::span<const char *const> statement_keywords;
    // true: "EXECUTE_OK,<affected rows>"; false: "EXECUTE_OK" alone, the count is not asked.
    bool reply_counts_rows;
};

inline constexpr const char *kFullStatementKeywords[] = {
    "CREATE", "ALTER", "DROP",   "INSERT",   "UPDATE", "DELETE", "SET",
    "LOCK",   "BEGIN", "COMMIT", "ROLLBACK", "GRANT",  "LOAD",
};
inline constexpr const char *kShortStatementKeywords[] = {
    "CREATE", "ALTER", "DROP", "INSERT", "UPDATE", "DELETE", "LOAD",
};

inline constexpr BuildSettings kBuilds[] = {
    {97, "dbferry97", true, LoginCall::kConnectThenSelectDb, 0, kFullStatementKeywords, true},
    {94, "dbferry94", false, LoginCall::kConnectThenSelectDb, 0, kFullStatementKeywords, true},
    {82, "dbferry82", true, LoginCall::kConnectWithDatabase, 3306, kShortStatementKeywords, true},
    {8, "dbferry8", false, LoginCall::kConnectWithDatabase, 3306, kShortStatementKeywords, false},
};

// The settings of build `number`; a number that names no build does not compile where a
// constant is needed (the array index is out of range).
constexpr const BuildSettings &SettingsOf(int number) {
    std::size_t i = 0;
    while (i < std::size(kBuilds) && kBuilds[i].number != number)
        ++i;
    return kBuilds[i];
}

#ifdef DBFERRY_BUILD
// The settings of the program being compiled.
inline constexpr const BuildSettings &kThisBuild = SettingsOf(DBFERRY_BUILD);
#endif

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_BUILD_SETTINGS_H
