/*
 * fixes.cpp - the fixes the checks offer (fixes.h).
 */
#include "fixes.h"

#include "system.h"

namespace {

bool is_number(const std::string &word)
{
    return !word.empty() && word.find_first_not_of("-0123456789") == std::string::npos;
}

/* The text of a fix: its command, and in brackets what it does. */
std::string with_note(const std::string &command, const std::string &note)
{
    return note.empty() ? command : command + "   (" + note + ")";
}

bool same_fix(const Fix &a, const Fix &b)
{
    return a.text == b.text && a.command == b.command && a.variable == b.variable &&
           a.remove == b.remove && a.value == b.value;
}

} // namespace

Fix on_fix(const std::vector<std::string> &options, const std::string &note)
{
    std::string command = "kivctl on";
    for (const std::string &word : options)
        command += " " + (word.compare(0, 2, "--") == 0 || is_number(word) ? word
                                                                            : shell_quoted(word));
    return command_fix(command, note);
}

Fix command_fix(const std::string &command, const std::string &note)
{
    Fix fix;
    fix.command = command;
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
    out.fixes.clear();
    for (Problem &problem : out.problems) {
        size_t at = 0;
        while (at < out.fixes.size() && !same_fix(out.fixes[at], problem.fix))
            at++;
        if (at == out.fixes.size())
            out.fixes.push_back(problem.fix);
        problem.fix_index = at;
    }
}
