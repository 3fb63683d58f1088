// One private MariaDB for a whole gtest program: started before its first test and stopped
// after its last, so all tests of the program share one server.
#ifndef DBFERRY_TESTING_SHARED_MARIADB_H
#define DBFERRY_TESTING_SHARED_MARIADB_H

#include "dbferry/testing/private_mariadb.h"

namespace dbferry::testing {

// The program's server; nullptr before the first test starts and after the last one ended
// (or when it could not be started). Linking this piece in registers the server with gtest.
PrivateMariaDb *shared_mariadb();

}  // namespace dbferry::testing

#endif
