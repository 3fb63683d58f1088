// The manual pages: each renders without a single groff warning on the terminal devices that
// man uses and names the project's version, and each says what its programs' --help says (the same
// options with the same value forms, the same environment variables, the same defaults and
// numbers), and the settings page documents exactly the keys of the gateway's settings, each with
// its default.
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#if DBFERRY_KEY_TABLE
#include "settings_file.h"
#endif

namespace {

struct Output {
    std::string text;
    int status;
};

// Runs a shell command and returns what it wrote on standard output, and its exit status.
Output run_command(const std::string &command) {
    Output out{{}, -1};
    FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.text.append(chunk, got);
    const int status = ::pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string trim(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos)
        return {};
    return std::string(text.substr(begin, text.find_last_not_of(' ') + 1 - begin));
}

// Runs of blanks become one blank.
std::string squeezed(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == ' ' && (out.empty() || out.back() == ' '))
            continue;
        out += c;
    }
    return trim(out);
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::size_t indent_of(const std::string &line) {
    const std::size_t at = line.find_first_not_of(' ');
    return at == std::string::npos ? line.size() : at;
}

// The indent of a rendered section's text. Every tag fits within it, so a tag starts at this
// column and its text at twice the column, on the tag's line or the next.
constexpr std::size_t kIndent = 70;

// A page rendered as plain text, wide, with the indent above and without hyphenation, so that
// every tag is on one line and every word whole.
std::string rendered_page(const std::string &page) {
    return run_command("cd " + shell_quoted(DBFERRY_MAN_DIR) + " && " + DBFERRY_GROFF +
                       " -t -man -Tascii -P-cbou -rLL=400n -rIN=70n -rHY=0 " + shell_quoted(page) +
                       " 2>/dev/null")
        .text;
}

// The entries (.TP tags and their text) of the sections of a rendered page.
struct Page {
    std::map<std::string, std::string> sections;                        // name -> text
    std::map<std::string, std::map<std::string, std::string>> entries;  // section -> tag -> text
};

Page parse_page(const std::string &rendered) {
    Page page;
    std::string section;
    std::string tag;
    for (const std::string &line : lines(rendered)) {
        if (line.empty())
            continue;
        const std::size_t indent = indent_of(line);
        if (indent == 0) {
            section = trim(line);
            tag.clear();
            continue;
        }
        page.sections[section] += trim(line) + " ";
        if (indent == kIndent) {
            tag = squeezed(line.substr(kIndent, kIndent));
            page.entries[section][tag] =
                line.size() > 2 * kIndent ? trim(line.substr(2 * kIndent)) : "";
            continue;
        }
        if (indent > kIndent && !tag.empty())
            page.entries[section][tag] += ' ' + trim(line);
        else if (indent < kIndent)
            tag.clear();
    }
    for (auto &[name, entries] : page.entries) {
        for (auto &[t, text] : entries)
            text = squeezed(text);
    }
    return page;
}

// What --help says: its usage line, and its options and environment variables, each with
// its text.
struct Help {
    std::string usage;
    std::map<std::string, std::string> options;
    std::map<std::string, std::string> environment;
};

bool is_variable_name(std::string_view word) {
    if (word.size() < 3 || word.find('_') == std::string_view::npos)
        return false;
    for (const char c : word) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

Help parse_help(const std::string &text) {
    Help help;
    for (const std::string &line : lines(text)) {
        if (help.usage.empty()) {
            const std::size_t colon = line.find(": ");
            if (colon != std::string::npos)
                help.usage = squeezed(line.substr(colon + 2));
            continue;
        }
        if (indent_of(line) < 2 || indent_of(line) == line.size())
            continue;
        const std::string body = trim(line);
        if (body.starts_with('-')) {
            const std::size_t gap = body.find("  ");
            help.options[squeezed(body.substr(0, gap))] =
                gap == std::string::npos ? "" : squeezed(body.substr(gap));
            continue;
        }
        const std::size_t blank = body.find(' ');
        if (blank != std::string::npos && is_variable_name(body.substr(0, blank)))
            help.environment[body.substr(0, blank)] = squeezed(body.substr(blank));
    }
    return help;
}

// The facts of a --help text that its page must repeat: every default it names ("(default
// X)", "(default: X)") and every number.
std::vector<std::string> facts_of(const std::string &text) {
    std::vector<std::string> facts;
    for (std::size_t at = text.find("(default"); at != std::string::npos;
         at = text.find("(default", at + 1)) {
        std::size_t begin = at + 8;
        if (begin < text.size() && text[begin] == ':')
            ++begin;
        const std::size_t end = text.find(')', begin);
        facts.push_back(trim(text.substr(begin, end - begin)));
    }
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] < '0' || text[at] > '9') {
            ++at;
            continue;
        }
        const std::size_t end = text.find_first_not_of("0123456789", at);
        facts.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end;
    }
    return facts;
}

