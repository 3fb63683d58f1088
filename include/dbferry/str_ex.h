/* str_ex: the string and utility library of dbferry.
 *
 * Conventions, once for the whole header:
 *  - A text is a NUL-terminated byte string in a buffer that the caller owns and sizes. Lengths
 *    never count the NUL; positions are 0-based byte indexes; word, field and record numbers are
 *    1-based.
 *  - A function that reads one text and writes another takes the source first and the
 *    destination second; one that changes a text in place takes it first (Substr alone takes its
 *    destination first).
 *  - No function checks a buffer's size: each contract says what the caller must provide.
 *  - Results are int: a length, count, position or comparison value on success, or a negative
 *    code: -1 not found / end of text or file, -2 position or length out of range (or a word
 *    number of 0 or less), -3 negative position, -4 a file cannot be opened, -5 a file cannot be
 *    positioned, -6 scratch memory cannot be obtained. A function that returns a code leaves its
 *    destination untouched unless its contract says otherwise.
 *  - Comparisons treat bytes as signed 8-bit values and return 0 for equal, 1 when the first text
 *    is the smaller and -1 when it is the larger. Letters are upper-cased by code page 866.
 *  - Single bytes (separators, search and fill characters) are char: only the low 8 bits count.
 *  - The library keeps no state and is safe to call from several threads on different buffers,
 *    except where a contract says it reads the clock through the process-wide local time.
 */
#ifndef DBFERRY_STR_EX_H
#define DBFERRY_STR_EX_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Core strings: length and comparison ------------------------------------------------- */

/* The number of bytes before the NUL. */
int lenstr(const char *text);

/* Orders two texts byte by byte as signed values, the shorter text's NUL taking part as 0:
 * 0 equal, 1 first smaller, -1 first larger. COMPstr("ab", "abc") == 1; a byte 0xE0 orders
 * before 'a', so COMPstr("\xE0", "a") == 1. */
int COMPstr(const char *first, const char *second);

/* As COMPstr over exactly count bytes, NULs compared as ordinary bytes; 0 when count <= 0.
 * Both blocks must hold count readable bytes. */
int COMPstrN(const char *first, const char *second, int count);

/* -1 when the lengths differ; -2 when more than tolerance positions differ (always for a
 * negative tolerance); else 0. COMPne("abcd", "abed", 1) == 0, with tolerance 0 it is -2. */
int COMPne(const char *first, const char *second, int tolerance);

/* Orders texts of the form part1.part2 (split at the first point) by part2, then by part1,
 * each part compared whole as by COMPstr; a text with no point orders after one with a point;
 * two texts without points compare as COMPstr. -3 when either text is empty.
 * COMPstrF("a.txt", "b.txt") == 1, COMPstrF("z.a", "a.b") == 1, COMPstrF("abc", "a.b") == 1. */
int COMPstrF(const char *first, const char *second);

/* ---- Core strings: case and character classes -------------------------------------------- */

/* Copies source to destination (length + 1 bytes) upper-casing the code page 866 letters:
 * 0x61-0x7A -> 0x41-0x5A, 0xA0-0xAF -> 0x80-0x8F, 0xE0-0xEF -> 0x90-0x9F, 0xF1 -> 0xF0; every
 * other byte is copied unchanged. */
void ToHIGH(const char *source, char *destination);

/* The same upper-casing in place. */
void ToHIGH1(char *text);

/* In place, every byte c with low < c < high, compared as a signed value (so bytes 0x80-0xFF
 * are negative), becomes replacement. Returns the length of the text. */
int UpSpace(char *text, int low, int high, char replacement);

/* ---- Core strings: trimming and removal -------------------------------------------------- */

/* Removes the run of character at the start of text, moving the rest down. Returns the number
 * of bytes removed (0: text untouched). DelSpace("  x ", ' ') == 2 leaves "x ". */
int DelSpace(char *text, char character);

