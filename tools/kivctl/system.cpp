/*
 * system.cpp - the part of kivctl's operating-system side that is the same
 * on both systems (system.h); system_win.cpp and system_posix.cpp hold the
 * rest, one of them built.
 */
#include "system.h"

std::string folder_of(const std::string &path)
{
    size_t at = path.size();
    while (at > 0 && !is_path_separator(path[at - 1]))
        at--;
    if (at == 0)
        return "";
    /* The root keeps its separator; a folder drops it. */
    if (at == 1 || (at == 3 && path[1] == ':'))
        return path.substr(0, at);
    return path.substr(0, at - 1);
}

std::string join_folder(const std::string &folder, const std::string &name)
{
    if (folder.empty() || is_path_separator(folder.back()))
        return folder + name;
    return folder + (char)KIV_PATH_SEPARATOR + name;
}

// Goes up to the first folder that exists and makes the missing ones on the way back: with /a
// there, "/a/b/c" makes /a/b, then /a/b/c. An empty name is the current folder and needs nothing.
// Folders made before a failure stay.
bool make_folders(const std::string &folder, DWORD &error)
{
    if (folder.empty() || is_folder(folder))
        return true;
    const std::string parent = folder_of(folder);
    // folder_of() gives a root back as itself, and comparing the two ends the recursion there.
    if (!parent.empty() && parent != folder && !make_folders(parent, error))
        return false;
    return make_folder(folder, error);
}
