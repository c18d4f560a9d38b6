/*
 * provider_module.cpp - a stand-in of the provider module, so that the tests
 * have a loaded module of its file name whose directory holds the key file.
 * Only its location on disk is used.
 */
#if defined(_WIN32)
#define PROVIDER_EXPORT __declspec(dllexport)
#else
#define PROVIDER_EXPORT __attribute__((visibility("default")))
#endif

extern "C" PROVIDER_EXPORT int provider_stand_in(void)
{
    return 11;
}
