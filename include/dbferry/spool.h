/* spool: fixed-size byte queues and byte stacks, and the universal scanner that cuts a character
 * stream into tokens at delimiter strings.
 *
 * Conventions, once for the whole header:
 *  - A queue or a stack is one heap block, and its handle is the block's address (char *). The
 *    caller owns the block from CreateQueue / CreateStack until DeleteQueue / DeleteStack. A null
 *    pointer is no handle; every operation reports it with its null-handle code (-1 or -3).
 *  - Queue block: a packed 13-byte header, then the ring of `length` bytes at byte 13:
 *      byte 0  int32 read_pos   index of the oldest byte (one past it while full is 1)
 *      byte 4  int32 write_pos  index at which the next byte is stored
 *      byte 8  int32 length     capacity, as passed to CreateQueue
 *      byte 12 int8  full       1 while the queue holds exactly `length` bytes, else 0
 *    A queue of capacity 1 always reads as empty; useful queues have a capacity of 2 or more.
 *  - Stack block: an 8-byte header, then the data at byte 8, oldest byte first:
 *      byte 0  int32 count      bytes held; the top byte is data[count - 1]
 *      byte 4  int32 capacity   capacity, as passed to CreateStack
 *  - Results are int: 0 for success, a count where the contract says so, 1 for a full or empty
 *    container (its state unchanged), a negative code for an error (nothing written unless the
 *    contract says so). Byte operations take constant time; nothing allocates except creation.
 *  - Buffers belong to the caller, who sizes them as each contract says; nothing checks a size.
 *  - Member lists are the member-list library's uint32_t handles, 0 for none.
 *  - The scanner keeps one pending count per operation in the exported variables i_1 and i_2,
 *    so each operation follows one stream at a time; the two operations may run on different
 *    threads. Queues and stacks take no lock: a window belongs to one stream. The scanner reads
 *    and fills its lists as one step under the member-list library's lock, so a call sees every
 *    list change made before it on any thread, and calls the handler after the lock is
 *    released, so the handler may use the member-list functions.
 */
#ifndef DBFERRY_SPOOL_H
#define DBFERRY_SPOOL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Byte queues ------------------------------------------------------------------------- */

/* A new empty queue of `length` bytes (read_pos 0, write_pos 0, full 0); a null pointer when
 * length is below 1 or the block cannot be allocated. */
char *CreateQueue(int length);
/* Releases the block. -1 null handle; 0 done. */
int DeleteQueue(char *queue);
/* Stores the byte; a full queue drops its oldest byte for it. -1 null handle; else 0. */
int AddToQueue(char *queue, char byte);
/* Stores the byte unless the queue is full. -1 null handle; 1 full (nothing changes); 0 stored. */
int AddToQueueNoErase(char *queue, char byte);
/* Adds data[0], data[1], ... with AddToQueueNoErase up to n or the first refusal.
 * -1 null handle; else the number stored (0 for n of 0 or less). */
int AddArrayToQueueNoErase(char *queue, const char *data, int n);
/* Takes the oldest byte into *byte. Tested in this order: -3 null handle; -2 length of 0 or
 * less; -1 empty; 0 taken. */
int GetFromQueue(char *queue, char *byte);
/* Takes up to n bytes into buffer[0..], oldest first. -1 null handle; else the number taken.
 * When the queue runs dry before n bytes, a NUL follows the last byte taken; after exactly n
 * bytes none is written. The buffer needs n bytes. */
int GetArrayFromQueue(char *queue, char *buffer, int n);
/* Takes every byte held into buffer, oldest first, and ends it with a NUL (an empty queue gives
 * ""). -1 null handle; else 0. The buffer needs the bytes held + 1, at most length + 1. */
int GetStringFromQueue(char *queue, char *buffer);
/* Copies every byte held, oldest first, and a NUL; the queue is unchanged. -3 null handle;
 * -2 length of 0 or less; -1 empty (buffer untouched); 0 done. Buffer: bytes held + 1. */
int LookStringInQueue(const char *queue, char *buffer);
/* As LookStringInQueue (same codes, same order), but copies at most n bytes: n = 0 gives "",
 * a negative n copies all. Returns 0, not the count. Buffer: min(n, bytes held) + 1. */
