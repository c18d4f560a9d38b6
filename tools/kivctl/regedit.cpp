/*
 * regedit.cpp - editing a registry export file in place (regedit.h).
 *
 * The file is taken as a sequence of code units (bytes, or UTF-16LE units
 * after the byte order mark); lines are cut at line feeds and keep their
 * own ends.  Only the lines of the key's named values are rewritten.
 */
#include "regedit.h"

#include <ctype.h>
#include <string.h>

namespace {

// Works on the whole file in memory: bytes become units, units become lines, and the changed units
// become bytes again in the encoding they came in. reg_set_values marks the lines that hold the
// wanted values, then copies the rest unit for unit while it rewrites, drops or adds those;
// reg_append_key only puts a section at the end. Matching goes by ASCII copies of names and paths,
// but copied lines come from the original units, so their other characters survive. Both build a
// new file when given no bytes.
typedef std::u16string Units;

const char kRoot[] = "HKEY_LOCAL_MACHINE";

bool is_utf16(const std::string &bytes)
{
    return bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE;
}

// The byte order mark FF FE stays as the first unit, 0xFEFF, so a caller must step over it before
// looking for lines. Single bytes are widened with no code page applied, and encode narrows them
// back to the same bytes.
Units decode(const std::string &bytes, bool utf16)
{
    Units units;
    if (utf16)
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            units += (char16_t)((unsigned char)bytes[i] | (unsigned char)bytes[i + 1] << 8);
    else
        for (unsigned char c : bytes)
            units += (char16_t)c;
    return units;
}

std::string encode(const Units &units, bool utf16, const std::string &original)
{
    std::string bytes;
    for (char16_t u : units) {
        bytes += (char)(u & 0xFF);
        if (utf16)
            bytes += (char)(u >> 8);
    }
    /* An odd last byte of a UTF-16 file stays too. */
    if (utf16 && original.size() % 2 == 1)
        bytes += original.back();
    return bytes;
}

/* UTF-8 text (the stand-in's code page) as units of the file's encoding. */
Units units_of(const std::string &text, bool utf16)
{
    Units units;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = (unsigned char)text[i];
        if (!utf16 || c < 0x80) {
            units += (char16_t)c;
            i++;
            continue;
        }
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        // In hex, C3 A9 has extra 1, so code starts as C3 & 1F = 3 and becomes 3 << 6 | 29 = E9, a
        // single unit.
        unsigned long code = c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); k++)
            code = code << 6 | ((unsigned char)text[i + k] & 0x3F);
        i += (size_t)extra + 1;
        // Too large for one unit, so a surrogate pair is made: hex 1F600 less 10000 is F600, which
        // gives D83D and DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            units += (char16_t)(0xD800 + (code >> 10));
            units += (char16_t)(0xDC00 + (code & 0x3FF));
        } else {
            units += (char16_t)code;
        }
    }
    return units;
}

// Gives one character for each unit. The '?' loses the original, so the result serves for
// comparing and must not be written back.
std::string ascii(const Units &units)
{
    std::string text;
    for (char16_t u : units)
        text += u < 0x80 ? (char)u : '?';
    return text;
}

bool same_ignoring_case(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
            return false;
    return true;
}

/* The components of a key path, empty ones skipped, as the registry does. */
std::vector<std::string> components(const std::string &path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('\\', at);
        if (end == std::string::npos)
            end = path.size();
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

bool same_key(const std::string &a, const std::string &b)
{
    const std::vector<std::string> x = components(a), y = components(b);
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); i++)
        if (!same_ignoring_case(x[i], y[i]))
            return false;
    return true;
}

// start and end index the decoded units, so that a line can be copied exactly; text is for
// inspection.
struct Line {
    size_t start, end; /* [start, end) with its line end */
    Units text;        /* without its line end */
};

// from steps over the byte order mark, which would otherwise hide a bracket or quote that opens
// the first line. The lines cover the rest without gaps, and a last line without a line feed
// counts too.
std::vector<Line> lines_of(const Units &units, size_t from)
{
    std::vector<Line> lines;
    size_t at = from;
    while (at < units.size()) {
        size_t end = units.find(u'\n', at);
        end = end == Units::npos ? units.size() : end + 1;
        Units text = units.substr(at, end - at);
        while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r'))
            text.pop_back();
        lines.push_back({at, end, text});
        at = end;
    }
    return lines;
}

