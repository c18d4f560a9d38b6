# The installed package as a project that takes kivutil sees it.
#
#   cmake -DSTEP=install|consumer|pkgconfig|msvc -DSOURCE_DIR=.. -DBUILD_DIR=..
#         -DSTAGE=.. -DWORK_DIR=.. -DWINDOWS=ON|OFF -DVERSION=.. -DTOOLS=..
#         [-DEMULATOR=..] [-DGENERATOR=.. -DMAKE_PROGRAM=.. -DBUILD_TYPE=..]
#         [-DC_COMPILER=..] [-DEXTRA_FLAGS=..]
#         [-DPKG_CONFIG=..] [-DCLANG=.. -DLLD_LINK=..] -P package_test.cmake
#
# install:   cmake --install into STAGE, and the layout a consumer relies on;
#            the tools run from it; the package's answer to each kind of
#            request (version, system, pointer size).
# consumer:  examples/consumer, as the install lays it out, configured and
#            built against STAGE through the CMake package as the README says (on Windows with the
#            toolchain file of the install), and by hand with the compiler;
#            its program run with each registry file of the install and its
#            trace checked, the shared one read back with kivtrace; the
#            package refused at configure by a project that builds for the
#            other system.  On Windows tests/host/host.c built by hand too.
# pkgconfig: the same program and tests/host/host.c built through
#            kivutil.pc (native build).
# msvc:      tests/host/host.c compiled for the MSVC target and linked by
#            lld-link against kivutil.lib alone, run under Wine (Windows
#            build).
#
# The programs run with the settings of an examples/ file moved to a key of
# the case's own (named by KIV_KEY) and with the trace file in the case's
# folder: natively the registry file is the stand-in's registry
# (KIV_POSIX_REGISTRY); on Windows it goes into Wine's with "reg import".

cmake_minimum_required(VERSION 3.25)

function(fail message)
    message(FATAL_ERROR "${message}")
endfunction()

# Runs a command; fails with its output unless it exits 0.
function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        fail("${what} failed (${rc}):\n${ARGN}\n${out}${err}")
    endif()
    set(run_output "${out}" PARENT_SCOPE)
endfunction()

# A path as the build's programs take it: under Wine the host's root is Z:.
function(host_path out path)
    if(WINDOWS)
        string(REPLACE "/" "\\" path "Z:${path}")
    endif()
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Writes CASE_DIR/settings.reg: the examples/ file reg_file with its values
# under the case's key SOFTWARE\KivPackage\<case>\oledb and a trace file
# CASE_DIR/trace.log in place of its own (an empty name stays empty).  On
# Windows it is imported into Wine's registry.
function(load_settings case reg_file)
    set(default_section "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELNOR\\OLEDB]")
    # "REGEDIT4" and CR LF, as regedit writes them (file(READ) drops the
    # CRs); the Linux files end their lines as Linux does.
    file(READ "${reg_file}" head LIMIT 10 HEX)
    if(WINDOWS AND NOT head STREQUAL "52454745444954340d0a")
        fail("${reg_file}: not a REGEDIT4 file with CR LF line ends")
    elseif(NOT WINDOWS AND NOT head MATCHES "^52454745444954340a")
        fail("${reg_file}: not a REGEDIT4 file with LF line ends")
    endif()
    file(READ "${reg_file}" text)
    string(FIND "${text}" "${default_section}" at)
    if(at EQUAL -1)
        fail("${reg_file}: no section ${default_section}")
    endif()
    set(key "SOFTWARE\\KivPackage\\${STEP}-${case}")
    string(REPLACE "${default_section}" "[HKEY_LOCAL_MACHINE\\${key}\\oledb]" text "${text}")
    host_path(trace_file "${CASE_DIR}/trace.log")
    string(REPLACE "\\" "\\\\" trace_file "${trace_file}")
    if(text MATCHES "\"TraceFileName\"=\"[^\"]+\"")
        string(REPLACE "${CMAKE_MATCH_0}" "\"TraceFileName\"=\"${trace_file}\"" text "${text}")
    elseif(NOT text MATCHES "\"TraceFileName\"=\"\"")
        fail("${reg_file}: no value TraceFileName")
    endif()
    file(WRITE "${CASE_DIR}/settings.reg" "${text}")
    if(WINDOWS)
        host_path(settings "${CASE_DIR}/settings.reg")
        run("reg import of ${reg_file}" ${EMULATOR} reg import "${settings}")
    endif()
    set(case_key "${key}" PARENT_SCOPE)
