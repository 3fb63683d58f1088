// A C++ program linking the installed libraries through the same C headers.
#include <dbferry/arbor.h>
#include <dbferry/str_ex.h>

#include <cstdio>
#include <string>

int main() {
    char word[32];
    if (CpWord0N("a,,b", word, ',', 3) != 0 || std::string(word) != "b") {
        return 1;
    }
    char digits[8];
    INTtoSTR(305, digits);
    if (std::string(digits) != "305") {
        return 2;
    }
    const uint32_t root = MakeRootElement("R");
    if (root == 0 || LenInNode(root) != 0 || DelTree(root) != 1) {
        return 3;
    }
    std::puts("consumer_cxx ok");
    return 0;
}
