// SIGINT, SIGTERM and SIGHUP (the terminal closed) as a request to close,
// from the first line of the program on: the default action, which ends
// the process wherever it stands and cuts the run log off, never runs. The
// window's pump turns the request into a close (core/Window.cpp); before
// the pump runs, a watcher thread of the program's entry waits for it
// (core/Entry.cpp). SDL is told to leave the signals alone. A signal that
// the process was started with ignored (nohup) stays ignored.
//
// Threads: any.
#pragma once

namespace platform {

// Installs the handlers; later calls do nothing.
void CatchCloseSignals();

// True once one of the signals arrived.
bool CloseRequested();

// Blocks until one of the signals has arrived (at once when one already
// has).
void WaitForCloseSignal();

}  // namespace platform
