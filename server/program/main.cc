// The entry of one gateway program; which one is chosen by the compile definition
// DBFERRY_BUILD (97, 94, 82 or 8), the only difference between the four programs' sources.
#include "build_settings.h"
#include "program.h"

int main(int argc, char **argv) {
    return dbferry::gateway::ProgramMain(dbferry::gateway::kThisBuild, argc, argv);
}
