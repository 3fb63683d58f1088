/* A C program linking the installed libraries: it fails (non-zero status) on a wrong result. */
#include <dbferry/arbor.h>
#include <dbferry/member_list.h>
#include <dbferry/spool.h>
#include <dbferry/str_ex.h>
#include <stdio.h>

/* Four checks exercise the string, list, tree and queue calls, each building a small value,
   reading it back into a local buffer and returning 0 only when the text matches. The main
   function runs them in order and stops at the first failure. Each check has its own exit status,
   1 to 4, so the status alone tells which one failed. */
static int strings(void) {
    char word[32];
    char upper[32];
    /* Words count from 1 and the leading blanks make no empty word, so number 1 is "connectdb". */
    if (CpWordN("  connectdb  host ", word, ' ', 1) != 0) {
        return 1;
    }
    ToHIGH(word, upper);
    if (COMPstr(upper, "CONNECTDB") != 0 || lenstr(upper) != 9) {
        return 1;
    }
    return 0;
}

static int lists(void) {
    char text[8];
    uint32_t list = CRbegStrP("a");
    if (list == 0 || ADDendStrP(list, "b") == 0 || LenStrP(list) != 2) {
        return 1;
    }
    /* List positions count from 0, unlike the word numbers above: position 1 is "b". */
    if (READonPosStrP(list, 1, text) == 0 || COMPstr(text, "b") != 0) {
        return 1;
    }
    DELallStrP(list);
    return 0;
}

static int trees(void) {
    char address[] = "* 0";
    char text[8];
    uint32_t root = MakeRootElement("R");
    uint32_t child = MakeRootElement("X");
    if (root == 0 || child == 0 || AddNewTreeToNodeEnd(root, child) != 1) {
        return 1;
    }
    if (ReadOnAddress(root, address, text) != 1 || COMPstr(text, "X") != 0) {
        return 1;
    }
    return DelTree(root) == 1 ? 0 : 1;
}

static int queues(void) {
    char text[8];
    char *queue = CreateQueue(2);
    if (queue == NULL) {
        return 1;
    }
    AddToQueue(queue, 'a');
    AddToQueue(queue, 'b');
    AddToQueue(queue, 'c'); /* a full queue drops its oldest byte */
    if (GetStringFromQueue(queue, text) != 0 || COMPstr(text, "bc") != 0) {
        return 1;
    }
    return DeleteQueue(queue);
}

int main(void) {
    if (strings() != 0) {
        return 1;
    }
    if (lists() != 0) {
        return 2;
    }
    if (trees() != 0) {
        return 3;
    }
    if (queues() != 0) {
        return 4;
    }
    puts("consumer_c ok");
    return 0;
}
