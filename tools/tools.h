// The command-line tools as functions, so that tests run them in-process.
// Each returns its exit code; messages go to `out`, failures as one line
// to `err`.
#ifndef QUENDRA_TOOLS_TOOLS_H
#define QUENDRA_TOOLS_TOOLS_H

#include <ostream>
#include <string>
#include <vector>

namespace quendra_tools {

// quendra-merge: merges raw frames (or the built-in burst) into one.
int runMerge(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// quendra-check: the dynamic-range checker's four answers for each frame.
int runCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quendra_tools

#endif
