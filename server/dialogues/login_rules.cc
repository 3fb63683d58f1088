// Matching the host, user and database words of a login against the allow rules.
#include "login_rules.h"

#include <algorithm>
#include <optional>

#include "net_address.h"

namespace dbferry::gateway {
namespace {

unsigned char AsciiLower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(static_cast<unsigned char>(x)) ==
                      AsciiLower(static_cast<unsigned char>(y));
           });
}

bool AnyHostRuleAdmits(std::span<const std::string> rules, std::string_view host) {
    return std::any_of(rules.begin(), rules.end(),
                       [&](const std::string &rule) { return HostRuleAdmits(rule, host); });
}

bool AnyPatternMatches(std::span<const std::string> patterns, std::string_view text) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string &pattern) { return GlobMatches(pattern, text); });
}

// "host db1", or "an empty host" for a word that is missing.
std::string Named(const char *what, std::string_view word) {
    if (word.empty())
        return std::string("an empty ") + what;
    return std::string(what) + " " + RecordableWord(word);
}

}  // namespace

bool HostRuleAdmits(std::string_view rule, std::string_view host) {
    if (const std::optional<CidrRange> range = ParseCidr(rule)) {
        const std::optional<IpAddress> address = ParseIpAddress(host);
        return address && range->Contains(*address);
    }
    return SameName(rule, host);
}

// Greedy matching with one point to come back to: the last '*' seen and where in text its run
// ends so far. On a mismatch the run takes one byte more; each byte of text is passed over at
// most once per '*', so a pattern of many stars costs no more than pattern times text.
bool GlobMatches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string LoginRefusal(const Settings &run, std::string_view host, std::string_view user,
                         std::string_view database) {
    if (run.allow_hosts && !AnyHostRuleAdmits(*run.allow_hosts, host))
        return "allow_hosts does not name " + Named("host", host);
    if (run.allow_users && !AnyPatternMatches(*run.allow_users, user))
        return "allow_users does not match " + Named("user", user);
    if (run.allow_databases && !AnyPatternMatches(*run.allow_databases, database))
        return "allow_databases does not match " + Named("database", database);
    return {};
}

std::string RecordableWord(std::string_view word) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(word.size());
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > ' ' && byte < 0x7f && byte != '\\') {
            out.push_back(c);
            continue;
        }
        out.append("\\x").push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xf]);
    }
    return out;
}

}  // namespace dbferry::gateway
