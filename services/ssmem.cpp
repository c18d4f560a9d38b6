/*
 * ssmem.cpp - the memory primitives over the task allocator and the
 * virtual-memory service: one call each, the answer turned into 1 or 0.
 */
#include <kivutil.h>

#include "platform.h"

extern "C" {

int32_t KIVAPI ssmem_alloc(void **ppv, uint32_t cb)
{
    *ppv = kiv_os.CoTaskMemAlloc(cb);
    return *ppv != nullptr;
}

int32_t KIVAPI ssmem_free(void *pv)
{
    if (pv != nullptr)
        kiv_os.CoTaskMemFree(pv);
    return 1;
}

int32_t KIVAPI ssmem_realloc(void **ppv, uint32_t cb)
{
    /* Size 0 gives a held block back; the variable must not keep it. */
    if (cb == 0 && *ppv != nullptr) {
        kiv_os.CoTaskMemFree(*ppv);
        *ppv = nullptr;
        return 1;
    }
    void *block = kiv_os.CoTaskMemRealloc(*ppv, cb);
    if (block == nullptr)
        return 0;
    *ppv = block;
    return 1;
}

int32_t KIVAPI ssmem_valloc(void **ppv, uint32_t cb)
{
    *ppv = kiv_os.VirtualAlloc(nullptr, cb, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    return *ppv != nullptr;
}

int32_t KIVAPI ssmem_vfree(void *pv, uint32_t cb)
{
    /* A refused decommit leaves the region as it was: no release. */
    if (!kiv_os.VirtualFree(pv, cb, MEM_DECOMMIT))
        return 0;
    return kiv_os.VirtualFree(pv, 0, MEM_RELEASE) ? 1 : 0;
}

} /* extern "C" */
