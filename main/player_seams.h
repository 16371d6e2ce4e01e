// The program's seams, wired to the real screens, media lists and caches.
#pragma once

#include <tavrix_app/shell/seams.h>

namespace tavrix {

/// The seams `main` builds once and hands to the application object and the storyboard
/// factories: the export side's share sheet over the window's top screen, the media library's
/// delete and download jobs, the camera and album lists' selections and the thumbnail cache's
/// clearing.
AppSeamsRef makeAppSeams();

}  // namespace tavrix