endfunction()

# Runs a program of the case with its settings; output in run_output.
function(run_host program)
    set(environment KIV_KEY=${case_key})
    if(WINDOWS)
        set(launcher ${EMULATOR})
    else()
        list(APPEND environment KIV_POSIX_REGISTRY=${CASE_DIR}/settings.reg ${ARGN})
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${launcher} "${program}"
                    WORKING_DIRECTORY "${CASE_DIR}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(WINDOWS)
        execute_process(COMMAND ${EMULATOR} reg delete "HKLM\\${case_key}" /f
                        OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(NOT rc EQUAL 0)
        fail("${program} exited with ${rc}:\n${out}${err}")
    endif()
    set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The case's trace files hold the one line "message" as the mode writes it:
# shared and capped (CASE_DIR/trace.log), per-thread
# (CASE_DIR/trace<thread id>.log), timestamps (shared, the prefix with the
# local time), or off (no file).
function(expect_trace mode message)
    file(GLOB files RELATIVE "${CASE_DIR}" "${CASE_DIR}/trace*")
    if(mode STREQUAL "off")
        if(files)
            fail("tracing off, yet trace files: ${files}")
        endif()
        return()
    endif()
    list(LENGTH files count)
    if(NOT count EQUAL 1)
        fail("${mode}: one trace file expected, found [${files}]")
    endif()
    file(READ "${CASE_DIR}/${files}" line)
    set(tid "[ 0-9a-f][ 0-9a-f][ 0-9a-f][0-9a-f][0-9a-f]*")
    set(time "TIME:[0-9]+/[0-9]+/[0-9]+-[0-9]+:[0-9]+:[0-9]+:[0-9]+ ")
    set(prefix "")
    if(mode STREQUAL "timestamps")
        set(prefix "${time}")
    endif()
    if(NOT line MATCHES "^${prefix}TID:(${tid}) \\(SQL\\)   ${message}\n$")
        fail("${mode}: ${files} holds '${line}', not one line '${message}'")
    endif()
    string(STRIP "${CMAKE_MATCH_1}" thread)
    if(mode STREQUAL "per-thread")
        set(expected "trace${thread}.log")
    else()
        set(expected "trace.log")
    endif()
    if(NOT files STREQUAL expected)
        fail("${mode}: the trace file is ${files}, not ${expected}")
    endif()
endfunction()

# What the installed package's version file answers a project that builds
# for system with pointers of pointer bytes and asks for version find:
# "yes", "no", or "refused: <the version and its reason>".
function(version_answer out system pointer find)
    set(CMAKE_SYSTEM_NAME ${system})
    set(CMAKE_SIZEOF_VOID_P ${pointer})
    set(PACKAGE_FIND_VERSION ${find})
    string(REGEX MATCH "^[0-9]+" PACKAGE_FIND_VERSION_MAJOR "${find}")
    include("${STAGE}/lib/cmake/kivutil/kivutilConfigVersion.cmake")
    if(PACKAGE_VERSION_UNSUITABLE)
        set(${out} "refused: ${PACKAGE_VERSION}" PARENT_SCOPE)
    elseif(PACKAGE_VERSION_COMPATIBLE)
        set(${out} "yes" PARENT_SCOPE)
    else()
        set(${out} "no" PARENT_SCOPE)
    endif()
endfunction()

# The installed tool's output with args; the program run under Wine for
# the Windows build.
function(run_installed_tool tool)
    set(program "${STAGE}/bin/${tool}")
    if(WINDOWS)
        string(APPEND program ".exe")
    endif()
    run("installed ${tool}" ${EMULATOR} "${program}" ${ARGN})
    set(run_output "${run_output}" PARENT_SCOPE)
endfunction()

# Configures examples/consumer into build with the arguments given and
# expects the configure to stop, saying why, with text in its message.
function(expect_refused build text)
    file(REMOVE_RECURSE "${build}")
    execute_process(COMMAND ${CMAKE_COMMAND} -S "${examples}/consumer" -B "${build}"
                            -G "${GENERATOR}" -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} ${ARGN}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REGEX REPLACE "[ \n]+" " " said "${err}")
    if(rc EQUAL 0)
        fail("the package was not refused (${ARGN}):\n${out}${err}")
    endif()
    string(FIND "${said}" "${text}" at)
    if(at EQUAL -1)
        fail("the package was refused without saying '${text}':\n${err}")
    endif()
