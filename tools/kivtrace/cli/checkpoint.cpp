/*
 * checkpoint.cpp - a shipper's checkpoint written and read back.
 */
#include "cli/checkpoint.h"

#include <stdlib.h>

#include <sstream>

#include "record/text.h"
#include "record/timestamp.h"
#include "system.h"

namespace {

const char kFirstLine[] = "kivtrace checkpoint 1";
const char kHex[] = "0123456789abcdef";

/* "=" and the text, its bytes that could part or end a field escaped. */
std::string field(const std::string &text)
{
    std::string out = "=";
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte > '~' || byte == '%') {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

int hex_digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool unfield(const std::string &word, std::string &text)
{
    if (word.empty() || word[0] != '=')
        return false;
    text.clear();
    for (size_t i = 1; i < word.size(); i++) {
        if (word[i] != '%') {
            text += word[i];
            continue;
        }
        const int high = i + 2 < word.size() ? hex_digit(word[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(word[i + 2]) : -1;
        if (low < 0)
            return false;
        text += char(high << 4 | low);
        i += 2;
    }
    return true;
}

bool read_number(const std::string &word, int base, uint64_t &value)
{
    if (word.empty() || word.size() > 20)
        return false;
    char *end;
    value = strtoull(word.c_str(), &end, base);
    return *end == '\0' && word[0] != '-' && word[0] != '+';
}

bool is_file_id(const std::string &word)
{
    if (word.size() != 16)
        return false;
    for (const char c : word)
        if (hex_digit(c) < 0)
            return false;
    return true;
}

std::vector<std::string> words_of(const std::string &line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

bool parse_file(const std::vector<std::string> &w, CheckpointFile &file)
{
    return w.size() == 4 && is_file_id(w[1]) && read_number(w[2], 10, file.offset) &&
           unfield(w[3], file.path) && (file.id = w[1], true);
}

bool parse_call(const std::vector<std::string> &w, CheckpointCall &c)
{
    uint64_t tid;
    OpenCallState &call = c.call;
    if (w.size() != 9 || !unfield(w[1], c.operand) || !read_number(w[2], 16, tid) ||
        tid > UINT32_MAX || !is_file_id(w[3]) || !read_number(w[4], 10, call.entry.offset) ||
        (w[6] != "cut" && w[6] != "-") || !unfield(w[7], call.entry.file) ||
        !unfield(w[8], call.name))
        return false;
    call.operand = 0;
    call.tid = uint32_t(tid);
    call.entry.file_id = w[3];
    call.cut = w[6] == "cut";
    call.has_start = w[5] != "-";
    call.start = 0;
    if (call.has_start) {
        TimeBound start;
        if (!parse_time_bound(w[5].c_str(), false, start) || start.time_of_day)
            return false;
        call.start = start.key;
    }
    return true;
}

} // namespace

std::string checkpoint_text(const Checkpoint &c)
{
    std::string text = std::string(kFirstLine) + "\n";
    for (const CheckpointFile &file : c.files)
        text +=
            "file " + file.id + " " + std::to_string(file.offset) + " " + field(file.path) + "\n";
    for (const CheckpointCall &each : c.calls) {
        const OpenCallState &call = each.call;
        char start[TIME_TEXT_SIZE] = "-";
        if (call.has_start)
            start[format_time_iso(call.start, start)] = '\0';
        text += "call " + field(each.operand) + " " + tid_text(call.tid) + " " +
                call.entry.file_id + " " + std::to_string(call.entry.offset) + " " + start + " " +
                (call.cut ? "cut" : "-") + " " + field(call.entry.file) + " " + field(call.name) +
                "\n";
    }
    return text + "end\n";
}

bool checkpoint_parse(const std::string &text, Checkpoint &c, std::string &error)
{
    c = Checkpoint{};
    std::istringstream in(text);
    std::string line;
    size_t number = 0;
    bool ended = false;
    while (std::getline(in, line)) {
        number++;
        const std::vector<std::string> w = words_of(line);
        bool good;
        if (number == 1) {
            good = line == kFirstLine;
        } else if (ended) {
            good = false;
        } else if (!w.empty() && w[0] == "file") {
            c.files.emplace_back();
            good = parse_file(w, c.files.back());
        } else if (!w.empty() && w[0] == "call") {
            c.calls.emplace_back();
            good = parse_call(w, c.calls.back());
        } else {
            good = ended = line == "end";
        }
        if (!good) {
            error = "line " + std::to_string(number) + ": " +
                    (number == 1 ? "not a kivtrace checkpoint" : "cannot read '" + line + "'");
            return false;
        }
    }
    if (!ended) {
        error = "it ends before its end line";
        return false;
    }
    return true;
}

bool checkpoint_write(const std::string &path, const Checkpoint &c, std::string &error)
{
    const std::string text = checkpoint_text(c), temporary = path + ".tmp";
    FILE *file = open_for_writing(temporary, error);
    if (file == nullptr) {
        error = temporary + ": " + error;
        return false;
    }
    bool done = fwrite(text.data(), 1, text.size(), file) == text.size();
    if (!done)
        error = last_error_text();
    done = done && flush_to_disk(file, error);
    done = fclose(file) == 0 && done;
    if (done && replace_file(temporary, path, error))
        return true;
    error = temporary + ": " + error;
    remove_file(temporary);
    return false;
}

bool checkpoint_read(const std::string &path, Checkpoint &c, bool &exists, std::string &error)
{
    c = Checkpoint{};
    uint64_t size;
    exists = regular_file_size(path, size) || is_folder(path);
    if (!exists)
        return true;
    FILE *file = open_for_reading(path, error);
    if (file == nullptr)
        return false;
    std::string text(size_t(size), '\0');
    text.resize(fread(&text[0], 1, text.size(), file));
    fclose(file);
    return checkpoint_parse(text, c, error);
}
