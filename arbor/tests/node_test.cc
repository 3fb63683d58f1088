#include <dbferry/arbor.h>
#include <gtest/gtest.h>
TEST(Nodes, Smoke) {
    EXPECT_NE(MakeRootElement("R"), 0u);
}
