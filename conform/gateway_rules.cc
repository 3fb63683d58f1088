// The rule cases of gateway mode, one function per rule group, each case ending with a logout
// or a close so that a byte too many is seen.
#include "gateway_rules.h"

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <iterator>

#include "wire_row.h"

namespace dbferry::conform {
namespace {

// Builds the scripts that check how a gateway reads and answers requests. Each rule group appends
// cases to one deque, a case being a name, two flags and a chain of steps that send bytes and
// state the exact bytes due back. The target shapes them: its build picks the form of EXECUTE_OK
// and the fate of the session keywords, its extra words change the expected dispatch, and the
// batch and detail cases are built when those features are offered. Nothing is sent here: the
// caller plays each finished script on a fresh connection, after setting up the scratch table
// where needed.
constexpr std::size_t kLineLimit = protocol::kRequestLimit;  // bytes of a line, CR LF included
using protocol::kWordLimit;

// The statement keywords of every build, and those that only 97 and 94 have.
constexpr std::initializer_list<const char *> kStatementWords = {
    "CREATE", "ALTER", "DROP", "INSERT", "UPDATE", "DELETE", "LOAD"};
constexpr std::initializer_list<const char *> kSessionWords = {"SET",    "LOCK",     "BEGIN",
                                                               "COMMIT", "ROLLBACK", "GRANT"};
// First words that no build dispatches: SQL that is no statement keyword, near misses of the
// keywords, and the dialogue's answers outside a result.
constexpr std::initializer_list<const char *> kNoKeywords = {
    "REPLACE",  "CALL",    "USE",        "WITH",    "DO",          "DESCRIBE", "EXPLAIN",
    "TRUNCATE", "RENAME",  "HANDLER",    "ANALYZE", "SELECTS",     "SELEC",    "INSERTS",
    "SHOWS",    "CONNECT", "DISCONNECT", "(SELECT", "/*x*/SELECT", "READY",    "WAIT",
    "OK",       "OK_END",  "NO",         "MORE",    "BEGINS"};

// A text with NUL bytes in it, from a literal.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
    // N counts the NUL that ends the literal, so that one is left off while those written inside
    // stay. "DISCONNECTDB\0x\r\n" gives 16 bytes, where a std::string made from the plain literal
    // would stop after 12.
    return std::string(literal, N - 1);
}

// The two rows that the document's set-up has to leave in the scratch table. They are compared
// byte for byte, so a change to that set-up must be made here too.
const std::string kRow1 = wire_row({"1", "kettle"});
const std::string kRow2 = wire_row({"2", ""});

// Collects the cases while the group methods run. As every case is played on a connection of its
// own, no case may rely on a login or a result left by an earlier one.
class Rules {
  public:
    explicit Rules(const RuleTarget &target) : t_(target) {}

    // The order of the groups is the order in which the cases are played and reported, except that
    // check_gateway plays the cases marked drop_refusal ahead of the rest.
    std::vector<RuleCase> all() {
        lines();
        words();
        first_words();
        logins();
        dialogue();
        statements();
        nul_and_pipelining();
        // The case expects FEATURES_ON; a gateway with nothing to offer answers WRONG_OPERATOR and
        // would fail it.
        if (t_.offered > 0)
            batches();
        if (t_.details)
            details();
        // The cases are moved out of the deque, which leaves emptied ones behind, so all() is good
        // for one call on an object.
        return {std::make_move_iterator(cases_.begin()), std::make_move_iterator(cases_.end())};
    }

