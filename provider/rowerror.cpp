/*
 * rowerror.cpp - the setter on the provider's row error record.
 */
#include <kivutil.h>

extern "C" void KIVAPI RowErrorMsgSet(RowErrorRecord *pRecord, int32_t dwValue1, int32_t dwValue2,
                                      int32_t dwValue3)
{
    if (pRecord == nullptr)
        return;
    pRecord->dwValue1 = dwValue1;
    pRecord->dwValue2 = dwValue2;
    pRecord->dwValue3 = dwValue3;
}
