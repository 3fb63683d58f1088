// The settings file's keys, their types and ranges, over the TOML parser; and the listing of
// the effective settings.
#include "settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <toml.hpp>
#include <utility>

namespace dbferry::gateway {
namespace {

// The message of a key's value, empty when the value is good (then it is stored).
using Reader = std::string (*)(const toml::value &value, Settings &settings);

// The words that the error messages use for what was found. The default case takes in TOML's
// several date and time types.
const char *TypeName(const toml::value &value) {
    switch (value.type()) {
        case toml::value_t::boolean:
            return "a boolean";
        case toml::value_t::integer:
            return "an integer";
        case toml::value_t::floating:
            return "a floating-point number";
        case toml::value_t::string:
            return "a string";
        case toml::value_t::array:
            return "an array";
        case toml::value_t::table:
            return "a table";
        case toml::value_t::empty:
            return "empty";
        default:
            return "a date or time";
    }
}

// Builds messages such as "must be an integer, not a string".
std::string WrongType(const char *wanted, const toml::value &value) {
    return std::string("must be ") + wanted + ", not " + TypeName(value);
}

// Puts a backslash before quotes and backslashes, as a TOML basic string needs: a\b becomes
// "a\\b". Both the error messages and the settings listing use it.
std::string Quoted(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// An integer of min to max, or the message why not.
std::string ReadInteger(const toml::value &value, std::int64_t min, std::int64_t max,
                        std::int64_t &out) {
    // Nothing is converted: 10.0 is a floating-point number and "10" a string, and both are
    // refused. out is written only when the number is in range.
    if (!value.is_integer())
        return WrongType("an integer", value);
    const std::int64_t number = value.as_integer();
    if (number < min)
        return "must be at least " + std::to_string(min) + ", not " + std::to_string(number);
    if (number > max)
        return "must be at most " + std::to_string(max) + ", not " + std::to_string(number);
    out = number;
    return {};
}

// The field and its bounds are template arguments, so each instance is a plain function that fits
// Reader and can stand in the constexpr table. Min and Max are ints, so the cast after the range
// check cannot lose anything.
template <int Settings::*Field, int Min, int Max = INT_MAX>
std::string ReadInt(const toml::value &value, Settings &settings) {
    std::int64_t number = 0;
    std::string error = ReadInteger(value, Min, Max, number);
    if (error.empty())
        settings.*Field = static_cast<int>(number);
    return error;
}

// TOML integers are signed 64-bit, so INT64_MAX is the upper bound although the field is unsigned.
// A negative number is refused before the cast could turn it into a huge limit.
template <std::uint64_t Settings::*Field>
std::string ReadCount64(const toml::value &value, Settings &settings) {
    std::int64_t number = 0;
    std::string error = ReadInteger(value, 0, INT64_MAX, number);
    if (error.empty())
        settings.*Field = static_cast<std::uint64_t>(number);
    return error;
}

template <bool Settings::*Field>
std::string ReadBool(const toml::value &value, Settings &settings) {
    if (!value.is_boolean())
        return WrongType("a boolean (true or false)", value);
    settings.*Field = value.as_boolean();
    return {};
}

// Leaving the key out is the one way to have it unset; an empty string is an error and leaves the
// field as it was.
template <std::optional<std::string> Settings::*Field>
std::string ReadName(const toml::value &value, Settings &settings) {
    if (!value.is_string())
        return WrongType("a string", value);
    const std::string &text = value.as_string().str;
    if (text.empty())
        return "must not be empty";
    settings.*Field = text;
    return {};
}

// A list of strings, each checked by entry_error (empty: good).
std::string ReadStrings(const toml::value &value, std::vector<std::string> &out,
                        std::string (*entry_error)(const std::string &)) {
    if (!value.is_array())
        return WrongType("an array of strings", value);
    // Entries gather in a local list and reach out only when the last one has passed, so a bad
    // entry never leaves half a list behind. An empty array is accepted and gives an empty list.
    std::vector<std::string> entries;
    for (const toml::value &entry : value.as_array()) {
        if (!entry.is_string())
            return "every entry must be a string, not " + std::string(TypeName(entry));
        const std::string &text = entry.as_string().str;
        if (text.empty())
            return "an entry must not be empty";
        if (std::string error = entry_error(text); !error.empty())
            return error;
        entries.push_back(text);
    }
    out = std::move(entries);
    return {};
}

// The checker for lists whose entries have no form to check. ReadStrings has already refused empty
// ones.
std::string AnyEntry(const std::string &) {
    return {};
}

// Only checks the text. The setting keeps the string, and ClientRanges parses it again when the
// ranges are needed.
std::string ClientRangeError(const std::string &text) {
    if (ParseCidr(text))
        return {};
    return Quoted(text) + " is not an address or CIDR range (such as 127.0.0.0/8 or ::1/128)";
}

// A database host: a name or an address, or a CIDR range when it has a slash.
std::string HostEntryError(const std::string &text) {
    // Only an entry with a slash has to parse as a range. One without a slash may be a name, so it
    // is refused only for a space or a tab.
    if (text.find_first_of(" \t") != std::string::npos)
        return Quoted(text) + " is not a host name, address or CIDR range";
    if (text.find('/') != std::string::npos && !ParseCidr(text))
        return Quoted(text) + " is not a CIDR range (such as 127.0.0.0/8 or ::1/128)";
    return {};
}

// An optional list has three states: unset when the key is absent, set but empty for [], and set
// with entries. For allow_clients the first admits every client and the second none.
template <std::optional<std::vector<std::string>> Settings::*Field,
          std::string (*EntryError)(const std::string &)>
std::string ReadList(const toml::value &value, Settings &settings) {
    std::vector<std::string> entries;
    std::string error = ReadStrings(value, entries, EntryError);
    if (error.empty())
        settings.*Field = std::move(entries);
    return error;
}

// Parses the entry just to learn whether it is good. ReadListen depends on this check, and
// ReadAdminListen borrows its message.
std::string ListenEntryError(const std::string &text) {
    if (ParseListenAddress(text))
        return {};
    return Quoted(text) +
           " is not HOST:PORT (an IPv4 address, or an IPv6 address in brackets, and a port of "
           "1 to 65535)";
}

template <std::vector<ListenAddress> Settings::*Field>
std::string ReadListen(const toml::value &value, Settings &settings) {
    std::vector<std::string> entries;
    std::string error = ReadStrings(value, entries, ListenEntryError);
    if (!error.empty())
        return error;
    (settings.*Field).clear();
    for (const std::string &entry : entries)
        (settings.*Field).push_back(*ParseListenAddress(entry));
    return {};
}

// Read by both ReadBackendTls and ShowBackendTls, so a mode is listed under the same name that
// sets it. A new mode needs a row here and a mention in kBackendTlsChoice.
constexpr std::pair<BackendTls, std::string_view> kBackendTlsNames[] = {
    {BackendTls::kOff, "off"},
    {BackendTls::kPreferred, "preferred"},
    {BackendTls::kRequired, "required"},
    {BackendTls::kVerify, "verify"},
};
// Used in both messages of ReadBackendTls, for a wrong type and for an unknown name. It is written
// by hand, so it must be kept in step with the table above.
constexpr const char *kBackendTlsChoice = "\"off\", \"preferred\", \"required\" or \"verify\"";

// The comparison is exact: "off" is accepted and "Off" is refused. The TOML boolean false is
// refused as well, as a wrong type.
std::string ReadBackendTls(const toml::value &value, Settings &settings) {
    if (!value.is_string())
        return WrongType(kBackendTlsChoice, value);
    const std::string &text = value.as_string().str;
    for (const auto &[mode, name] : kBackendTlsNames) {
        if (name == text) {
            settings.backend_tls = mode;
            return {};
        }
    }
    return std::string("must be ") + kBackendTlsChoice + ", not " + Quoted(text);
}

std::string ReadBuffering(const toml::value &value, Settings &settings) {
    if (!value.is_string())
        return WrongType("\"store\" or \"stream\"", value);
    const std::string &text = value.as_string().str;
    if (text == "store")
        settings.result_buffering = ResultBuffering::kStore;
    else if (text == "stream")
        settings.result_buffering = ResultBuffering::kStream;
    else
        return "must be \"store\" or \"stream\", not " + Quoted(text);
    return {};
}

// A first word to dispatch: letters, digits and _, a letter first, at most 90 bytes; kept
// upper-cased, as the dispatcher upper-cases a request's first word.
std::string DispatchWordError(const std::string &text) {
    // Compares ASCII ranges directly, so the locale has no say and bytes outside ASCII fail.
    // Reading text[0] relies on ReadStrings having refused empty entries before calling this
    // checker.
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const bool plain = text.size() <= static_cast<std::size_t>(kWordLimit) && letter(text[0]) &&
                       std::all_of(text.begin(), text.end(), [&](char c) {
                           return letter(c) || (c >= '0' && c <= '9') || c == '_';
                       });
    if (!plain)
        return Quoted(text) +
               " is not a plain word (ASCII letters, digits and _, a letter first, at most 90)";
    // This upper-cased copy serves only the comparison below, so that "connectdb" is caught too.
    // The checker can return nothing but a message, so ReadWords does the upper-casing that is
    // stored.
    std::string upper = text;
    for (char &c : upper)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper == "CONNECTDB" || upper == "DISCONNECTDB")
        return Quoted(text) + " is a request of the gateway's own";
    return {};
}

template <std::vector<std::string> Settings::*Field>
std::string ReadWords(const toml::value &value, Settings &settings) {
    std::vector<std::string> entries;
    std::string error = ReadStrings(value, entries, DispatchWordError);
    if (!error.empty())
        return error;
    // Upper-casing comes before the search for repeats, so "call" and "CALL" count as the same
    // word.
    for (std::string &entry : entries) {
        for (char &c : entry)
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    // Looks for each entry among those before it. With CALL, WITH, CALL the search at i = 2 stops
    // at index 0 instead of at the end of its range, and the word is reported as named twice.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (std::find(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(i),
                      entries[i]) != entries.begin() + static_cast<std::ptrdiff_t>(i))
            return Quoted(entries[i]) + " is named twice";
    }
    settings.*Field = std::move(entries);
    return {};
}

