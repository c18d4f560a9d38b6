/*
 * registry.cpp (POSIX) - HKEY_LOCAL_MACHINE, kept in a registry export file.
 *
 * Where: the file named by the environment variable KIV_POSIX_REGISTRY when
 * it is set and not empty, otherwise /etc/kivutil/HKLM.reg.  A missing file
 * is an empty registry, in which only the root opens.  The file's format is
 * that of regfile.h: lines it cannot read are dropped, the rest kept; a file
 * it refuses (no header) makes every open of a key below the root fail with
 * ERROR_BADDB, and queries of the root's values likewise.
 *
 * Each RegOpenKeyExA reads the file afresh and gives a handle that keeps a
 * copy of the key's values, so a change to the file reaches the keys opened
 * after it.  Key paths are resolved as Windows resolves them: backslash-
 * separated, any case, empty components skipped; a path that begins with a
 * backslash fails (ERROR_BAD_PATHNAME); an empty path opens the root, which
 * gives back the predefined HKEY_LOCAL_MACHINE itself.  A key exists when
 * the file has it or a key below it.  Queries give the stored bytes whatever
 * the type.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix_os.h"
#include "regfile.h"

namespace {

const char kRegistryVariable[] = "KIV_POSIX_REGISTRY";
const char kDefaultRegistryFile[] = "/etc/kivutil/HKLM.reg";
/* Larger files are refused rather than read into memory. */
const size_t kRegistryFileMax = 64u << 20;
const uint32_t kKeyMagic = 0x4B59454Bu;

struct KeyValue {
    char *name; /* name, then data, in one block */
    size_t name_length;
    DWORD type;
    BYTE *data;
    DWORD size;
};

/* An open key: its path below the root and the copy of its values. */
struct KeyRecord {
    uint32_t magic;
    char *path;
    size_t path_length;
    KeyValue *values;
    size_t count;
    size_t capacity;
};

/* What the read of the file is after: one key, and whether it is there. */
struct KeySearch {
    KeyRecord *record;
    int exists;
    int collecting; /* the current section is the key itself */
};

enum KeyRelation { KEY_APART, KEY_SAME, KEY_ABOVE, KEY_BELOW };

/* The next component of a key path from *at: [start, *at). */
int next_component(const char **at, const char *end, const char **start)
{
    while (*at < end && **at == '\\')
        (*at)++;
    *start = *at;
    while (*at < end && **at != '\\')
        (*at)++;
    return *at > *start;
}

/* How key path a stands to key path b: the same key, above it, below it. */
KeyRelation relation(const char *a, size_t alength, const char *b, size_t blength)
{
    const char *aend = a + alength, *bend = b + blength;
    for (;;) {
        const char *ac, *bc;
        const int amore = next_component(&a, aend, &ac);
        const int bmore = next_component(&b, bend, &bc);
        if (!amore)
            return bmore ? KEY_ABOVE : KEY_SAME;
        if (!bmore)
            return KEY_BELOW;
        if (!kiv_posix::same_name(ac, (size_t)(a - ac), bc, (size_t)(b - bc)))
            return KEY_APART;
    }
}

KeyValue *find_value(KeyRecord *record, const char *name, size_t length)
{
    for (size_t i = 0; i < record->count; i++)
        if (kiv_posix::same_name(record->values[i].name, record->values[i].name_length, name,
                                 length))
            return &record->values[i];
    return nullptr;
}

void clear_values(KeyRecord *record)
{
    for (size_t i = 0; i < record->count; i++)
        free(record->values[i].name);
    record->count = 0;
}

void free_record(KeyRecord *record)
{
    clear_values(record);
    free(record->values);
    free(record->path);
    record->magic = 0;
    free(record);
}

int on_key(void *context, const char *path, size_t length, int deleted)
{
    KeySearch *search = (KeySearch *)context;
    const KeyRelation how =
        relation(path, length, search->record->path, search->record->path_length);
    search->collecting = !deleted && how == KEY_SAME;
    if (deleted && (how == KEY_SAME || how == KEY_ABOVE)) {
        search->exists = 0;
        clear_values(search->record);
    } else if (!deleted && (how == KEY_SAME || how == KEY_BELOW)) {
        search->exists = 1;
    }
    return 1;
}

int on_value(void *context, const char *name, size_t length, DWORD type, const BYTE *data,
             DWORD size)
{
    KeySearch *search = (KeySearch *)context;
    if (!search->collecting)
        return 1;
    KeyRecord *record = search->record;
    char *block = (char *)malloc(length + size + 1);
    if (block == nullptr)
        return 0;
    if (length > 0) /* the default value's name and empty data may be NULL */
        memcpy(block, name, length);
    if (size > 0)
        memcpy(block + length, data, size);
    KeyValue *value = find_value(record, name, length);
    if (value == nullptr) {
        if (record->count == record->capacity) {
            const size_t capacity = record->capacity ? record->capacity * 2 : 8;
            KeyValue *values = (KeyValue *)realloc(record->values, capacity * sizeof *values);
            if (values == nullptr) {
                free(block);
                return 0;
            }
            record->values = values;
            record->capacity = capacity;
        }
        value = &record->values[record->count++];
    } else {
        free(value->name);
    }
    *value = {block, length, type, (BYTE *)block + length, size};
    return 1;
}

int on_value_deleted(void *context, const char *name, size_t length)
{
    KeySearch *search = (KeySearch *)context;
    if (!search->collecting)
        return 1;
    KeyRecord *record = search->record;
    KeyValue *value = find_value(record, name, length);
    if (value != nullptr) {
        free(value->name);
        *value = record->values[--record->count];
    }
    return 1;
}

