/*
 * messages.h - what kivctl says on standard error: its failures and its
 * usage errors, each on one line that starts with "kivctl: ".
 */
#ifndef KIVCTL_MESSAGES_H
#define KIVCTL_MESSAGES_H

/* Exit statuses, as grep's: on / done, off, trouble. */
enum { EXIT_ON = 0, EXIT_OFF = 1, EXIT_TROUBLE = 2 };

void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* A usage error, with the hint to ask for --help. */
void usage_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif /* KIVCTL_MESSAGES_H */
