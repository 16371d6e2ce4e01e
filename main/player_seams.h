// What the players read from the media lists and caches, wired to the real ones.
#pragma once

namespace tavrix {

/// Sets the shell's player seams: the camera and album lists' selections and the thumbnail
/// cache's clearing.
void installPlayerSeams();

}  // namespace tavrix
