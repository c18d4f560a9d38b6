/*
 * page.cpp - the page of --html: the template with its style, script and
 * data put in, under a content security policy that lets nothing be
 * fetched and no script run but the page's own.  The columns go in
 * compressed (raw deflate, which the browser's DecompressionStream reads)
 * and in base64.
 */
#include "output/page/page.h"

#include <stdio.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <zlib.h>

#include "output/encode.h"
#include "output/sha256.h"
#include "page_assets.h"
#include "system.h"

namespace {

/* Quick rather than small: the columns are much alike, and the best level
   measured only a few per cent smaller at several times the time. */
const int kDeflateLevel = 3;
/* The input zlib takes at once (its lengths are 32-bit), and the output
   it gives at once. */
const size_t kDeflateStep = 1u << 30;
const uInt kDeflateOut = 1u << 20;

/* Puts value in place of {{name}}, which the template holds once. */
void fill(std::string &page, const char *name, const std::string &value)
{
    const std::string mark = std::string("{{") + name + "}}";
    const size_t at = page.find(mark);
    if (at != std::string::npos)
        page.replace(at, mark.size(), value);
}

/* The template cut at {{name}}: what is before it goes into head. */
void cut_at(std::string &rest, const char *name, std::string &head)
{
    const std::string mark = std::string("{{") + name + "}}";
    const size_t at = rest.find(mark);
    head = rest.substr(0, at);
    rest = rest.substr(at + mark.size());
}

/* No network, no plugins, no frames, no forms, and of script and style
   only the page's own two elements, named by their digests: an inline
   event handler or an injected element would not run. */
std::string policy(const std::string &script, const std::string &style)
{
    return "default-src 'none'; script-src 'sha256-" + sha256_base64(script) +
           "'; style-src 'sha256-" + sha256_base64(style) +
           "'; img-src data:; base-uri 'none'; form-action 'none'";
}

bool deflate_raw(const std::string &in, std::string &out)
{
    z_stream z = {};
    if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    size_t done = 0, written = 0;
    int flush, status;
    do {
        const size_t step = std::min(in.size() - done, kDeflateStep);
        z.next_in = (Bytef *)in.data() + done;
        z.avail_in = uInt(step);
        done += step;
        flush = done == in.size() ? Z_FINISH : Z_NO_FLUSH;
        do {
            out.resize(written + kDeflateOut);
            z.next_out = (Bytef *)&out[written];
            z.avail_out = kDeflateOut;
            status = deflate(&z, flush);
            written += kDeflateOut - z.avail_out;
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    out.resize(written);
    return status == Z_STREAM_END;
}

} // namespace

namespace {

/* A page's data: its JSON, and its columns, each stream compressed on its
   own into a comment of its own. */
bool page_pieces(PageData &data, const std::string &path, std::string &json, std::string &columns,
                 std::string &error)
{
    PageSections sections;
    page_sections(data, sections);
    columns.clear();
    for (PageStream &stream : sections.streams) {
        std::string compressed;
        if (!deflate_raw(stream.bytes, compressed)) {
            error = "cannot write " + path + ": the page's data did not compress";
            return false;
        }
        stream.bytes.clear();
        stream.bytes.shrink_to_fit();
        columns += "<!--" + base64(compressed.data(), compressed.size()) + "-->";
    }
    json = page_json(data, sections); /* the title is in it too: never markup */
    return true;
}

/* Writes a template with the data put in at its marks, which it holds in
   the order given, and the head every page shares, with its policy and
   style, and its script.  The data goes between
   the template's parts, so that nothing in it is ever taken for a place to
   fill. */
bool write_template(const char *page,
                    const std::vector<std::pair<const char *, std::string *>> &data,
                    const std::string &path, std::string &error)
{
    const std::string script = kPageScript, style = kPageStyle;
    std::string rest = page;
    fill(rest, "head", kPageHead);
    std::vector<std::string> parts(data.size());
    for (size_t i = 0; i < data.size(); i++)
        cut_at(rest, data[i].first, parts[i]);
    fill(parts[0], "policy", policy(script, style));
    fill(parts[0], "style", style);
    fill(rest, "script", script);

    FILE *out = path == "-" ? stdout : fopen(path.c_str(), "wb");
    bool written = out != nullptr;
    if (written) {
        for (size_t i = 0; i < data.size(); i++) {
            fwrite(parts[i].data(), 1, parts[i].size(), out);
            fwrite(data[i].second->data(), 1, data[i].second->size(), out);
        }
        fwrite(rest.data(), 1, rest.size(), out);
        written = fflush(out) == 0 && !ferror(out);
        if (out != stdout)
            written = fclose(out) == 0 && written;
    }
    if (!written)
        error = "cannot write " + path + ": " + last_error_text();
    return written;
}

} // namespace

bool page_write(PageData &data, const std::string &path, std::string &error)
{
    std::string json, columns;
    return page_pieces(data, path, json, columns, error) &&
           write_template(kPageTemplate, {{"data", &json}, {"columns", &columns}}, path, error);
}

bool page_write_diff(PageData &before, PageData &after, std::string &diff_json,
                     const std::string &path, std::string &error)
{
    std::string before_json, before_columns, after_json, after_columns;
    return page_pieces(before, path, before_json, before_columns, error) &&
           page_pieces(after, path, after_json, after_columns, error) &&
           write_template(kDiffTemplate,
                          {{"diff", &diff_json},
                           {"before", &before_json},
                           {"before_columns", &before_columns},
                           {"after", &after_json},
                           {"after_columns", &after_columns}},
                          path, error);
}
