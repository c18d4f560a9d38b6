/*
 * platform_peer.cpp - a second process for the file sharing tests.  It
 * opens or deletes a file through the platform table as its command line
 * says, prints the error code on a line of its own (0 for success), and
 * holds an open file until its standard input ends.
 *
 *   platform_peer open PATH ACCESS SHARE DISPOSITION FLAGS
 *   platform_peer delete PATH
 *
 * For the tests of the process starter it also prints its arguments back,
 * one a line, each between brackets:
 *
 *   platform_peer echo ARGUMENT...
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform.h"

static DWORD number(const char *text)
{
    return (DWORD)strtoul(text, nullptr, 0);
}

static void answer(BOOL done)
{
    printf("%lu\n", done ? 0ul : (unsigned long)kiv_os.GetLastError());
    fflush(stdout);
}

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "echo") == 0) {
        for (int i = 2; i < argc; i++)
            printf("[%s]\n", argv[i]);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "delete") == 0) {
        answer(kiv_os.DeleteFileA(argv[2]));
        return 0;
    }
    if (argc != 7 || strcmp(argv[1], "open") != 0) {
        fprintf(stderr, "usage: platform_peer open PATH ACCESS SHARE DISPOSITION FLAGS\n"
                        "       platform_peer delete PATH\n");
        return 2;
    }
    HANDLE file = kiv_os.CreateFileA(argv[2], number(argv[3]), number(argv[4]), nullptr,
                                     number(argv[5]), number(argv[6]), nullptr);
    answer(file != INVALID_HANDLE_VALUE);
    char line[64];
    while (fgets(line, sizeof line, stdin) != nullptr) {
    }
    if (file != INVALID_HANDLE_VALUE)
        kiv_os.CloseHandle(file);
    return 0;
}
