// The database-drop refusal: every way the database server can read DROP DATABASE, DROP
// SCHEMA or CREATE OR REPLACE DATABASE / SCHEMA, anywhere in a statement, under every reading of
// its executable comments and every way a session can read its literals, is refused; the words
// inside literals and identifiers and every other statement pass.
#include <gtest/gtest.h>

#include <string>

#include "drop_guard.h"

namespace dbferry::gateway {
namespace {

TEST(DropGuard, RefusesEveryFormTheServerReadsAsADatabaseDrop) {
    const char *refused[] = {
        // The forms a blank-separated second word DATABASE already caught.
        "drop database shop",
        "DROP  DATABASE shop",
        "Drop Database",
        "  DROP DATABASE shop",
        "DROP DATABASE",
        // SCHEMA is the same statement.
        "DROP SCHEMA shop",
        "drop schema if exists shop",
        // Every kind of white space after the first blank.
        "DROP \tDATABASE shop",
        "DROP \nDATABASE shop",
        "DROP \r\v\fSCHEMA shop",
        // Comments between the words, and a word glued to what follows it.
        "DROP /* x */ DATABASE shop",
        "DROP /**/DATABASE shop",
        "DROP /* a */ /* b */ SCHEMA shop",
        "DROP /* multi\nline */ DATABASE shop",
        "DROP -- note\nDATABASE shop",
        "DROP --\tnote\nDATABASE shop",
        "DROP # note\nDATABASE shop",
        "DROP DATABASE/**/shop",
        "DROP DATABASE`shop`",
        // An executable comment is run by the server: its contents count.
        "DROP /*! DATABASE */ shop",
        "DROP /*!50000 SCHEMA */ shop",
        "DROP /*M!100100 DATABASE */ shop",
        "/*!DROP*/ DATABASE shop",
        "DROP /*!*/ DATABASE shop",
        // A comment gated on a version the server does not reach is skipped by it: read so, the
        // words meet.
        "DROP /*!999999 x */ DATABASE v",
        "DROP /*M!999999 x */ DATABASE v",
        "DROP /*!99999 x */ DATABASE v",
        "DROP /*!99999 x */ /*!50000 DATABASE */ v",
        "DROP /*!99999 x */ /*M!999999 y */ SCHEMA v",
        "DROP /*!9 a /*!9 b */ c */ DATABASE v",
        "/*!9 DROP */ /*!9 x */ DATABASE v",
        // The server skips such a comment to its first "*/" whatever quotes it holds, taking a
        // plain comment inside whole; the rest of the statement is read from there.
        "DROP /*!999999 '*/ DATABASE v -- '*/",
        "DROP /*M!999999 \"*/ SCHEMA v # \"*/",
        "DROP /*!999999 `*/ DATABASE v -- `*/",
        "DROP /*!999999 /* x */ y */ DATABASE v",
        "DROP /*!99999 '*/ /*!1 DATABASE */ v -- '*/",
        // Anywhere in the statement: compound statements, events, routines.
        "BEGIN NOT ATOMIC DROP DATABASE v; END",
        "CREATE EVENT e ON SCHEDULE AT CURRENT_TIMESTAMP DO DROP DATABASE v",
        "CREATE PROCEDURE p() DROP SCHEMA v",
        "x.DROP DATABASE v",
        "IF 1 THEN DROP DATABASE v; END IF",
        // Literals before the words end where the server ends them.
        "SET @a = 'it''s', @b = \"\\\"\"; DROP DATABASE v",
        "SET @a = 'a\\\\'; DROP DATABASE v",
        "SELECT `a``b`; DROP DATABASE v",
        "SELECT 1 --\nDROP DATABASE v",
        // CREATE OR REPLACE drops the database before it makes it anew.
        "CREATE OR REPLACE DATABASE v",
        "create or replace schema v",
        "CREATE /**/ OR -- x\n REPLACE\tDATABASE v",
        "CREATE /*! OR REPLACE */ DATABASE v",
        "CREATE OR REPLACE /*!999999 x */ SCHEMA v",
        "BEGIN NOT ATOMIC CREATE OR REPLACE DATABASE v; END",
        "CREATE EVENT e ON SCHEDULE AT CURRENT_TIMESTAMP DO CREATE OR REPLACE DATABASE v",
    };
    for (const char *text : refused) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(WouldDropDatabase(text));
    }
}

TEST(DropGuard, PassesEverythingElse) {
    const char *passed[] = {
        "DROP TABLE t",
        "CREATE DATABASE shop",
        "DROP",
        "DROP ",
        "DROP DATABASEX shop",
        "DROP DATABASE_ shop",
        "DROP SCHEMAS",
        "DROPDATABASE shop",
        "DROP /* DATABASE */ TABLE t",
        "DROP -- DATABASE\nTABLE t",
        "DROP # DATABASE\nTABLE t",
        "DROP /* unclosed DATABASE",
        // "--" starts a comment only before white space or a control byte.
        "DROP --DATABASE",
        "DROP TABLE `DATABASE`",
        "SELECT 'DROP DATABASE shop'",
        "INSERT INTO log VALUES ('DROP DATABASE x')",
        "SELECT 'drop database'",
        "SELECT \"DROP SCHEMA v\"",
        "SELECT 'it''s DROP DATABASE v'",
        "SELECT \"a\"\" DROP DATABASE v\"",
        "SELECT `DROP` DATABASE",
        "SELECT `x`` DROP DATABASE`",
        "SELECT 'unclosed DROP DATABASE",
        "DROP TABLE database_x",
        "DROP TABLE t_database",
        "SELECT drop_database()",
        "DROP; DATABASE",
        "DROP 'x' DATABASE",
        "DROP.DATABASE",
        // A run comment keeps what is in it; a comment around both words cannot part them.
        "DROP /*!9 x DATABASE */",
        "DROP /*!9 x */ x DATABASE",
        "/*!9 DROP x */ DATABASE",
        "DROP /*!9 x /* DATABASE */ */ y",
        "",
        // Only CREATE OR REPLACE, in that order, drops; the other CREATEs make.
        "CREATE DATABASE IF NOT EXISTS v",
        "CREATE OR REPLACE TABLE database (a INT)",
        "CREATE OR REPLACE VIEW schema_v AS SELECT 1",
        "REPLACE DATABASE v",
        "CREATE REPLACE DATABASE v",
        "OR REPLACE DATABASE v",
        "CREATE || REPLACE DATABASE v",
        "CREATE OR 'x' REPLACE DATABASE v",
        "SELECT 'CREATE OR REPLACE DATABASE v'",
        // Ordinary text in the common character sets: no two-byte reading parts these literals.
        "INSERT INTO t VALUES ('caf\xc3\xa9 DROP DATABASE v')",
        "INSERT INTO t VALUES ('\xe6\x97\xa5\xe6\x9c\xac DROP SCHEMA v')",
        "SELECT \"\xc3\xa9\" AS x",
        "SELECT `\xc3\xa9` FROM t WHERE a = 'it''s' AND b = 'DROP DATABASE v'",
    };
    for (const char *text : passed) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(WouldDropDatabase(text));
    }
}