// A single address, so a wrong type asks for a string, not an array. Whether the address may be a
// non-loopback one depends on another key, so ParseSettings decides that once the whole file is
// read.
std::string ReadAdminListen(const toml::value &value, Settings &settings) {
    if (!value.is_string())
        return WrongType("a string HOST:PORT", value);
    const std::string &text = value.as_string().str;
    const std::optional<ListenAddress> address = ParseListenAddress(text);
    if (!address)
        return ListenEntryError(text);
    settings.admin_listen = *address;
    return {};
}

// "HOST USER DATABASE": three words, as a CONNECTDB names them.
std::string ReadReadyBackend(const toml::value &value, Settings &settings) {
    if (!value.is_string())
        return WrongType("a string \"HOST USER DATABASE\"", value);
    const std::string &text = value.as_string().str;
    std::istringstream words(text);
    std::string word;
    int count = 0;
    bool too_long = false;
    // Extraction splits at any white space, so runs of spaces between the words are accepted. The
    // loop goes on past the third word so that a fourth makes the count wrong.
    while (words >> word) {
        ++count;
        too_long = too_long || word.size() > static_cast<std::size_t>(kWordLimit);
    }
    // Tabs and line breaks would pass the word count, so they are looked for in the text itself.
    // What gets stored is the original text, with its spacing, not the three words.
    if (count != 3 || too_long || text.find_first_of("\t\r\n") != std::string::npos)
        return "must be \"HOST USER DATABASE\" (three words of at most 90 bytes), not " +
               Quoted(text);
    settings.ready_check_backend = text;
    return {};
}

