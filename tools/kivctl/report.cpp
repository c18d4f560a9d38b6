/*
 * report.cpp - printing the explanation (report.h).
 */
#include "report.h"

#include <stdio.h>
#include <string.h>

#include "system.h"
#include "texts.h"

namespace {

std::string key_line(const OpenAttempt &attempt)
{
    // An attempt with an lResult of -1 is skipped by the caller, so a number printed here is a
    // registry error: 2 gives "error 2, does not open".
    std::string line = "HKEY_LOCAL_MACHINE\\" + std::string(attempt.szPath) + ": ";
    if (attempt.lResult == ERROR_SUCCESS)
        return line + "opened";
    return line + "error " + std::to_string(attempt.lResult) + ", does not open";
}

// Escapes the quote, the backslash and control characters. Bytes from 0x80 up pass through
// unchanged, so the text must be UTF-8 by now; json_text() converts it first and is the way in for
// the callers below.
std::string json_string(const std::string &text)
{
    std::string out = "\"";
    // Unsigned, because a byte such as 0xC3 in a signed char would be negative, pass the c < 0x20
    // test and be escaped as a control character.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                // The escape takes six characters and a terminator, 7 of the 8 bytes.
                char code[8];
                snprintf(code, sizeof code, "\\u%04x", c);
                out += code;
            } else {
                out += (char)c;
            }
        }
    }
    return out + "\"";
}

/* Text in the ANSI code page as JSON's UTF-8. */
std::string json_text(const std::string &text)
{
    return json_string(utf8_from_ansi(text));
}

// Two lower-case digits a byte without separators: the text "-1" stored with its terminator gives
// 2d3100. dwSize must not exceed what abData holds.
std::string hex_bytes(const StoredValue &value)
{
    std::string hex;
    for (DWORD i = 0; i < value.dwSize; i++) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", value.abData[i]);
        hex += pair;
    }
    return hex;
}

/* The value decoded: text as a string, a number as a number, else null. */
std::string json_value(const StoredValue &value)
{
    if (is_text_type(value.dwType))
        return json_text(stored_text(value));
    uint64_t number = 0;
    if ((value.dwType == REG_DWORD && value.dwSize == 4) ||
        (value.dwType == REG_QWORD && value.dwSize == 8)) {
        memcpy(&number, value.abData, value.dwSize);
        return std::to_string(number);
    }
    return "null";
}

/* A value as stored and as read; null when it was not queried. */
std::string json_value_report(const ValueReport &v)
{
    if (v.name == nullptr || v.stored.lResult == -1)
        return "null";
    std::string out = "{\"result\": " + std::to_string(v.stored.lResult);
    if (v.stored.lResult == ERROR_SUCCESS)
        out += ", \"type\": " + json_text(type_name(v.stored.dwType)) +
               ", \"bytes\": " + json_text(hex_bytes(v.stored)) +
               ", \"value\": " + json_value(v.stored);
    else if (v.stored.lResult == ERROR_MORE_DATA)
        out += ", \"type\": " + json_text(type_name(v.full_type)) +
               ", \"size\": " + std::to_string(v.full_size);
    return out + ", \"read\": " + json_text(v.read) + "}";
}

std::string json_attempt(const OpenAttempt &attempt)
{
    // -1 marks an attempt that was not made; print_text() leaves such an attempt out instead.
    if (attempt.lResult == -1)
        return "null";
    return "{\"path\": " + json_text(attempt.szPath) +
           ", \"result\": " + std::to_string(attempt.lResult) + "}";
}

void print_value(const ValueReport &value)
{
    if (value.stored.lResult == ERROR_SUCCESS)
        printf("  %-14s %-13s %s\n", value.name, type_name(value.stored.dwType).c_str(),
               shown_bytes(value.stored).c_str());
    else if (value.stored.lResult == ERROR_MORE_DATA)
        printf("  %-14s %-13s (%lu bytes, more than the %d the library reads)\n", value.name,
               type_name(value.full_type).c_str(), (unsigned long)value.full_size, KIV_VALUE_SIZE);
    else
        printf("  %-14s %s\n", value.name,
               value.stored.lResult == -1 ? "(not queried)" : "(missing)");
    printf("  %-14s -> %s\n", "", value.read.c_str());
}