endfunction()

# Runs a program built from tests/host/host.c in the current case with the
# settings of reg_file, trace-shared.reg, and the environment ARGN: it must
# exit 0 (else with the bits host.c gives what did not reach the library's
# own) and write its one line, none while it has TraceDynamic cleared.
function(run_test_host program reg_file)
    load_settings(host "${reg_file}")
    run_host("${program}" ${ARGN})
    expect_trace(shared "host: shown 42")
endfunction()

# A fresh folder for one case.
macro(begin_case case)
    set(CASE_DIR "${WORK_DIR}/${case}")
    file(REMOVE_RECURSE "${CASE_DIR}")
    file(MAKE_DIRECTORY "${CASE_DIR}")
endmacro()

# The examples as the install lays them out: the consumer project is built
# from there, as a user of the installed tree builds it.
if(WINDOWS)
    set(examples "${STAGE}/examples")
else()
    set(examples "${STAGE}/share/doc/kivutil/examples")
endif()

# ---------------------------------------------------------------------------
if(STEP STREQUAL "install")
    file(REMOVE_RECURSE "${STAGE}")
    run("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${STAGE}")
    set(expected
        include/kivutil.h
        lib/cmake/kivutil/kivutilConfig.cmake
        lib/cmake/kivutil/kivutilConfigVersion.cmake
        lib/cmake/kivutil/kivutilTargets.cmake)
    set(field_settings
        examples/trace-shared.reg examples/trace-per-thread.reg
        examples/trace-timestamps.reg examples/trace-capped.reg examples/trace-off.reg)
    set(documents README.md LICENSE docs/report.png ${field_settings}
        examples/consumer/CMakeLists.txt examples/consumer/consumer.c
        examples/clickhouse/schema.sql examples/clickhouse/queries.sql
        examples/clickhouse/load.sh examples/clickhouse/load.cmd examples/clickhouse/ship.sh
        examples/clickhouse/cluster/cluster.sql examples/clickhouse/cluster/cluster.xml)
    set(tools ${TOOLS})
    if(WINDOWS)
        list(TRANSFORM tools REPLACE "^(.+)$" "bin/\\1.exe")
        list(APPEND expected bin/kivutil.dll lib/libkivutil.dll.a lib/kivutil.lib
             lib/cmake/kivutil/mingw-w64.cmake ${tools} ${documents})
    else()
        list(TRANSFORM tools PREPEND bin/)
        list(APPEND expected ${tools})
        list(TRANSFORM documents PREPEND share/doc/kivutil/)
        string(REGEX MATCH "^[0-9]+" major "${VERSION}")
        list(APPEND expected lib/libkivutil.so lib/libkivutil.so.${major}
             lib/libkivutil.so.${VERSION} lib/libkivutil_slots.so lib/pkgconfig/kivutil.pc
             ${documents})
    endif()
    foreach(file IN LISTS expected)
        if(NOT EXISTS "${STAGE}/${file}")
            fail("cmake --install did not lay out ${file}")
        endif()
    endforeach()
    if(NOT WINDOWS)
        execute_process(COMMAND readelf -d "${STAGE}/lib/libkivutil.so" OUTPUT_VARIABLE dynamic)
        if(NOT dynamic MATCHES "soname: \\[libkivutil\\.so\\.${major}\\]")
            fail("lib/libkivutil.so has no soname libkivutil.so.${major}:\n${dynamic}")
        endif()
        file(STRINGS "${STAGE}/share/doc/kivutil/examples/trace-shared.reg" names
             REGEX "TraceFileName")
        if(NOT names MATCHES "=\"/")
            fail("the installed examples name no Linux trace file: ${names}")
        endif()
    endif()
    # The tools run from the install alone.
    foreach(tool IN LISTS TOOLS)
        run_installed_tool(${tool} --version)
        if(NOT run_output MATCHES "${VERSION}")
            fail("installed ${tool} --version says '${run_output}', not ${VERSION}")
        endif()
    endforeach()
    # The package's answers: its own major version up to its own version, for
    # its own system and 64-bit only, anything else refused with a reason.
    if(WINDOWS)
        set(own Windows)
        set(other Linux)
    else()
        set(own Linux)
        set(other Windows)
    endif()
    string(REGEX MATCH "^[0-9]+" major "${VERSION}")
    math(EXPR next_major "${major} + 1")
    set(cases
        "${own}|8|${major}.0|yes"
        "${own}|8|${VERSION}|yes"
        "${own}|8|${VERSION}.1|no"
        "${own}|8|${next_major}.0|no"
        "${other}|8|${major}.0|refused: ${VERSION} (refused: built for 64-bit ${own}, and this project builds for ${other}"
        "${own}|4|${major}.0|refused: ${VERSION} (refused: built for 64-bit ${own}, and this project builds for 32-bit)")
    foreach(case IN LISTS cases)
        string(REPLACE "|" ";" case "${case}")
        list(GET case 0 system)
        list(GET case 1 pointer)
        list(GET case 2 find)
        list(GET case 3 expected_answer)
        version_answer(answer ${system} ${pointer} ${find})
        string(FIND "${answer}" "${expected_answer}" at)
        if(NOT at EQUAL 0)
            fail("asked for ${find} by a ${pointer}-byte ${system} project, the package "
                 "answers '${answer}', not '${expected_answer}'")
        endif()
    endforeach()

