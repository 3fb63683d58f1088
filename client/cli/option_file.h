// The client's option file (~/.config/dbferry/client.toml): the defaults it gives for the
// command line, and the rule that a file holding a password is its owner's alone.
#ifndef DBFERRY_CLI_OPTION_FILE_H
#define DBFERRY_CLI_OPTION_FILE_H

#include <string>

#include "options.h"

namespace dbferry::cli {

// Reads the [client] table of the TOML file at `path` into `options`: gateway = "HOST[:PORT]",
// user, password, database (strings) and tls (a boolean). A missing file is no error unless
// `required`. False with `error` set for a file that cannot be read, is no regular file, is
// larger than 64 KiB, is no TOML, has another table or key, or sets a password while its mode
// lets anyone but its owner read or write it (it must be 0600 or narrower).
//   [client]
//   gateway = "gw.example:3310"
//   user = "app"
bool read_option_file(const std::string &path, bool required, Options &options, std::string &error);

}  // namespace dbferry::cli

#endif
