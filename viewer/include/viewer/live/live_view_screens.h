// The live view's storyboard entry, without the renderer's headers.
#pragma once

#include <tavrix_app/shell/app_context.h>

namespace tavrix {

/// Registers the live view, made with `context`, as
/// ("Camera", "DevicePreview").
void registerLiveViewScreens(AppContextRef context);

}  // namespace tavrix
