// The event log: one line per record, "DD/MM/YYYY  HH.MM.SS  message", appended to the file
// named at start. Each record opens, appends and closes the file, so the records of several
// processes never mix within a line; the writers take turns through a lock on the file. A record
// that cannot be written is lost without notice; one cut short (a full disk, a file size limit)
// stays as a partial line, and the next record starts on a new line rather than being joined to it.
#ifndef DBFERRY_SERVER_EVENT_LOG_H
#define DBFERRY_SERVER_EVENT_LOG_H

#include <string>

#include "json_record.h"
#include "settings.h"

namespace dbferry::gateway {

// Appends one record to the file at path; returns the file append's result (gateway.h).
int AppendRecord(const char *path, const char *message);

// Appends one JSON record (json_record.h) to the file at path, in one write; after a record
// that was cut short it starts on a line of its own, as AppendRecord does.
void AppendJsonRecord(const char *path, const LogEvent &event);

// The event and level a text record's message stands for in the JSON form.
//   EventOfMessage("Error of call recv.") -> {"call_failed", LogLevel::kError}
LogEvent EventOfMessage(const char *message);

class EventLog {
  public:
    explicit EventLog(std::string path, LogFormat format = LogFormat::kText)
        : path_(std::move(path)), format_(format) {}
    const std::string &path() const { return path_; }
    bool json() const { return format_ == LogFormat::kJson; }
    // 0 when the file can be opened for appending (it is created when missing), else errno.
    int CheckAppend() const;
    // Appends the record: in the text form as it always was, in the JSON form as an object
    // with the message and the event it stands for. Failures are ignored, as every caller goes
    // on the same way.
    void Record(const char *message) const;
    // A record only the JSON form has (a connection accepted or ended, a login that worked or
    // failed): the text form stays exactly as it always was and writes nothing for it.
    void Event(const LogEvent &event) const {
        if (json())
            AppendJsonRecord(path_.c_str(), event);
    }

  private:
    std::string path_;
    LogFormat format_;
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_EVENT_LOG_H