std::set<std::string> keys_of(const std::map<std::string, std::string> &map) {
    std::set<std::string> keys;
    for (const auto &[key, value] : map)
        keys.insert(key);
    return keys;
}

constexpr const char *kPages[] = {
    "man1/dbferry.1",   "man1/dbferry-conform.1", "man5/dbferry.toml.5", "man8/dbferry97.8",
    "man8/dbferry94.8", "man8/dbferry82.8",       "man8/dbferry8.8",
};

TEST(ManPages, RenderWithoutWarnings) {
    for (const char *page : kPages) {
        for (const char *device : {"utf8", "ascii"}) {
            SCOPED_TRACE(std::string(page) + " on " + device);
            // Warnings go to standard error, which is all that is kept.
            const Output lint = run_command("cd " + shell_quoted(DBFERRY_MAN_DIR) + " && " +
                                            DBFERRY_GROFF + " -t -ww -z -man -T" + device + " " +
                                            shell_quoted(page) + " 2>&1 >/dev/null");
            EXPECT_EQ(lint.status, 0);
            EXPECT_EQ(lint.text, "");
        }
        SCOPED_TRACE(page);
        const std::string text = rendered_page(page);
        EXPECT_NE(text.find("SEE ALSO"), std::string::npos) << "the page is whole";
        EXPECT_NE(text.find("dbferry " DBFERRY_VERSION), std::string::npos)
            << "the page names the project's version";
    }
}

struct PageOfPrograms {
    const char *page;
    std::vector<const char *> programs;  // paths; empty when not built
};

TEST(ManPages, SayWhatHelpSays) {
    const PageOfPrograms cases[] = {
        {"man8/dbferry97.8",
         {DBFERRY97_PROGRAM, DBFERRY94_PROGRAM, DBFERRY82_PROGRAM, DBFERRY8_PROGRAM}},
        {"man1/dbferry.1", {DBFERRY_PROGRAM}},
    };
    int compared = 0;
    for (const PageOfPrograms &c : cases) {
        SCOPED_TRACE(c.page);
        const int compared_before = compared;
        const Page page = parse_page(rendered_page(c.page));
        ASSERT_TRUE(page.entries.contains("OPTIONS"));
        std::set<std::string> options;
        std::set<std::string> environment;
        for (const char *program : c.programs) {
            if (*program == '\0')
                continue;
            SCOPED_TRACE(program);
            const Output out = run_command(shell_quoted(program) + " --help");
            ASSERT_EQ(out.status, 0);
            const Help help = parse_help(out.text);
            ASSERT_FALSE(help.options.empty());
            EXPECT_NE(page.sections.at("SYNOPSIS").find(help.usage), std::string::npos)
                << help.usage;
            struct Kind {
                const char *section;
                const std::map<std::string, std::string> &help;
                std::set<std::string> &all;
            } kinds[] = {{"OPTIONS", help.options, options},
                         {"ENVIRONMENT", help.environment, environment}};
            for (const Kind &kind : kinds) {
                for (const auto &[tag, text] : kind.help) {
                    SCOPED_TRACE(tag);
                    kind.all.insert(tag);
                    const auto section = page.entries.find(kind.section);
                    if (section == page.entries.end() || !section->second.contains(tag)) {
                        ADD_FAILURE() << "the page has no " << kind.section << " entry";
                        continue;
                    }
                    for (const std::string &fact : facts_of(text)) {
                        EXPECT_NE(section->second.at(tag).find(fact), std::string::npos)
                            << "--help says '" << fact << "': " << section->second.at(tag);
                    }
                }
            }
            ++compared;
        }
        if (compared == compared_before)
            continue;  // none of the page's programs is built
        // Every entry of the page is one that --help of some program lists.
        std::set<std::string> page_options;
        for (const auto &[tag, text] : page.entries.at("OPTIONS")) {
            if (tag.starts_with('-'))
                page_options.insert(tag);
        }
        EXPECT_EQ(page_options, options);
        const auto env = page.entries.find("ENVIRONMENT");
        EXPECT_EQ(env == page.entries.end() ? std::set<std::string>() : keys_of(env->second),
                  environment);
    }
    if (compared == 0)
        GTEST_SKIP() << "no program is built";
}