elseif(STEP STREQUAL "consumer")
    set(build "${WORK_DIR}/build")
    file(REMOVE_RECURSE "${build}")
    set(configure -S "${examples}/consumer" -B "${build}" -G "${GENERATOR}"
        -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
        "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
    # As the README says: on Windows with the toolchain file the install
    # brings.
    list(APPEND configure -DCMAKE_PREFIX_PATH=${STAGE})
    if(WINDOWS)
        list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${STAGE}/lib/cmake/kivutil/mingw-w64.cmake)
    else()
        list(APPEND configure -DCMAKE_C_COMPILER=${C_COMPILER})
    endif()
    run("configure of examples/consumer" ${CMAKE_COMMAND} ${configure})
    run("build of examples/consumer" ${CMAKE_COMMAND} --build "${build}")
    set(program "${build}/consumer")
    if(WINDOWS)
        string(APPEND program ".exe")
        if(NOT EXISTS "${build}/kivutil.dll")
            fail("the consumer's build did not put kivutil.dll beside its program")
        endif()
    endif()
    foreach(mode shared per-thread timestamps capped off)
        begin_case(${mode})
        load_settings(${mode} "${examples}/trace-${mode}.reg")
        run_host("${program}")
        expect_trace(${mode} "consumer: SELECT 42")
        if(mode STREQUAL "off" AND NOT run_output MATCHES "TraceLevel 0, TraceCategory 0,")
            fail("tracing off, yet the consumer says: ${run_output}")
        endif()
        # The host reads the values the library read.
        if(mode STREQUAL "shared" AND
           NOT run_output MATCHES "TraceLevel -1, TraceCategory -1, TraceOption 0\n")
            fail("tracing on in shared mode, yet the consumer says: ${run_output}")
        endif()
        if(mode STREQUAL "shared")
            # What a support engineer with only the install reads it with.
            host_path(trace_file "${CASE_DIR}/trace.log")
            run_installed_tool(kivtrace --color=never "${trace_file}")
            if(NOT run_output MATCHES "\\(SQL\\)   consumer: SELECT 42")
                fail("the installed kivtrace shows '${run_output}' of the consumer's trace")
            endif()
        endif()
    endforeach()

    if(WINDOWS)
        # The README's line for a build by hand.
        begin_case(by-hand)
        run("x86_64-w64-mingw32-gcc by hand" x86_64-w64-mingw32-gcc -I${STAGE}/include
            "${examples}/consumer/consumer.c" -L${STAGE}/lib -lkivutil
            -o "${CASE_DIR}/consumer.exe")
        file(COPY "${STAGE}/bin/kivutil.dll" DESTINATION "${CASE_DIR}")
        load_settings(by-hand "${examples}/trace-shared.reg")
        run_host("${CASE_DIR}/consumer.exe")
        expect_trace(shared "consumer: SELECT 42")
        # A host that uses every export, linked the same way.
        begin_case(host)
        run("x86_64-w64-mingw32-gcc of host.c" x86_64-w64-mingw32-gcc -I${STAGE}/include
            "${SOURCE_DIR}/tests/host/host.c" -L${STAGE}/lib -lkivutil -o "${CASE_DIR}/host.exe")
        file(COPY "${STAGE}/bin/kivutil.dll" DESTINATION "${CASE_DIR}")
        run_test_host("${CASE_DIR}/host.exe" "${examples}/trace-shared.reg")
        # The host's own compiler against the Windows install.
        expect_refused("${WORK_DIR}/refused" "refused: built for 64-bit Windows, and this project builds for Linux"
                       -DCMAKE_PREFIX_PATH=${STAGE} -DCMAKE_C_COMPILER=cc)
    else()
        # The Windows cross toolchain against the Linux install.
        expect_refused("${WORK_DIR}/refused" "refused: built for 64-bit Linux, and this project builds for Windows"
                       -DCMAKE_PREFIX_PATH=${STAGE} -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/mingw-w64.cmake)
    endif()