  private:
    // The words without CR LF: request() ends the line itself, and the pipelined case, which uses
    // send(), adds its own.
    std::string login() const {
        return "CONNECTDB " + t_.db_host + " " + t_.user + " " + t_.password + " " + t_.database;
    }
    // Only the password differs from login(), so the gateway has to try the account to refuse it.
    // The password may have at most 84 bytes: 85 and the six of "-wrong" make 91, past the word
    // limit, which closes the connection without a CONNECTDB_NO.
    std::string bad_login() const {
        return "CONNECTDB " + t_.db_host + " " + t_.user + " " + t_.password + "-wrong " +
               t_.database;
    }
    // The reply to a statement that ran with this count, in the build's form.
    std::string ok(int count) const {
        // Build 8 sends no count, so there a case shows that a statement ran but not how many rows
        // it touched.
        return t_.build == 8 ? "EXECUTE_OK" : "EXECUTE_OK," + std::to_string(count);
    }
    // needs_table makes the caller run the set-up, on another connection, before the case. The
    // drop_refusal flag starts false and is set through cases_.back() before the next add().
    Script &add(std::string name, bool needs_table = false) {
        cases_.push_back({std::move(name), needs_table, false, {}});
        return cases_.back().script;
    }
    Script &logged_in(std::string name, bool needs_table = false) {
        return add(std::move(name), needs_table).request(login(), "CONNECTDB_OK");
    }
    // The two rows of the scratch table, read to their end with the answers given.
    static Script &read_both(Script &s, const std::string &query) {
        // OK brings STRING while a row is left and END after the last. OK_END gets no reply, hence
        // send() and not request(); the caller goes on with a request whose answer shows that the
        // line was used up.
        return s.request(query, "BEGIN")
            .request("READY", "STRING")
            .send("WAIT\r\n")
            .expect(kRow1)
            .request("OK", "STRING")
            .send("WAIT\r\n")
            .expect(kRow2)
            .request("OK", "END")
            .send("OK_END\r\n");
    }
    // The ORDER BY fixes the order of the rows, so that kRow1 can be expected before kRow2.
    std::string query() const { return "SELECT id, name FROM " + t_.table + " ORDER BY id"; }

    void lines() {
        // Around the line limit: a line of 4999 and one of 5000 bytes are one request each; of
        // a longer line the first 5000 bytes are a request of their own.
        for (const std::size_t size : {kLineLimit - 1, kLineLimit}) {
            // HELLO takes 5 bytes and CR LF 2, which leaves size - 7 blanks: 4993 for a line of
            // 5000. SELECT is answered ERROR SELECT as nobody is logged in. A line cut too early
            // would bring a second WRONG_OPERATOR ahead of it.
            add("a line of " + std::to_string(size) + " bytes is one request")
                .send("HELLO" + std::string(size - 7, ' ') + "\r\n")
                .request("SELECT 1", "WRONG_OPERATOR")
                .expect("ERROR SELECT\r\n")
                .logout();
        }
        // HELLO, 4994 blanks and the first CR make 5000 bytes. The CR LF left over is an empty
        // line, a request with a WRONG_OPERATOR of its own, hence two replies.
        add("a line of 5001 bytes is cut after its 5000th byte")
            .send("HELLO" + std::string(kLineLimit - 6, ' ') + "\r\r\n")
            .expect("WRONG_OPERATOR\r\n")
            .expect("WRONG_OPERATOR\r\n")
            .logout();
        add("the bytes past 5000 are read as the next request")
            .send("HELLO" + std::string(kLineLimit - 5, ' ') + "DISCONNECTDB\r\n")
            .expect("WRONG_OPERATOR\r\n")
            .expect("DISCONNECTDB_OK\r\n")
            .closes();
        // The first line has even its CR and LF sent apart. The second comes as 2005, 2993 and 2
        // bytes, exactly 5000, so the pieces must add up to one full line that is not cut.
        add("a request that arrives over several reads is one request")
            .send("SEL")
            .send_apart("ECT 1")
            .send_apart("\r")
            .send_apart("\n")
            .expect("ERROR SELECT\r\n")
            .send("HELLO" + std::string(2000, ' '))
            .send_apart(std::string(kLineLimit - 2007, ' '))
            .send_apart("\r\n")
            .expect("WRONG_OPERATOR\r\n")
            .logout();

        add("a run of CRs at the end of a line is trimmed")
            .request("DISCONNECTDB\r\r\r", "DISCONNECTDB_OK")
            .closes();
        // The keyword's 12 bytes and 4988 LFs make 5000. A bare LF does not end a line, so the
        // limit does, and trimming leaves the keyword.
        add("a run of LFs at the end of a cut line is trimmed")
            .send("DISCONNECTDB" + std::string(kLineLimit - 12, '\n'))
            .expect("DISCONNECTDB_OK\r\n")
            .closes();
        add("a run of CRs at the end of a cut line is trimmed")
            .send("DISCONNECTDB" + std::string(kLineLimit - 12, '\r'))
            .expect("DISCONNECTDB_OK\r\n")
            .closes();
        // LFs in front of a CR LF are not trimmed, unlike those at the end of a cut line, so
        // "DISCONNECTDB\n\n" is not the keyword. The logout shows that none of the four lines
        // ended the connection.
        add("a CR or LF inside a line is part of it")
            .request("DISCONNECTDB\nX", "WRONG_OPERATOR")
            .request("DISCONNECTDB\rX", "WRONG_OPERATOR")
            .request("\nDISCONNECTDB", "WRONG_OPERATOR")
            .request("DISCONNECTDB\n\n", "WRONG_OPERATOR")
            .logout();
    }

