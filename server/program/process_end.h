// The end of a connection process. Everything it has to say is written by then (the trace and
// the event log records are unbuffered writes of their own), so it ends with _exit: no exit
// handlers, no clean-up of the client and crypto libraries, no static destructors, none of
// which has anything left to do for a process about to be gone. Output still held by stdio is
// written first.
#ifndef DBFERRY_SERVER_PROCESS_END_H
#define DBFERRY_SERVER_PROCESS_END_H

namespace dbferry::gateway {

// Flushes every stdio stream and ends the process with status. Under the leak checker the
// check that exit would have run is run first, so that a leak still fails the process.
[[noreturn]] void EndConnectionProcess(int status);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_PROCESS_END_H