elseif(STEP STREQUAL "pkgconfig")
    set(ENV{PKG_CONFIG_LIBDIR} "${STAGE}/lib/pkgconfig")
    unset(ENV{PKG_CONFIG_PATH})
    run("pkg-config --modversion" ${PKG_CONFIG} --modversion kivutil)
    string(STRIP "${run_output}" version)
    if(NOT version STREQUAL VERSION)
        fail("kivutil.pc gives version ${version}, the project ${VERSION}")
    endif()
    run("pkg-config --cflags --libs" ${PKG_CONFIG} --cflags --libs kivutil)
    separate_arguments(flags UNIX_COMMAND "${run_output} ${EXTRA_FLAGS}")
    begin_case(shared)
    run("build of consumer.c with kivutil.pc" ${C_COMPILER} -o "${CASE_DIR}/consumer"
        "${examples}/consumer/consumer.c" ${flags})
    load_settings(shared "${STAGE}/share/doc/kivutil/examples/trace-shared.reg")
    run_host("${CASE_DIR}/consumer" LD_LIBRARY_PATH=${STAGE}/lib)
    expect_trace(shared "consumer: SELECT 42")
    if(NOT run_output MATCHES "TraceLevel -1, TraceCategory -1, TraceOption 0\n")
        fail("tracing on in shared mode, yet the consumer says: ${run_output}")
    endif()
    begin_case(host)
    run("build of host.c with kivutil.pc" ${C_COMPILER} -o "${CASE_DIR}/host"
        "${SOURCE_DIR}/tests/host/host.c" ${flags})
    run_test_host("${CASE_DIR}/host" "${STAGE}/share/doc/kivutil/examples/trace-shared.reg"
                  LD_LIBRARY_PATH=${STAGE}/lib)

elseif(STEP STREQUAL "msvc")
    foreach(tool CLANG LLD_LINK)
        if(NOT ${tool} OR NOT EXISTS "${${tool}}")
            fail("${tool} not found ('${${tool}}'): install clang and lld")
        endif()
    endforeach()
    begin_case(host)
    run("MSVC-target compile of host.c" ${CLANG} --target=x86_64-pc-windows-msvc
        -ffreestanding -fno-builtin -fno-stack-protector -Wall -Werror
        -I "${SOURCE_DIR}/tests/host/msvc" -I "${STAGE}/include"
        -c "${SOURCE_DIR}/tests/host/host.c" -o "${CASE_DIR}/host.obj")
    run("lld-link against kivutil.lib" ${LLD_LINK} /nologo /entry:kiv_host
        /subsystem:console /nodefaultlib "/out:${CASE_DIR}/host.exe"
        "${CASE_DIR}/host.obj" "${STAGE}/lib/kivutil.lib")
    file(COPY "${STAGE}/bin/kivutil.dll" DESTINATION "${CASE_DIR}")
    run_test_host("${CASE_DIR}/host.exe" "${SOURCE_DIR}/examples/trace-shared.reg")

else()
    fail("STEP must be install, consumer, pkgconfig or msvc")
endif()