// Field and message are handled as in ReadBuffering: exact lower-case names, and an unknown one
// leaves the default in place.
std::string ReadLogFormat(const toml::value &value, Settings &settings) {
    if (!value.is_string())
        return WrongType("\"text\" or \"json\"", value);
    const std::string &text = value.as_string().str;
    if (text == "text")
        settings.log_format = LogFormat::kText;
    else if (text == "json")
        settings.log_format = LogFormat::kJson;
    else
        return "must be \"text\" or \"json\", not " + Quoted(text);
    return {};
}

// The value of a key written as the file writes it; empty for an unset key.
using Shower = std::string (*)(const Settings &settings);

// Writes a list as a TOML array, such as ["a", "b"]. An empty list gives "[]", which is not an
// empty string, so SettingsText does not take it for an unset key.
std::string Strings(const std::vector<std::string> &entries) {
    std::string text = "[";
    for (std::size_t i = 0; i < entries.size(); ++i)
        text += (i == 0 ? "" : ", ") + Quoted(entries[i]);
    return text + "]";
}

template <int Settings::*Field>
std::string ShowInt(const Settings &settings) {
    return std::to_string(settings.*Field);
}

template <std::uint64_t Settings::*Field>
std::string ShowCount64(const Settings &settings) {
    return std::to_string(settings.*Field);
}

template <bool Settings::*Field>
std::string ShowBool(const Settings &settings) {
    return settings.*Field ? "true" : "false";
}

// The empty string stands for unset. It cannot be confused with a value, because Quoted adds two
// quotation marks even to an empty text.
template <std::optional<std::string> Settings::*Field>
std::string ShowName(const Settings &settings) {
    return (settings.*Field) ? Quoted(*(settings.*Field)) : std::string();
}

// Keeps unset apart from set but empty: the first shows as an empty string, the second as "[]".
// For an allow list the two have opposite effects.
template <std::optional<std::vector<std::string>> Settings::*Field>
std::string ShowList(const Settings &settings) {
    return (settings.*Field) ? Strings(*(settings.*Field)) : std::string();
}

template <std::vector<std::string> Settings::*Field>
std::string ShowWords(const Settings &settings) {
    return Strings(settings.*Field);
}

// Goes through ListenAddressText to put back the brackets that ParseListenAddress took off, so an
// IPv6 entry is listed in the form the file needs.
template <std::vector<ListenAddress> Settings::*Field>
std::string ShowListen(const Settings &settings) {
    std::vector<std::string> texts;
    for (const ListenAddress &address : settings.*Field)
        texts.push_back(ListenAddressText(address));
    return Strings(texts);
}

std::string ShowAdminListen(const Settings &settings) {
    return settings.admin_listen ? Quoted(ListenAddressText(*settings.admin_listen))
                                 : std::string();
}

std::string ShowLogFormat(const Settings &settings) {
    return settings.log_format == LogFormat::kJson ? "\"json\"" : "\"text\"";
}

// Searches the table by mode, where ReadBackendTls searches it by name.
std::string ShowBackendTls(const Settings &settings) {
    for (const auto &[mode, name] : kBackendTlsNames) {
        if (mode == settings.backend_tls)
            return Quoted(name);
    }
    return {};
}

std::string ShowBuffering(const Settings &settings) {
    return settings.result_buffering == ResultBuffering::kStream ? "\"stream\"" : "\"store\"";
}

// Sets a key of next back to its value in current; whether next had changed it.
using Keeper = bool (*)(const Settings &current, Settings &next);

// Works for a field of whatever type has == and assignment; ListenAddress defines its == for this
// as well. The comparison has to come before the assignment, after which the two would be equal.
template <auto Field>
bool KeepValue(const Settings &current, Settings &next) {
    const bool changed = !(next.*Field == current.*Field);
    next.*Field = current.*Field;
    return changed;
}

