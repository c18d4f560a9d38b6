# What a project that takes kivutil gets: the install layout, the CMake
# package (find_package(kivutil CONFIG) and kivutil::kivutil), the pkg-config
# file of the native build, the import library for MSVC's linker and the
# DLL's version resource.  The version is the project's (project(VERSION) in
# the top CMakeLists.txt), the copyright the licence's.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(KIV_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kivutil)

set(KIV_DESCRIPTION "Trace, log-file and memory services for a database access provider")
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE KIV_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\([cC]\\) [0-9, -]+ " "" KIV_COPYRIGHT_HOLDER "${KIV_COPYRIGHT}")
if(KIV_COPYRIGHT STREQUAL "" OR KIV_COPYRIGHT_HOLDER STREQUAL KIV_COPYRIGHT)
    message(FATAL_ERROR "LICENSE has no line 'Copyright (c) YEAR HOLDER'")
endif()

# The same name inside this build as in an installed package.
add_library(kivutil::kivutil ALIAS kivutil)
set_target_properties(kivutil PROPERTIES EXPORT_NAME kivutil VERSION ${PROJECT_VERSION})
if(NOT WIN32)
    set_target_properties(kivutil PROPERTIES SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# ---------------------------------------------------------------------------
# Windows: the version resource and the import library for MSVC
# ---------------------------------------------------------------------------
if(WIN32)
    enable_language(RC)
    set(KIV_VERSION_TWEAK 0)
    if(PROJECT_VERSION_TWEAK)
        set(KIV_VERSION_TWEAK ${PROJECT_VERSION_TWEAK})
    endif()
    set(KIV_DLL_NAME kivutil${CMAKE_SHARED_LIBRARY_SUFFIX})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/kivutil.rc.in
                   ${PROJECT_BINARY_DIR}/kivutil.rc @ONLY)
    target_sources(kivutil PRIVATE ${PROJECT_BINARY_DIR}/kivutil.rc)

    # MSVC's linker takes this one; GNU linkers the libkivutil.dll.a that ld
    # writes with the DLL.  Both come from kivutil.def.
    if(NOT CMAKE_DLLTOOL)
        find_program(CMAKE_DLLTOOL NAMES ${KIV_MINGW_PREFIX}-dlltool dlltool REQUIRED)
    endif()
    set(KIV_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/kivutil.lib)
    add_custom_command(OUTPUT ${KIV_MSVC_IMPORT_LIBRARY}
        COMMAND ${CMAKE_DLLTOOL} --machine i386:x86-64
                --input-def ${PROJECT_SOURCE_DIR}/kivutil.def
                --dllname ${KIV_DLL_NAME} --output-lib ${KIV_MSVC_IMPORT_LIBRARY}
        DEPENDS ${PROJECT_SOURCE_DIR}/kivutil.def
        COMMENT "Import library for MSVC's linker: kivutil.lib")
    add_custom_target(kivutil_msvc_import_library ALL DEPENDS ${KIV_MSVC_IMPORT_LIBRARY})
endif()

