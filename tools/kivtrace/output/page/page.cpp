/*
 * page.cpp - the page of --html: the template with its style, script and
 * data put in, under a content security policy that lets nothing be
 * fetched and no script run but the page's own.
 */
#include "output/page/page.h"

#include <stdio.h>

#include "output/sha256.h"
#include "page_assets.h"
#include "system.h"

namespace {

/* Puts value in place of {{name}}, which the template holds once. */
void fill(std::string &page, const char *name, const std::string &value)
{
    const std::string mark = std::string("{{") + name + "}}";
    const size_t at = page.find(mark);
    if (at != std::string::npos)
        page.replace(at, mark.size(), value);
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

} // namespace

bool page_write(PageData &data, const std::string &path, std::string &error)
{
    const std::string json = page_json(data); /* the title is in it too: never markup */
    const std::string script = kPageScript, style = kPageStyle, page = kPageTemplate;
    /* The data goes between the two halves, so that nothing in it is ever
       taken for a place to fill. */
    const std::string mark = "{{data}}";
    const size_t at = page.find(mark);
    std::string head = page.substr(0, at), tail = page.substr(at + mark.size());
    fill(head, "policy", policy(script, style));
    fill(head, "style", style);
    fill(tail, "script", script);

    FILE *out = path == "-" ? stdout : fopen(path.c_str(), "wb");
    bool written = out != nullptr;
    if (written) {
        fwrite(head.data(), 1, head.size(), out);
        fwrite(json.data(), 1, json.size(), out);
        fwrite(tail.data(), 1, tail.size(), out);
        written = fflush(out) == 0 && !ferror(out);
        if (out != stdout)
            written = fclose(out) == 0 && written;
    }
    if (!written)
        error = "cannot write " + path + ": " + last_error_text();
    return written;
}