// One row of kKeys, holding all that the file knows of a key. The members are plain data and
// function pointers, which lets the whole table be constexpr.
struct Key {
    // The part that SettingsKeys hands out; the three functions stay private to this file.
    SettingsKey info;
    // Checks the value and stores it. A message back means that the field was not touched.
    Reader read;
    // The reverse of read: the field as text for SettingsText.
    Shower show;
    // KeepValue for this field. KeepStartOnlyKeys calls it only for keys that a reload does not
    // apply.
    Keeper keep;
};

// The one token name gives both the key's text and the Settings member, so the spelling in the
// file is that of the member, and a key without such a member does not compile.
#define DBFERRY_KEY_WITH(name, reader, shower, applies, meaning) \
    { {#name, Applies::applies, meaning}, reader, shower, KeepValue<&Settings::name> }
// Pastes kind onto Read and Show: Bool picks ReadBool and ShowBool. Both templates must exist
// under that name and take just the field; other cases use DBFERRY_KEY_WITH.
#define DBFERRY_KEY(name, kind, applies, meaning)                                             \
    DBFERRY_KEY_WITH(name, Read##kind<&Settings::name>, Show##kind<&Settings::name>, applies, \
                     meaning)
// The parentheses round ReadInt keep the comma between its template arguments from splitting the
// macro's argument in two. The upper bound stays at INT_MAX; prefork, which has its own, is
// written out in the table.
#define DBFERRY_INT_KEY(name, min, applies, meaning)                                           \
    DBFERRY_KEY_WITH(name, (ReadInt<&Settings::name, min>), ShowInt<&Settings::name>, applies, \
                     meaning)

// Every key of the file, in the order SettingsText lists them: its name, when a reload applies
// it, its meaning, and its reader (type and range), its listing and how a reload keeps it.
constexpr Key kKeys[] = {
    DBFERRY_KEY(listen, Listen, kStartSockets, "the addresses of the plain listeners"),
    DBFERRY_INT_KEY(listen_backlog, 1, kStartSockets, "the listening sockets' backlog"),
    DBFERRY_KEY(tcp_nodelay, Bool, kOnReload, "TCP_NODELAY on every accepted connection"),
    DBFERRY_INT_KEY(connection_reuse, 1, kOnReload,
                    "connections one connection process serves one after another"),
    DBFERRY_KEY_WITH(prefork, (ReadInt<&Settings::prefork, 0, kMostPrefork>),
                     ShowInt<&Settings::prefork>, kOnReload,
                     "idle connection processes kept ready"),
    DBFERRY_KEY(tls_listen, Listen, kStartTls, "the addresses of the TLS listeners"),
    DBFERRY_KEY(tls_cert, Name, kStartTls, "the server's certificate chain (PEM file)"),
    DBFERRY_KEY(tls_key, Name, kStartTls, "the server's private key (PEM file)"),
    DBFERRY_KEY(tls_client_ca, Name, kStartTls,
                "the CA certificates that must have signed a TLS client's certificate"),
    DBFERRY_INT_KEY(tls_session_lifetime, 0, kStartTickets,
                    "seconds a TLS session may be resumed with a ticket"),
    DBFERRY_KEY(user, Name, kStartSockets, "the user to become after binding"),
    DBFERRY_KEY(group, Name, kStartSockets, "the group to become after binding"),
    DBFERRY_INT_KEY(max_connections, 0, kOnReload, "connection processes at once"),
    DBFERRY_INT_KEY(max_connections_per_address, 0, kOnReload,
                    "connection processes at once for one client address"),
    DBFERRY_KEY_WITH(allow_clients, (ReadList<&Settings::allow_clients, ClientRangeError>),
                     ShowList<&Settings::allow_clients>, kOnReload,
                     "the client addresses accepted"),
    DBFERRY_INT_KEY(drain_timeout, 0, kOnReload,
                    "seconds connection processes get after SIGTERM or SIGINT"),
    DBFERRY_INT_KEY(login_timeout, 0, kOnReload, "seconds from accept to a successful login"),
    DBFERRY_INT_KEY(idle_timeout, 0, kOnReload, "seconds a connection may go without a request"),
    DBFERRY_INT_KEY(row_timeout, 0, kOnReload,
                    "seconds a result dialogue waits for the client's answer"),
    DBFERRY_INT_KEY(backend_connect_timeout, 0, kOnReload,
                    "the database client library's connect time-out"),
    DBFERRY_INT_KEY(backend_read_timeout, 0, kOnReload,
                    "the database client library's read time-out"),
    DBFERRY_INT_KEY(statement_timeout, 0, kOnReload,
                    "the database's own per-session limit of a statement's time"),
    DBFERRY_KEY_WITH(backend_tls, ReadBackendTls, ShowBackendTls, kOnReload, "TLS to the database"),
    DBFERRY_KEY(backend_ca, Name, kOnReload,
                "the CA certificates that signed the database's certificate"),
    DBFERRY_KEY_WITH(result_buffering, ReadBuffering, ShowBuffering, kOnReload,
                     "a result read whole before BEGIN, or row by row"),
    DBFERRY_KEY(max_result_rows, Count64, kOnReload, "the most rows of a result sent"),
    DBFERRY_KEY(max_result_bytes, Count64, kOnReload, "the most bytes of a result sent"),
    DBFERRY_KEY_WITH(allow_hosts, (ReadList<&Settings::allow_hosts, HostEntryError>),
                     ShowList<&Settings::allow_hosts>, kOnReload,
                     "the database hosts CONNECTDB may name"),
    DBFERRY_KEY_WITH(allow_databases, (ReadList<&Settings::allow_databases, AnyEntry>),
                     ShowList<&Settings::allow_databases>, kOnReload,
                     "the databases CONNECTDB may name"),
    DBFERRY_KEY_WITH(allow_users, (ReadList<&Settings::allow_users, AnyEntry>),
                     ShowList<&Settings::allow_users>, kOnReload, "the users CONNECTDB may name"),
    DBFERRY_KEY(log_refused_logins, Bool, kOnReload, "also record the logins the database refused"),
    DBFERRY_INT_KEY(max_login_failures, 0, kOnReload,
                    "refused logins from one address within the window that block it"),
    DBFERRY_INT_KEY(login_failure_window, 1, kOnReload,
                    "seconds over which refused logins are counted"),
    DBFERRY_INT_KEY(login_block_seconds, 1, kOnReload,
                    "seconds a blocked address is refused without asking the database"),
    DBFERRY_KEY(trace, Bool, kOnReload, "write the trace to standard output"),
    DBFERRY_KEY_WITH(admin_listen, ReadAdminListen, ShowAdminListen, kStartObserve,
                     "the admin endpoint's address"),
    DBFERRY_KEY(admin_allow_remote, Bool, kStartObserve,
                "allow admin_listen on a non-loopback address"),
    DBFERRY_KEY_WITH(ready_check_backend, ReadReadyBackend,
                     ShowName<&Settings::ready_check_backend>, kStartObserve,
                     "the database login that /ready tries"),
    DBFERRY_INT_KEY(ready_interval, 1, kStartObserve, "seconds between ready probes"),
    DBFERRY_KEY_WITH(log_format, ReadLogFormat, ShowLogFormat, kStartObserve,
                     "the event log's form"),
    DBFERRY_INT_KEY(slow_request_ms, 0, kOnReload,
                    "record requests slower than this many milliseconds"),
    DBFERRY_KEY(result_batches, Bool, kOnReload,
                "offer the batched result dialogue to clients that ask"),
    DBFERRY_INT_KEY(result_batch_rows, 1, kOnReload, "the most rows of one batch"),
    DBFERRY_KEY(reply_details, Bool, kOnReload,
                "offer error codes, SQLSTATE and statement counts to clients that ask"),
    DBFERRY_KEY(extra_query_words, Words, kOnReload,
                "first words run as queries besides the build's own"),
    DBFERRY_KEY(extra_statement_words, Words, kOnReload,
                "first words run as statements besides the build's own"),
};

#undef DBFERRY_INT_KEY
#undef DBFERRY_KEY
#undef DBFERRY_KEY_WITH

// A listening address of one of the keys that bind a socket, with the line that names it.
struct NamedAddress {
    // The key's name as a literal, used both to report the error and to choose its wording.
    std::string_view key;
    // 0 when the key does not appear in the file, as when listen keeps its default.
    unsigned line;
    ListenAddress address;
};

// Compares parsed addresses, not spellings, so "[::1]:3310" and "[0:0:0:0:0:0:0:1]:3310" are the
// same. Two hosts that do not parse would compare equal, so the hosts must be ones that
// ParseListenAddress accepted.
bool SameAddress(const ListenAddress &a, const ListenAddress &b) {
    return a.port == b.port && ParseIpAddress(a.host) == ParseIpAddress(b.host);
}

// An error for each address of listen, tls_listen and admin_listen that an earlier one already
// names (its bind would fail), at the line of its key.
void AddRepeatedAddresses(const Settings &settings, const std::string &file, unsigned listen_line,
                          unsigned tls_listen_line, unsigned admin_line,
                          std::vector<SettingsError> &errors) {
    // The order of the three groups decides which key is blamed: an address in both listen and
    // admin_listen is reported at admin_listen, the later one.
    std::vector<NamedAddress> named;
    for (const ListenAddress &address : settings.listen)
        named.push_back({"listen", listen_line, address});
    for (const ListenAddress &address : settings.tls_listen)
        named.push_back({"tls_listen", tls_listen_line, address});
    if (settings.admin_listen)
        named.push_back({"admin_listen", admin_line, *settings.admin_listen});
    for (std::size_t i = 0; i < named.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (!SameAddress(named[j].address, named[i].address))
                continue;
            const std::string text = Quoted(ListenAddressText(named[i].address));
            errors.push_back(
                {file, named[i].line, std::string(named[i].key),
                 named[j].key == named[i].key
                     ? text + " is named twice"
                     : text + " is named in " + std::string(named[j].key) + " as well"});
            // One error per address is enough, however many earlier ones it repeats. The same
            // address three times in listen gives two errors, for the second and the third.
            break;
        }
    }
}

// Returns a pointer into the static table, valid for the whole run, or null for a name that is no
// key. Names match exactly, including case.
const Key *FindKey(std::string_view name) {
    const auto found = std::find_if(std::begin(kKeys), std::end(kKeys),
                                    [&](const Key &key) { return key.info.name == name; });
    return found == std::end(kKeys) ? nullptr : found;
}

// The first line of the parser's message, without its "[error] toml::function: " prefix.
std::string SyntaxMessage(const char *what) {
    // Works on a view and cuts from the front, copying only at the end. "[error] toml::parse_key:
    // bad key" loses 8 characters, then everything up to the first ": ", and comes out as "syntax
    // error: bad key". A message without these prefixes keeps its whole first line.
    std::string_view text = what;
    text = text.substr(0, text.find('\n'));
    if (text.starts_with("[error] "))
        text.remove_prefix(8);
    if (text.starts_with("toml::")) {
        const std::size_t colon = text.find(": ");
        if (colon != std::string_view::npos)
            text.remove_prefix(colon + 2);
    }
    return "syntax error: " + std::string(text);
}

// Bounds on what the parser is given: far beyond any settings file (its keys are top-level, its
// values scalars or arrays of strings), and low enough that a hostile file can neither exhaust
// the stack nor stall the listener.
constexpr int kDeepestNesting = 16;  // arrays and inline tables in one another; dots in one key
constexpr int kMostKeys = 1000;      // key = value pairs, in tables or not

// Where text nests deeper or holds more keys than those bounds, with the line; nothing when it
// keeps to them. Strings and comments are passed over as TOML reads them.
std::optional<std::pair<unsigned, std::string>> StructureError(std::string_view text) {
    // A single pass with three counters: depth for open brackets and braces, dots since the last
    // separator, and keys for the equals signs outside strings and comments. It does not judge the
    // syntax, which is the parser's work; it only has to stop before the parser sees too much.
    unsigned line = 1;
    int depth = 0, dots = 0, keys = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            // Three equal quotes open a multi-line string, which ends at the next three. An empty
            // string "" has no third quote, so it is taken as a single-quote-mark string whose end
            // is found at once.
            const bool triple = i + 2 < text.size() && text[i + 1] == c && text[i + 2] == c;
            const std::string_view close = triple ? text.substr(i, 3) : text.substr(i, 1);
            std::size_t j = i + close.size();
            while (j < text.size() && text.substr(j, close.size()) != close) {
                // A backslash hides the next character only in double-quoted strings; in
                // single-quoted ones it is ordinary text. Without this step the \" in "a\"b" would
                // seem to end the string, and the rest would be scanned as structure.
                if (text[j] == '\\' && c == '"')
                    ++j;
                else if (text[j] == '\n' && !triple)
                    break;
                ++j;
            }
            // Line breaks inside a string never reach the branch that counts them, so they are
            // added here.
            for (std::size_t k = i; k < j && k < text.size(); ++k)
                line += text[k] == '\n';
            // Leaves i on the last closing quote, since the loop's own ++i then steps past it. The
            // min covers a string that never closes: i becomes the last index and the scan ends.
            i = std::min(text.size(), j + close.size()) - 1;
        } else if (c == '#') {
            // Stops just before the line break, so that the next turn of the loop counts it.
            while (i + 1 < text.size() && text[i + 1] != '\n')
                ++i;
        } else if (c == '.') {
            // Dots in numbers are counted too, but each separator sets the count back to 0, so a
            // list such as [1.5, 2.5] never gets beyond one.
            if (++dots > kDeepestNesting)
                return std::pair{line, "a key has more than " + std::to_string(kDeepestNesting) +
                                           " dotted parts"};
        } else if (c == '[' || c == '{') {
            // Covers table headers, arrays and inline tables alike. Sixteen open at once are
            // accepted and the seventeenth is refused.
            dots = 0;
            if (++depth > kDeepestNesting)
                return std::pair{line, "arrays or tables nest more than " +
                                           std::to_string(kDeepestNesting) + " deep"};
        } else if (c == ']' || c == '}' || c == '=' || c == ',' || c == '\n') {
            dots = 0;
            // The depth stops at 0, so a stray closing bracket cannot make it negative and allow
            // deeper nesting later on. The parser reports the bracket itself.
            depth -= (c == ']' || c == '}') && depth > 0;
            line += c == '\n';
            if (c == '=' && ++keys > kMostKeys)
                return std::pair{line, "more than " + std::to_string(kMostKeys) + " keys"};
        }
    }
    return std::nullopt;
}

}  // namespace