/* The cap in one line: a file's limit, the renamed files kept, and the
   disk each trace file may take with them. */
std::string cap_line(const Explanation &e)
{
    const CapReport &cap = e.cap;
    if (cap.bytes == 0)
        return "none: the trace files grow without end";
    const bool perThread = (uint32_t)e.option & KIV_OPTION_PER_THREAD;
    return size_text(cap.bytes) + " a file, " + std::to_string(cap.kept) + " renamed " +
           (cap.kept == 1 ? "file" : "files") + " kept: at most " +
           size_text((cap.kept + 1) * cap.bytes) + " and a line (4 KB) " +
           (perThread ? "for each thread's file" : "for the trace");
}

} // namespace

void print_text(const Explanation &e)
{
    printf("%s\n\n", e.outcome.c_str());
    if (!e.registry_file.empty())
        printf("registry  %s\n", e.registry_file.c_str());
    for (const std::string &line : e.registry_notes)
        printf("  dropped %s\n", line.c_str());
    printf("key       %s\n", e.opened ? ("HKEY_LOCAL_MACHINE\\" + e.key_path).c_str() : "(none)");
    printf("  source  %s: %s\n", e.source.c_str(), e.key_why.c_str());
    for (const OpenAttempt *attempt : {&e.trail.first, &e.trail.second})
        if (attempt->lResult != -1)
            printf("  tried   %s\n", key_line(*attempt).c_str());
    if (e.opened) {
        printf("values\n");
        for (const ValueReport &value : e.values)
            print_value(value);
        print_value(e.cap.limit);
        print_value(e.cap.count);
        printf("cap       %s\n", cap_line(e).c_str());
    }
    printf("settings  TraceLevel %d, TraceCategory %d, TraceOption %d, TraceDynamic %d\n",
           (int)e.level, (int)e.category, (int)e.option, (int)e.dynamic);
    const LoadedReport &l = e.library;
    if (l.compared)
        printf("library   %s (%s) read TraceLevel %d, TraceCategory %d, TraceOption %d, "
               "TraceDynamic %d: %s\n",
               l.path.c_str(), l.how.c_str(), (int)l.level, (int)l.category, (int)l.option,
               (int)l.dynamic, l.agrees ? "the same" : "DISAGREES");
    else
        printf("library   not compared: %s%s%s\n", l.path.c_str(), l.path.empty() ? "" : ": ",
               l.error.c_str());
    for (const std::string &note : e.notes)
        printf("note      %s\n", note.c_str());
    /* Each fix once, after the problems it mends. */
    for (size_t fix = 0; fix < e.fixes.size(); fix++) {
        for (const Problem &problem : e.problems)
            if (problem.fix_index == fix)
                printf("problem   %s\n", problem.text.c_str());
        printf("  fix     %s\n", e.fixes[fix].text.c_str());
    }
}

void print_switch_json(bool on, const std::string &key, const std::string &where,
                       const std::vector<SwitchedValue> &values,
                       const std::vector<std::string> &notes, const std::string &error)
{
    std::string out = std::string("{\"command\": ") + (on ? "\"on\"" : "\"off\"") +
                      ", \"done\": " + (error.empty() ? "true" : "false") +
                      ", \"key\": " + json_text(key) + ", \"where\": " + json_text(where) +
                      ", \"values\": {";
    for (size_t i = 0; i < values.size(); i++)
        out += std::string(i ? ", " : "") + json_text(values[i].name) +
               ": {\"text\": " + json_text(values[i].text) +
               ", \"how\": " + json_text(values[i].how) +
               ", \"written\": " + (values[i].written ? "true" : "false") + "}";
    out += "}, \"notes\": [";
    for (size_t i = 0; i < notes.size(); i++)
        out += (i ? ", " : "") + json_text(notes[i]);
    out += "], \"error\": " + (error.empty() ? std::string("null") : json_text(error)) + "}\n";
    fputs(out.c_str(), stdout);
}

