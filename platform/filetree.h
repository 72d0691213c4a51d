// Removing a whole folder tree without ever following a symbolic link, replacing a file by
// a complete copy renamed over it, and expanding wildcards in a path. Listing, copying and the
// other tree walks are the file layer's; these are the two the temporary folders and backup copies
// need.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Removes the folder at `path` (ANSI) with everything below it. A symbolic link anywhere in
// the tree, `path` itself included, is removed as a link: what it points to is never touched.
// Every entry is reached through the descriptor of its own folder, so a folder swapped for a
// link during the walk cannot lead it elsewhere. A path that does not exist succeeds. On a
// failure the walk goes on with the rest and returns false with the first error number.
bool DeleteTree(const std::string& path);

// Replaces the file at `target` (ANSI) by a copy of `source`: the copy is written to a new
// file beside the target and renamed over it, so the target is at every moment either the old
// file or the whole copy, never half of it. A target that is a symbolic link has the file it
// names replaced. On failure nothing is left beside the target and the target is unchanged.
bool ReplaceFileWithCopy(const std::string& source, const std::string& target);

// The paths that match a wildcard pattern ("*", "?", "[...]"; ANSI), sorted. A pattern
// without wildcards gives itself when it exists. False with ENOENT when nothing matches.
bool ExpandWildcards(const std::string& pattern, std::vector<std::string>& paths);

}  // namespace platform
