// Keys typed at a real pseudo-terminal, read by the console's keyboard and
// shown by a probe program, checked on the screen a terminal emulator draws.
#include "process_figures.h"
#include "pty_screen.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Starts the probe on an 80x25 terminal and waits until it polls.
pty_session_ptr start_probe()
{
	pty_session_ptr session = pty_start({KEYS_PROBE_PATH});
	EXPECT_TRUE(pty_wait_for_row(session.get(), 1, "ready", 10000));
	return session;
}

// Waits until key number n shows the text on its row.
bool shows_key(pty_session *session, int n, const std::string &text, int timeout_ms = 10000)
{
	return pty_wait_for_row(session, 2 + (n - 1) % 20, std::to_string(n) + " " + text, timeout_ms);
}

// Ends the probe with "q" as key number n, and checks it ended normally.
void end_probe(pty_session *session, int n)
{
	pty_send(session, "q");
	EXPECT_TRUE(shows_key(session, n, "q"));
	int status = 0;
	EXPECT_TRUE(pty_wait_exit(session, 10000, &status));
}

TEST(keys_at_a_terminal, waiting_for_a_key_does_not_spin)
{
	pty_session_ptr probe = start_probe();
	pty_session *session = probe.get();
	double before = processor_seconds(pty_pid(session)) * 1000.0;
	pty_pump(session, 1000);
	double used = processor_seconds(pty_pid(session)) * 1000.0 - before;
	std::printf("probe used %.1f ms of processor time in 1 s of waiting\n", used);
	EXPECT_LT(used, 100.0); // a sanity bound: a polling loop that spins uses all 1000
	end_probe(session, 1);
}

TEST(keys_at_a_terminal, typed_keys_become_pc_key_texts)
{
	struct typed {
		std::string bytes;
		std::string shown;
	};
	const std::vector<typed> keys = {
		{"y", "y"},          {"\r", "13"},          {"\x7f", "8"},       {"\t", "9"},        {"\x1b[A", "0:72"},
		{"\x1bOD", "0:75"},  {"\x1b[1;5C", "0:77"}, {"\x1b[3~", "0:83"}, {"\x1bOP", "0:59"}, {"\x1b[24~", "0:134"},
		{"\x1b[[E", "0:63"}, {"\x1b[6~", "0:81"},   {"\x1b[Z", ""},      {"\xc3\xa9", ""},   {"N", "N"},
	};
	pty_session_ptr probe = start_probe();
	pty_session *session = probe.get();
	int n = 0;
	for (const typed &key : keys) {
		pty_send(session, key.bytes);
		if (key.shown.empty())
			continue; // dropped: the next key shown takes its number
		n++;
		EXPECT_TRUE(shows_key(session, n, key.shown)) << "key " << n << " typed as " << key.shown;
	}
	end_probe(session, n + 1);
}

TEST(keys_at_a_terminal, lone_esc_and_a_sequence_in_two_writes)
{
	pty_session_ptr probe = start_probe();
	pty_session *session = probe.get();
	pty_send(session, "\x1b");
	EXPECT_TRUE(shows_key(session, 1, "27"));
	// The rest of a sequence written separately right after its start is one key.
	pty_send(session, "\x1b[1;5");
	pty_send(session, "B");
	EXPECT_TRUE(shows_key(session, 2, "0:80"));
	pty_send(session, "n");
	EXPECT_TRUE(shows_key(session, 3, "n"));
	end_probe(session, 4);
}

TEST(keys_at_a_terminal, keys_typed_while_busy_wait_in_order)
{
	pty_session_ptr probe = start_probe();
	pty_session *session = probe.get();
	pty_send(session, "b");
	EXPECT_TRUE(shows_key(session, 1, "b"));
	pty_send(session, "yn\x1b[Dy");
	EXPECT_TRUE(shows_key(session, 2, "y"));
	EXPECT_TRUE(shows_key(session, 3, "n"));
	EXPECT_TRUE(shows_key(session, 4, "0:75"));
	EXPECT_TRUE(shows_key(session, 5, "y"));
	end_probe(session, 6);
}

TEST(keys_at_a_terminal, dropped_keys_are_gone)
{
	pty_session_ptr probe = start_probe();
	pty_session *session = probe.get();
	pty_send(session, "d");
	EXPECT_TRUE(shows_key(session, 1, "d"));
	pty_send(session, "yyy\x1b[A");
	// The keys typed during the pause are dropped; the next one is key 2.
	pty_pump(session, 1500);
	pty_send(session, "x");
	EXPECT_TRUE(shows_key(session, 2, "x"));
	end_probe(session, 3);
}

} // namespace