void print_json(const Explanation &e)
{
    std::string out = "{";
    out += "\"on\": " + std::string(e.on ? "true" : "false");
    out += ", \"outcome\": " + json_text(e.outcome);
    out += ", \"off_reason\": " + (e.on ? std::string("null") : json_text(e.off_reason));
    out += ", \"key\": {\"source\": " + json_text(e.source) + ", \"why\": " + json_text(e.key_why) +
           ", \"opened\": " + (e.opened ? json_text(e.key_path) : std::string("null")) +
           ", \"first\": " + json_attempt(e.trail.first) +
           ", \"fallback\": " + json_attempt(e.trail.second) + "}";
    if (!e.registry_file.empty()) {
        out += ", \"registry_file\": " + json_text(e.registry_file) + ", \"dropped\": [";
        for (size_t i = 0; i < e.registry_notes.size(); i++)
            out += (i ? ", " : "") + json_text(e.registry_notes[i]);
        out += "]";
    }
    out += ", \"values\": {";
    for (int i = 0; i < VALUE_COUNT; i++) {
        const ValueReport &v = e.values[i];
        out += std::string(i ? ", " : "") + json_text(v.name ? v.name : "") + ": " +
               json_value_report(v);
    }
    const CapReport &cap = e.cap;
    out += "}, \"cap\": {\"limit\": " + json_value_report(cap.limit) +
           ", \"count\": " + json_value_report(cap.count) +
           ", \"bytes\": " + std::to_string(cap.bytes) + ", \"kept\": " + std::to_string(cap.kept) +
           ", \"most\": " + std::to_string(cap.most);
    out += "}, \"settings\": {\"TraceLevel\": " + std::to_string(e.level) +
           ", \"TraceCategory\": " + std::to_string(e.category) +
           ", \"TraceOption\": " + std::to_string(e.option) +
           ", \"TraceDynamic\": " + std::to_string(e.dynamic) + ", \"file\": " + json_text(e.file) +
           ", \"example_thread_file\": " + json_text(e.example_file) + "}";
    const LoadedReport &l = e.library;
    out += ", \"library\": {\"path\": " + json_text(l.path) +
           ", \"compared\": " + (l.compared ? "true" : "false");
    if (l.compared)
        out += ", \"pointed\": " + json_text(l.how) +
               ", \"TraceLevel\": " + std::to_string(l.level) +
               ", \"TraceCategory\": " + std::to_string(l.category) +
               ", \"TraceOption\": " + std::to_string(l.option) +
               ", \"TraceDynamic\": " + std::to_string(l.dynamic) +
               ", \"agrees\": " + (l.agrees ? "true" : "false");
    else
        out += ", \"error\": " + json_text(l.error);
    out += "}, \"notes\": [";
    for (size_t i = 0; i < e.notes.size(); i++)
        out += (i ? ", " : "") + json_text(e.notes[i]);
    out += "], \"problems\": [";
    for (size_t i = 0; i < e.problems.size(); i++)
        out += std::string(i ? ", " : "") + "{\"id\": " + json_text(e.problems[i].id) +
               ", \"text\": " + json_text(e.problems[i].text) +
               ", \"fix\": " + json_text(e.problems[i].fix.text) +
               ", \"fix_index\": " + std::to_string(e.problems[i].fix_index) + "}";
    out += "], \"fixes\": [";
    for (size_t i = 0; i < e.fixes.size(); i++) {
        const Fix &fix = e.fixes[i];
        out += std::string(i ? ", " : "") + "{\"text\": " + json_text(fix.text) +
               ", \"command\": " +
               (fix.command.empty() ? std::string("null") : json_text(fix.command)) +
               ", \"variable\": " +
               (fix.variable.empty()
                    ? std::string("null")
                    : "{\"name\": " + json_text(fix.variable) + ", \"value\": " +
                          (fix.remove ? std::string("null") : json_text(fix.value)) + "}") +
               "}";
    }
    out += "]}\n";
    fputs(out.c_str(), stdout);
}