// Copies the public part of every row into an array on the first call. The array is static, so the
// span stays valid after the return.
std::span<const SettingsKey> SettingsKeys() {
    static const std::array<SettingsKey, std::size(kKeys)> keys = [] {
        std::array<SettingsKey, std::size(kKeys)> infos{};
        std::transform(std::begin(kKeys), std::end(kKeys), infos.begin(),
                       [](const Key &key) { return key.info; });
        return infos;
    }();
    return keys;
}

// Undoes in next every change to a key that only a start applies, and reports the groups
// concerned. A group is named in full even if one key changed: a new tls_cert alone gives
// tls_listen, tls_cert, tls_key and tls_client_ca. An empty result means that next differed in
// none of these keys.
std::vector<std::vector<std::string_view>> KeepStartOnlyKeys(const Settings &current,
                                                             Settings &next) {
    std::vector<std::vector<std::string_view>> steps;
    // Walks the start steps by their numeric values, so they must lie between these two
    // enumerators. kOnReload must lie outside them, or its keys would be set back as well.
    for (int step = static_cast<int>(Applies::kStartSockets);
         step <= static_cast<int>(Applies::kStartObserve); ++step) {
        std::vector<std::string_view> names;
        bool changed = false;
        for (const Key &key : kKeys) {
            if (key.info.applies != static_cast<Applies>(step))
                continue;
            names.push_back(key.info.name);
            // keep() has to stand on the left of ||. On the right it would be skipped once changed
            // is true, and the later keys of the group would slip through with their new values.
            changed = key.keep(current, next) || changed;
        }
        if (changed)
            steps.push_back(std::move(names));
    }
    return steps;
}