// The session may read literals otherwise than the plain reading does: in gbk, big5, sjis or
// cp932 a lead byte takes the next byte (a backslash, a backtick, a bracket) into one character;
// ANSI_QUOTES makes "..." an identifier; NO_BACKSLASH_ESCAPES makes a backslash a byte; MSSQL
// makes [...] an identifier. A statement that drops a database in any such reading is refused.
TEST(DropGuard, RefusesADropInEveryWayTheSessionCanReadLiterals) {
    const char *refused[] = {
        // A lead byte takes the backslash: the literal ends at the quote behind it.
        "BEGIN NOT ATOMIC SELECT '\xbf\\'; DROP DATABASE v; -- ';\nEND",
        "ALTER EVENT e DO BEGIN SELECT '\xbf\\'; DROP DATABASE v; END; -- '",
        // A lead byte takes a backtick: in a word, and in a quoted identifier. Neither the plain
        // reading nor any sql_mode shows these drops, only the character sets, each its own:
        "SELECT x\x81` DROP DATABASE v -- `",
        "SELECT `\xa0``; DROP DATABASE v; -- `",      // gbk alone has the lead byte 0xA0
        "SELECT `\x81\xa1``; DROP DATABASE v; -- `",  // big5: 0x81 alone, 0xA1 0x60 one
        "SELECT `\xa1\x81``; DROP DATABASE v; -- `",  // sjis, cp932: 0xA1 alone, 0x81 0x60 one
        // ANSI_QUOTES: "x\" is an identifier. In the first case alone, where a backslash still
        // escapes in '...', no other reading shows the drop.
        "SELECT \"x\\\", 'y\\'' ; DROP DATABASE v; -- '\"",
        "SELECT \"x\\\"; DROP DATABASE v; -- \"",
        "BEGIN NOT ATOMIC SELECT \"a\\\" ; DROP SCHEMA v; END -- \"",
        // NO_BACKSLASH_ESCAPES: 'x\' ends at its second quote.
        "SELECT 'x\\'; DROP DATABASE v; -- '",
        // MSSQL: [...] is an identifier, "]]" one "]", and a lead byte can take the "]".
        "SELECT [']; DROP DATABASE v; -- '",
        "SELECT [a]]'] ; CREATE OR REPLACE DATABASE v; -- '",
        "SELECT [\x81]'] ; DROP DATABASE v; -- '",
        // The readings combine: here only gbk together with NO_BACKSLASH_ESCAPES shows the drop.
        "SELECT `\xa0``, 'x\\'; DROP DATABASE v; -- '`",
    };
    for (const char *text : refused) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(WouldDropDatabase(text));
    }
    // The other side of reading every way: drop words in a literal that another reading ends
    // early are refused although the plain reading keeps them in the literal.
    for (const char *text :
         {"SELECT 'it\\'s DROP DATABASE v'", "SELECT \"a\\\" DROP DATABASE v\""}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(WouldDropDatabase(text));
    }
}

// Each executable comment doubles the readings; past 32 nested ones (which no statement needs)
// the statement is refused instead of followed further.
TEST(DropGuard, RefusesExecutableCommentsNestedBeyondAnyStatement) {
    std::string text = "SELECT 1 ";
    for (int i = 0; i < 32; ++i)
        text += "/*!1 ";
    EXPECT_FALSE(WouldDropDatabase(text));
    text += "/*!1 ";
    EXPECT_TRUE(WouldDropDatabase(text));
}

}  // namespace
}  // namespace dbferry::gateway