    void words() {
        // Any other byte joins the word: "SELECT\t1" is one word of eight bytes and no keyword.
        // The literal with \xa0 is in two parts because a hex escape takes in every hex digit
        // after it, the 1 included.
        add("words are cut at blanks only")
            .request("", "WRONG_OPERATOR")
            .request("     ", "WRONG_OPERATOR")
            .request("   SELECT   1", "ERROR SELECT")
            .request("SELECT\t1", "WRONG_OPERATOR")
            .request("\tSELECT 1", "WRONG_OPERATOR")
            .request("SELECT\v1", "WRONG_OPERATOR")
            .request("SELECT\f1", "WRONG_OPERATOR")
            .request(
                "SELECT\xa0"
                "1",
                "WRONG_OPERATOR")
            .request("DISCONNECTDB\tnow", "WRONG_OPERATOR")
            .request("   DISCONNECTDB", "DISCONNECTDB_OK")
            .closes();
        add("a run of blanks separates the words of CONNECTDB like one")
            .request("  CONNECTDB   " + t_.db_host + "  " + t_.user + "   " + t_.password + "  " +
                         t_.database + "   ",
                     "CONNECTDB_OK")
            .logout();

        const std::string word(kWordLimit, 'A');
        add("a first word of 90 bytes is dispatched, one of 91 ends the connection")
            .request(word, "WRONG_OPERATOR")
            .request(word + " " + std::string(200, 'B'), "WRONG_OPERATOR")
            .send(word + "A\r\n")
            .closes();
        // The 90 bytes make no valid INSERT, so EXECUTE_NO is due and the connection goes on. With
        // one byte more the connection closes without a reply.
        add("a statement's second word of 90 bytes runs, one of 91 ends the connection")
            .request(login(), "CONNECTDB_OK")
            .request("INSERT " + std::string(kWordLimit, 'x'), "EXECUTE_NO")
            .send("INSERT " + std::string(kWordLimit + 1, 'x') + "\r\n")
            .closes();
        logged_in("the later words of a statement and the words of a query have no limit", true)
            .request("UPDATE " + t_.table + " SET name = 'mug' WHERE '" + std::string(200, 'x') +
                         "' = ''",
                     ok(0))
            .request("SELECT '" + std::string(200, 'x') + "'", "BEGIN")
            .request("READY", "STRING")
            .send("WAIT\r\n")
            .expect(wire_row({std::string(200, 'x')}))
            .request("OK", "END")
            .send("OK_END\r\n")
            .logout();

        // Each word of CONNECTDB at 90 bytes is tried as a login (which fails), at 91 bytes it
        // ends the connection unanswered. The long host is 127.0.0.1 written with leading
        // zeros, so that no name is looked up.
        const char *const names[] = {"host", "user", "password", "database"};
        for (int which = 0; which < 4; ++which) {
            for (const std::size_t size : {kWordLimit, kWordLimit + 1}) {
                // Made afresh for each case, so that one word at a time has the tested size. The
                // wrong password, or the run of p in its place, makes the login fail whichever
                // word is long.
                std::string w[4] = {t_.db_host, t_.user, t_.password + "-wrong", t_.database};
                // The 8 bytes of "127.0.0.", size - 9 zeros and the 1 make size bytes: 81 zeros
                // for 90. The other words are a run of one letter picked by which.
                w[which] = which == 0 ? "127.0.0." + std::string(size - 9, '0') + "1"
                                      : std::string(size, "hupd"[which]);
                Script &s =
                    add(std::string("CONNECTDB's ") + names[which] + " of " + std::to_string(size) +
                        " bytes " + (size == kWordLimit ? "is tried" : "ends the connection"))
                        .send("CONNECTDB " + w[0] + " " + w[1] + " " + w[2] + " " + w[3] + "\r\n");
                // Both sizes end in a close, since a failed login ends the connection too. The
                // CONNECTDB_NO before it is what tells them apart.
                if (size == kWordLimit)
                    s.expect("CONNECTDB_NO\r\n");
                s.closes();
            }
        }
    }