std::string ErrorText(const SettingsError &error) {
    std::string text = error.file;
    if (error.line != 0)
        text += ":" + std::to_string(error.line);
    text += ": ";
    if (!error.key.empty())
        text += error.key + ": ";
    return text + error.message;
}

// Works in stages: the structure bounds, the parser, each key by its reader, then the rules that
// join keys. The first two return at once, since nothing after them could be trusted to make
// sense; the later ones gather all their errors. With errors present, settings still holds
// defaults for the bad keys, so a caller must look at errors before using it.
SettingsFile ParseSettings(std::string_view text, const std::string &file) {
    SettingsFile result;
    // Has to come before toml::parse, which it shields from input too deep or too large.
    if (const auto error = StructureError(text)) {
        result.errors.push_back({file, error->first, {}, error->second});
        return result;
    }
    toml::value root;
    try {
        std::istringstream stream{std::string(text)};
        root = toml::parse(stream, file);
    } catch (const toml::exception &e) {
        // This handler must stand before the one for std::exception, the base class, which would
        // otherwise catch the error first and lose its line.
        result.errors.push_back({file, e.location().line(), {}, SyntaxMessage(e.what())});
        return result;
    } catch (const std::exception &e) {
        result.errors.push_back({file, 0, {}, SyntaxMessage(e.what())});
        return result;
    }
    // These lines stay 0 for keys that the file does not have.
    unsigned admin_line = 0, listen_line = 0;
    unsigned tls_listen_line = 0, backend_tls_line = 0, statement_words_line = 0;
    for (const auto &[name, value] : root.as_table()) {
        const unsigned line = value.location().line();
        if (name == "admin_listen")
            admin_line = line;
        const Key *key = FindKey(name);
        // An unknown key does not end the reading, so one run shows every mistake. A table header
        // such as [server] arrives here too, as a key whose value is a table.
        if (key == nullptr) {
            result.errors.push_back({file, line, name, "unknown key"});
            continue;
        }
        // Each reader leaves its field alone on an error, so the checks after the loop see the
        // default there.
        if (std::string error = key->read(value, result.settings); !error.empty())
            result.errors.push_back({file, line, name, std::move(error)});
        // The line is noted even when the reader refused the value, because the later checks may
        // still report this key.
        if (name == "listen")
            listen_line = line;
        else if (name == "tls_listen")
            tls_listen_line = line;
        else if (name == "backend_tls")
            backend_tls_line = line;
        else if (name == "extra_statement_words")
            statement_words_line = line;
    }
    // Keys that only work together.
    const Settings &read = result.settings;
    // Also true when tls_cert was given but refused by its reader: the field is then unset, and
    // this message appears beside the reader's own.
    if (!read.tls_listen.empty() && (!read.tls_cert || !read.tls_key)) {
        result.errors.push_back(
            {file, tls_listen_line, "tls_listen", "needs tls_cert and tls_key as well"});
    }
    // Only "verify" needs the CA; the other modes pass without one.
    if (read.backend_tls == BackendTls::kVerify && !read.backend_ca) {
        result.errors.push_back({file, backend_tls_line, "backend_tls",
                                 "\"verify\" needs backend_ca, the CA that signed the "
                                 "database's certificate"});
    }
    AddRepeatedAddresses(read, file, listen_line, tls_listen_line, admin_line, result.errors);
    // ReadWords has upper-cased both lists, so an exact comparison finds "call" in one and "CALL"
    // in the other. A word in both would leave open whether it runs as a query or as a statement.
    for (const std::string &word : read.extra_statement_words) {
        if (std::find(read.extra_query_words.begin(), read.extra_query_words.end(), word) !=
            read.extra_query_words.end())
            result.errors.push_back({file, statement_words_line, "extra_statement_words",
                                     Quoted(word) + " is in extra_query_words as well"});
    }
    // The admin endpoint can end sessions and shows who is logged in: off this machine only
    // when that is asked for in so many words.
    if (const std::optional<ListenAddress> &admin = result.settings.admin_listen;
        admin && !result.settings.admin_allow_remote && !IsLoopbackHost(admin->host)) {
        result.errors.push_back({file, admin_line, "admin_listen",
                                 Quoted(ListenAddressText(*admin)) +
                                     " is not a loopback address; set admin_allow_remote = true "
                                     "to serve it there"});
    }
    std::sort(result.errors.begin(), result.errors.end(),
              [](const SettingsError &a, const SettingsError &b) {
                  return a.line != b.line ? a.line < b.line : a.key < b.key;
              });
    return result;
}