// The members of struct Settings in the settings header: the keys of the settings file.
std::set<std::string> settings_keys() {
    std::ifstream in(DBFERRY_SETTINGS_HEADER);
    std::set<std::string> keys;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("struct Settings {")) {
            inside = true;
            continue;
        }
        if (!inside)
            continue;
        if (line.starts_with("};"))
            break;
        line = line.substr(0, line.find("//"));
        const std::size_t end = line.find_first_of("=;");
        if (end == std::string::npos || line.find(';') == std::string::npos)
            continue;
        const std::string declaration = trim(line.substr(0, end));
        keys.insert(declaration.substr(declaration.find_last_of(" *&>") + 1));
    }
    return keys;
}

// The keys an entry of the settings page documents: "user = "NAME", group = "NAME"" two.
std::vector<std::string> keys_of_tag(const std::string &tag) {
    std::vector<std::string> keys;
    for (std::size_t at = 0; at < tag.size();) {
        const std::size_t end = tag.find(" = ", at);
        if (end == std::string::npos)
            break;
        const std::string key = tag.substr(at, end - at);
        if (key.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos)
            keys.push_back(key);
        const std::size_t next = tag.find(", ", end);
        at = next == std::string::npos ? tag.size() : next + 2;
    }
    return keys;
}

TEST(ManPages, SettingsPageDocumentsEveryKeyWithItsDefault) {
    const std::set<std::string> code = settings_keys();
    ASSERT_FALSE(code.empty()) << DBFERRY_SETTINGS_HEADER;
    const Page page = parse_page(rendered_page("man5/dbferry.toml.5"));
    ASSERT_TRUE(page.entries.contains("KEYS"));
    std::set<std::string> documented;
    for (const auto &[tag, text] : page.entries.at("KEYS")) {
        SCOPED_TRACE(tag);
        const std::vector<std::string> keys = keys_of_tag(tag);
        documented.insert(keys.begin(), keys.end());
        EXPECT_FALSE(keys.empty());
        EXPECT_NE(text.find("Default: "), std::string::npos) << text;
    }
    EXPECT_EQ(documented, code);
}

// Every key with its default as the gateway itself lists them: `--check-config` of an empty
// file prints "key = default" for each key, "# key (unset)" for one without a default.
std::map<std::string, std::string> effective_defaults() {
    const std::string empty = ::testing::TempDir() + "/empty_settings.toml";
    std::ofstream(empty).flush();
    const Output out =
        run_command(shell_quoted(DBFERRY97_PROGRAM) + " --check-config " + shell_quoted(empty));
    std::map<std::string, std::string> defaults;
    for (const std::string &line : lines(out.text)) {
        if (line.starts_with("# ") && line.ends_with(" (unset)"))
            defaults[line.substr(2, line.size() - 2 - 8)] = "unset";
        else if (const std::size_t eq = line.find(" = "); eq != std::string::npos)
            defaults[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return defaults;
}

std::string without_backticks(std::string text) {
    std::erase(text, '`');
    return trim(text);
}

// A row of README's settings table: "| `key`, `key` | type | default | meaning | reload |".
struct ReadmeRow {
    std::string default_value;  // without backticks
    std::string meaning;
    std::string reload;  // "applied" or "next start"
};

// README's settings table, by key (a row that names two keys is the row of each).
std::map<std::string, ReadmeRow> readme_settings() {
    std::map<std::string, ReadmeRow> rows;
    std::ifstream readme(DBFERRY_SOURCE_DIR "/README.md");
    bool in_table = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("| Key | Type | Default | What |")) {
            in_table = true;
            continue;
        }
        if (!in_table || line.starts_with("|---"))
            continue;
        if (!line.starts_with("| `"))
            break;
        std::vector<std::string> cells;
        for (std::size_t at = 1; at < line.size();) {
            const std::size_t end = line.find(" |", at);
            if (end == std::string::npos)
                break;
            cells.push_back(trim(line.substr(at, end - at)));
            at = end + 2;
        }
        cells.resize(std::max<std::size_t>(cells.size(), 5));
        for (std::size_t at = 0; (at = cells[0].find('`', at)) != std::string::npos;) {
            const std::size_t end = cells[0].find('`', at + 1);
            rows[cells[0].substr(at + 1, end - at - 1)] = {without_backticks(cells[2]), cells[3],
                                                           cells[4]};
            at = end + 1;
        }
    }
    return rows;
}

