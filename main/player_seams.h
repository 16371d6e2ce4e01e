// The program's seams, wired to the real screens, media lists and caches.
#pragma once

#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/seams.h>

#include <memory>

namespace tavrix {

/// The seams `main` builds once and hands to the application object and the storyboard
/// factories: the export side's share sheet over the window's top screen, the media library's
/// delete and download jobs, the camera and album lists' selections and the thumbnail cache's
/// clearing. `context` is the cell `main` fills, before any thread starts, with the context it
/// builds over these seams: the share sheet shows over that context's window (none while empty).
AppSeamsRef makeAppSeams(std::shared_ptr<const std::weak_ptr<const AppContext>> context);

}  // namespace tavrix