    // Before a login the database is never called, so each first word's reply shows how the
    // gateway dispatched it.
    void first_words() {
        const bool sessions = t_.build == 97 || t_.build == 94;
        const auto named = [](const std::vector<std::string> &words, std::string_view word) {
            return std::find(words.begin(), words.end(), word) != words.end();
        };
        // The reply due to an upper-case first word. The gateway's extra words are looked up
        // before the build's table, queries first, so a word in both lists is expected as a query.
        // COMMIT gives EXECUTE_NO in build 97 and WRONG_OPERATOR in 82, unless it is an extra
        // word.
        const auto expect = [&](std::string_view upper) -> std::string {
            if (upper == "SELECT" || upper == "SHOW" || named(t_.extra_query_words, upper))
                return "ERROR SELECT";
            if (named(t_.extra_statement_words, upper))
                return "EXECUTE_NO";
            for (const char *w : kStatementWords)
                if (upper == w)
                    return "EXECUTE_NO";
            for (const char *w : kSessionWords)
                if (upper == w)
                    return sessions ? "EXECUTE_NO" : "WRONG_OPERATOR";
            return "WRONG_OPERATOR";
        };
        Script &s = add("every first word of build " + std::to_string(t_.build) +
                        "'s table, before a login");
        std::vector<std::string> keywords = {"SELECT", "SHOW"};
        keywords.insert(keywords.end(), kStatementWords.begin(), kStatementWords.end());
        keywords.insert(keywords.end(), kSessionWords.begin(), kSessionWords.end());
        // The words the gateway's settings add, of letters only (so that the case changes
        // below apply), are checked like the table's.
        for (const auto *extra : {&t_.extra_query_words, &t_.extra_statement_words}) {
            for (const std::string &w : *extra) {
                // The lower-casing below adds 32 to each character, which would turn the digit 2
                // into an R, so a word with anything but letters is left out.
                if (std::all_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
                    keywords.push_back(w);
            }
        }
        // With " x" behind it DROP is no database drop, so EXECUTE_NO is due and not the refusal.
        for (const std::string &w : keywords)
            s.request(w + " x", expect(w));
        // Looked up, not fixed as WRONG_OPERATOR, because the extra words may name one of these,
        // such as REPLACE, and it is then dispatched.
        for (const char *w : kNoKeywords)
            s.request(std::string(w) + " x", expect(w));
        s.logout();

        Script &c = add("the first word in any case, before a login");
        for (const std::string &w : keywords) {
            std::string lower = w, mixed = w;
            // Odd positions, counted from 0, become small in the mixed form: SELECT is sent as
            // "select" and as "SeLeCt".
            for (std::size_t i = 0; i < w.size(); ++i) {
                lower[i] = static_cast<char>(w[i] - 'A' + 'a');
                if (i % 2 == 1)
                    mixed[i] = lower[i];
            }
            c.request(lower + " x", expect(w)).request(mixed + " x", expect(w));
        }
        c.request("Drop Database dbferry_conform_absent", "Cannot drop database")
            .request("HELLO", "WRONG_OPERATOR")
            .send("disconnectdb\r\nSELECT 1\r\n")
            .expect("DISCONNECTDB_OK\r\n")
            .closes();
    }

    void logins() {
        // A temporary table lives as long as its database session. The SELECT that was answered
        // BEGIN must therefore fail after the second login; if it still ran, the old session would
        // have been kept.
        logged_in("a second CONNECTDB starts a new database session")
            .request("CREATE TEMPORARY TABLE " + t_.table + "_tmp (a INT)", ok(0))
            .request("SELECT a FROM " + t_.table + "_tmp", "BEGIN")
            .request("READY", "END")
            .send("OK_END\r\n")
            .request(login(), "CONNECTDB_OK")
            .request("SELECT a FROM " + t_.table + "_tmp", "ERROR SELECT")
            .logout();
        logged_in("a failed second CONNECTDB ends the connection")
            .request(bad_login(), "CONNECTDB_NO")
            .closes();
        add("CONNECTDB in any case, its further words ignored")
            .request("connectdb " + t_.db_host + " " + t_.user + " " + t_.password + " " +
                         t_.database + " more words",
                     "CONNECTDB_OK")
            .request("SELECT 1", "BEGIN")
            .send("NO\r\n")
            .logout();
        logged_in("DISCONNECTDB ends the connection, its further words and lines ignored")
            .send("DisconnectDB now please\r\nHELLO\r\n")
            .expect("DISCONNECTDB_OK\r\n")
            .closes();
        // The failed login stands last because it ends the connection. The INSERT names the
        // scratch table, yet no set-up is asked for, as the statement does not reach a database.
        add("requests before a login")
            .request("SELECT 1", "ERROR SELECT")
            .request("SHOW TABLES", "ERROR SELECT")
            .request("INSERT INTO " + t_.table + " VALUES (3, 'mug')", "EXECUTE_NO")
            .request("DROP DATABASE dbferry_conform_absent", "Cannot drop database")
            .request("HELLO", "WRONG_OPERATOR")
            .request(bad_login(), "CONNECTDB_NO")
            .closes();
    }

    void dialogue() {
        // Each answer of the result dialogue is matched exactly; any other line ends the
        // result, is not run, and the next line is a request again.
        Script &ready = logged_in("READY is matched exactly", true);
        // DISCONNECTDB is in the list to show that a wrong answer is not run: if it were, the
        // connection would close and HELLO would get no reply.
        for (const char *wrong : {"ready", "Ready", "READY ", " READY", "DISCONNECTDB"}) {
            ready.request(query(), "BEGIN")
                .send(std::string(wrong) + "\r\n")
                .request("HELLO", "WRONG_OPERATOR");
        }
        // CRs at the end of a line are trimmed before the match, so this is still READY, while the
        // trailing blank above is not forgiven.
        ready.request(query(), "BEGIN").request("READY\r\r", "STRING").send("NO\r\n").logout();

        Script &wait = logged_in("WAIT is matched exactly, any other answer stops", true);
        for (const char *wrong : {"wait", "Wait", "WAIT ", "NO", "no", "STOP", "DISCONNECTDB"}) {
            wait.request(query(), "BEGIN")
                .request("READY", "STRING")
                .send(std::string(wrong) + "\r\n")
                .request("HELLO", "WRONG_OPERATOR");
        }
        wait.request(query(), "BEGIN")
            .request("READY", "STRING")
            .send(bytes("WAIT\0 after a NUL\r\n"))
            .expect(kRow1)
            .send("NO\r\n")
            .logout();

        Script &okay = logged_in("OK is matched exactly", true);
        // OK_END belongs after END; sent after a row it is a wrong answer like the others and
        // drops the result.
        for (const char *wrong : {"ok", "Ok", "OK ", "OK_END", "DISCONNECTDB"}) {
            okay.request(query(), "BEGIN")
                .request("READY", "STRING")
                .send("WAIT\r\n")
                .expect(kRow1)
                .send(std::string(wrong) + "\r\n")
                .request("HELLO", "WRONG_OPERATOR");
        }
        okay.logout();

        Script &end = logged_in("the line after END is read whatever it is", true);
        for (const char *after : {"OK_END", "ok_end", "DISCONNECTDB", "SELECT 1", ""}) {
            // The set-up's ids are 1 and 2, so no row matches and READY is answered END at once.
            // The next line is used up without a reply; if SELECT 1 were taken as a request, its
            // answer would come ahead of HELLO's.
            end.request("SELECT id FROM " + t_.table + " WHERE id > 5", "BEGIN")
                .request("READY", "END")
                .send(std::string(after) + "\r\n")
                .request("HELLO", "WRONG_OPERATOR");
        }
        read_both(end, query()).request("HELLO", "WRONG_OPERATOR").logout();

        // In the last send OK brings END, and the WAIT behind it is taken as the line after END,
        // so HELLO is a request again.
        logged_in("answers sent before their step are taken in turn (the early WAIT)", true)
            .send(query() + "\r\nREADY\r\nWAIT\r\n")
            .expect(std::string("BEGIN\r\nSTRING\r\n") + kRow1)
            .send("OK\r\nWAIT\r\n")
            .expect(std::string("STRING\r\n") + kRow2)
            .send("OK\r\nWAIT\r\n")
            .expect("END\r\n")
            .request("HELLO", "WRONG_OPERATOR")
            .logout();
    }

    void statements() {
        // The steps build on each other and on ids 1 and 2 being there first: rows 3, 4 and 5 go
        // in (3), two have an id above 3 (2), none is 99 (0), and the DELETE takes the three out
        // again (3).
        logged_in("the affected-row count of build " + std::to_string(t_.build), true)
            .request("INSERT INTO " + t_.table + " VALUES (3, 'a'), (4, 'b'), (5, 'c')", ok(3))
            .request("UPDATE " + t_.table + " SET name = 'z' WHERE id > 3", ok(2))
            .request("UPDATE " + t_.table + " SET name = 'q' WHERE id = 99", ok(0))
            .request("DELETE FROM " + t_.table + " WHERE id >= 3", ok(3))
            .request("CREATE TABLE IF NOT EXISTS " + t_.table + " (id INT)", ok(0))
            .request("UPDATE nowhere SET a = 1", "EXECUTE_NO")
            .request("HELLO", "WRONG_OPERATOR")
            .logout();
        // A case of its own, as only a database that knows RETURNING runs it.
        logged_in("a statement that yields rows is counted by its rows (INSERT ... RETURNING)",
                  true)
            .request("INSERT INTO " + t_.table + " VALUES (6, 'r'), (7, 's') RETURNING id", ok(2))
            .request("HELLO", "WRONG_OPERATOR")
            .logout();

        // A database of this name does not exist, so a gateway that lets one of these through
        // destroys nothing; the database answers it, and the reply shows it.
        const std::string victim = " dbferry_conform_absent";
        Script &drop = logged_in("every documented form of a database drop is refused");
        // This marks the case added last, so it must come before another add(). The caller plays a
        // marked case without the set-up, so its script must not need the table.
        cases_.back().drop_refusal = true;
        // The LF in some forms is part of the request, as a line ends at CR LF, so a comment and
        // the word after it arrive together. The blank that starts victim parts the name from the
        // form.
        for (const std::string form :
             {"DROP DATABASE", "drop database", "Drop Schema", "DROP   DATABASE  ",
              "DROP DATABASE IF EXISTS", "DROP /* a comment */ DATABASE", "DROP \t DATABASE",
              "DROP /*!DATABASE*/", "DROP /*!50000 SCHEMA */", "DROP -- a comment\nDATABASE",
              "DROP # a comment\nSCHEMA", "DROP \nDATABASE"}) {
            drop.request(form + victim, "Cannot drop database");
        }
        // A table drop must still run, so a gateway that refuses every DROP fails here.
        drop.request("DROP TABLE IF EXISTS " + t_.table + "_absent", ok(0))
            .request("HELLO", "WRONG_OPERATOR")
            .logout();
    }

    void nul_and_pipelining() {
        // If the text after the NUL were kept, "FROM nowhere" would make the first query fail. The
        // concatenated value is x, NUL, y in the database and x on the wire, and the field after
        // it still arrives whole.
        logged_in("a NUL ends a request, and a value")
            .request(bytes("SELECT 1\0 FROM nowhere"), "BEGIN")
            .request("READY", "STRING")
            .send("WAIT\r\n")
            .expect(wire_row({"1"}))
            .request("OK", "END")
            .send("OK_END\r\n")
            .request("SELECT CONCAT('x', CHAR(0), 'y'), 'z'", "BEGIN")
            .request("READY", "STRING")
            .send("WAIT\r\n")
            .expect(wire_row({"x", "z"}))
            .request("OK", "END")
            .send("OK_END\r\n")
            .send(bytes("DISCONNECTDB\0x\r\n"))
            .expect("DISCONNECTDB_OK\r\n")
            .closes();

        // The first HELLO follows OK_END and is answered; the one after DISCONNECTDB must bring no
        // byte before the close.
        add("requests sent at once are answered in turn", true)
            .send(login() + "\r\n" + query() +
                  "\r\nREADY\r\nWAIT\r\nOK\r\nWAIT\r\nOK\r\nOK_END\r\nHELLO\r\nUPDATE " + t_.table +
                  " SET name = 'mug' WHERE id = 1\r\nSELECT * FROM nowhere\r\n" +
                  "DISCONNECTDB\r\nHELLO\r\n")
            .expect("CONNECTDB_OK\r\nBEGIN\r\nSTRING\r\n" + std::string(kRow1) + "STRING\r\n" +
                    kRow2 + "END\r\nWRONG_OPERATOR\r\n" + ok(1) +
                    "\r\nERROR SELECT\r\nDISCONNECTDB_OK\r\n")
            .closes();
    }

    // The batched dialogue's words: the feature words in any case, MORE exactly.
    void batches() {
        const std::string offer = "FEATURES_ON BATCHES:" + std::to_string(t_.offered);
        const std::string q = "SELECT id FROM " + t_.table + " ORDER BY id";
        // The one column is its name (0 0 0 2, then id) and its type (0 0 0 3, then INT), each
        // behind its length. NEXT follows the type with no line end between.
        const std::string header = bytes("COLUMNS 1\r\n\0\0\0\2id\0\0\0\3INTNEXT\r\n");
        Script &s = add("batched results: the feature words in any case, MORE exactly", true)
                        .request("dbferry-features batches", offer)
                        .request(login(), "CONNECTDB_OK");
        for (const char *wrong :
             {"more 1", "MORE 0", "MORE  1", "MORE +1", "MORE 1 ", "MORE", "MORE x", "OK"}) {
            s.send(q + "\r\n")
                .expect(header)
                .send(std::string(wrong) + "\r\n")
                .request("HELLO", "WRONG_OPERATOR");
        }
        // One row is asked for, which fits any batch size offered, and NEXT follows as the second
        // row is still to come. The literal is split after \1 because "\11" would be read as one
        // octal escape.
        s.send(q + "\r\n")
            .expect(header)
            .send("MORE 1\r\n")
            .expect(bytes("ROWS 1\r\n\0\0\0\1"
                          "1NEXT\r\n"))
            .send("STOP\r\n")
            .request("HELLO", "WRONG_OPERATOR")
            .logout();
    }

    // Reply details: asked for alone in any case (the answer names DETAILS only, whatever else
    // the gateway offers), the counts after every EXECUTE_OK in every build, and the
    // database's error after each failure: its code, SQLSTATE and message, framed.
    void details() {
        // Neither statement below finds this table, so both fail with the same error and one
        // expected text serves for the two.
        const std::string missing = t_.table + "_nowhere";
        std::string error = "ERROR_DETAILS 1146 42S02\r\n";
        // The length in front counts the message's bytes: database "shop" and table "t" give
        // "Table 'shop.t_nowhere' doesn't exist", 36 bytes, so 0 0 0 36 comes first.
        protocol::append_framed(error, "Table '" + t_.database + "." + missing + "' doesn't exist");
        add("reply details: asked for in any case, after every EXECUTE_OK and every failure", true)
            .request("dbferry-features Details", "FEATURES_ON DETAILS")
            .request(login(), "CONNECTDB_OK")
            .send("UPDATE " + t_.table + " SET name = 'mug' WHERE id = 1\r\n")
            .expect(ok(1) + "\r\nOK_DETAILS 1 0 0\r\n")
            .send("SELECT id FROM " + missing + "\r\n")
            .expect("ERROR SELECT\r\n" + error)
            .send("UPDATE " + missing + " SET id = 1\r\n")
            .expect("EXECUTE_NO\r\n" + error)
            .logout();
    }

    // A reference, so the target must outlive this object; the temporary made in
    // gateway_rule_cases() is gone before its argument is.
    const RuleTarget &t_;
    std::deque<RuleCase> cases_;  // a deque: the script of a case being built stays in place
};

}  // namespace

std::vector<RuleCase> gateway_rule_cases(const RuleTarget &target) {
    return Rules(target).all();
}

}  // namespace dbferry::conform
