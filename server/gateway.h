/* The gateway module's C operations: line and length-prefixed framing on a socket, the event
 * log records, and the handler that collects ended connection processes.
 *
 * Conventions, once for the whole header:
 *  - A socket is a connected stream socket descriptor; the operations block on it and never
 *    retry a failed receive (also not one interrupted by a signal): they report -1 and leave the
 *    decision to the caller (errno tells why).
 *  - Buffers belong to the caller, who sizes them as each contract says; nothing here allocates
 *    memory that outlives a call, and no operation keeps bytes of the stream between calls.
 *  - Lengths are int byte counts; a length-prefixed message is a 4-byte unsigned length in host
 *    byte order followed by that many data bytes.
 *
 * Compiles as C99 and as C++; every name has C linkage.
 */
#ifndef DBFERRY_SERVER_GATEWAY_H
#define DBFERRY_SERVER_GATEWAY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Receives into buffer until its last bytes equal terminator (at least 1 byte) or limit bytes
 * have arrived; never consumes a byte behind the terminator. Returns the count stored
 * (terminator included; at least the terminator's length unless the peer closed first), or -1.
 * Not NUL-terminated. Buffer: max(limit, terminator length) bytes. An empty terminator is -1. */
int Read_e(int socket, char *buffer, const char *terminator, int limit);

/* Receives exactly count bytes. Returns count, fewer when the peer closed first, -1 on a receive
 * error. A count of 0 or less is returned unchanged without receiving. */
int Read_n(int socket, char *buffer, int count);

/* Receives one length-prefixed message of up to capacity bytes into buffer. Returns its length
 * (0 for an empty one), 0 when the peer closed before it was whole, -1 on a receive error. A
 * longer message is read to its end in capacity-sized chunks (the buffer keeps the last one)
 * and gives -1, so the next message stays readable; a length of 2^31 or more gives -1 at once
 * (nothing drained), and so does a capacity of 0. */
int Read_l(int socket, char *buffer, unsigned int capacity);

/* Builds a length-prefixed message of the length bytes at data in frame (length + 4 bytes;
 * data may overlap frame). Returns length + 4, or -1 for a negative or too large length. */
int MakeBuf_l(const char *data, char *frame, int length);

/* Appends the record "DD/MM/YYYY  HH.MM.SS  message" and a newline to the event log file
 * log_name (created when missing). Returns the file append's result: the record's length, -4
 * when the file cannot be opened, -1 on a write error. ErrMessage records a failure,
 * GoodMessage information; the two write records of the same form. */
int ErrMessage(const char *log_name, const char *message);
int GoodMessage(const char *log_name, const char *message);

/* SIGCHLD handler: collects every ended child without waiting; keeps errno. */
void Chi(int signal_number);

#ifdef __cplusplus
}
#endif

#endif /* DBFERRY_SERVER_GATEWAY_H */
