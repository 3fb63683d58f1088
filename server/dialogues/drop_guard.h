// The refusal of a database drop: tells whether a statement could drop a whole database.
//
// This guards against accidents, not against intent: it is no access control. A drop built at
// run time (a text run with PREPARE / EXECUTE IMMEDIATE) or one inside a routine or event made
// earlier is not seen here. Where it matters, the gateway's database users are given no DROP
// privilege.
#ifndef DBFERRY_SERVER_DROP_GUARD_H
#define DBFERRY_SERVER_DROP_GUARD_H

#include <string_view>

namespace dbferry::gateway {

// true when, in some reading of text, the token DROP, or the tokens CREATE OR REPLACE (which
// drop the database first), are directly followed by the token DATABASE or SCHEMA (letters in
// any case), anywhere in the text; so it errs toward refusing.
//
// Literal readings. The session decides how the server reads literals, and it can switch (SET
// NAMES, SET sql_mode, the server's own defaults, ...) in ways the gateway does not see; so
// every combination is read: the client character set plain (each ASCII byte a character of its
// own: latin1, utf8mb4 and every other set but these), gbk, big5 or sjis/cp932 (a lead byte and
// the next byte, which can be a backslash, a quote of an identifier or a bracket, are one
// character wherever they stand: in a word, a literal, a quoted identifier); "..." a string or
// an identifier (ANSI_QUOTES); a backslash in a string an escape or a byte (NO_BACKSLASH_ESCAPES);
// [...] an identifier or not (MSSQL).
//
// Tokens. A word is a run of the bytes a-z A-Z 0-9 _ $ and 0x80-0xFF (and of two-byte
// characters); each other byte that is no gap is a token of its own. A string literal ('...' or
// "...", where a backslash takes the next byte into the literal and a doubled quote stands for
// one) and a quoted identifier (`...`, "..." or [...], a doubled closing quote for one) is one
// token, whose contents are never words. An unclosed literal or identifier runs to the end of
// the text.
//
// Gaps, which separate tokens and are no tokens: the bytes blank, TAB, LF, VT, FF, CR; a plain
// comment "/*" to the next "*/" (or the end of the text); "#" to the end of the line; "--"
// followed by the end of the text, one of those white-space bytes or another byte below 0x20 or
// 0x7F, to the end of the line. Every comment "/*+ ... */" that is not executable is plain.
//
// Executable comments: "/*!" or "/*M!", each followed by any run of decimal digits (the
// version), opens one; within it text is read as everywhere else (literals, plain comments and
// further executable comments nested in it), and the next "*/" that is not part of those closes
// the innermost open executable comment. A reading chooses for every executable comment on its
// own whether the server runs it (its opening mark, version and closing "*/" are gaps, its
// contents are read) or skips it. A skipped one is passed over as the server passes over a
// comment gated on a version it does not reach: byte by byte to the first "*/", a plain
// "/* ... */" inside it taken whole, quotes meaning nothing; the reading goes on behind that, so
// "DROP /*!999999 '*/ DATABASE v -- '*/" drops v. The text is refused when at least one of these
// readings shows the pair, and when it nests executable comments more than 32 deep. An unclosed
// executable comment runs to the end of the text.
//
//   WouldDropDatabase("drop  database shop") == true
//   WouldDropDatabase("DROP /*!999999 x */ DATABASE shop") == true    // the comment skipped
//   WouldDropDatabase("BEGIN NOT ATOMIC DROP SCHEMA v; END") == true
//   WouldDropDatabase("SELECT 'drop database'") == false
//   WouldDropDatabase("DROP TABLE database_x") == false
//   WouldDropDatabase("CREATE OR REPLACE DATABASE shop") == true
//   WouldDropDatabase("SELECT '\xbf\\'; DROP DATABASE v; -- '") == true  // read as gbk
bool WouldDropDatabase(std::string_view text);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_DROP_GUARD_H
