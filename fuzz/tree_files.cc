// Fuzz target: tree files and tree lists read into trees (FileToTree, ListToTree) and written
// back (TreeToFile, TreeToList).
//
// The input is taken twice: as a tree file, and as a tree list with one member per LF-ended
// line. Besides crashes, leaks and sanitizer reports it checks the round trips the formats
// promise: a tree written and read back writes the same file and the same list again; the list
// of a tree read from a list holds the same nodes' texts; FileToTree is the tree of the file's
// lines.
#include <dbferry/arbor.h>
#include <dbferry/member_list.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "violation.h"

namespace {

using dbferry::fuzz::Violation;

std::vector<std::string> Members(std::uint32_t list) {
    std::vector<std::string> members;
    const int n = LenStrP(list);
    for (int i = 0; i < n; ++i) {
        std::string text(static_cast<std::size_t>(SizeOnPosStrP(list, i)) + 1, '\0');
        if (READonPosStrP(list, i, text.data()) != 1)
            Violation("a member of the list cannot be read");
        text.resize(std::char_traits<char>::length(text.c_str()));
        members.push_back(std::move(text));
    }
    return members;
}

// The list of the tree, as texts; the tree and the list are released.
std::vector<std::string> ListOf(std::uint32_t tree) {
    const std::uint32_t list = TreeToList(tree);
    if (list == 0)
        Violation("a tree gives no list");
    std::vector<std::string> members = Members(list);
    DELallStrP(list);
    DelTree(tree);
    return members;
}

// The data of each member (everything after its first tab), sorted.
std::vector<std::string> SortedData(const std::vector<std::string> &members) {
    std::vector<std::string> data;
    for (const std::string &m : members)
        data.push_back(m.substr(m.find('\t') + 1));
    std::sort(data.begin(), data.end());
    return data;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        Violation("cannot write the input file");
}

// A private folder for the files of one run, removed when the run ends.
class Folder {
  public:
    Folder() {
        if (::mkdtemp(path_.data()) == nullptr)
            Violation("no temporary folder");
    }
    ~Folder() {
        for (const char *name : {"input", "first", "second"})
            std::remove(File(name).c_str());
        ::rmdir(path_.c_str());
    }
    std::string File(const char *name) const { return path_ + "/" + name; }

  private:
    std::string path_ = "/tmp/dbferry-fuzz-trees-XXXXXX";
};

const Folder &Files() {
    static const Folder folder;
    return folder;
}

void AsFile(std::string_view bytes) {
    const std::string input = Files().File("input");
    const std::string first = Files().File("first");
    const std::string second = Files().File("second");
    WriteFile(input, bytes);

    const std::uint32_t tree = FileToTree(input.c_str());
    const std::uint32_t lines = TextFileToList_std(input.c_str());
    const std::uint32_t from_lines = lines == 0 ? 0 : ListToTree(lines);
    DELallStrP(lines);
    if ((tree == 0) != (from_lines == 0))
        Violation("FileToTree and ListToTree of the file's lines disagree");
    if (tree == 0)
        return;

    if (TreeToFile(tree, first.c_str()) != 1)
        Violation("a tree read from a file cannot be written");
    const std::uint32_t again = FileToTree(first.c_str());
    if (again == 0)
        Violation("a written tree file cannot be read");
    if (TreeToFile(again, second.c_str()) != 1 || ReadFile(first) != ReadFile(second))
        Violation("a tree file read and written again changes");
    if (ListOf(tree) != ListOf(from_lines))
        Violation("FileToTree and ListToTree of the file's lines give different trees");
    DelTree(again);
}

void AsList(std::string_view bytes) {
    std::vector<std::string> members;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string member(bytes.substr(at, end - at));
        member.resize(std::char_traits<char>::length(member.c_str()));  // a text ends at a NUL
        members.push_back(std::move(member));
        at = end + 1;
    }
    if (members.empty())
        return;
    const std::uint32_t list = CRbegStrP(members[0].c_str());
    for (std::size_t i = 1; i < members.size(); ++i)
        ADDendStrP(list, members[i].c_str());
    if (Members(list) != members)
        Violation("the list does not hold the members given");

    const std::uint32_t tree = ListToTree(list);
    if (Members(list) != members)
        Violation("ListToTree changed its list");
    DELallStrP(list);
    if (tree == 0)
        return;
    const std::vector<std::string> written = ListOf(tree);
    if (written.size() != members.size() || SortedData(written) != SortedData(members))
        Violation("the tree of a list holds other texts than the list");

    const std::uint32_t list2 = CRbegStrP(written[0].c_str());
    for (std::size_t i = 1; i < written.size(); ++i)
        ADDendStrP(list2, written[i].c_str());
    const std::uint32_t tree2 = ListToTree(list2);
    DELallStrP(list2);
    if (tree2 == 0)
        Violation("the list of a tree is no tree list");
    if (ListOf(tree2) != written)
        Violation("a tree list read and written again changes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    AsFile(bytes);
    AsList(bytes);
    return 0;
}
