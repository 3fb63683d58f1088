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
 * units of clock() (CLOCKS_PER_SEC per second), the difference taken in 32-bit signed
 * arithmetic; ticks <= 0 returns after one more reading of the clock. */
void Wait_1000(int ticks);

/* The system clock ticks per second (sysconf(_SC_CLK_TCK)); -1 when the system cannot tell. */
int _PerSec(void);

/* ---- Record files and fragment search ---------------------------------------------------- */

/* A record file is a list of records separated by a delimiter text (LF, CR LF, ";;", ...): a
 * record is the bytes from its offset up to the next delimiter, or up to the end of the file.
 * limit is what the caller's record buffer is sized for: a record followed by a delimiter may
 * hold limit - 1 bytes, the file's last record limit + d - 1 (d the delimiter's length); the
 * record buffer needs limit + d bytes. An empty delimiter is refused by every record function
 * with -2 before any file is opened (FindStrN tests its number first). Offsets are byte
 * offsets that fit an int: a record whose next offset would not fit gives -5. A file that
 * cannot be opened or read (a directory, a read error) gives -4. */

/* The record at offset into record. Returns the next record's offset; -1 when the end of the
 * file ended the record (record holds the rest of the file, "" past the end); -2 no delimiter
 * within the limit (record then holds limit + 1 bytes, no text); -4; -5 for a negative offset. */
int FindStr(const char *path, const char *delimiter, char *record, int limit, int offset);

/* Record number `number` (1-based) into record: 0 when a delimiter follows it, 1 when it is the
 * file's last record (possibly empty), -1 when the file ends before it, -6 for number <= 0
 * (record untouched), else -2, -4, -5 as FindStr. */
int FindStrN(const char *path, const char *delimiter, char *record, int limit, int number);

/* Number of records: the delimiters, plus 1 when the bytes after the last one are not empty
 * and do not start with a NUL. An empty file counts 0. Codes -2, -4, -5 as FindStr. */
int CountStr(const char *path, const char *delimiter, int limit);

/* Appends to the file result_path (created at the first passing record) every record whose
 * word number `selector` (1-based, cut as CpWordN does with separator) equals key, each
 * followed by the delimiter. 0 after the whole file; -2, -4, -5 as FindStr; -4, -1 as WrStr for
 * result_path. On a stop the records appended before it stay. */
int SearchStrN(const char *path, const char *result_path, const char *delimiter, const char *key,
               int limit, char separator, int selector);

/* As SearchStrN for the records that contain fragment. When the low byte of ignore_case is not
 * 0 the test is SearchOnFrag1: fragment is left upper-cased and the records are written
 * upper-cased. Both filters stop at the searched file's size when the call began. */
int SearchStrOnFrag(const char *path, const char *result_path, const char *delimiter,
                    char *fragment, int limit, int ignore_case);

/* Writes count bytes of source from index on (NUL bytes past its end) and a NUL at position
 * count; destination: count + 1 bytes (a negative count writes the NUL only). 0, or -1 for a
 * negative index (destination untouched). Destination first. */
int Substr(char *destination, const char *source, int count, int index);

/* Index of the first occurrence of fragment in text, -1 when none. An empty fragment is found
 * at 0 in a non-empty text and nowhere in the empty text. SearchOnFrag("abcabc", "bc") == 1. */
int SearchOnFrag(const char *text, const char *fragment);

/* As SearchOnFrag ignoring case: text and fragment are upper-cased in place first (ToHIGH1) and
 * stay so. */
int SearchOnFrag1(char *text, char *fragment);

/* First occurrence starting at or after from: -2 when from >= the text's length, else -3 when
 * from < 0, -1 when none; an empty fragment gives from. SearchOnFrag_1("abcabc", "bc", 2) == 4. */
int SearchOnFrag_1(const char *text, const char *fragment, int from);

/* Index of the last occurrence, -1 when none; an empty fragment gives the text's last index.
 * -6 when scratch memory cannot be obtained. SearchOnFragLast("abcabc", "bc") == 4. */
int SearchOnFragLast(const char *text, const char *fragment);

/* Last occurrence lying wholly within the first bound bytes, bound = limit when limit > 0, else
 * the text's length; -1 when none, -6. An empty fragment gives bound.
 * SearchOnFragLast_1("abcabc", "bc", 4) == 1. */
int SearchOnFragLast_1(const char *text, const char *fragment, int limit);

/* Number of occurrences of the byte character in text (0 for NUL). */
int CountChars(const char *text, char character);

/* ---- Editing ----------------------------------------------------------------------------- */

/* destination = the source's bytes before cut, then insert, then the source's bytes from resume
 * on; the source ends at its NUL or at index limit, and when limit comes before cut only the
 * first limit bytes are written; a resume index at or past the end copies nothing more.
 * Returns the length written; -1 when cut or resume < 0.
 * InsSubStr("abcdef", "XY", d, 2, 4, 100) == 6, d == "abXYef". */