# ---------------------------------------------------------------------------
# Install layout
# ---------------------------------------------------------------------------
install(TARGETS kivutil EXPORT kivutilTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kivutil.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Natively the library finds its slots library beside it.
if(NOT WIN32)
    install(TARGETS kivutil_slots EXPORT kivutilTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    set_target_properties(kivutil PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
if(WIN32)
    install(FILES ${KIV_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The README, the licence and the registry files that switch tracing on and
# off: at the top of a Windows tree (as in the release archive), with the
# other documentation natively.
if(WIN32)
    set(KIV_DOC_DIR .)
else()
    set(KIV_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
endif()
# The Windows files name C:\temp\...; natively those of examples/linux/,
# which name /tmp/..., go in their place.
if(WIN32)
    set(KIV_FIELD_SETTINGS_DIR examples)
else()
    set(KIV_FIELD_SETTINGS_DIR examples/linux)
endif()
set(KIV_FIELD_SETTINGS trace-shared.reg trace-per-thread.reg trace-timestamps.reg trace-capped.reg
    trace-off.reg)
list(TRANSFORM KIV_FIELD_SETTINGS PREPEND ${PROJECT_SOURCE_DIR}/${KIV_FIELD_SETTINGS_DIR}/)
# The README of the Windows tree (the release archive's) is the user's,
# docs/release-README.md: how to use the DLL, the tools and the settings;
# natively it is this project's own.  Beside them the picture they show,
# the consumer project and the ClickHouse tables and loaders.
if(WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/release-README.md DESTINATION ${KIV_DOC_DIR}
            RENAME README.md)
else()
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${KIV_DOC_DIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${KIV_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/report.png DESTINATION ${KIV_DOC_DIR}/docs)
install(FILES ${PROJECT_SOURCE_DIR}/examples/consumer/CMakeLists.txt
              ${PROJECT_SOURCE_DIR}/examples/consumer/consumer.c
        DESTINATION ${KIV_DOC_DIR}/examples/consumer)
install(FILES ${PROJECT_SOURCE_DIR}/examples/clickhouse/schema.sql
              ${PROJECT_SOURCE_DIR}/examples/clickhouse/queries.sql
              ${PROJECT_SOURCE_DIR}/examples/clickhouse/load.cmd
        DESTINATION ${KIV_DOC_DIR}/examples/clickhouse)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/clickhouse/load.sh
                 ${PROJECT_SOURCE_DIR}/examples/clickhouse/ship.sh
        DESTINATION ${KIV_DOC_DIR}/examples/clickhouse)
install(FILES ${PROJECT_SOURCE_DIR}/examples/clickhouse/cluster/cluster.sql
              ${PROJECT_SOURCE_DIR}/examples/clickhouse/cluster/cluster.xml
        DESTINATION ${KIV_DOC_DIR}/examples/clickhouse/cluster)
install(FILES ${KIV_FIELD_SETTINGS} DESTINATION ${KIV_DOC_DIR}/examples)

# ---------------------------------------------------------------------------
# The CMake package
# ---------------------------------------------------------------------------
install(EXPORT kivutilTargets NAMESPACE kivutil:: DESTINATION ${KIV_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kivutilConfig.cmake.in
    ${PROJECT_BINARY_DIR}/kivutilConfig.cmake
    INSTALL_DESTINATION ${KIV_PACKAGE_DIR}
    PATH_VARS CMAKE_INSTALL_LIBDIR)
# The same major version, and only for a project that builds for the same
# system, 64-bit: the version file refuses anything else with its reason.
if(WIN32)
    set(KIV_PACKAGE_TARGET "64-bit Windows")
    set(KIV_PACKAGE_HINT
        "; configure it with -DCMAKE_TOOLCHAIN_FILE=\${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
else()
    set(KIV_PACKAGE_TARGET "64-bit ${CMAKE_SYSTEM_NAME}")
    set(KIV_PACKAGE_HINT "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kivutilConfigVersion.cmake.in
               ${PROJECT_BINARY_DIR}/kivutilConfigVersion.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kivutilConfig.cmake
              ${PROJECT_BINARY_DIR}/kivutilConfigVersion.cmake
        DESTINATION ${KIV_PACKAGE_DIR})
# A Windows package brings the cross toolchain that builds for it.
if(WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake DESTINATION ${KIV_PACKAGE_DIR})
endif()

# ---------------------------------------------------------------------------
# pkg-config (native build)
# ---------------------------------------------------------------------------
if(NOT WIN32)
    # Relative to the .pc file's own folder, so that the tree can move.
    if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
        message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR must be relative to the prefix")
    endif()
    file(RELATIVE_PATH KIV_PC_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
    string(REGEX REPLACE "/$" "" KIV_PC_PREFIX "${KIV_PC_PREFIX}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/kivutil.pc.in
                   ${PROJECT_BINARY_DIR}/kivutil.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/kivutil.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