/* Removes the run of character at the end of text by writing the NUL at its first byte.
 * Returns the number removed (0: untouched); a text made only of character becomes "". */
int DelSpaceLast(char *text, char character);

/* Copies source to destination (length of source + 1 bytes) leaving out every character and
 * returns the new length; destination may be source itself. */
int DelSpaceAll(const char *source, char *destination, char character);

/* ---- Core strings: copying and appending ------------------------------------------------- */

/* Copies source and its NUL to destination (length + 1 bytes); returns the length. */
int CpStr(const char *source, char *destination);

/* Appends source to the text in destination (old length + source length + 1 bytes); returns
 * the new length. StrCat1 is the same operation. */
int StrCat(const char *source, char *destination);
int StrCat1(const char *source, char *destination);

/* Copies at most count bytes of source, stopping at its NUL, and a NUL; returns the bytes
 * copied (0 when count <= 0). Destination: min(count, length) + 1 bytes. */
int CpStrN(const char *source, char *destination, int count);

/* Copies exactly count bytes, NULs included, and writes a NUL at index count; returns count
 * (0 and only the NUL when count <= 0). source must hold count readable bytes. */
int CpStrN1(const char *source, char *destination, int count);

/* Copies exactly count bytes, NULs included, and no NUL; returns count (0 when count <= 0).
 * The block copy: source must hold count readable bytes, destination count bytes. */
int CpStrN2(const char *source, char *destination, int count);

/* Copies the bytes of source from index start to its end and a NUL (all of it for start <= 0,
 * nothing for start >= length); returns the bytes copied. CpStrNLast("abcdef", d, 4) == 2. */
int CpStrNLast(const char *source, char *destination, int start);

/* Copies the bytes at indexes from to to - 1, stopping at the NUL, and a NUL; returns the index
 * where copying stopped, min(to, length). -1 when from < 0, to < 0 or from > to (destination
 * untouched). Destination: to - from + 1 bytes. CpSubStr("abcdef", d, 2, 4) == 4, d == "cd". */
int CpSubStr(const char *source, char *destination, int from, int to);

/* Copies at most count bytes of source, then fill bytes up to count, and the NUL at index count
 * (at 0 when count < 0); returns the number of fill bytes. Destination: count + 1 bytes.
 * CpStrFull("ab", d, 5, '.') == 3, d == "ab...". */
int CpStrFull(const char *source, char *destination, int count, char fill);

/* ---- Core strings: character search ------------------------------------------------------ */

/* The DispChar functions first check from: -2 when from > length - 1 (so every from >= 0 for
 * an empty text), else -3 when from < 0. A NUL character is never found. */

/* Distance from from to the first character at or after from; -1 when there is none. */
int DispChar(const char *text, char character, int from);

/* Index of the first character at or after from; -1 when there is none. */
int DispChar1(const char *text, char character, int from);

/* Distance from from to the last character at or after from; -1 when there is none. */
int DispCharLast(const char *text, char character, int from);

/* Index of the last character among the first limit bytes (the whole text when limit < 0);
 * -1 when there is none (always for limit 0). DispCharLast1("a.b.c", '.', 3) == 1. */
int DispCharLast1(const char *text, char character, int limit);

/* ---- Core strings: words ----------------------------------------------------------------- */

/* Words are cut at a one-byte separator in three models (commas as separator):
 *                  "a,,b"             ",a,b,"            "a,b,,"
 *   CpWordN  1..4  "a" "b" -1 -1      "a" "b" -1 -1      "a" "b" -1 -1
 *   CpWord1N 1..4  "a" ",b" -1 -1     ",a" "b" -1 -1     "a" "b" "," -1
 *   CpWord0N 1..4  "a" "" "b" -1      "" "a" "b" -1      "a" "b" "" -1
 * The position functions return -1 and write nothing when the position is negative or
 * > length - 1. The numbered functions return -2 for number <= 0 (word untouched), 0 with the
 * word, or -1 with word set to "" when the text has fewer words; they copy each word they pass
 * over into word. The word buffer must hold the longest word passed over with its NUL; the
 * source's length + 1 bytes always suffice. */

