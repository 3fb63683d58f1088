/* member_list: lists of text members and block members behind 32-bit handles.
 *
 * Conventions, once for the whole header:
 *  - A list is a chain of member records. A handle is a uint32_t that names one record; 0 names
 *    none. The handle of a list is the handle of its first record, and the handle of any record
 *    is the handle of the list made of that member and those after it. Handles stay 4 bytes wide
 *    on every machine, so they can be stored as 4-byte block members.
 *  - A text member holds a copy of a NUL-terminated text; a block member holds a copy of a given
 *    number of bytes. Members are counted from 0. Texts and blocks passed in stay the caller's.
 *  - A null handle, a handle that names no live record, a position outside the list and a failed
 *    allocation are refused with the function's failure result; nothing is changed then.
 *  - Reading a member as text gives its bytes up to the first NUL among them. Reading it as a
 *    block of size bytes gives its first size bytes, zeros standing in for bytes past its end.
 *  - A record belongs to exactly one chain. Inserting or removing the first member of a list
 *    whose first record follows another record keeps that record linked to the new first one.
 *  - Every list a function returns is new and belongs to the caller: DELallStrP releases it.
 *  - Calls may come from several threads; the library serialises them internally.
 */
#ifndef DBFERRY_MEMBER_LIST_H
#define DBFERRY_MEMBER_LIST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Making and growing lists ------------------------------------------------------------ */

/* New list whose member 0 is a copy of text; 0 on failure. */
uint32_t CRbegStrP(const char *text);
/* New list whose member 0 is a copy of size bytes of data (size >= 0); 0 on failure. */
uint32_t CRbegStrP1(const void *data, int size);
/* Appends a copy of text as the last member: 1, or 0 on failure. Cheap however long the list. */
int ADDendStrP(uint32_t list, const char *text);
/* Appends a block member of size bytes: 1, or 0 on failure. */
int ADDendStrP1(uint32_t list, const void *data, int size);
/* Inserts a block member so that it becomes member position (0 <= position <= length). *list
 * is updated when the first member changes, also from 0 (an empty list) at position 0. 1, or 0. */
int ADDStrP1(uint32_t *list, const void *data, int position, int size);

/* ---- Reading ----------------------------------------------------------------------------- */

/* Copies the text of member position with its NUL into buffer (which must hold it): 1, or 0
 * when there is no such member. */
int READonPosStrP(uint32_t list, int position, char *buffer);
/* Copies size bytes of member position into buffer: 1, or 0 when there is no such member or
 * size is negative. */
int READonPosStrP1(uint32_t list, int position, void *buffer, int size);
/* Number of bytes member position holds (a text's length), to size a buffer; -1 when none. */
int SizeOnPosStrP(uint32_t list, int position);
/* Number of members of the list; 0 for 0 or a handle that names no list. */
int LenStrP(uint32_t list);
/* Handle of the record of member position; 0 when there is none. */
uint32_t SEEKMemberP(uint32_t list, int position);

/* ---- Changing and removing --------------------------------------------------------------- */

/* Replaces member position by a copy of text: 1, or 0 on failure. */
int REPStrP(uint32_t list, const char *text, int position);
/* Replaces member position by a block of size bytes: 1, or 0 on failure. */
int REPStrP1(uint32_t list, const void *data, int position, int size);
/* Exchanges the contents of members first and second: 1, or 0 when either is missing. */
int ChangeP1(uint32_t list, int first, int second);
/* Removes member position; *list is updated when the first member goes (0 when none is left).
 * 1, or 0 when there is no such member. */
int DELStrP(uint32_t *list, int position);
/* Releases the list and all its members: 1, or 0 for a handle that names no list. When the
 * list's first record follows another record, that record becomes the end of its chain. */
int DELallStrP(uint32_t list);

/* ---- Splicing chains --------------------------------------------------------------------- */

/* The record that follows record in its chain; 0 after the last one or for a bad handle. */
uint32_t GetNextP(uint32_t record);
/* Makes next (0 to end the chain there) follow record. The records that followed record until
 * now become a list of their own, owned by the caller. next must be the first record of a list
 * other than record's own. 1, or 0 when refused (nothing changes). */
int SetNextP(uint32_t record, uint32_t next);

/* ---- Files ------------------------------------------------------------------------------- */

/* Writes the members as text, one per line, each ended by LF, into the file path (created or
 * truncated): 0 on success, -1 for a bad list or path, -4 when the file cannot be opened, -5
 * when writing or closing it fails. */
int CpListToFileP(uint32_t list, const char *path);

#ifdef __cplusplus
}
#endif

#endif /* DBFERRY_MEMBER_LIST_H */
