// What a signal that ends the process must not leave behind. On POSIX the
// engine's files have no name for most of their life (the pixel file is
// unlinked as soon as it exists, the target's new file is made with
// O_TMPFILE); the moments when they do have one are made safe here. On Win32
// the system deletes them itself (FILE_FLAG_DELETE_ON_CLOSE, delete-pending
// disposition), so everything here does nothing.
#pragma once

#include <string>

#ifndef _WIN32
#include <signal.h>
#endif

namespace dropshrink {

// Called before the engine makes its first file: ignores SIGXFSZ, so a file
// grown past the size limit fails its write instead of killing the process,
// and catches the signals that end a process by default (hang-up,
// interrupt, termination and the like) with a handler that removes the
// registered files and then ends the process as the signal would have.
// Signals the program already handles or ignores are left alone. Once per
// process; harmless to call again.
void PrepareSignalCleanup();

// While a shield lives, the ending signals cannot interrupt this thread, and
// the handler, when another thread takes one, waits for every shield to end
// before it removes anything. So a file created and registered (or renamed
// and unregistered) inside one shield is never caught half-way. Keep the
// work inside a shield short: a few system calls.
class SignalShield {
 public:
  SignalShield();
  ~SignalShield();
  SignalShield(const SignalShield&) = delete;
  SignalShield& operator=(const SignalShield&) = delete;

 private:
#ifndef _WIN32
  sigset_t savedMask_;
#endif
};

// Registers `path` for removal by the handler; returns the slot, or -1 when
// the table is full or the path too long (the file is then unprotected).
int RemoveOnSignal(const std::string& path);
// Forgets a registration; -1 is ignored.
void KeepOnSignal(int slot);

}  // namespace dropshrink
