/*
 * sslogf.cpp - the log-file primitives: each is one call of the file
 * service with its answer turned into a handle, a count, a position or 0/-1.
 */
#include <kivutil.h>

#include "platform.h"
#include "sslogf.h"

extern "C" {

SSLOGFILE KIVAPI sslogfopen(const char *pszFileName, uint32_t dwMode, uint32_t dwAccess)
{
    const DWORD disposition =
        (dwMode & (SSLOGF_TRUNCATE | SSLOGF_TRUNCATE_2)) ? CREATE_ALWAYS : OPEN_ALWAYS;
    const int append = (dwMode & SSLOGF_APPEND) != 0;
    /* Files opened without the append bit are scratch files. */
    const DWORD flags =
        append ? FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL
               : FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_NORMAL;

    HANDLE file = kiv_os.CreateFileA(pszFileName, dwAccess, FILE_SHARE_READ, nullptr, disposition,
                                     flags, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return SSLOGF_INVALID;
    if (!append)
        return (SSLOGFILE)file;

    /* The 32-bit move: a file of 0xFFFFFFFF bytes or more cannot be opened
       at its end. */
    if (kiv_os.SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER) {
        kiv_os.CloseHandle(file);
        return SSLOGF_INVALID;
    }
    return (SSLOGFILE)file;
}

int32_t KIVAPI sslogfclose(SSLOGFILE hFile)
{
    return kiv_os.CloseHandle((HANDLE)hFile) ? 0 : -1;
}

int32_t KIVAPI sslogfdel(const char *pszFileName)
{
    return kiv_os.DeleteFileA(pszFileName) ? 0 : -1;
}

int64_t KIVAPI sslogfseek(SSLOGFILE hFile, int64_t llDistance, uint32_t dwMoveMethod)
{
    const uint64_t distance = (uint64_t)llDistance;
    LONG high = (LONG)(uint32_t)(distance >> 32);
    const DWORD low =
        kiv_os.SetFilePointer((HANDLE)hFile, (LONG)(uint32_t)distance, &high, dwMoveMethod);
    /* A low half of all ones is a position too; the error code tells. */
    if (low == INVALID_SET_FILE_POINTER && kiv_os.GetLastError() != NO_ERROR)
        return -1;
    return (int64_t)(((uint64_t)(uint32_t)high << 32) | low);
}

int32_t KIVAPI sslogfsync(SSLOGFILE hFile)
{
    return kiv_os.FlushFileBuffers((HANDLE)hFile) ? 0 : -1;
}

int32_t KIVAPI sslogfwrite(SSLOGFILE hFile, const void *pvData, uint32_t cbData)
{
    return kiv_log_write(hFile, pvData, cbData);
}

int32_t KIVAPI sslogfread(SSLOGFILE hFile, void *pvData, uint32_t cbData)
{
    DWORD done = 0;
    if (!kiv_os.ReadFile((HANDLE)hFile, pvData, cbData, &done, nullptr))
        return -1;
    return (int32_t)done;
}

} /* extern "C" */
