# scripts/lib.sh - what the project's scripts share: the packages they need
# and how to get them, and stopping a Wine prefix's server.

# zlib, which kivtrace deflates its archives with: for the native build and
# for the cross build.
KIV_ZLIB_NATIVE_PACKAGES="zlib1g-dev"
KIV_ZLIB_WINDOWS_PACKAGES="libz-mingw-w64-dev"
# Debian packages: the native and cross toolchains, Wine, GoogleTest.
KIV_BUILD_PACKAGES="cmake ninja-build g++ googletest libgtest-dev g++-mingw-w64-x86-64-posix wine64 $KIV_ZLIB_NATIVE_PACKAGES $KIV_ZLIB_WINDOWS_PACKAGES"
# The fuzz preset: clang with its sanitizer and libFuzzer runtimes.
KIV_FUZZ_PACKAGES="cmake ninja-build clang libclang-rt-14-dev $KIV_ZLIB_NATIVE_PACKAGES"
# The native test suite under memcheck (scripts/valgrind).
KIV_VALGRIND_PACKAGES="cmake ninja-build g++ googletest libgtest-dev valgrind $KIV_ZLIB_NATIVE_PACKAGES"
# The package tests: a link by an MSVC-style linker (clang, lld), pkg-config.
KIV_PACKAGE_TEST_PACKAGES="clang lld pkgconf"
# The benchmarks: Google Benchmark and the peer (spdlog) natively.
KIV_BENCH_BUILD_PACKAGES="libbenchmark-dev libspdlog-dev"
# The --html page in a real browser: headless Chromium driven by Selenium.
KIV_BROWSER_PACKAGES="chromium chromium-driver python3-selenium"
# The reader's benchmark (bench/reader.sh): its peers, and the timers of a
# whole process and of its memory.
KIV_READER_BENCH_PACKAGES="ripgrep hyperfine time"
KIV_BENCH_PACKAGES="$KIV_BUILD_PACKAGES $KIV_BENCH_BUILD_PACKAGES valgrind python3 $KIV_BROWSER_PACKAGES $KIV_READER_BENCH_PACKAGES"
# kivtrace's export checks (Python's json and csv), its ClickHouse check,
# and the check of its archives by a second reader (unzip -t).
KIV_READER_TEST_PACKAGES="python3 clickhouse-server clickhouse-client unzip"
# The check of the sources' formatting (scripts/format).
KIV_FORMAT_PACKAGES="clang-format"
KIV_TEST_PACKAGES="$KIV_BUILD_PACKAGES $KIV_FUZZ_PACKAGES $KIV_VALGRIND_PACKAGES $KIV_PACKAGE_TEST_PACKAGES $KIV_BENCH_BUILD_PACKAGES $KIV_READER_TEST_PACKAGES $KIV_FORMAT_PACKAGES $KIV_BROWSER_PACKAGES"
KIV_DEMO_PACKAGES="cmake ninja-build g++-mingw-w64-x86-64-posix wine64 $KIV_ZLIB_WINDOWS_PACKAGES"
# The release archive (scripts/package).
KIV_PACKAGE_PACKAGES="cmake ninja-build g++-mingw-w64-x86-64-posix $KIV_ZLIB_WINDOWS_PACKAGES"

kiv_missing_packages() {
    missing=""
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing="$missing $package"
    done
    echo $missing
}

# Installs the packages that are missing: itself as root, else says how.
kiv_require_packages() {
    missing=$(kiv_missing_packages "$@")
    [ -z "$missing" ] && return 0
    line="apt-get install -y --no-install-recommends $missing"
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get update && sudo $line" >&2
        return 1
    fi
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends $missing >/dev/null ||
        { echo "apt-get install failed:$missing" >&2; return 1; }
}

kiv_stop_wine() {
    [ -d "$1" ] || return 0
    WINEPREFIX=$(cd "$1" && pwd) /usr/lib/wine/wineserver -k 2>/dev/null || true
    WINEPREFIX=$(cd "$1" && pwd) /usr/lib/wine/wineserver -w 2>/dev/null || true
}
