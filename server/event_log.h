// The event log: one line per record, "DD/MM/YYYY  HH.MM.SS  message", appended to the file
// named at start. Each record opens, appends and closes the file, so the records of several
// processes never mix within a line. A record that cannot be written is lost without notice;
// one cut short (a full disk, a file size limit) stays as a partial line, and the next record
// starts on a new line rather than being joined to it.
#ifndef DBFERRY_SERVER_EVENT_LOG_H
#define DBFERRY_SERVER_EVENT_LOG_H

#include <string>

namespace dbferry::gateway {

// Appends one record to the file at path; returns the file append's result (gateway.h).
int AppendRecord(const char *path, const char *message);

class EventLog {
  public:
    explicit EventLog(std::string path) : path_(std::move(path)) {}
    const std::string &path() const { return path_; }
    // 0 when the file can be opened for appending (it is created when missing), else errno.
    int CheckAppend() const;
    // Appends the record; failures are ignored, as every caller goes on the same way.
    void Record(const char *message) const { AppendRecord(path_.c_str(), message); }

  private:
    std::string path_;
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_EVENT_LOG_H
