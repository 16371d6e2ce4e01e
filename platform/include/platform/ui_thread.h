// Which thread is the UI thread, and the check every camera call passes on its way out.
//
// The UI thread is the one a MainQueue was last bound to (made on, or bindToCurrentThread()).
// A camera exchange can take seconds, so it never runs there: the session wrappers ask
// checkCameraCallOffUiThread() before each call. On the UI thread the check stops the program,
// naming the call, in a build with asserts and in any process whose environment has
// TAVRIX_MAIN_THREAD_CHECK=abort (the test programs set it, and the programs they start inherit
// it); elsewhere it logs each offending call once and lets it run.
#pragma once

namespace platform {

/// Called by MainQueue for the thread it is bound to.
void markUiThread();
/// The window has closed for good: its thread draws nothing more, and the program's bounded
/// goodbye to the camera may run there. Until a MainQueue is bound again, no thread is the UI one.
void endUiThread();
/// True on the thread a MainQueue was last bound to.
bool onUiThread();
/// `call` names the camera call (a function signature). Any thread.
void checkCameraCallOffUiThread(const char *call);

}  // namespace platform
