/*
 * main.cpp - kivctl, which tells why kivutil traces or not, and switches it.
 */
#include "run.h"

int main(int argc, char **argv)
{
    return kivctl_main(argc, argv);
}
