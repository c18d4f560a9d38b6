/*
 * diff_page.h - the page of --diff with --html: the rows of the diff above
 * both traces' timelines, one over the other at one scale, each row leading
 * to its group's place in both.  Each side is read once into its summary
 * and its page alike.
 */
#ifndef KIVTRACE_DIFF_PAGE_H
#define KIVTRACE_DIFF_PAGE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "output/diff.h"
#include "output/page/page.h"
#include "report/diff.h"

struct DiffPageSide {
    DiffSide side;
    PageData page;
    RecordTaker side_taker, page_taker;
    /* The line on the page of the first of each of the side's statements
       and error messages (by their places in its digests), and of each tag;
       -1 for none. */
    std::vector<int64_t> statement_lines, error_lines;
    int64_t tag_lines[CAT_COUNT];
};

/* files: the side's sources as shown; operand: its operand as shown;
   filters: the filter options as given. */
void diff_page_side_init(DiffPageSide &side, const std::vector<std::string> &files,
                         const std::string &operand, const std::vector<std::string> &filters);
RecordTaker diff_page_taker(DiffPageSide &side);
void diff_page_side_finish(DiffPageSide &side);

/* The rows of the diff with the places of their groups, as the page reads
   them (JSON, made safe to stand in a script element). */
std::string diff_page_json(const DiffPageSide &before, const DiffPageSide &after,
                           const DiffPrint &print);
/* Writes the page; false with the reason in error (a side too large for a
   page among them). */
bool diff_page_write(DiffPageSide &before, DiffPageSide &after, const DiffPrint &print,
                     const std::string &path, std::string &error);

#endif /* KIVTRACE_DIFF_PAGE_H */
