// The camera library's offline demo (tavrix360 --demo).
#pragma once

/// Prints the library version, prepares an offline session and prints one event delivered to
/// it; returns 0 when the event arrived.
int runCameraDemo();
