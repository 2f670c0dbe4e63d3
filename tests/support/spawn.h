// Starting a program from a test or a benchmark: use spawn() whenever a
// test runs another program (the program under test, a recorder, a sound
// server, a shell), instead of a fork() and exec of its own. Fill in a
// spawn_options with what differs from "inherit everything" (the streams,
// the directory, the environment, a session or process group of its own,
// no core file, signals) and wait for the pid with the wait helpers beside
// it (pty_screen for a program on a pseudo-terminal, wait_for_exit below,
// process_figures for its state). A program that cannot be started (no such
// program, a directory that cannot be entered) is reported to the caller,
// not left as an exit status of 127 to be puzzled over.
//
// The child gets only the descriptors 0, 1 and 2: every other one is closed
// before the program runs, so that a pipe's writing end kept by the child
// never holds the test's reading end open.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Where one of the child's standard streams goes.
struct spawn_stream {
	enum kind_t { inherit, null, descriptor, closed };
	kind_t kind = inherit;
	int fd = -1; // for descriptor: the test's descriptor the stream becomes

	static spawn_stream to(int given)
	{
		return {descriptor, given};
	}
	static spawn_stream to_null()
	{
		return {null, -1};
	}
};

struct spawn_options {
	// setsid(): a session of its own, as a program started in a terminal
	// window is; with controlling_terminal, the pseudo-terminal slave it
	// takes as its controlling terminal (and as every stream left to inherit).
	bool own_session = false;
	int controlling_terminal = -1;
	// setpgid(0, 0): a process group of its own in the test's session, so
	// that a stop signal does stop it (its group is never orphaned).
	bool own_process_group = false;
	spawn_stream input, output, error;
	// The working directory; empty: the test's.
	std::string directory;
	// The environment: the test's (or whole_environment when
	// replace_environment is set), less the names in unset, with the
	// NAME=value entries of set on top (later ones win).
	bool replace_environment = false;
	std::vector<std::string> whole_environment;
	std::vector<std::string> unset;
	std::vector<std::string> set;
	// RLIMIT_CORE 0: a fatal signal the test sends leaves no core file behind.
	bool no_core_file = false;
	// The dispositions of the job-control, termination and timer signals
	// back to the default and an empty signal mask, as a shell gives a
	// program; then the signals in ignored set to be ignored (as nohup does),
	// and those in blocked added to the mask, as a parent that blocks them
	// leaves them blocked across the exec.
	bool reset_signals = true;
	std::vector<int> ignored;
	std::vector<int> blocked;
};

// Starts argv (argv[0] looked up in PATH when it has no slash) with the
// options; the child's pid, or -1 with the reason in *failure (when given)
// when it could not be started. The caller waits for the pid.
pid_t spawn(const std::vector<std::string> &argv, const spawn_options &options = {}, std::string *failure = nullptr);

// Waits up to the time for the child to end; true with its wait status, or
// false when it did not end, after killing (SIGKILL) and reaping it.
bool wait_for_exit(pid_t pid, int timeout_ms, int &status);
