// The live view's storyboard entry, without the renderer's headers.
#pragma once

namespace tavrix {

/// Registers the live view as ("Camera", "DevicePreview").
void registerLiveViewScreens();

}  // namespace tavrix
