/*
 * ship_sink.cpp - a command for kivtrace --ship in the tests: it keeps each
 * batch, and fails on demand.
 *
 *   ship_sink FOLDER [CONTROL]
 *
 * reads its standard input to the end and writes it whole to a new file of
 * FOLDER, named so that the files sort in the order they were made: so two
 * sinks at once (a killed shipper's and the next one's) never mix their
 * batches.  A batch that does not end in a line break (its shipper was
 * ended while it wrote) is refused with status 4, as a database refuses a
 * row cut short.  CONTROL, when there, holds the number of runs to fail
 * (status 3) and, after it, "after" to fail only once the batch was kept
 * (delivered, but not said so); each failure counts it down.
 */
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "system.h"

namespace {

std::string read_all(FILE *in)
{
    std::string data;
    char chunk[65536];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, in)) > 0;)
        data.append(chunk, got);
    return data;
}

/* The runs left to fail, and whether after keeping the batch; counted down. */
bool take_failure(const char *control, bool &after)
{
    if (control == nullptr)
        return false;
    FILE *file = fopen(control, "rb");
    if (file == nullptr)
        return false;
    const std::string text = read_all(file);
    fclose(file);
    const long left = atol(text.c_str());
    after = text.find("after") != std::string::npos;
    if (left <= 0)
        return false;
    file = fopen(control, "wb");
    if (file != nullptr) {
        fprintf(file, "%ld%s\n", left - 1, after ? " after" : "");
        fclose(file);
    }
    return true;
}

/* Writes the batch to a file of its own in the folder. */
bool keep(const std::string &folder, const std::string &batch)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    char name[64];
    snprintf(name, sizeof name, "%020lld-%08x.ndjson",
             (long long)std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
             unsigned(std::random_device{}()));
    const std::string path = (std::filesystem::path(folder) / name).string();
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool done = fwrite(batch.data(), 1, batch.size(), file) == batch.size();
    return fclose(file) == 0 && done;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        fputs("usage: ship_sink FOLDER [CONTROL]\n", stderr);
        return 2;
    }
    use_binary_stdio();
    const std::string batch = read_all(stdin);
    if (!batch.empty() && batch.back() != '\n')
        return 4;
    bool after = false;
    const bool fail = take_failure(argc == 3 ? argv[2] : nullptr, after);
    if (fail && !after)
        return 3;
    if (!keep(argv[1], batch))
        return 5;
    return fail ? 3 : 0;
}