/* What a line opens: 1 the key's section, 0 another section, -1 none. */
int section_of(const Units &text, const std::string &key)
{
    const size_t first = text.find_first_not_of(u" \t");
    if (first == Units::npos || text[first] != u'[')
        return -1;
    const size_t close = text.rfind(u']');
    if (close == Units::npos || close < first)
        return 0;
    const std::string path = ascii(text.substr(first + 1, close - first - 1));
    const size_t root = sizeof kRoot - 1;
    // The root must be followed by a backslash or nothing, so HKEY_LOCAL_MACHINE2 is another
    // section. A deletion header, which has a minus before the root, ends here too.
    if (path.size() < root || !same_ignoring_case(path.substr(0, root), kRoot) ||
        (path.size() > root && path[root] != '\\'))
        return 0;
    return same_key(path.substr(root), key) ? 1 : 0;
}

/* The name of a value line ("name"=...), or "" when it is none. */
bool value_name(const Units &text, std::string &name)
{
    size_t at = text.find_first_not_of(u" \t");
    if (at == Units::npos || text[at] != u'"')
        return false;
    Units raw;
    for (at++; at < text.size() && text[at] != u'"'; at++) {
        // The unit after a backslash is taken literally, so an escaped quote belongs to the name
        // and does not end it.
        if (text[at] == u'\\' && at + 1 < text.size())
            at++;
        raw += text[at];
    }
    if (at >= text.size())
        return false;
    const size_t equals = text.find_first_not_of(u" \t", at + 1);
    if (equals == Units::npos || text[equals] != u'=')
        return false;
    name = ascii(raw);
    return true;
}

// A complete quoted string ends in its quote even when its data ends in a backslash, so it is not
// taken for a wrapped value.
bool continues(const Units &text)
{
    return !text.empty() && text.back() == u'\\';
}

// The first line feed decides for the whole file; with none, CR LF is used.
Units line_end_of(const Units &units)
{
    const size_t feed = units.find(u'\n');
    if (feed != Units::npos && feed > 0 && units[feed - 1] == u'\r')
        return u"\r\n";
    return feed != Units::npos ? u"\n" : u"\r\n";
}

// Escapes the data, so C:\temp is written as C:\\temp; the name goes in as given.
Units value_line(const std::string &name, const std::string &text, bool utf16)
{
    std::string line = "\"" + name + "\"=\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            line += '\\';
        line += c;
    }
    return units_of(line + "\"", utf16);
}

Units section_lines(const std::string &key, const StringValues &values, bool utf16,
                    const Units &eol)
{
    Units block = units_of("[" + std::string(kRoot) + "\\" + key + "]", utf16) + eol;
    for (const auto &value : values)
        block += value_line(value.first, value.second, utf16) + eol;
    return block;
}

// REGEDIT4 heads the format with single-byte text, so utf16 is false throughout and the bytes of
// the values go in unconverted.
std::string new_file(const std::string &key, const StringValues &values)
{
    const Units eol = u"\r\n";
    return encode(u"REGEDIT4" + eol + eol + section_lines(key, values, false, eol), false, "");
}

/* The units with the section added at the end, after a line end. */
Units with_section(Units units, const std::string &key, const StringValues &values, bool utf16)
{
    const Units eol = line_end_of(units);
    if (!units.empty() && units.back() != u'\n')
        units += eol;
    return units + eol + section_lines(key, values, utf16, eol);
}

} // namespace