int InsSubStr(const char *source, const char *insert, char *destination, int cut, int resume,
              int limit);

/* InsSubStr with cut = position and resume = position + the replacement's length: the
 * replacement overwrites as many bytes. -1 for a negative position. */
int ReplSubStr(const char *source, const char *replacement, char *destination, int position,
               int limit);

/* Replaces every occurrence of search, left to right, without overlap and never inside an
 * inserted replacement; returns the count. With no occurrence, or an empty search text, returns
 * 0 and writes nothing. Destination: the edited length + 1. */
int Repl(const char *source, const char *search, const char *replacement, char *destination);

/* source reversed into destination (length + 1 bytes); returns the length minus one (-1 for
 * the empty text). */
int InversStr(const char *source, char *destination);

/* Copies source and puts character after every group bytes that follow index start (a negative
 * start groups from the first byte): "1234567" with -1, 3 and ',' gives "123,456,7". Returns
 * the length written; -2 when start > the length - 1 (nothing written). */
int InsertChs(const char *source, char *destination, char character, int start, int group);

/* Copies source writing every occurrence of character times times (dropped when times <= 0);
 * returns the length written. */
int CpStrMul(const char *source, char *destination, char character, int times);

/* Writes n copies of character and a NUL (buffer: n + 1 bytes; the NUL alone when n <= 0). */
void MakeStrCh(char *buffer, int n, char character);

/* Overwrites every byte of the text in buffer with character; the length stays. */
void MakeStrChToZ(char *buffer, char character);

/* Writes n copies of character and no NUL (buffer: n bytes). */
void MakeStrChWZ(char *buffer, int n, char character);

/* Overwrites at most n bytes of the text in buffer with character, stopping at its NUL. */
void MakeStrChWZToZ(char *buffer, int n, char character);

/* ---- Numeric text and dates -------------------------------------------------------------- */

/* Number text: an optional sign or a digit first, then digits, for decimals one point that is
 * neither right after the sign nor last. No exponent, blank or separator. */

/* 0 when text is an integer ("-42", a sign alone), else 1. */
int testnum_l(const char *text);

/* 0 when text is a decimal number ("12.5", "-0.75"), else 1 (".5", "5.", "1.2.3", ""). */
int testnum_p(const char *text);

/* As testnum_p, and 2 as soon as more than max_places (an unsigned byte) characters follow the
 * first point, even when a later character is invalid: "1.2345x" with 2 gives 2. */
int testnum_m(const char *text, char max_places);

/* Writes the digits of an ecvt conversion as decimal text: '-' when sign is 1, the point after
 * point_position digits, zeros added for a position outside the digits ("123" with -2 gives
 * "0.00123", with 5 "12300"). Returns 1 when point_position > 15, else 0. Destination: the
 * digits' length + 4, plus -point_position when negative, plus the zeros added past the digits. */
int best_ecvt(const char *digits, char *destination, int point_position, int sign);

/* Copies number text padded to at least two decimal places: "5" gives "5.00", "5." "5.00",
 * "5.1" "5.10", "5.123" stays. Destination: the source's length + 4. */
void app0(const char *source, char *destination);

/* Rounds decimal text half away from zero to places decimals, always writing exactly that many:
 * 0 rounded ("9.996", 2 gives "10.00"), 1 no more places than asked (zeros added), 2 no point
 * (point and zeros added when places > 0), -1 for negative places or a text testnum_p rejects
 * (nothing written). Destination: the text's length + places + 3. */
int ROUND(const char *text, char *destination, int places);

/* Removes the fraction's trailing zeros and then a trailing point ("12.500" gives "12.5",
 * "100.0" "100"): 0; 1 when text has no point (unchanged). */
int Del0Last(char *text);

/* Day number of the date "DD.MM.YYYY" (any separator bytes) counted from 1 January of
 * base_year as day 1; every year divisible by 4 is a leap year. -1 when the year is before
 * base_year, the text is shorter than 10 characters, the month is outside 1 to 12, or the day
 * number does not fit an int. datetolong("01.01.2005", 2002) == 1097. */
int datetolong(const char *date, int base_year);

/* ---- URL-form decoding ------------------------------------------------------------------- */

/* Value of a hexadecimal digit "0"-"9", "A"-"F"; 0 for anything else, "a"-"f" included. */
char SignToDigit_16(char character);

/* Value of a hexadecimal digit of either case; 0 for anything else. */
char SignToDigit_16_low(char character);

/* Decodes form text: '+' gives a blank, '%' and two characters the byte 16 * SignToDigit_16 of
 * the first + that of the second; an escape cut short by the end is dropped. Returns the bytes
 * written before the NUL. Destination: the source's length + 1; it may be source itself. */
int CpStr_CGI(const char *source, char *destination);

#ifdef __cplusplus
}
#endif

#endif /* DBFERRY_STR_EX_H */
