/*
 * modules.cpp (POSIX) - the loaded-module list: the program and the shared
 * objects the dynamic loader has mapped, walked with dl_iterate_phdr, which
 * never loads anything.  A module's handle is the address of its first
 * loaded segment, as a Windows module handle is its base address.
 */
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "posix_os.h"

namespace {

/* One walk of the list: the module asked for, by name or by handle, and
   its full path once found. */
struct ModuleSearch {
    const char *name; /* by name: a file name, or a path */
    uintptr_t handle; /* by handle; 0 asks for the program */
    uintptr_t found;  /* the module's handle, 0 until found */
    char path[PATH_MAX];
};

uintptr_t module_base(const struct dl_phdr_info *info)
{
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++)
        if (info->dlpi_phdr[i].p_type == PT_LOAD)
            return info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
    return info->dlpi_addr;
}

/* The module's full path into path.  The program is listed without a name;
   a library loaded by a relative name is resolved against the current
   directory. */
int full_path(const struct dl_phdr_info *info, int program, char *path)
{
    if (program) {
        const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX - 1);
        if (length <= 0)
            return 0;
        path[length] = '\0';
        return 1;
    }
    const char *name = info->dlpi_name;
    if (name == nullptr || name[0] == '\0')
        return 0;
    if (name[0] != '/')
        return realpath(name, path) != nullptr;
    const size_t length = strlen(name);
    if (length >= PATH_MAX)
        return 0;
    memcpy(path, name, length + 1);
    return 1;
}

/* Whether path names the module asked for: the same file name in any case,
   or, when the name has a directory part, the same path. */
int names_module(const char *path, const char *name)
{
    if (strchr(name, KIV_PATH_SEPARATOR) != nullptr)
        return strcmp(path, name) == 0;
    const char *file = strrchr(path, KIV_PATH_SEPARATOR);
    file = file ? file + 1 : path;
    return kiv_posix::same_name(file, strlen(file), name, strlen(name));
}

/* Whether the module may be the one asked for, before its path is had:
   by handle, the program, or a file name that matches as listed. */
int may_be_module(const ModuleSearch *search, const struct dl_phdr_info *info, int program)
{
    if (search->name == nullptr)
        return search->handle != 0 ? module_base(info) == search->handle : program;
    return program || strchr(search->name, KIV_PATH_SEPARATOR) != nullptr ||
           names_module(info->dlpi_name, search->name);
}

int visit_module(struct dl_phdr_info *info, size_t, void *context)
{
    ModuleSearch *search = (ModuleSearch *)context;
    const int program = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
    if (!may_be_module(search, info, program) || !full_path(info, program, search->path))
        return 0;
    if (search->name != nullptr && !names_module(search->path, search->name))
        return 0;
    search->found = module_base(info);
    return 1;
}

} // namespace

namespace kiv_posix {

HMODULE GetModuleHandleA(LPCSTR name)
{
    ModuleSearch search = {};
    search.name = name;
    dl_iterate_phdr(visit_module, &search);
    if (search.found == 0)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return (HMODULE)search.found;
}

/* As Windows does: a path that does not fit is cut to size - 1 characters
   and terminated, and the result is size with ERROR_INSUFFICIENT_BUFFER. */
DWORD GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size)
{
    ModuleSearch search = {};
    search.handle = (uintptr_t)module;
    dl_iterate_phdr(visit_module, &search);
    if (search.found == 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const size_t length = strlen(search.path);
    if (length >= size) {
        memcpy(path, search.path, size - 1);
        path[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    memcpy(path, search.path, length + 1);
    return (DWORD)length;
}

} // namespace kiv_posix
