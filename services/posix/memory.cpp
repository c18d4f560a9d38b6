/*
 * memory.cpp (POSIX) - page regions over anonymous mappings, and the task
 * allocator over malloc.
 *
 * Only the request the module makes is served: reserve and commit at once,
 * read-write, at an address of the system's choosing.  Each region is
 * remembered in a small table so that a decommit can be checked against its
 * reservation and a release can only give back a whole one.
 */
#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include "posix_os.h"

namespace {

using kiv_posix::fail;

struct Reservation {
    uintptr_t base;
    size_t size;
};

pthread_mutex_t reservations_lock = PTHREAD_MUTEX_INITIALIZER;
Reservation *reservations;
size_t reservation_count;
size_t reservation_capacity;

/* No block can be larger than a user address space; refusing such sizes
   here also keeps sanitizer allocators from reporting them. */
constexpr size_t kLargestTaskBlock = (size_t)1 << 47;

size_t page_size(void)
{
    return (size_t)sysconf(_SC_PAGESIZE);
}

/* The size rounded up to whole pages, or 0 when that does not fit. */
size_t round_to_pages(size_t size)
{
    const size_t page = page_size();
    if (size > SIZE_MAX - (page - 1))
        return 0;
    return (size + page - 1) & ~(page - 1);
}

/* Called with the table locked. */
bool remember(uintptr_t base, size_t size)
{
    if (reservation_count == reservation_capacity) {
        const size_t capacity = reservation_capacity ? reservation_capacity * 2 : 16;
        void *grown = realloc(reservations, capacity * sizeof(Reservation));
        if (grown == nullptr)
            return false;
        reservations = (Reservation *)grown;
        reservation_capacity = capacity;
    }
    reservations[reservation_count++] = Reservation{base, size};
    return true;
}

/* The reservation that contains address, or nullptr.  Table locked. */
Reservation *reservation_holding(uintptr_t address)
{
    for (size_t i = 0; i < reservation_count; i++) {
        Reservation *r = &reservations[i];
        if (address >= r->base && address - r->base < r->size)
            return r;
    }
    return nullptr;
}

/* Replacing the pages with fresh inaccessible ones gives their memory back;
   were they ever made accessible again they would read zero.  Table
   locked. */
BOOL decommit_locked(uintptr_t address, size_t size)
{
    Reservation *r = reservation_holding(address);
    if (r == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    const uintptr_t page = page_size();
    const uintptr_t first = address & ~(page - 1);
    uintptr_t end;
    if (size == 0) {
        if (address != r->base)
            return fail(ERROR_INVALID_PARAMETER);
        end = r->base + r->size;
    } else {
        const size_t reach = address - r->base + size;
        if (reach < size || reach > r->size)
            return fail(ERROR_INVALID_PARAMETER);
        end = r->base + round_to_pages(reach);
    }
    void *pages = mmap((void *)first, end - first, PROT_NONE,
                       MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages == MAP_FAILED)
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    return TRUE;
}

/* Table locked. */
BOOL release_locked(uintptr_t base)
{
    for (size_t i = 0; i < reservation_count; i++) {
        if (reservations[i].base != base)
            continue;
        if (munmap((void *)base, reservations[i].size) != 0)
            return fail(ERROR_INVALID_PARAMETER);
        reservations[i] = reservations[--reservation_count];
        /* An empty table is given back, so that nothing is left behind
           when the library is unloaded. */
        if (reservation_count == 0) {
            free(reservations);
            reservations = nullptr;
            reservation_capacity = 0;
        }
        return TRUE;
    }
    return fail(ERROR_INVALID_PARAMETER);
}

/* Regions that other threads' records still hold when the library is
   unloaded stay mapped, as on Windows; the table goes with the library,
   after the process detach has given back what it releases. */
__attribute__((destructor(101))) void forget_reservations(void)
{
    pthread_mutex_lock(&reservations_lock);
    free(reservations);
    reservations = nullptr;
    reservation_count = reservation_capacity = 0;
    pthread_mutex_unlock(&reservations_lock);
}

} // namespace

namespace kiv_posix {

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect)
{
    if (address != nullptr || type != (MEM_RESERVE | MEM_COMMIT) || protect != PAGE_READWRITE ||
        size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const size_t rounded = round_to_pages(size);
    if (rounded == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void *region =
        mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    pthread_mutex_lock(&reservations_lock);
    const bool remembered = remember((uintptr_t)region, rounded);
    pthread_mutex_unlock(&reservations_lock);
    if (!remembered) {
        munmap(region, rounded);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return region;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type)
{
    if (type != MEM_DECOMMIT && (type != MEM_RELEASE || size != 0))
        return fail(ERROR_INVALID_PARAMETER);
    pthread_mutex_lock(&reservations_lock);
    const BOOL done = type == MEM_DECOMMIT ? decommit_locked((uintptr_t)address, size)
                                           : release_locked((uintptr_t)address);
    pthread_mutex_unlock(&reservations_lock);
    return done;
}

LPVOID CoTaskMemAlloc(SIZE_T size)
{
    /* malloc(0) may give NULL; a task block of 0 bytes is a valid block. */
    void *block = size <= kLargestTaskBlock ? malloc(size ? size : 1) : nullptr;
    if (block == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size)
{
    if (block == nullptr)
        return CoTaskMemAlloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    /* realloc leaves the old block intact when it fails. */
    void *moved = size <= kLargestTaskBlock ? realloc(block, size) : nullptr;
    if (moved == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return moved;
}

void CoTaskMemFree(LPVOID block)
{
    free(block);
}

} // namespace kiv_posix
