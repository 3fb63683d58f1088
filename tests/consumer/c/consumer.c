/* A C program linking the installed libraries: it fails (non-zero status) on a wrong result. */
#include <dbferry/str_ex.h>
#include <stdio.h>

int main(void) {
    char word[32];
    char upper[32];
    if (CpWordN("  connectdb  host ", word, ' ', 1) != 0)
        return 1;
    ToHIGH(word, upper);
    if (COMPstr(upper, "CONNECTDB") != 0)
        return 2;
    if (lenstr(upper) != 9)
        return 3;
    puts("consumer_c ok");
    return 0;
}