/* Skips the separators at position and copies the word up to the next separator or the NUL;
 * returns the index of the byte that ended it, or 0 when only separators remained. */
int CpWord(const char *source, char *word, char separator, int position);

/* Word number `number` by the CpWord model. CpWordN("  CONNECTDB  host ", w, ' ', 2) == 0,
 * w == "host". */
int CpWordN(const char *source, char *word, char separator, int number);

/* Copies the separators at position and the word after them (separators kept in front);
 * returns the index just past the byte that ended the word. */
int CpWord1(const char *source, char *word, char separator, int position);

/* Word number `number` by the CpWord1 model. */
int CpWord1N(const char *source, char *word, char separator, int number);

/* Copies the field from start up to the next separator or the NUL (possibly empty); returns
 * the index just past the byte that ended it. */
int CpWord0(const char *source, char *word, char separator, int start);

/* Field number `number` by the CpWord0 model; a separator at the very end opens no field. */
int CpWord0N(const char *source, char *word, char separator, int number);

/* ---- Integer text ------------------------------------------------------------------------ */

/* base multiplied by itself exponent times, wrapping modulo 2^32; 1 when exponent <= 0. */
int power0(int base, int exponent);

/* Writes value in decimal without leading zeros and a NUL into destination (6 bytes): "0",
 * "305", "99999". A value outside 0 to 99999 writes the marker "*****" instead. */
void INTtoSTR(int value, char *destination);

/* ---- Clock readings and stamps ----------------------------------------------------------- */

/* Each reads the current local time afresh (thread-safe): second 0-60, minute 0-59, hour 0-23,
 * day of the month 1-31, month 1-12, the full calendar year. */
int GetSec(void);
int GetMin(void);
int GetHour(void);
int GetMday(void);
int GetMon(void);
int GetYear(void);

/* Replaces destination's text (11 bytes) with the date DD<separator>MM<separator>YYYY, taken
 * from one reading of the clock; a NUL separator is left out. With '/': "03/03/2004". */
void GetDateNow(char *destination, char separator);

/* Replaces destination's text (9 bytes) with the time HH<separator>MM<separator>SS, taken from
 * one reading of the clock; a NUL separator is left out. With '.': "09.07.05". */
void GetTimeNow(char *destination, char separator);

/* ---- File append and test ---------------------------------------------------------------- */

/* Appends text and then, when the low byte of flag is not 0, tail to the file at path (created
 * when missing, mode 0666 less the umask), as one write, so records of concurrent writers never
 * mix. Returns the length of text; -4 when the file cannot be opened (nothing written); -1 when
 * the write fails or is cut short. WrStr(log, "\n", line, 1) appends one line. */
int WrStr(const char *path, const char *tail, const char *text, int flag);

/* As WrStr, but the file is created or emptied first, so it holds text (and tail) alone. */
int WrErStr(const char *path, const char *tail, const char *text, int flag);

/* 0 when the file at path can be opened for reading, else -1; the file is closed at once. */
int testFILE(const char *path);

/* ---- Timing ------------------------------------------------------------------------------ */

/* Busy-waits until the processor time of the calling process has grown by at least ticks
 * units of clock() (CLOCKS_PER_SEC per second); ticks <= 0 returns at once. */
void Wait_1000(int ticks);

/* The system clock ticks per second (sysconf(_SC_CLK_TCK)); -1 when the system cannot tell. */
int _PerSec(void);

/* ---- Record files and fragment search ---------------------------------------------------- */

/* ---- Editing ----------------------------------------------------------------------------- */

/* ---- Numeric text and dates -------------------------------------------------------------- */

/* ---- URL-form decoding ------------------------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* DBFERRY_STR_EX_H */