// README's settings table, the example settings file and the manual page document the same
// keys as the gateway reads, and README and the example give the gateway's own defaults.
TEST(SettingsDocuments, ReadmeAndTheExampleFileListEveryKeyWithItsDefault) {
    if (std::string_view(DBFERRY97_PROGRAM).empty())
        GTEST_SKIP() << "dbferry97 is not built";
    const std::map<std::string, std::string> defaults = effective_defaults();
    ASSERT_GT(defaults.size(), 20u);
    EXPECT_EQ(keys_of(defaults), settings_keys()) << "the key table and struct Settings differ";

    const std::map<std::string, ReadmeRow> readme = readme_settings();
    // The example: "key = value" or "# key = value" at the start of a line.
    std::map<std::string, std::string> example;
    std::ifstream example_file(DBFERRY_SOURCE_DIR "/deploy/dbferry.toml");
    for (std::string line; std::getline(example_file, line);) {
        if (line.starts_with("# "))
            line = line.substr(2);
        const std::size_t eq = line.find(" = ");
        if (eq != std::string::npos && line.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == eq)
            example[line.substr(0, eq)] = line.substr(eq + 3);
    }
    for (const auto &[key, value] : defaults) {
        SCOPED_TRACE(key);
        const auto row = readme.find(key);
        if (row == readme.end()) {
            ADD_FAILURE() << "README's settings table has no row for " << key;
        } else {
            // The default cell starts with the value ("0 (none)", "unset (all)").
            EXPECT_TRUE(row->second.default_value.starts_with(value))
                << "README says " << row->second.default_value;
        }
        EXPECT_TRUE(example.contains(key)) << "deploy/dbferry.toml does not show " << key;
    }
}

#if DBFERRY_KEY_TABLE
// What the gateway's key table says of each key (when a reload applies it, what it means) is
// what README's settings table and the settings page say: README in its last column, the page
// with "Changes at the next start." in the entry of each key a reload keeps; and each of the
// three gives every key a meaning.
TEST(SettingsDocuments, SayWhetherAReloadAppliesEachKeyAsTheKeyTableDoes) {
    namespace gateway = dbferry::gateway;
    std::map<std::string, gateway::Applies> table;
    std::set<std::string> names;
    for (const gateway::SettingsKey &key : gateway::SettingsKeys()) {
        table[std::string(key.name)] = key.applies;
        names.insert(std::string(key.name));
        EXPECT_FALSE(trim(std::string(key.meaning)).empty()) << key.name << " has no meaning";
    }
    EXPECT_EQ(names, settings_keys()) << "the key table and struct Settings differ";
    const auto applied = [&](const std::string &key) {
        return table.at(key) == gateway::Applies::kOnReload;
    };

    std::map<std::string, ReadmeRow> readme = readme_settings();

    std::map<std::string, std::string> page_text;
    const Page page = parse_page(rendered_page("man5/dbferry.toml.5"));
    ASSERT_TRUE(page.entries.contains("KEYS"));
    for (const auto &[tag, text] : page.entries.at("KEYS")) {
        for (const std::string &key : keys_of_tag(tag))
            page_text[key] = text;
    }

    for (const auto &[key, applies] : table) {
        SCOPED_TRACE(key);
        const std::string reload = applied(key) ? "applied" : "next start";
        EXPECT_EQ(readme[key].reload, reload) << "README's settings table, last column";
        EXPECT_FALSE(readme[key].meaning.empty()) << "README's settings table gives no meaning";
        const std::string &text = page_text[key];
        EXPECT_EQ(text.find("Changes at the next start.") != std::string::npos, !applied(key))
            << "dbferry.toml(5) says " << text;
        // The entry starts with the meaning, then what it says of the reload and the default.
        EXPECT_GT(std::min(text.find("Changes at the next start."), text.find("Default:")), 0u)
            << "dbferry.toml(5) gives no meaning";
    }
}
#endif

// docs/design.md's table names every header of the gateway, so a new unit cannot be left off
// the map.
TEST(DesignDocument, NamesEveryGatewayHeader) {
    std::ifstream in(DBFERRY_SOURCE_DIR "/docs/design.md");
    const std::string design((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    ASSERT_FALSE(design.empty());
    std::size_t headers = 0;
    for (const auto &entry :
         std::filesystem::recursive_directory_iterator(DBFERRY_SOURCE_DIR "/server")) {
        if (entry.path().extension() != ".h")
            continue;
        ++headers;
        const std::string name = "`" + entry.path().filename().string() + "`";
        EXPECT_NE(design.find(name), std::string::npos) << "docs/design.md does not name " << name;
    }
    EXPECT_GT(headers, 40u);
}

}  // namespace
