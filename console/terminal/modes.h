// The terminal's modes for reading keys, and their restore.
#pragma once

// Puts standard input, when it is a terminal, in the modes for reading
// keys: non-canonical, no echo, reads that never wait, and Ctrl-C sending
// the interrupt.
void modes_apply_for_keys();

// The terminal's modes as found; safe from any way out.
void modes_restore();

// The same from a signal handler (a stop, a fatal signal); async-signal-safe.
void modes_restore_from_signal();

// The program's modes again after a continue, when it owns the
// foreground; async-signal-safe.
void modes_reapply_from_signal();
