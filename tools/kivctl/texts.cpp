/*
 * texts.cpp - the texts kivctl's report is made of (texts.h).
 */
#include "texts.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "system.h"

namespace {

// Pairs each category bit with its trace tag. category_names and parse_categories both walk this
// table, so a category added here is at once shown and accepted, and the table's order is the
// order of the names in the report.
const struct {
    uint32_t bit;
    const char *tag;
} kCategories[] = {
    {KIV_CAT_ENTRY, KIV_TAG_ENTRY}, {KIV_CAT_EXIT, KIV_TAG_EXIT},   {KIV_CAT_DTXN, KIV_TAG_DTXN},
    {KIV_CAT_SQL, KIV_TAG_SQL},     {KIV_CAT_ERROR, KIV_TAG_ERROR}, {KIV_CAT_GET, KIV_TAG_GET},
    {KIV_CAT_SET, KIV_TAG_SET},
};

/* "(SQL)   " -> "SQL" */
std::string tag_name(const char *tag)
{
    std::string name(tag);
    name.erase(0, 1);
    return name.substr(0, name.find(')'));
}

} // namespace

bool same_text_ignoring_case(const char *a, const char *b)
{
    for (; *a && *b; a++, b++)
        if (tolower((unsigned char)*a) != tolower((unsigned char)*b))
            return false;
    // The loop ends at the first terminator, so the texts match when both ended together: "SQL"
    // against "SQLX" compares a zero byte with 'X' and fails.
    return *a == *b;
}

