# The build's options, all in this one file, and the compiler settings they
# choose for the module's targets.

option(KIV_WERROR "Treat compiler warnings as errors" ON)
option(KIV_BUILD_TESTS "Build the tests" ON)
option(KIV_BUILD_BENCH "Build the benchmarks (they need the tests' support)" ON)
option(KIV_FUZZ "Build the fuzz targets (clang)" OFF)
set(KIV_FUZZ_SECONDS 5 CACHE STRING "Seconds each fuzzer runs as a test")
set(KIV_SANITIZE "" CACHE STRING "Native sanitizer build: address or thread")
option(KIV_CHECKED_LOCKS "Abort on misuse of the POSIX lock stand-in" OFF)

if(KIV_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(KIV_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT KIV_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KIV_SANITIZE must be address, thread or empty")
endif()

# The module itself: no exceptions, no RTTI, warnings as errors.
function(kiv_module_options target)
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
        -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
        $<$<BOOL:${KIV_WERROR}>:-Werror>)
    # The module's data is its own: read directly, not through a pointer
    # that mingw-w64 keeps for data that might come from another DLL.
    if(WIN32)
        target_compile_options(${target} PRIVATE -mcmodel=small)
    endif()
    if(KIV_CHECKED_LOCKS)
        target_compile_definitions(${target} PRIVATE KIV_CHECKED_LOCKS)
    endif()
endfunction()

# The library's own targets, and the benchmark floor built the same way: the
# module's options, and in the optimised builds its code at -O3, which
# measured about 1 % faster per trace line than -O2 on both builds (and -Os
# 2 % slower).  The tools keep -O2.
function(kiv_library_options target)
    kiv_module_options(${target})
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O3>)
endfunction()
