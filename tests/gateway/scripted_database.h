// A scripted database server for the one thing a real one cannot be made to do here: ask the
// gateway's client library, outside any LOAD DATA LOCAL statement, for a file of the gateway's
// machine, or for the password in clear. It speaks just enough of the database protocol on a
// Unix socket for one connection and keeps every byte the client sent.
#ifndef DBFERRY_TESTS_GATEWAY_SCRIPTED_DATABASE_H
#define DBFERRY_TESTS_GATEWAY_SCRIPTED_DATABASE_H

#include <string>
#include <thread>

#include "dbferry/testing/temp_dir.h"

namespace dbferry::gateway_test {

class ScriptedDatabase {
  public:
    enum class Ask {
        // Accepts any login; answers every query by asking for the file `file` instead.
        kFile,
        // Answers the login by asking for the password in clear, then refuses it.
        kClearPassword,
    };

    // Listens on a socket in a folder of its own and serves one connection in a thread.
    ScriptedDatabase(Ask ask, std::string file = {});
    ~ScriptedDatabase();
    ScriptedDatabase(const ScriptedDatabase &) = delete;
    ScriptedDatabase &operator=(const ScriptedDatabase &) = delete;

    const std::string &socket_path() const { return socket_path_; }
    // Waits until the connection has ended (or a time-out) and returns every byte the client
    // sent on it.
    std::string received();

  private:
    void Serve();

    Ask ask_;
    std::string file_;
    testing::TempDir dir_;
    std::string socket_path_;
    int listening_ = -1;
    std::string received_;
    std::thread thread_;
};

}  // namespace dbferry::gateway_test

#endif
