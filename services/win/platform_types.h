/*
 * platform_types.h (Windows) - the Win32 types, constants and text
 * functions the module uses, straight from the platform's headers.
 */
#ifndef KIV_PLATFORM_TYPES_H
#define KIV_PLATFORM_TYPES_H

#include <windows.h>
#include <objbase.h>
#include <stdio.h>
#include <stdlib.h>

/* The directory separator of module paths. */
#define KIV_PATH_SEPARATOR '\\'

#endif /* KIV_PLATFORM_TYPES_H */
