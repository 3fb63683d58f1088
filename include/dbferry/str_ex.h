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

int lenstr(const char *text);
int COMPstr(const char *first, const char *second);
int COMPstrN(const char *first, const char *second, int count);
int COMPne(const char *first, const char *second, int tolerance);
int COMPstrF(const char *first, const char *second);

/* ---- Core strings: case and character classes -------------------------------------------- */

void ToHIGH(const char *source, char *destination);
void ToHIGH1(char *text);
int UpSpace(char *text, int low, int high, char replacement);

/* ---- Core strings: trimming and removal -------------------------------------------------- */

int DelSpace(char *text, char character);
int DelSpaceLast(char *text, char character);
int DelSpaceAll(const char *source, char *destination, char character);

/* ---- Core strings: copying and appending ------------------------------------------------- */

int CpStr(const char *source, char *destination);
int StrCat(const char *source, char *destination);
int StrCat1(const char *source, char *destination);
int CpStrN(const char *source, char *destination, int count);
int CpStrN1(const char *source, char *destination, int count);
int CpStrN2(const char *source, char *destination, int count);
int CpStrNLast(const char *source, char *destination, int start);
int CpSubStr(const char *source, char *destination, int from, int to);
int CpStrFull(const char *source, char *destination, int count, char fill);

/* ---- Core strings: character search ------------------------------------------------------ */

int DispChar(const char *text, char character, int from);
int DispChar1(const char *text, char character, int from);
int DispCharLast(const char *text, char character, int from);
int DispCharLast1(const char *text, char character, int limit);

/* ---- Core strings: words ----------------------------------------------------------------- */

int CpWord(const char *source, char *word, char separator, int position);
int CpWordN(const char *source, char *word, char separator, int number);
int CpWord1(const char *source, char *word, char separator, int position);
int CpWord1N(const char *source, char *word, char separator, int number);
int CpWord0(const char *source, char *word, char separator, int start);
int CpWord0N(const char *source, char *word, char separator, int number);

/* ---- Integer text ------------------------------------------------------------------------ */

int power0(int base, int exponent);
void INTtoSTR(int value, char *destination);

/* ---- Clock readings and stamps ----------------------------------------------------------- */

int GetSec(void);
int GetMin(void);
int GetHour(void);
int GetMday(void);
int GetMon(void);
int GetYear(void);
void GetDateNow(char *destination, char separator);
void GetTimeNow(char *destination, char separator);

/* ---- File append and test ---------------------------------------------------------------- */

int WrStr(const char *path, const char *tail, const char *text, int flag);
int WrErStr(const char *path, const char *tail, const char *text, int flag);
int testFILE(const char *path);

/* ---- Timing ------------------------------------------------------------------------------ */

void Wait_1000(int ticks);
int _PerSec(void);

/* ---- Record files and fragment search ---------------------------------------------------- */

/* ---- Editing ----------------------------------------------------------------------------- */

/* ---- Numeric text and dates -------------------------------------------------------------- */

/* ---- URL-form decoding ------------------------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* DBFERRY_STR_EX_H */
