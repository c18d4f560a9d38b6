/*
 * generations.cpp - the names of a capped trace file's generations, its
 * history in the order to read it, and where a followed file went.
 */
#include "input/generations.h"

#include <ctype.h>

#include <algorithm>
#include <map>

namespace {

/* Listings of a history that a cycle may change while they are looked at. */
const int kListingTries = 8;

/* Where the file's own name starts: the library splits at either
   separator, on both systems. */
size_t name_start(const std::string &path)
{
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? 0 : separator + 1;
}

/* The number written in text[from, to): 1 to GENERATION_MAX, no leading
   zero; 0 when it is not one. */
uint32_t number_in(const std::string &text, size_t from, size_t to)
{
    if (from >= to || to - from > 3 || text[from] == '0')
        return 0;
    uint32_t number = 0;
    for (size_t i = from; i < to; i++) {
        if (!isdigit((unsigned char)text[i]))
            return 0;
        number = number * 10 + uint32_t(text[i] - '0');
    }
    return number;
}

/* A key that is the same for two paths of one file. */
std::string path_key(const std::string &path)
{
    std::string key = path;
    if (names_fold_case())
        for (char &c : key)
            c = char(tolower((unsigned char)c));
    return key;
}

/* The generations of live among the files of its folder: by number. */
std::map<uint32_t, std::string> generations_beside(const std::string &live)
{
    std::map<uint32_t, std::string> found;
    const std::string folder = live.substr(0, name_start(live));
    std::vector<std::string> names;
    if (!list_folder(folder.empty() ? "." : folder, names))
        return found;
    const std::string key = path_key(live);
    for (const std::string &name : names) {
        std::string of;
        const uint32_t generation = generation_of(folder + name, of);
        if (generation != 0 && path_key(of) == key)
            found[generation] = folder + name;
    }
    return found;
}

} // namespace

std::string generation_name(const std::string &live, uint32_t generation)
{
    /* As the library names it: before the last dot of the file's own
       name, or at its end when it has none. */
    const size_t start = name_start(live);
    const size_t dot = live.rfind('.');
    const size_t at = dot != std::string::npos && dot >= start ? dot : live.size();
    return live.substr(0, at) + "." + std::to_string(generation) + live.substr(at);
}

uint32_t generation_of(const std::string &path, std::string &live)
{
    const size_t start = name_start(path);
    const size_t last = path.rfind('.');
    if (last == std::string::npos || last < start)
        return 0;
    /* stem.N.ext, or stem.N when the stem has no dot of its own; a name
       with no stem is neither. */
    if (last == start)
        return 0;
    const size_t dot = path.rfind('.', last - 1);
    uint32_t generation =
        dot != std::string::npos && dot >= start ? number_in(path, dot + 1, last) : 0;
    std::string candidate;
    if (generation != 0) {
        candidate = path.substr(0, dot) + path.substr(last);
    } else {
        generation = number_in(path, last + 1, path.size());
        candidate = path.substr(0, last);
    }
    /* Only what the library's rule gives back: stem.N of a stem that has
       an extension is no generation. */
    if (generation == 0 || generation_name(candidate, generation) != path)
        return 0;
    live = candidate;
    return generation;
}

std::vector<History> order_histories(const std::vector<std::string> &paths)
{
    std::vector<History> histories;
    std::map<std::string, size_t> by_live;
    for (const std::string &path : paths) {
        std::string live = path;
        const uint32_t generation = generation_of(path, live);
        const auto [at, added] = by_live.emplace(path_key(live), histories.size());
        if (added)
            histories.push_back(History{live, {}});
        History &history = histories[at->second];
        if (generation == 0)
            history.live = live;
        history.files.push_back(HistoryFile{path, generation});
    }
    /* In the order of the names, as files were read before there were
       generations; in each the oldest first, the live file last. */
    std::sort(histories.begin(), histories.end(),
              [](const History &a, const History &b) { return a.live < b.live; });
    for (History &history : histories)
        std::sort(history.files.begin(), history.files.end(),
                  [](const HistoryFile &a, const HistoryFile &b) {
                      return a.generation != 0 &&
                             (b.generation == 0 || a.generation > b.generation);
                  });
    return histories;
}

History history_of(const std::string &live)
{
    History history;
    history.live = live;
    const std::map<uint32_t, std::string> found = generations_beside(live);
    for (auto it = found.rbegin(); it != found.rend(); ++it)
        history.files.push_back(HistoryFile{it->second, it->first});
    history.files.push_back(HistoryFile{live, 0});
    return history;
}

CatchUp catch_up_after_cycle(const std::string &live, const FileIdentity &read)
{
    /* A name listed that leads to no file by the time it is looked at is
       a cycle under way: the names are listed again. */
    for (int tries = 0; tries < kListingTries; tries++) {
        CatchUp catch_up;
        bool moved = false;
        const std::map<uint32_t, std::string> found = generations_beside(live);
        for (auto it = found.begin(); it != found.end() && catch_up.files.empty(); ++it) {
            FileIdentity identity;
            if (!file_identity(it->second, identity)) {
                moved = true;
                break;
            }
            if (!same_file(identity, read))
                continue;
            /* It, then those renamed after it: the lower numbers, down to 1. */
            catch_up.files.push_back(it->second);
            catch_up.identities.push_back(identity);
            for (auto newer = std::make_reverse_iterator(it); newer != found.rend(); ++newer) {
                if (!file_identity(newer->second, identity)) {
                    moved = true;
                    break;
                }
                catch_up.files.push_back(newer->second);
                catch_up.identities.push_back(identity);
            }
        }
        if (!moved)
            return catch_up;
    }
    return CatchUp{};
}
