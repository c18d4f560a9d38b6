/*
 * floor.cpp - the floor of a switched-off trace call: an empty variadic
 * function exported the way KivTrace is, from a library built the way
 * kivutil is, so that calling it costs the call path alone.
 */
#include <kivutil.h>

extern "C" KIVUTIL_EXPORT void KIVCDECL KivBenchFloor(uint32_t, uint32_t, const char *, ...)
{
}
