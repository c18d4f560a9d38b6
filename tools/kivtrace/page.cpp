/*
 * page.cpp - the page of --html: the template with its style, script and
 * data put in, under a content security policy that lets nothing be
 * fetched and no script run but the page's own.
 */
#include "page.h"

#include <string.h>

#include "page_assets.h"
#include "sha256.h"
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

bool page_write(PageData &data_of_page, const std::string &path, std::string &error)
{
    /* The title is in the data too, so that it is never markup. */
    const std::string data = page_json(data_of_page);
    const std::string script = kPageScript, style = kPageStyle;
    std::string page = kPageTemplate;
    /* The data first: what is filled in later is never searched again. */
    const size_t data_at = page.find("{{data}}");
    std::string head = page.substr(0, data_at), tail = page.substr(data_at + 8);
    fill(head, "policy", policy(script, style));
    fill(head, "style", style);
    fill(tail, "script", script);

    FILE *out = path == "-" ? stdout : fopen(path.c_str(), "wb");
    if (out == nullptr) {
        error = "cannot write " + path + ": " + last_error_text();
        return false;
    }
    fwrite(head.data(), 1, head.size(), out);
    fwrite(data.data(), 1, data.size(), out);
    fwrite(tail.data(), 1, tail.size(), out);
    const bool written = fflush(out) == 0 && !ferror(out);
    if (out != stdout && fclose(out) != 0 && written) {
        error = "cannot write " + path + ": " + last_error_text();
        return false;
    }
    if (!written)
        error = "cannot write " + path + ": " + last_error_text();
    return written;
}
