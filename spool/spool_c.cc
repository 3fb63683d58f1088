// The C interface of spool: each exported function checks the handle, converts the arguments
// and calls the C++ internals. Nothing below throws.
#include "dbferry/spool.h"

#include "queue.h"
#include "scanner.h"
#include "stack.h"

namespace spool = dbferry::spool;

extern "C" {

/* ---- Byte queues ---- */

char *CreateQueue(int length) {
    // release() gives up ownership, so the caller holds the block until it passes it to
    // DeleteQueue. When no queue could be made, for example with length 0, the caller receives a
    // null pointer.
    return spool::create_queue(length).release();
}

int DeleteQueue(char *queue) {
    if (queue == nullptr)
        return -1;
    // The raw handle goes back into an owner, whose reset() gives up the block at once. The handle
    // must not be used after this.
    spool::detail::BlockOwner{queue}.reset();
    return 0;
}

int AddToQueue(char *queue, char byte) {
    if (queue == nullptr)
        return -1;
    spool::add_to_queue(queue, byte);
    // Adding to a full queue overwrites the oldest byte, so there is no refusal to report and a
    // valid handle gives 0.
    return 0;
}

int AddToQueueNoErase(char *queue, char byte) {
    if (queue == nullptr)
        return -1;
    return spool::add_to_queue_no_erase(queue, byte);
}

int AddArrayToQueueNoErase(char *queue, const char *data, int n) {
    if (queue == nullptr)
        return -1;
    return spool::add_array_no_erase(queue, data, n);
}

int GetFromQueue(char *queue, char *byte) {
    // The code for a null handle is -3 here because -1 already means that the queue is empty.
    if (queue == nullptr)
        return -3;
    // A reference is bound to *byte before the queue is examined, so byte has to point at a char
    // even when nothing can be taken.
    return spool::take_from_queue(queue, *byte);
}

int GetArrayFromQueue(char *queue, char *buffer, int n) {
    if (queue == nullptr)
        return -1;
    return spool::take_array_from_queue(queue, buffer, n);
}

int GetStringFromQueue(char *queue, char *buffer) {
    if (queue == nullptr)
        return -1;
    spool::take_string_from_queue(queue, buffer);
    return 0;
}

int LookStringInQueue(const char *queue, char *buffer) {
    if (queue == nullptr)
        return -3;
    // A negative limit means no limit, so this is LookArrayInQueue without a cap on the bytes
    // copied.
    return spool::look_in_queue(queue, buffer, -1);
}

int LookArrayInQueue(const char *queue, char *buffer, int n) {
    if (queue == nullptr)
        return -3;
    return spool::look_in_queue(queue, buffer, n);
}

int GetLengthOfQueue(const char *queue) {
    if (queue == nullptr)
        return -3;
    return spool::queue_parameter(queue, 2);
}

int GetParOfQueue(const char *queue, int code) {
    if (queue == nullptr)
        return -3;
    return spool::queue_parameter(queue, code);
}

/* ---- Byte stacks ---- */

char *CreateStack(int capacity) {
    return spool::create_stack(capacity).release();
}

int DeleteStack(char *stack) {
    if (stack == nullptr)
        return -1;
    spool::detail::BlockOwner{stack}.reset();
    return 0;
}

int AddToStack(char *stack, char byte) {
    if (stack == nullptr)
        return -1;
    return spool::push_onto_stack(stack, byte);
}

int GetFromStack(char *stack, char *byte) {
    // A pop already uses -2, -1 and 1 for its own outcomes, which leaves -3 for a null handle.
    if (stack == nullptr)
        return -3;
    return spool::pop_from_stack(stack, *byte);
}

int AddArrayToStack(char *stack, const char *data, int n) {
    if (stack == nullptr)
        return -1;
    return spool::push_array_onto_stack(stack, data, n);
}

int AddArrayToStackNoPart(char *stack, const char *data, int n) {
    if (stack == nullptr)
        return -1;
    // Unlike AddArrayToStack, this pushes everything or nothing: with 3 bytes free and n = 5 it
    // gives -2, where the other pushes 3 and returns 3.
    return spool::push_whole_array_onto_stack(stack, data, n);
}

int GetArrayFromStack(char *stack, char *buffer, int n) {
    if (stack == nullptr)
        return -1;
    return spool::pop_array_from_stack(stack, buffer, n);
}

int GetParOfStack(const char *stack, int code) {
    if (stack == nullptr)
        return -3;
    return spool::stack_parameter(stack, code);
}

/* ---- Universal scanner ---- */

int i_1 = 0;
// Characters scanned by UniversalScanner since its last delivery, as i_1 counts for
// UniversalScanner0. Setting it to 0 from outside starts a new stream.
int i_2 = 0;

}  // extern "C"

namespace {
// What each operation last saw of its lists, beside its pending count.
spool::ListSnapshot scanner0_lists;
// Each operation has its own snapshot and count, so the two can run on different threads without
// sharing this state.
spool::ListSnapshot scanner_lists;
}  // namespace

extern "C" {

int UniversalScanner0(uint32_t delimiters, uint32_t result_list, char *short_window,
                      char *long_window, char character, SpoolTokenHandler handler) {
    const spool::ScannerArgs args{delimiters, result_list, short_window, long_window, handler};
    return spool::scan_character(args, character, spool::AddOrder::before_delimiter_test,
                                 {i_1, scanner0_lists});
}

int UniversalScanner(uint32_t delimiters, uint32_t result_list, char *short_window,
                     char *long_window, char character, SpoolTokenHandler handler, int flush) {
    const spool::ScannerArgs args{delimiters, result_list, short_window, long_window, handler};
    // A flush returns before character is used, so that argument enters neither window.
    if (flush != 0)
        return spool::flush_pending(args, {i_2, scanner_lists});
    // With this order an empty delimiter list gives -6 and leaves both windows as they were, while
    // UniversalScanner0 has by then already added the character.
    return spool::scan_character(args, character, spool::AddOrder::after_delimiter_test,
                                 {i_2, scanner_lists});
}

}  // extern "C"
