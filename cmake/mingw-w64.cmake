# Cross toolchain for the Windows build: mingw-w64, x86-64, posix thread
# model (the win32 model has no std::thread, which GoogleTest needs).  The
# Windows install ships it in lib/cmake/kivutil/ for projects that use the
# package:
#
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=<prefix>/lib/cmake/kivutil/mingw-w64.cmake
#         -DCMAKE_PREFIX_PATH=<prefix>
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KIV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KIV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KIV_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${KIV_MINGW_PREFIX}-objdump)

# Packages, libraries and headers for the target are searched below the
# roots only: the system's mingw-w64 tree, added to the roots the caller
# gives (-DCMAKE_FIND_ROOT_PATH=<prefix>); the prefixes the caller names
# (-DCMAKE_PREFIX_PATH=<prefix>) hold Windows packages, so they are roots
# too.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH} /usr/${KIV_MINGW_PREFIX})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Link the GCC runtime, libstdc++ and winpthread statically: the DLL and the
# programs then need only Windows' own DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
