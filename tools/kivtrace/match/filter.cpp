/*
 * filter.cpp - the conditions on records.
 */
#include "match/filter.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

#include "record/prefix.h"

namespace {

/* The comma-separated words of a list, empty ones left out. */
std::vector<std::string> words_of(const std::string &text)
{
    std::vector<std::string> words;
    size_t start = 0;
    for (;;) {
        // An empty text, or one of commas alone, leaves the list empty, which parse_categories and
        // parse_tids both refuse. From "SQL,,GET" the empty stretch between the two commas is
        // dropped.
        const size_t comma = text.find(',', start);
        const std::string word =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!word.empty())
            words.push_back(word);
        if (comma == std::string::npos)
            return words;
        start = comma + 1;
    }
}

// Only word is folded to capitals, so name must be in capitals already. Both have to end together,
// or "SE" and "SETS" would pass for "SET".
bool same_name(const std::string &word, const char *name)
{
    size_t i = 0;
    for (; i < word.size() && name[i]; i++)
        if (toupper((unsigned char)word[i]) != name[i])
            return false;
    return i == word.size() && name[i] == '\0';
}

/* A whole word as an unsigned 32-bit number in the given base ("0x"
   allowed in base 16). */
bool read_number(const std::string &word, int base, uint32_t &value)
{
    // strtoull would skip leading blanks and take a sign, wrapping "-1" round to a huge number, so
    // the first character has to be a digit.
    if (word.empty() || !isxdigit((unsigned char)word[0]))
        return false;
    errno = 0;
    char *end;
    const unsigned long long number = strtoull(word.c_str(), &end, base);
    // A rest left unread, as the "x" of a bare "0x", fails here, and so does a number beyond 32 or
    // 64 bits. The value is set only on success.
    if (*end != '\0' || errno != 0 || number > 0xFFFFFFFFull)
        return false;
    value = uint32_t(number);
    return true;
}

bool message_matches(Filter &filter, const Record &r)
{
    return pattern_search(filter.pattern, r.text + r.head_size, r.size - r.head_size);
}

} // namespace

// The bounds and the pattern keep what they held: they count only while their has_ flags are set.
void filter_init(Filter &filter)
{
    filter.categories = 0;
    filter.tids.clear();
    filter.has_since = filter.has_until = false;
    filter.has_pattern = false;
}

// The bits are added to what categories holds, so it must be set beforehand, as filter_init does.
// After a failure the bits of earlier words stay in it.
bool parse_categories(const std::string &text, uint32_t &categories, std::string &error)
{
    const std::vector<std::string> words = words_of(text);
    if (words.empty()) {
        error = "no category in '" + text + "'";
        return false;
    }
    for (const std::string &word : words) {
        uint32_t mask;
        unsigned i = 0;
        while (i < CAT_COUNT && !same_name(word, category_name(Category(i))))
            i++;
        // Names are tried first, then numbers: "0x18" is read in base 16 and "24" in base 10, the
        // same mask. A leading zero alone stays decimal, so "010" is ten.
        if (i < CAT_COUNT)
            categories |= 1u << i;
        else if (isdigit((unsigned char)word[0]) &&
                 read_number(word, word.size() > 1 && tolower(word[1]) == 'x' ? 16 : 10, mask)) {
            if (mask == 0) {
                error = "the category mask '" + word +
                        "' selects nothing: the trace writes no line for a mask of 0";
                return false;
            }
            categories |= categories_of_mask(mask);
        } else {
            error = "unknown category '" + word +
                    "' (ENTRY, EXIT, DTXN, SQL, ERROR, SET, GET, NONE or a mask)";
            return false;
        }
    }
    return true;
}

bool parse_tids(const std::string &text, std::vector<uint32_t> &tids, std::string &error)
{
    const std::vector<std::string> words = words_of(text);
    if (words.empty()) {
        error = "no thread id in '" + text + "'";
        return false;
    }
    for (const std::string &word : words) {
        uint32_t tid;
        if (!read_number(word, 16, tid)) {
            error = "thread id '" + word + "' is not hexadecimal";
            return false;
        }
        // A repeated id is kept twice; filter_match is not changed by that, but filter_required
        // then finds no single thread to look for.
        tids.push_back(tid);
    }
    return true;
}

// As all conditions must hold, the needles of any one of them will do. Finding one proves nothing
// yet: filter_match still decides.
Needles filter_required(const Filter &filter)
{
    const size_t kWorthLooking = 3;
    const Needles &pattern = filter.pattern.needles;
    if (filter.has_pattern && !needles_none(pattern) && pattern.shortest >= kWorthLooking)
        return pattern;
    if (filter.tids.size() == 1)
        return needles_of({exact_needle(thread_prefix(filter.tids[0]))});
    // Clearing the lowest bit leaves zero only for a single category: 0x10 & 0x0F is 0, while 0x18
    // & 0x17 leaves 0x10.
    const bool one_category =
        filter.categories != 0 && (filter.categories & (filter.categories - 1)) == 0;
    // The blank tag gives no needle. __builtin_ctz is undefined for 0, which one_category has
    // ruled out.
    if (one_category && !(filter.categories >> CAT_NONE & 1))
        return needles_of({exact_needle(category_tag(Category(__builtin_ctz(filter.categories))))});
    return Needles{};
}

// The pattern is searched last, only in records that passed the cheaper tests. A record without a
// prefix fails any category or thread condition, and one without a time fails any window.
bool filter_match(Filter &filter, const Record &r)
{
    const bool has_prefix = record_has_prefix(r);
    if (filter.categories && !(has_prefix && (filter.categories >> r.category) & 1))
        return false;
    if (!filter.tids.empty()) {
        if (!has_prefix)
            return false;
        bool listed = false;
        for (const uint32_t tid : filter.tids)
            listed |= tid == r.tid;
        if (!listed)
            return false;
    }
    if (filter_has_window(filter)) {
        if (!r.has_time || (filter.has_since && !time_after(r.time, filter.since)) ||
            (filter.has_until && !time_before(r.time, filter.until)))
            return false;
    }
    return !filter.has_pattern || message_matches(filter, r);
}
