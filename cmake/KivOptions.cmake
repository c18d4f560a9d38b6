# Compiler settings shared by the module's targets.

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

option(KIV_CHECKED_LOCKS "Abort on misuse of the POSIX lock stand-in" OFF)

# The module itself: no exceptions, no RTTI, warnings as errors.
function(kiv_module_options target)
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
        -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
        $<$<BOOL:${KIV_WERROR}>:-Werror>)
    if(KIV_CHECKED_LOCKS)
        target_compile_definitions(${target} PRIVATE KIV_CHECKED_LOCKS)
    endif()
endfunction()

# What the module needs from the platform's libraries.
function(kiv_platform_link target)
    if(WIN32)
        target_link_libraries(${target} PRIVATE advapi32 ole32)
    else()
        target_link_libraries(${target} PRIVATE pthread dl)
    endif()
endfunction()
