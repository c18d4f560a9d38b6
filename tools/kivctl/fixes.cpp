/*
 * fixes.cpp - the fixes the checks offer (fixes.h).
 *
 * kivctl on changes only what it is given, so two of its fixes done one
 * after the other keep what each wrote; still, status prints them as one
 * command per key: one line to type, and no fix that reads as undoing
 * another.
 */
#include "fixes.h"

#include "system.h"

namespace {

bool is_number(const std::string &word)
{
    return !word.empty() && word.find_first_not_of("-0123456789") == std::string::npos;
}

bool takes_value(const std::string &flag)
{
    return flag == "--file" || flag == "--level" || flag == "--cat" || flag == "--key";
}

/* The flag that says the opposite, or "". */
std::string counterpart(const std::string &flag)
{
    const char *const pairs[][2] = {{"--per-thread", "--shared"},
                                    {"--timestamps", "--no-timestamps"}};
    for (const auto &pair : pairs)
        for (int i = 0; i < 2; i++)
            if (flag == pair[i])
                return pair[1 - i];
    return "";
}

bool has_flag(const std::vector<std::string> &options, const std::string &flag)
{
    for (size_t i = 0; i < options.size(); i += takes_value(options[i]) ? 2 : 1)
        if (options[i] == flag)
            return true;
    return false;
}

/* The text of a fix: its command, and in brackets what it does. */
std::string with_note(const std::string &command, const std::string &note)
{
    return note.empty() ? command : command + "   (" + note + ")";
}

/* The command of a kivctl on fix; --key only when on would not choose that
   key by itself. */
void make_on_command(Fix &fix, const std::string &key, const std::string &ownKey)
{
    std::vector<std::string> words;
    if (!key.empty() && key != ownKey)
        words = {"--key", key};
    words.insert(words.end(), fix.on_options.begin(), fix.on_options.end());
    fix.command = "kivctl on";
    for (const std::string &word : words)
        fix.command +=
            " " + (word.compare(0, 2, "--") == 0 || is_number(word) ? word : shell_quoted(word));
    fix.text = with_note(fix.command, fix.note);
}

bool same_fix(const Fix &a, const Fix &b)
{
    return a.text == b.text && a.command == b.command && a.variable == b.variable &&
           a.remove == b.remove && a.value == b.value;
}

} // namespace

Fix on_fix(const std::vector<std::string> &options, const std::string &note, const std::string &key)
{
    Fix fix;
    fix.on = true;
    fix.on_key = key;
    fix.on_options = options;
    fix.note = note;
    make_on_command(fix, key, "");
    return fix;
}

Fix command_fix(const std::string &command, const std::string &note)
{
    Fix fix;
    fix.command = command;
    fix.note = note;
    fix.text = with_note(command, note);
    return fix;
}

Fix variable_fix(const char *name, const char *value)
{
    Fix fix;
    fix.variable = name;
    fix.remove = value == nullptr;
    fix.value = value ? value : "";
    fix.text = value ? with_note(command_setting_variable(name, value), "in the host's environment")
                     : command_removing_variable(name);
    return fix;
}

Fix words_fix(const std::string &text)
{
    Fix fix;
    fix.text = text;
    return fix;
}

void gather_fixes(Explanation &out)
{
    const std::string keyRead = out.opened ? out.key_path : std::string(out.trail.first.szPath);
    out.fixes.clear();
    for (Problem &problem : out.problems) {
        Fix fix = problem.fix;
        size_t at = 0;
        if (fix.on) {
            /* Joined with the kivctl on of the same key, where there is one. */
            fix.on_key = fix.on_key.empty() ? keyRead : fix.on_key;
            while (at < out.fixes.size() &&
                   !(out.fixes[at].on && out.fixes[at].on_key == fix.on_key))
                at++;
            if (at < out.fixes.size()) {
                Fix &joined = out.fixes[at];
                const std::vector<std::string> &more = fix.on_options;
                for (size_t i = 0; i < more.size(); i += takes_value(more[i]) ? 2 : 1)
                    if (!has_flag(joined.on_options, more[i]) &&
                        !has_flag(joined.on_options, counterpart(more[i])))
                        joined.on_options.insert(joined.on_options.end(), more.begin() + (long)i,
                                                 more.begin() + (long)i +
                                                     (takes_value(more[i]) ? 2 : 1));
                if (!fix.note.empty() && joined.note.find(fix.note) == std::string::npos)
                    joined.note += (joined.note.empty() ? "" : "; ") + fix.note;
            } else {
                out.fixes.push_back(fix);
            }
        } else {
            while (at < out.fixes.size() && !same_fix(out.fixes[at], fix))
                at++;
            if (at == out.fixes.size())
                out.fixes.push_back(fix);
        }
        problem.fix_index = at;
    }
    for (Fix &fix : out.fixes)
        if (fix.on)
            make_on_command(fix, fix.on_key, out.own_key);
    /* Each problem's own text is the fix it is mended by. */
    for (Problem &problem : out.problems)
        problem.fix = out.fixes[problem.fix_index];
}