// Returns nothing on success and the error otherwise. text is emptied before reading, and after a
// failure part-way through it may hold the bytes read so far.
std::optional<SettingsError> ReadSettingsBytes(const std::string &path, std::string *text) {
    const auto refuse = [&](std::string message) {
        return std::optional<SettingsError>(SettingsError{path, 0, {}, std::move(message)});
    };
    // Not blocking: a FIFO at the path must not hold the listener in open() or read().
    const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (opened < 0)
        return refuse(std::string("cannot read: ") + std::strerror(errno));
    // Closes the descriptor on every return below. The pointer refers to the local variable
    // opened, which is declared first and so outlives it; the deleter closes the descriptor and
    // frees no memory.
    const std::unique_ptr<const int, void (*)(const int *)> fd(&opened,
                                                               [](const int *d) { ::close(*d); });
    struct stat status {};
    if (::fstat(*fd, &status) != 0)
        return refuse(std::string("cannot read: ") + std::strerror(errno));
    // Opening a directory for reading succeeds, so it is caught here and given the system's own
    // wording for it.
    if (S_ISDIR(status.st_mode))
        return refuse(std::string("cannot read: ") + std::strerror(EISDIR));
    // The check is made on the open descriptor, not on the path, so it concerns the very file that
    // is read. It turns away the FIFO that O_NONBLOCK allowed to open.
    if (!S_ISREG(status.st_mode))
        return refuse("cannot read: not a regular file");
    text->clear();
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(*fd, buffer, sizeof buffer);
        // A signal may interrupt the read before it has any data; that is no error, and the read
        // is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return refuse(std::string("cannot read: ") + std::strerror(errno));
        if (got == 0)
            break;
        text->append(buffer, static_cast<std::size_t>(got));
        // Tested after each piece instead of trusting the size from fstat, so a file that grows
        // meanwhile is stopped too. text can pass the limit by one buffer at most; a file of
        // exactly the limit is accepted.
        if (text->size() > kSettingsFileLimit)
            return refuse("cannot read: larger than " + std::to_string(kSettingsFileLimit) +
                          " bytes");
    }
    return std::nullopt;
}