int LookArrayInQueue(const char *queue, char *buffer, int n);
/* The capacity (not the bytes held). -3 null handle. */
int GetLengthOfQueue(const char *queue);
/* A header field. -3 null handle; code 0 read_pos, 1 write_pos, 2 length, 3 or more full,
 * negative length. Bytes held: length when full is 1, else (write_pos - read_pos) mod length. */
int GetParOfQueue(const char *queue, int code);

/* ---- Byte stacks ------------------------------------------------------------------------- */

/* A new empty stack of `capacity` bytes; a null pointer when capacity is below 0 or the block
 * cannot be allocated. */
char *CreateStack(int capacity);
/* Releases the block. -1 null handle; 0 done. */
int DeleteStack(char *stack);
/* Pushes the byte. Tested in this order: -1 null handle; 1 full (count equals capacity);
 * 2 inconsistent header (count above capacity or negative); 0 pushed. */
int AddToStack(char *stack, char byte);
/* Pops the top byte into *byte. Tested in this order: -3 null handle; -2 capacity of 0 or
 * less; -1 inconsistent header (count above capacity or negative); 1 empty; 0 popped. */
int GetFromStack(char *stack, char *byte);
/* Pushes data[0], data[1], ... with AddToStack up to n or the first refusal, so a run that does
 * not fit is pushed in part. -1 null handle; else the number pushed. */
int AddArrayToStack(char *stack, const char *data, int n);
/* As AddArrayToStack, but all or nothing: -1 null handle; -2 when fewer than n bytes are free
 * (nothing pushed); else the number pushed (n, or 0 for a negative n). */
int AddArrayToStackNoPart(char *stack, const char *data, int n);
/* Pops m = min(count, n) bytes so that buffer[0..m-1] reads in push order (the top byte lands
 * at buffer[m - 1]); no NUL is written. -1 null handle; else m (0 for a negative n). */
int GetArrayFromStack(char *stack, char *buffer, int n);
/* A header field. -3 null handle; code 0 count, any other code capacity. */
int GetParOfStack(const char *stack, int code);

/* ---- Universal scanner ------------------------------------------------------------------- */

/* Called once per token with the result list: member 0 holds the token, member 1 the delimiter
 * that ended it. Its result is ignored. */
typedef int (*SpoolTokenHandler)(uint32_t result_list);

/* Pending counts: characters scanned since the last token without a delimiter being recognised,
 * one for each operation (i_1 for UniversalScanner0, i_2 for UniversalScanner). A caller may set
 * one to 0 to start a new stream. */
extern int i_1;
extern int i_2;

/* Feeds one character: it is appended to the short and then the long window; when the short
 * window's text ends with a delimiter (tried in list order, the first match wins), the characters
 * fed since the previous token, less the delimiter, go to member 0 of result_list, the delimiter
 * to member 1, the pending count i_1 goes to 0 and the handler (unless null) is called; else i_1
 * grows by 1. Codes, tested in this order: -1 null delimiter list; -2 null result list; -3 null
 * short window; -4 null long window; -9 result list of fewer than two members; -6 no delimiters
 * (the character is already in both windows); -7 the short window reads as empty; -8 the long
 * window reads as empty; -10 no memory for the copies the result list keeps; else 0. A failing
 * call leaves i_1 and the result list as they were and does not call the handler. (-5, a window
 * refusing the character, cannot arise: a queue always takes a byte.) Delimiters, windows and
 * tokens may have any size. When the long window no longer holds the whole token (or the
 * delimiter overlaps the previous one), member 0 gets the part it still holds, perhaps "".
 * Example: delimiters "," and "\r\n", feeding 'a' 'b' ',' delivers "ab" and ",". */
int UniversalScanner0(uint32_t delimiters, uint32_t result_list, char *short_window,
                      char *long_window, char character, SpoolTokenHandler handler);
/* As UniversalScanner0 with the pending count i_2, except that -6 is tested before the
 * character is added, and that a non-zero flush ignores the character, adds nothing to the
 * windows and delivers the pending characters (the last i_2 of the long window's text) as a
 * token with the delimiter "": -8 when the long window is empty; with nothing pending, the
 * handler still gets "" and "". */
int UniversalScanner(uint32_t delimiters, uint32_t result_list, char *short_window,
                     char *long_window, char character, SpoolTokenHandler handler, int flush);

#ifdef __cplusplus
}
#endif

#endif /* DBFERRY_SPOOL_H */
