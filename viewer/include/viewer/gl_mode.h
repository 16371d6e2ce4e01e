// The panorama's view modes: the index of a screen's model and the tag of its mode button.
#pragma once

namespace tavrix {

enum GLMode : int { GLModeBall = 0, GLModeGlasses = 1, GLModeDome = 2, GLModePlanet = 3 };

}  // namespace tavrix
