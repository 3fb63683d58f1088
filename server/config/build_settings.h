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

#include <protocol/wire.h>

namespace dbferry::gateway {

// ---- The same in every build -----------------------------------------------------------------

inline constexpr std::uint16_t kListenPort = 3310;  // DBFERRY_PORT may replace it at start
inline constexpr int kListenBacklog = 60;
// bytes of one received line, terminator included
inline constexpr int kRequestLimit = static_cast<int>(protocol::kRequestLimit);
// characters of a request word that goes on
inline constexpr int kWordLimit = static_cast<int>(protocol::kWordLimit);
using protocol::kFieldEnd;
using protocol::kLineEnd;
using protocol::kRowEnd;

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

using protocol::kFullStatementKeywords;
using protocol::kShortStatementKeywords;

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
