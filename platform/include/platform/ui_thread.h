// Which thread is the UI thread, and the check every camera call passes on its way out.
//
// The process has one UI thread: the thread the first MainQueue was bound to (made on, or
// bindToCurrentThread()), for as long as a queue bound to it lives. Binding a MainQueue on another
// thread meanwhile would take the mark from the thread that draws and let its camera calls pass
// unchecked, so it is a programming error: it stops the program, naming both threads, in a build
// with asserts and in any process whose environment has TAVRIX_MAIN_THREAD_CHECK=abort (the test
// programs set it, and the programs they start inherit it); elsewhere it is logged once and the
// mark stays where it was. Once no bound queue lives (or after endUiThread()) no thread is the UI
// thread, and the next queue bound claims the mark afresh.
//
// A camera exchange can take seconds, so it never runs on the UI thread: the session wrappers ask
// checkCameraCallOffUiThread() before each call. On the UI thread the check stops the program,
// naming the call, where a second UI thread does; elsewhere it logs each offending call once and
// lets it run.
#pragma once

namespace platform {

/// Called by the MainQueue `queue` as it binds to the calling thread: the thread becomes the UI
/// thread, or stays it; a queue bound elsewhere while another thread holds the mark is refused
/// (see above) and holds no claim.
void claimUiThread(const void *queue);
/// Called by the MainQueue `queue` as it goes or binds to another thread: its claim ends (none
/// when it holds none). Any thread.
void releaseUiThread(const void *queue);
/// The window has closed for good: its thread draws nothing more, and the program's bounded
/// goodbye to the camera may run there. Until a MainQueue is bound again, no thread is the UI one.
void endUiThread();
/// True on the UI thread.
bool onUiThread();
/// True on the UI thread, and while no queue holds the mark on the process's first thread (the
/// one main() runs on): the threads where the UI's main queue may be made on first use.
bool mayBeUiThread();
/// `call` names the camera call (a function signature). Any thread.
void checkCameraCallOffUiThread(const char *call);

}  // namespace platform
