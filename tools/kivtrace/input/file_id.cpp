/*
 * file_id.cpp - a file's id from one open of it: its identity and its first
 * bytes as they were at the same moment.
 */
#include "input/file_id.h"

#include <string.h>

#include "record/hash.h"
#include "system.h"

namespace {

/* The id of a file just opened, read from its start; closes it. */
bool id_of_open_file(FILE *file, bool partial, std::string &id)
{
    if (file == nullptr)
        return false;
    FileIdentity identity;
    char head[FILE_ID_HEAD];
    const bool known = open_file_identity(file, identity);
    size_t size = known ? fread(head, 1, sizeof head, file) : 0;
    fclose(file);
    const char *line_end = static_cast<const char *>(memchr(head, '\n', size));
    if (!known || (line_end == nullptr && size < sizeof head && !partial) || size == 0)
        return false;
    if (line_end != nullptr)
        size = size_t(line_end - head) + 1;
    uint64_t hash = hash_bytes(&identity.index, sizeof identity.index);
    hash = hash_bytes(&identity.birth, sizeof identity.birth, hash);
    hash = hash_bytes(head, size, hash);
    char digits[17];
    snprintf(digits, sizeof digits, "%016llx", (unsigned long long)hash);
    id = digits;
    return true;
}

} // namespace

bool read_file_id(const std::string &path, bool partial, std::string &id)
{
    std::string error;
    return id_of_open_file(open_for_reading(path, error), partial, id);
}

bool read_source_file_id(Source &source, bool partial, std::string &id)
{
    std::string error;
    return id_of_open_file(source_open(source, error), partial, id);
}
