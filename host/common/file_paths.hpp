// Paths as simhost compares and takes them apart: the directory and the last
// part of a path, the names in a directory, links followed, and whether two
// paths name the same file.
#pragma once

#include <string>
#include <vector>

namespace simhost {

// True when `a` and `b` name the same file: the same device and inode when
// both exist, the same directory and name otherwise (links followed).
bool same_file(const std::string& a, const std::string& b);

// The file `path` names once symbolic links in its last component are
// followed (the path itself when it is no link; a dangling link gives the
// missing target). Throws HostError for a loop of links.
std::string follow_links(const std::string& path);

// The directory part of `path` ("." for a bare name), and its last part.
std::string directory_of(const std::string& path);
std::string base_of(const std::string& path);

// True when `path` is a file directly in `dir`; either may not exist yet.
bool is_file_in(const std::string& path, const std::string& dir);

// The names in `dir`; none when it cannot be read.
std::vector<std::string> entries_of(const std::string& dir);

}  // namespace simhost