LONG read_all(int fd, BYTE *bytes, size_t size, size_t *done)
{
    *done = 0;
    while (*done < size) {
        const ssize_t got = read(fd, bytes + *done, size - *done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return ERROR_CANTREAD;
        if (got == 0)
            break;
        *done += (size_t)got;
    }
    return ERROR_SUCCESS;
}

/* The registry file's bytes, malloc'd; NULL and size 0 when it is missing. */
LONG load_registry_file(BYTE **bytes, size_t *size)
{
    *bytes = nullptr;
    *size = 0;
    const int fd = open(kiv_posix::registry_file_name(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ERROR_SUCCESS
                                                   : (LONG)kiv_posix::error_from_errno(errno);
    struct stat status;
    LONG result = ERROR_SUCCESS;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        result = ERROR_CANTOPEN;
    else if ((unsigned long long)status.st_size > kRegistryFileMax)
        result = ERROR_CANTREAD;
    else if ((*bytes = (BYTE *)malloc((size_t)status.st_size + 1)) == nullptr)
        result = ERROR_NOT_ENOUGH_MEMORY;
    else
        result = read_all(fd, *bytes, (size_t)status.st_size, size);
    close(fd);
    if (result != ERROR_SUCCESS) {
        free(*bytes);
        *bytes = nullptr;
        *size = 0;
    }
    return result;
}

/* Fills the record with its key's values from the file. */
LONG read_key(KeyRecord *record)
{
    BYTE *file;
    size_t size;
    LONG result = load_registry_file(&file, &size);
    if (result != ERROR_SUCCESS)
        return result;
    KeySearch search = {record, record->path_length == 0, 0};
    if (file != nullptr) {
        const RegFileSink sink = {&search, on_key, on_value, on_value_deleted, nullptr};
        result = regfile_read(file, size, &sink);
        free(file);
    }
    if (result == ERROR_SUCCESS && !search.exists)
        result = ERROR_FILE_NOT_FOUND;
    return result;
}

/* A new record for parent\subkey, or NULL without memory. */
KeyRecord *new_record(const char *parent, size_t parent_length, const char *subkey)
{
    KeyRecord *record = (KeyRecord *)calloc(1, sizeof *record);
    const size_t subkey_length = strlen(subkey);
    char *path = (char *)malloc(parent_length + 1 + subkey_length + 1);
    if (record == nullptr || path == nullptr) {
        free(record);
        free(path);
        return nullptr;
    }
    memcpy(path, parent, parent_length);
    size_t length = parent_length;
    if (length > 0 && subkey_length > 0)
        path[length++] = '\\';
    memcpy(path + length, subkey, subkey_length + 1);
    record->magic = kKeyMagic;
    record->path = path;
    record->path_length = length + subkey_length;
    return record;
}

int is_predefined(HKEY key)
{
    const uintptr_t value = (uintptr_t)key;
    return value >= 0x80000000u && value <= 0x8000000Fu;
}

/* The record behind a handle this layer gave out, or NULL. */
KeyRecord *record_of(HKEY key)
{
    if (key == nullptr || (HANDLE)key == INVALID_HANDLE_VALUE || is_predefined(key))
        return nullptr;
    KeyRecord *record = (KeyRecord *)key;
    return record->magic == kKeyMagic ? record : nullptr;
}

LONG query_record(KeyRecord *record, LPCSTR name, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (name == nullptr)
        name = "";
    const KeyValue *value = find_value(record, name, strlen(name));
    if (value == nullptr)
        return ERROR_FILE_NOT_FOUND;
    if (type != nullptr)
        *type = value->type;
    if (data != nullptr && value->size > *size) {
        *size = value->size;
        return ERROR_MORE_DATA;
    }
    if (data != nullptr)
        memcpy(data, value->data, value->size);
    if (size != nullptr)
        *size = value->size;
    return ERROR_SUCCESS;
}

} // namespace

namespace kiv_posix {

const char *registry_file_name(void)
{
    const char *name = ::getenv(kRegistryVariable);
    return name != nullptr && name[0] != '\0' ? name : kDefaultRegistryFile;
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM sam, PHKEY result)
{
    (void)options;
    (void)sam;
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (subkey == nullptr)
        subkey = "";
    const KeyRecord *parent = record_of(key);
    if (parent == nullptr && key != HKEY_LOCAL_MACHINE)
        return ERROR_INVALID_HANDLE;
    if (subkey[0] == '\\')
        return ERROR_BAD_PATHNAME;
    if (parent == nullptr && subkey[0] == '\0') {
        *result = HKEY_LOCAL_MACHINE;
        return ERROR_SUCCESS;
    }
    KeyRecord *record =
        parent ? new_record(parent->path, parent->path_length, subkey) : new_record("", 0, subkey);
    if (record == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    const LONG error = read_key(record);
    if (error != ERROR_SUCCESS) {
        free_record(record);
        return error;
    }
    *result = (HKEY)record;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR value, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size)
{
    if (reserved != nullptr || (data != nullptr && size == nullptr))
        return ERROR_INVALID_PARAMETER;
    KeyRecord *record = record_of(key);
    if (record != nullptr)
        return query_record(record, value, type, data, size);
    if (key != HKEY_LOCAL_MACHINE)
        return ERROR_INVALID_HANDLE;
    /* The root's values, read for this query alone. */
    record = new_record("", 0, "");
    if (record == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    LONG error = read_key(record);
    if (error == ERROR_SUCCESS)
        error = query_record(record, value, type, data, size);
    free_record(record);
    return error;
}

LONG RegCloseKey(HKEY key)
{
    if (is_predefined(key))
        return ERROR_SUCCESS;
    KeyRecord *record = record_of(key);
    if (record == nullptr)
        return ERROR_INVALID_HANDLE;
    free_record(record);
    return ERROR_SUCCESS;
}

} // namespace kiv_posix
