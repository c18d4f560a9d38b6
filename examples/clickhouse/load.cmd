@echo off
rem examples\clickhouse\load.cmd HOST FILE^|FOLDER... - load.sh for Windows:
rem loads one host's trace files into the tables of schema.sql, its lines and
rem its calls, through ClickHouse's HTTP interface with curl.exe (in Windows
rem since Windows 10 1803).
rem
rem   load.cmd db7 D:\traces\db7
rem
rem A trace without ENTRY lines has no calls: only its lines are loaded.  The
rem status is kivtrace's when it could not read a file (2), else curl's.
rem
rem Environment: KIVTRACE (default: the kivtrace.exe of this archive's bin
rem folder), CURL (default curl.exe), CLICKHOUSE_URL (default
rem http://localhost:8123/; with a user, http://user:password@host:8123/).
setlocal
if "%~2"=="" (
    echo usage: %~nx0 HOST FILE^|FOLDER... 1>&2
    exit /b 2
)
set "host=%~1"
shift
set "operands="
:operand
if "%~1"=="" goto operands_done
set operands=%operands% "%~1"
shift
goto operand
:operands_done

if not defined KIVTRACE set "KIVTRACE=%~dp0..\..\bin\kivtrace.exe"
if not defined CURL set "CURL=curl.exe"
if not defined CLICKHOUSE_URL set "CLICKHOUSE_URL=http://localhost:8123/"
set "rows=%TEMP%\kivtrace-load-%RANDOM%%RANDOM%.ndjson"

call :load kivtrace.lines --format ndjson
if not errorlevel 1 call :load kivtrace.calls --calls --format ndjson
set status=%errorlevel%
del "%rows%" 2>nul
exit /b %status%

rem :load TABLE KIVTRACE-OPTIONS... - what kivtrace exports with the options
rem goes into the table; nothing to insert (1: nothing matched) is no fault.
:load
set "table=%~1"
shift
set "options="
:option
if "%~1"=="" goto options_done
set options=%options% %1
shift
goto option
:options_done
"%KIVTRACE%"%options% --host "%host%"%operands% > "%rows%"
if errorlevel 2 exit /b 2
for %%F in ("%rows%") do if %%~zF==0 exit /b 0
"%CURL%" --silent --show-error --fail --data-binary "@%rows%" "%CLICKHOUSE_URL%?query=INSERT%%20INTO%%20%table%%%20FORMAT%%20JSONEachRow"
exit /b %errorlevel%
