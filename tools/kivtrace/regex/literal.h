/*
 * literal.h - the runs of bytes a search looks for before it runs a
 * pattern's machine, and how a file's records that cannot match are passed
 * over: one of a few needles, each byte of a needle itself or, folded, an
 * ASCII letter in either case, all looked for at once many places at a
 * time.
 */
#ifndef KIVTRACE_LITERAL_H
#define KIVTRACE_LITERAL_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

/* A run of bytes.  A byte whose fold is 0x20 is a lower-case letter that
   stands for itself in either case; the others stand for themselves. */
struct Needle {
    std::string bytes;
    std::string folds; /* per byte: 0x20 or 0 */
};

/* The most needles looked for at once, and the longest one kept. */
enum { NEEDLES_MAX = 8, NEEDLE_MAX = 64 };

/* What a search looks at first for a needle: two of its places, its
   rarest, and the bytes there with their case bits, each over the
   thirty-two places looked at at once. */
struct NeedleProbe {
    alignas(32) char one[32];
    alignas(32) char two[32];
    alignas(32) char fold_one[32];
    alignas(32) char fold_two[32];
    size_t first, second;
};

/* One of these needles stands in every match ("none": nothing is known),
   with the probe of each. */
struct Needles {
    std::vector<Needle> set;
    std::vector<NeedleProbe> probes;
    size_t shortest, longest;
};

/* The needles of a set (at most NEEDLES_MAX, none empty), ready to be
   looked for. */
Needles needles_of(const std::vector<Needle> &set);
/* One needle of bytes that stand for themselves. */
Needle exact_needle(const std::string &bytes);
inline bool needles_none(const Needles &needles)
{
    return needles.set.empty();
}

/* Where the first needle of the set stands in the text (the earliest
   place of any), or nullptr; the text itself when the set is none. */
const char *find_needles(const char *text, size_t size, const Needles &needles);

#endif /* KIVTRACE_LITERAL_H */
