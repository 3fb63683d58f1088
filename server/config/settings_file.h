// The settings file: a TOML file of top-level keys read into Settings, every error collected
// with its file, line and key; the key table (each key's reader, listing, meaning and whether a
// reload applies it), and the listing of the effective settings that --check-config prints.
//
//   SettingsFile read = ReadSettingsFile("/etc/dbferry/dbferry.toml");
//   if (!read.errors.empty()) { for (auto &e : read.errors) puts(ErrorText(e).c_str()); }
//   else use(read.settings);
#ifndef DBFERRY_SERVER_SETTINGS_FILE_H
#define DBFERRY_SERVER_SETTINGS_FILE_H

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net_address.h"
#include "settings.h"

namespace dbferry::gateway {

struct SettingsError {
    std::string file;
    unsigned line = 0;  // 0: the whole file (it cannot be read)
    std::string key;    // empty: no key (a file that cannot be read, a syntax error)
    std::string message;
    friend bool operator==(const SettingsError &, const SettingsError &) = default;
};

// When a key the settings file changes takes effect after SIGHUP: on reload (for the
// connections accepted from then on), or only at the next start, since it is used once, by
// the start-up step named, and a reload keeps its old value.
enum class Applies {
    kOnReload,
    kStartSockets,  // the listening sockets are bound and the privileges dropped
    kStartTls,      // the TLS context is made
    kStartTickets,  // the TLS session ticket keys are made
    kStartObserve,  // the admin endpoint is bound, the ready probe set up, the event log opened
};

// One key of the settings file as the key table describes it; its type, range and default are
// those its reader takes and SettingsText(DefaultSettings()) shows.
struct SettingsKey {
    std::string_view name;
    Applies applies;
    std::string_view meaning;  // one line: what the key sets
};

// Every key, in the order SettingsText lists them.
std::span<const SettingsKey> SettingsKeys();

// The keys a reload cannot apply, for a reload from current to next: each is set back to its
// value in current. Returns, for each start-up step (in the order of Applies) with a key that
// next changed, the names of all of that step's keys, in the table's order.
std::vector<std::vector<std::string_view>> KeepStartOnlyKeys(const Settings &current,
                                                             Settings &next);

// "FILE:LINE: KEY: MESSAGE", or without the parts that are unknown.
//   ErrorText({"a.toml", 3, "max_connections", "must be at least 0, not -1"})
//     == "a.toml:3: max_connections: must be at least 0, not -1"
std::string ErrorText(const SettingsError &error);

struct SettingsFile {
    Settings settings;                  // the defaults, with every key of the file that was good
    std::vector<SettingsError> errors;  // every error, in the order of the file's lines
};

// Parses text as the settings file named file (the name goes into the errors only).
SettingsFile ParseSettings(std::string_view text, const std::string &file);

// The largest settings file read: a bigger one is refused unread.
inline constexpr std::size_t kSettingsFileLimit = 64 * 1024;

// Reads and parses the file; a file that cannot be read is one error naming the reason, as is
// one that is no regular file (a FIFO is not waited for) or is larger than kSettingsFileLimit.
// The text is refused before it is parsed when it nests arrays, tables or dotted keys more than
// 16 deep or has more than 1000 keys.
SettingsFile ReadSettingsFile(const std::string &path);
// The reading part of ReadSettingsFile: the file's bytes into *text, or the one error it gives
// for a file it cannot read.
std::optional<SettingsError> ReadSettingsBytes(const std::string &path, std::string *text);

// An error for each listening address (listen, tls_listen, admin_listen) that an earlier one
// names already; ParseSettings checks this, and a start checks it again after ReplacePorts.
std::vector<SettingsError> RepeatedAddresses(const Settings &settings, const std::string &file);

// Sets the port of every listening address (DBFERRY_PORT, which wins over the file).
void ReplacePorts(Settings &settings, std::uint16_t port);

// The settings as a settings file: one line "key = value" per key, in the order of the key
// table; an unset key is a comment "# key (unset)". Read back, it gives the same settings.
std::string SettingsText(const Settings &settings);

// The errors of extra_query_words and extra_statement_words that depend on the build: a word
// that is one of the build's own first words (SELECT, SHOW, its statement keywords). The
// other rules (plain words, CONNECTDB and DISCONNECTDB, a word in both lists) are checked when
// the file is read.
std::vector<SettingsError> DispatchWordErrors(const Settings &settings, const BuildSettings &build,
                                              const std::string &file);

// The ranges of allow_clients, parsed (the file's entries were checked when it was read); nothing
// when the key is unset, so every client is accepted.
std::optional<std::vector<CidrRange>> ClientRanges(const Settings &settings);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_SETTINGS_FILE_H
