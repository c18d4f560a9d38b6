/*
 * windows.h - the one name kivutil.h takes from the Windows headers, for the
 * MSVC-target build of ../host.c, which has no Windows SDK.
 */
#ifndef KIV_MSVC_HOST_WINDOWS_H
#define KIV_MSVC_HOST_WINDOWS_H
typedef struct HKEY__ *HKEY;
#endif
