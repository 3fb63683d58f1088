// A C++ program linking the installed libraries through the same C headers.
#include <dbferry/str_ex.h>

#include <cstdio>
#include <string>

int main() {
    char word[32];
    if (CpWord0N("a,,b", word, ',', 3) != 0 || std::string(word) != "b")
        return 1;
    char digits[8];
    INTtoSTR(305, digits);
    if (std::string(digits) != "305")
        return 2;
    std::puts("consumer_cxx ok");
    return 0;
}
