// PNG pictures of raw frames, for a person to look at.
#ifndef QUENDRA_TOOLS_PREVIEW_H
#define QUENDRA_TOOLS_PREVIEW_H

#include <string>
#include <vector>

#include "frame.h"

namespace quendra_tools {

// False where the tools were built without libpng.
bool previewsAvailable();

// The frame at full size as an RGB PNG (full-range BT.601 colours).
bool writePreview(const std::string& path, const Frame& frame, std::string* error);

// The frames side by side, each shrunk by the smallest whole factor that
// brings it to at most 480 pixels wide, with a gap between them.
bool writeStrip(const std::string& path, const std::vector<const Frame*>& frames, std::string* error);

}  // namespace quendra_tools

#endif
