// The universal scanner: a character stream fed one character per call is cut into tokens at
// the delimiter strings of a member list, using two queues as sliding windows over the stream.
#ifndef DBFERRY_SPOOL_SCANNER_H
#define DBFERRY_SPOOL_SCANNER_H

#include <cstdint>

#include "dbferry/spool.h"

namespace dbferry::spool {

// What one scanner call works on; all of it belongs to the caller.
struct ScannerArgs {
    std::uint32_t delimiters;   // member list of delimiter texts, tried in member order
    std::uint32_t result_list;  // member 0 receives the token, member 1 its delimiter
    char *short_window;         // queue whose end is matched against the delimiters
    char *long_window;          // queue from which tokens are cut
    SpoolTokenHandler handler;  // called once per token; a null handler is not called
};

// When the character enters the windows: UniversalScanner0 adds it before it tests the
// delimiter list for members, UniversalScanner after.
enum class AddOrder { before_delimiter_test, after_delimiter_test };

// Scans one character with the pending count `pending`; the codes of UniversalScanner0.
int scan_character(const ScannerArgs &args, char character, AddOrder order, int &pending) noexcept;

// Delivers the pending characters as a token with an empty delimiter, adding nothing to the
// windows; the codes of UniversalScanner with its flush flag set.
int flush_pending(const ScannerArgs &args, int &pending) noexcept;

}  // namespace dbferry::spool

#endif
