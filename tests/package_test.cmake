# The installed package as a project that takes kivutil sees it.
#
#   cmake -DSTEP=install|consumer|pkgconfig|msvc -DSOURCE_DIR=.. -DBUILD_DIR=..
#         -DSTAGE=.. -DWORK_DIR=.. -DWINDOWS=ON|OFF -DVERSION=..
#         [-DEMULATOR=..] [-DGENERATOR=.. -DMAKE_PROGRAM=.. -DBUILD_TYPE=..]
#         [-DTOOLCHAIN=..] [-DC_COMPILER=..] [-DEXTRA_FLAGS=..]
#         [-DPKG_CONFIG=..] [-DCLANG=.. -DLLD_LINK=..] -P package_test.cmake
#
# install:   cmake --install into STAGE, and the layout a consumer relies on.
# consumer:  examples/consumer configured and built against STAGE through
#            the CMake package; its program run with each registry file of
#            examples/ and its trace checked.
# pkgconfig: the same program built through kivutil.pc (native build).
# msvc:      a host compiled for the MSVC target and linked by lld-link
#            against kivutil.lib alone, run under Wine (Windows build).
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
    # "REGEDIT4" and CR LF, as regedit writes them (file(READ) drops the CRs).
    file(READ "${reg_file}" head LIMIT 10 HEX)
    if(NOT head STREQUAL "52454745444954340d0a")
        fail("${reg_file}: not a REGEDIT4 file with CR LF line ends")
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
# shared (CASE_DIR/trace.log), per-thread (CASE_DIR/trace<thread id>.log),
# timestamps (shared, the prefix with the local time), or off (no file).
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

# A fresh folder for one case.
macro(begin_case case)
    set(CASE_DIR "${WORK_DIR}/${case}")
    file(REMOVE_RECURSE "${CASE_DIR}")
    file(MAKE_DIRECTORY "${CASE_DIR}")
endmacro()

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
        examples/trace-timestamps.reg examples/trace-off.reg)
    set(documents README.md LICENSE ${field_settings})
    if(WINDOWS)
        list(APPEND expected bin/kivutil.dll lib/libkivutil.dll.a lib/kivutil.lib ${documents})
    else()
        list(TRANSFORM documents PREPEND share/doc/kivutil/)
        string(REGEX MATCH "^[0-9]+" major "${VERSION}")
        list(APPEND expected lib/libkivutil.so lib/libkivutil.so.${major}
             lib/libkivutil.so.${VERSION} lib/pkgconfig/kivutil.pc ${documents})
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
    endif()

elseif(STEP STREQUAL "consumer")
    set(build "${WORK_DIR}/build")
    file(REMOVE_RECURSE "${build}")
    set(configure -S "${SOURCE_DIR}/examples/consumer" -B "${build}" -G "${GENERATOR}"
        -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
        "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
    if(WINDOWS)
        # The cross toolchain searches packages below its root only.
        list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
             -Dkivutil_DIR=${STAGE}/lib/cmake/kivutil)
    else()
        list(APPEND configure -DCMAKE_PREFIX_PATH=${STAGE} -DCMAKE_C_COMPILER=${C_COMPILER})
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
    foreach(mode shared per-thread timestamps off)
        begin_case(${mode})
        load_settings(${mode} "${SOURCE_DIR}/examples/trace-${mode}.reg")
        run_host("${program}")
        expect_trace(${mode} "consumer: SELECT 42")
        if(mode STREQUAL "off" AND NOT run_output MATCHES "TraceLevel 0, TraceCategory 0,")
            fail("tracing off, yet the consumer says: ${run_output}")
        endif()
    endforeach()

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
        "${SOURCE_DIR}/examples/consumer/consumer.c" ${flags})
    load_settings(shared "${SOURCE_DIR}/examples/trace-shared.reg")
    run_host("${CASE_DIR}/consumer" LD_LIBRARY_PATH=${STAGE}/lib)
    expect_trace(shared "consumer: SELECT 42")

elseif(STEP STREQUAL "msvc")
    foreach(tool CLANG LLD_LINK)
        if(NOT ${tool} OR NOT EXISTS "${${tool}}")
            fail("${tool} not found ('${${tool}}'): install clang and lld")
        endif()
    endforeach()
    begin_case(shared)
    run("MSVC-target compile of host.c" ${CLANG} --target=x86_64-pc-windows-msvc
        -ffreestanding -fno-builtin -fno-stack-protector -Wall -Werror
        -I "${SOURCE_DIR}/tests/msvc_host" -I "${STAGE}/include"
        -c "${SOURCE_DIR}/tests/msvc_host/host.c" -o "${CASE_DIR}/host.obj")
    run("lld-link against kivutil.lib" ${LLD_LINK} /nologo /entry:kiv_msvc_host
        /subsystem:console /nodefaultlib "/out:${CASE_DIR}/host.exe"
        "${CASE_DIR}/host.obj" "${STAGE}/lib/kivutil.lib")
    file(COPY "${STAGE}/bin/kivutil.dll" DESTINATION "${CASE_DIR}")
    load_settings(shared "${SOURCE_DIR}/examples/trace-shared.reg")
    run_host("${CASE_DIR}/host.exe")
    expect_trace(shared "msvc host: shown 42")

else()
    fail("STEP must be install, consumer, pkgconfig or msvc")
endif()
