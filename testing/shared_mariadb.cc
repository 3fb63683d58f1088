// The gtest environment that owns a test program's shared private MariaDB.
#include "dbferry/testing/shared_mariadb.h"

#include <memory>

#include <gtest/gtest.h>

namespace dbferry::testing {
namespace {

std::unique_ptr<PrivateMariaDb> the_db;

class SharedMariaDbEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { the_db = std::make_unique<PrivateMariaDb>(); }
    void TearDown() override { the_db.reset(); }
};

// gtest owns the environments it is given and deletes them at exit.
const auto *const registered = ::testing::AddGlobalTestEnvironment(new SharedMariaDbEnvironment);

}  // namespace

PrivateMariaDb *shared_mariadb() {
    return the_db.get();
}

}  // namespace dbferry::testing