// Needs two passes, because a value may stand in a later section of the same key: only after all
// lines are seen is it known which values are missing and must be added to the first section.
std::string reg_set_values(const std::string &bytes, const std::string &key,
                           const StringValues &values)
{
    if (bytes.empty())
        return new_file(key, values);
    const bool utf16 = is_utf16(bytes);
    const Units units = decode(bytes, utf16);
    const Units eol = line_end_of(units);
    const std::vector<Line> lines = lines_of(units, utf16 ? 1 : 0);

    /* Which lines are the values', and where the key's first section ends. */
    std::vector<int> owner(lines.size(), -1); /* index into values, or -1 */
    std::vector<bool> first(values.size(), false);
    std::vector<bool> found(values.size(), false);
    long sectionEnd = -1; /* after this line go the values the key lacks */
    int inKey = 0;
    bool firstSection = true, seenKey = false;
    for (size_t i = 0; i < lines.size(); i++) {
        const int section = section_of(lines[i].text, key);
        if (section >= 0) {
            // Leaving the key's first section fixes sectionEnd; later sections of the same key are
            // still searched for values.
            if (inKey == 1)
                firstSection = false;
            inKey = section;
            if (section == 1 && !seenKey) {
                seenKey = true;
                sectionEnd = (long)i;
            }
            continue;
        }
        if (inKey != 1)
            continue;
        std::string name;
        // Blank lines do not move the mark, so added values land before the gap ahead of the next
        // section.
        if (firstSection && lines[i].text.find_first_not_of(u" \t") != Units::npos)
            sectionEnd = (long)i;
        if (!value_name(lines[i].text, name))
            continue;
        for (size_t v = 0; v < values.size(); v++) {
            if (!same_ignoring_case(name, values[v].first))
                continue;
            owner[i] = (int)v;
            first[v] = !found[v];
            found[v] = true;
            /* Its continuation lines go with it. */
            size_t j = i;
            while (continues(lines[j].text) && j + 1 < lines.size()) {
                owner[++j] = (int)v;
                if (firstSection)
                    sectionEnd = (long)j;
            }
            // owner now tells three cases apart: -1 is copied, v is dropped and v + 1000000 is
            // rewritten. With v = 2, the first line of that name gets 1000002, while its
            // continuation lines and any repeat of the name keep 2 and vanish. The number of
            // values must stay below the offset.
            if (first[v])
                owner[i] = (int)v + 1000000; /* the line kept, rewritten */
            // Steps past the continuation lines, so that none of them is read as a header or a
            // name.
            i = j;
            break;
        }
    }
    if (!seenKey)
        return encode(with_section(units, key, values, utf16), utf16, bytes);

    // The lines begin after the byte order mark, so it is put back here.
    Units out = utf16 ? units.substr(0, 1) : Units();
    std::vector<bool> written(values.size(), false);
    for (size_t i = 0; i < lines.size(); i++) {
        const Line &line = lines[i];
        if (owner[i] >= 1000000) {
            const size_t v = (size_t)owner[i] - 1000000;
            /* The value's line in its place; the line end of its last line. */
            size_t last = i;
            // The owner alone is not enough: a repeat of the value on the next line has the same v
            // but is no continuation.
            while (last + 1 < lines.size() && owner[last + 1] == (int)v &&
                   continues(lines[last].text))
                last++;
            // A value wrapped over three lines becomes one line with the line end of the third.
            out += value_line(values[v].first, values[v].second, utf16) +
                   units.substr(lines[last].start + lines[last].text.size(),
                                lines[last].end - lines[last].start - lines[last].text.size());
            written[v] = true;
        } else if (owner[i] < 0) {
            out += units.substr(line.start, line.end - line.start);
        }
        if ((long)i == sectionEnd) {
            // A last line without an end gets one here, or an added value would run on from it.
            if (line.end == units.size() && (out.empty() || out.back() != u'\n'))
                out += eol;
            for (size_t v = 0; v < values.size(); v++)
                if (!found[v])
                    out += value_line(values[v].first, values[v].second, utf16) + eol;
        }
    }
    return encode(out, utf16, bytes);
}

// Does not look for the key: one that is already in the file gets a further section.
std::string reg_append_key(const std::string &bytes, const std::string &key,
                           const StringValues &values)
{
    if (bytes.empty())
        return new_file(key, values);
    const bool utf16 = is_utf16(bytes);
    return encode(with_section(decode(bytes, utf16), key, values, utf16), utf16, bytes);
}
