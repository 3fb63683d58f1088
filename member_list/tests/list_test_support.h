// Helpers shared by the member-list tests: a list's members as strings, and a list built from
// strings, both through the C interface only.
#ifndef DBFERRY_MEMBER_LIST_TESTS_LIST_TEST_SUPPORT_H
#define DBFERRY_MEMBER_LIST_TESTS_LIST_TEST_SUPPORT_H

#include <dbferry/member_list.h>

#include <string>
#include <vector>

namespace dbferry::member_list::testing {

// The members of list read as texts, walking the chain of records.
inline std::vector<std::string> members(uint32_t list) {
    std::vector<std::string> out;
    for (uint32_t r = list; r != 0; r = GetNextP(r)) {
        std::string text(static_cast<std::size_t>(SizeOnPosStrP(r, 0)) + 1, '\0');
        if (READonPosStrP(r, 0, text.data()) != 1) {
            out.push_back("<unreadable>");
            continue;
        }
        text.resize(text.find('\0'));
        out.push_back(text);
    }
    return out;
}

inline uint32_t make_list(const std::vector<std::string> &texts) {
    uint32_t list = 0;
    for (const std::string &t : texts) {
        if (list == 0) {
            list = CRbegStrP(t.c_str());
        } else {
            ADDendStrP(list, t.c_str());
        }
    }
    return list;
}

// Releases a list at the end of a scope.
class ListOwner {
  public:
    explicit ListOwner(uint32_t list = 0) : list_(list) {}
    ~ListOwner() {
        if (list_ != 0) {
            DELallStrP(list_);
        }
    }
    ListOwner(const ListOwner &) = delete;
    ListOwner &operator=(const ListOwner &) = delete;
    uint32_t &get() { return list_; }

  private:
    uint32_t list_;
};

}  // namespace dbferry::member_list::testing

#endif  // DBFERRY_MEMBER_LIST_TESTS_LIST_TEST_SUPPORT_H
