// The checker's report: one line per case as it is decided, "PASS  name",
// "FAIL  name: what was expected and what was seen" or "SKIP  name: why it was not played",
// lines "NOTE  text" that are no case, the totals and the exit status at the end.
#ifndef DBFERRY_CONFORM_REPORT_H
#define DBFERRY_CONFORM_REPORT_H

#include <cstdio>
#include <string>
#include <string_view>

namespace dbferry::conform {

class Report {
  public:
    explicit Report(std::FILE *out) : out_(out) {}

    void pass(std::string_view name);
    void fail(std::string_view name, std::string_view detail);
    void skip(std::string_view name, std::string_view reason);
    void note(std::string_view text);
    // "expected |bytes| seen |bytes|" in the text form of the protocol document, with what
    // ended the read when fewer bytes came than expected.
    static std::string mismatch(std::string_view expected, std::string_view seen, bool closed,
                                bool timed_out);

    int passed() const { return passed_; }
    int failed() const { return failed_; }
    // Prints "N passed, M failed, K skipped"; 0 when no case failed and at least one passed,
    // else 1. Skipped cases do not fail the run.
    int finish();

  private:
    std::FILE *out_;
    int passed_ = 0;
    int failed_ = 0;
    int skipped_ = 0;
};

}  // namespace dbferry::conform

#endif  // DBFERRY_CONFORM_REPORT_H