// The path doubles as the file name in the messages, whether reading or parsing failed.
SettingsFile ReadSettingsFile(const std::string &path) {
    std::string text;
    if (std::optional<SettingsError> error = ReadSettingsBytes(path, &text)) {
        SettingsFile result;
        result.errors.push_back(std::move(*error));
        return result;
    }
    return ParseSettings(text, path);
}

std::vector<SettingsError> RepeatedAddresses(const Settings &settings, const std::string &file) {
    std::vector<SettingsError> errors;
    AddRepeatedAddresses(settings, file, 0, 0, 0, errors);
    return errors;
}

// Changes listen alone; tls_listen and admin_listen keep their ports. It does not look for
// clashes, which RepeatedAddresses does.
void ReplacePorts(Settings &settings, std::uint16_t port) {
    for (ListenAddress &address : settings.listen)
        address.port = port;
}

// Lists the keys in the order of kKeys. TOML has no null value, so an unset key is written as a
// comment line, which keeps its name in view without giving it a value.
std::string SettingsText(const Settings &settings) {
    std::string text;
    for (const Key &key : kKeys) {
        const std::string value = key.show(settings);
        if (value.empty())
            text.append("# ").append(key.info.name).append(" (unset)\n");
        else
            text.append(key.info.name).append(" = ").append(value).append("\n");
    }
    return text;
}

std::vector<SettingsError> DispatchWordErrors(const Settings &settings, const BuildSettings &build,
                                              const std::string &file) {
    std::vector<SettingsError> errors;
    const auto check = [&](const std::vector<std::string> &words, const char *key) {
        for (const std::string &word : words) {
            // An exact comparison, which relies on ReadWords having stored the words in upper
            // case. SELECT and SHOW are tested by name, apart from the build's statement keywords.
            const bool own =
                word == "SELECT" || word == "SHOW" ||
                std::find(build.statement_keywords.begin(), build.statement_keywords.end(), word) !=
                    build.statement_keywords.end();
            if (own)
                errors.push_back(
                    {file, 0, key,
                     Quoted(word) + " is already a first word of " + std::string(build.program)});
        }
    };
    check(settings.extra_query_words, "extra_query_words");
    check(settings.extra_statement_words, "extra_statement_words");
    return errors;
}

// Nothing means that every client is accepted. An empty vector is different: AnyContains finds no
// range in it, so no client matches.
std::optional<std::vector<CidrRange>> ClientRanges(const Settings &settings) {
    if (!settings.allow_clients)
        return std::nullopt;
    std::vector<CidrRange> ranges;
    for (const std::string &entry : *settings.allow_clients) {
        // Entries read by ParseSettings without an error have passed ClientRangeError, so none of
        // them is dropped here.
        if (const std::optional<CidrRange> range = ParseCidr(entry))
            ranges.push_back(*range);
    }
    return ranges;
}

}  // namespace dbferry::gateway