std::string hex32(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string quoted(const std::string &text)
{
    std::string out = "\"";
    size_t mark = 0; /* bytes of a byte order mark still to escape */
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char c = (unsigned char)text[i];
        // The three-byte mark is looked for at any position, the two-byte marks just at the start.
        // Once one is found, mark counts its bytes down so that each is escaped, although bytes
        // from 0x80 up otherwise pass through unchanged.
        if (mark == 0 && text.compare(i, 3, "\xEF\xBB\xBF") == 0)
            mark = 3;
        else if (mark == 0 && i == 0 &&
                 (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0))
            mark = 2;
        if (mark > 0 || c < 0x20 || c == 0x7f) {
            char code[8];
            snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
            // Subtracts 1 while a mark is being escaped and 0 for a control byte, so the unsigned
            // counter cannot wrap.
            mark -= mark > 0;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

std::string key_shown(const std::string &path)
{
    return "HKEY_LOCAL_MACHINE\\" + path;
}

std::string result_text(LONG result)
{
    return "error " + std::to_string(result) + ": " + error_text((DWORD)result);
}

bool is_text_type(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::string stored_text(const StoredValue &value)
{
    size_t length = 0;
    // The size bounds the scan because registry data need not end in a zero byte.
    while (length < value.dwSize && value.abData[length] != 0)
        length++;
    return std::string((const char *)value.abData, length);
}

int32_t stored_number(const StoredValue &value)
{
    return ParseSettingNumber((const char *)value.abData, value.dwSize);
}

const char *value_name(SettingsValue which)
{
    // Indexed by SettingsValue, so the order here must follow that enum.
    static const char *const names[VALUE_COUNT] = {KIV_VALUE_TRACE_FILE_NAME, KIV_VALUE_TRACE_LEVEL,
                                                   KIV_VALUE_TRACE_CATEGORY,
                                                   KIV_VALUE_TRACE_OPTION};
    return names[which];
}

NumberReading read_number(const StoredValue &value, uint32_t &meant)
{
    meant = 0;
    if (value.lResult != ERROR_SUCCESS)
        return NUMBER_MISSING;
    if (!is_text_type(value.dwType)) {
        uint64_t number = 0;
        // Type and size must agree, which also keeps the memcpy below within the eight bytes of
        // number. Other types, such as REG_BINARY, give no number.
        if ((value.dwType != REG_DWORD || value.dwSize != 4) &&
            (value.dwType != REG_QWORD || value.dwSize != 8))
            return NUMBER_UNKNOWN;
        // A REG_DWORD fills the low four bytes of the zeroed number, which is right for the
        // little-endian data of Windows.
        memcpy(&number, value.abData, value.dwSize);
        if (number > 0xFFFFFFFFu)
            return NUMBER_UNKNOWN;
        meant = (uint32_t)number;
        return NUMBER_MISREAD;
    }
    const std::string text = stored_text(value);
    // Blanks and signs before the prefix are skipped, so " 0x1F" is recognised as hexadecimal and
    // means 31. If parse_mask refuses the rest, as for "0x" alone, meant keeps its 0.
    const size_t digits = text.find_first_not_of(" \t\r\n\v\f+-");
    if (digits != std::string::npos &&
        (text.compare(digits, 2, "0x") == 0 || text.compare(digits, 2, "0X") == 0))
        return parse_mask(text.substr(digits), meant) ? NUMBER_MISREAD : NUMBER_UNKNOWN;
    meant = (uint32_t)stored_number(value);
    return NUMBER_AS_MEANT;
}

std::string category_names(uint32_t mask)
{
    std::string names;
    for (const auto &c : kCategories)
        if (mask & c.bit)
            names += (names.empty() ? "" : " ") + tag_name(c.tag);
    return names.empty() ? "none" : names;
}

bool parse_mask(const std::string &text, uint32_t &mask)
{
    if (text == "-1") {
        mask = 0xFFFFFFFFu;
        return true;
    }
    const bool hex = text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0;
    const std::string digits = hex ? text.substr(2) : text;
    // Eight hex digits are exactly 32 bits, and ten decimal digits cannot overflow strtoull;
    // 4294967296 passes here and fails the range check below. The digit test also refuses the
    // signs and blanks strtoull would accept. On failure mask is left untouched.
    if (digits.empty() || digits.size() > (hex ? 8u : 10u) ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
            std::string::npos)
        return false;
    const unsigned long long value = strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (value > 0xFFFFFFFFull)
        return false;
    mask = (uint32_t)value;
    return true;
}

bool parse_categories(const std::string &text, uint32_t &mask)
{
    // A number is tried first, so "0" succeeds with an empty mask, while a list of names must set
    // at least one bit. A list that fails may leave mask partly filled.
    if (parse_mask(text, mask))
        return true;
    mask = 0;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find_first_of(", ", at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        bool found = false;
        for (const auto &c : kCategories)
            if (!word.empty() && same_text_ignoring_case(word.c_str(), tag_name(c.tag).c_str())) {
                mask |= c.bit;
                found = true;
            }
        if (!found && !word.empty())
            return false;
        // Steps over one separator, so "ENTRY, SQL" yields an empty word between comma and blank,
        // which is ignored. After the last word at becomes size + 1 and ends the loop.
        at = end + 1;
    }
    return mask != 0;
}

std::string type_name(DWORD type)
{
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_QWORD:
        return "REG_QWORD";
    default:
        return "type " + std::to_string(type);
    }
}

std::string shown_bytes(const StoredValue &value)
{
    if (value.lResult != ERROR_SUCCESS)
        return "";
    if (is_text_type(value.dwType)) {
        std::string text((const char *)value.abData, value.dwSize);
        // Just one final zero is taken as the terminator; others stay visible, so a REG_MULTI_SZ
        // of "a" and "b" shows as "a\x00b\x00".
        const bool terminated = !text.empty() && text.back() == '\0';
        if (terminated)
            text.pop_back();
        return quoted(text) + (terminated ? "" : " (no terminator)");
    }
    std::string hex;
    for (DWORD i = 0; i < value.dwSize; i++) {
        char pair[4];
        snprintf(pair, sizeof pair, "%02x", value.abData[i]);
        hex += (i ? " " : "") + std::string(pair);
    }
    return hex.empty() ? "(no data)" : hex;
}

std::string size_text(uint64_t bytes)
{
    static const char *const units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    double size = (double)bytes;
    int unit = 0;
    while (size >= 1024 && unit < 5) {
        size /= 1024;
        unit++;
    }
    char text[32];
    // One decimal is shown for a fraction below 10: 1610612736 bytes become "1.5 GB", 4096 become
    // "4 KB".
    const bool whole = size == (double)(uint64_t)size;
    snprintf(text, sizeof text, size < 10 && !whole ? "%.1f %s" : "%.0f %s", size, units[unit]);
    return text;
}
