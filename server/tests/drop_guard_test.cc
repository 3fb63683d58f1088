// The database-drop refusal: every way the database server reads DROP DATABASE or DROP SCHEMA
// is refused, everything else passes, and the cases of the plain blank-separated test keep
// their answer.
#include <gtest/gtest.h>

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
        "",
    };
    for (const char *text : passed) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(WouldDropDatabase(text));
    }
}

}  // namespace
}  // namespace dbferry::gateway
