// Line framing and length-prefixed framing over a Channel: the C++ side of Read_e, Read_n,
// Read_l and MakeBuf_l (gateway.h states their contracts; the results are the same here).
#ifndef DBFERRY_SERVER_LINE_FRAMING_H
#define DBFERRY_SERVER_LINE_FRAMING_H

#include <cstdint>
#include <string>
#include <string_view>

#include "channel.h"

namespace dbferry::gateway {

// Reads up to and including terminator, or limit bytes, exactly as a reader taking one byte per
// receive would: the bytes behind the stopping point stay in the stream. It peeks at what has
// arrived and then takes precisely the bytes that belong to this line, so a line costs two
// receive calls instead of one per byte. Writes only buffer[0, result).
int ReadUntil(Channel &channel, char *buffer, std::string_view terminator, int limit);

// Reads exactly count bytes (fewer when the peer closes first; -1 on a receive error).
int ReadExactly(Channel &channel, char *buffer, int count);

// Reads one length-prefixed message into buffer of capacity bytes (see Read_l).
int ReadMessage(Channel &channel, char *buffer, unsigned int capacity);

// Builds a length-prefixed message in frame (see MakeBuf_l).
int BuildMessage(const char *data, char *frame, int length);

// Appends n as 4 bytes, most significant first: the length in front of a framed text.
void AppendLength(std::string &out, std::uint32_t n);

// Appends bytes as a framed text: their length (AppendLength), then the bytes as they are.
void AppendFramed(std::string &out, std::string_view bytes);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_LINE_FRAMING_H
