// The universal scanner: a character stream fed one character per call is cut into tokens at
// the delimiter strings of a member list, using two queues as sliding windows over the stream.
#ifndef DBFERRY_SPOOL_SCANNER_H
#define DBFERRY_SPOOL_SCANNER_H

#include <climits>
#include <cstdint>

#include "dbferry/spool.h"
#include "list_snapshot.h"
#include "queue.h"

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

// What one operation keeps between calls: its pending count, and its snapshot of the lists it
// was last called with. Each operation has its own, so UniversalScanner0 and UniversalScanner
// may follow their streams on different threads.
struct ScannerState {
    int &pending;
    ListSnapshot &lists;
};

// Appends the character to both windows. They are queues once their handles are checked, so
// adding never fails and the code for a refused character (-5) cannot arise.
inline void add_to_windows(const ScannerArgs &args, char character) noexcept {
    add_to_queue(args.short_window, character);
    add_to_queue(args.long_window, character);
}

// One more character scanned without a token; the count stops at INT_MAX.
inline void count_pending(int &pending) noexcept {
    if (pending < INT_MAX) {
        ++pending;
    }
}

// Scans one character with every check and step of the algorithm, holding the pool's lock from
// the list checks to the filling of the result list; the handler runs after the lock is
// released. Takes or refreshes the snapshot.
int scan_checked(const ScannerArgs &args, char character, AddOrder order,
                 ScannerState state) noexcept;

// Scans one character; the codes of UniversalScanner0. Inline, as the scanner is fed every
// character of its stream: a character that can end no delimiter, while the snapshot holds and
// the short window is full and NUL-free, only enters the windows and counts as pending, and
// every other call is scan_checked. A snapshot is only ever taken for two non-null list handles,
// so one that holds for these has seen them pass their checks.
inline int scan_character(const ScannerArgs &args, char character, AddOrder order,
                          ScannerState state) noexcept {
    if (args.short_window != nullptr && args.long_window != nullptr &&
        !state.lists.may_stop_at(character) &&
        state.lists.holds_for(args.delimiters, args.result_list) &&
        full_without_nul(args.short_window)) {
        // Both windows then read as text ending with the character, which is the last byte of
        // no delimiter: nothing can match.
        add_to_windows(args, character);
        count_pending(state.pending);
        return 0;
    }
    return scan_checked(args, character, order, state);
}

// Delivers the pending characters as a token with an empty delimiter, adding nothing to the
// windows; the codes of UniversalScanner with its flush flag set.
int flush_pending(const ScannerArgs &args, ScannerState state) noexcept;

}  // namespace dbferry::spool

#endif
