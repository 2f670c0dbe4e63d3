// The note player: notes of a string go into a queue that one player thread
// sounds, timed against the monotonic clock in ticks of 2048 / 1193180 s.
//
// Every note gets absolute times when it is queued, counted in ticks from the
// start of the current busy stretch, so that no drift accumulates from note
// to note and the timing is the same whatever the sound device does. The
// waits are sleeps in a poll towards a computed time and untimed waits for
// work: both keep working when the clock is faked (libfaketime), where timed
// condition-variable waits do not.
//
// An end request (signals.h) is acted on at once: the main thread's waits
// also watch the descriptor of end requests, and notes_abandon wakes the
// player's sleeps through a pipe of its own, so that the tone stops and the
// rest of the queue is dropped within the time of a few system calls.
#include "base/clock.h"
#include "process/signals.h"
#include "sound/notes.h"
#include "sound/tone.h"
#include "process/worker-thread.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {
// One queued note: its divisor and monotonic times in nanoseconds.
struct scheduled_note {
	int divisor;
	std::int64_t start_ns;
	std::int64_t sound_end_ns;
};

// The state shared with the player thread lives on the heap and is never
// destroyed: the program may end while the idle thread waits on player_wake,
// and destroying a condition variable that a thread waits on blocks the exit.
std::mutex &player_lock = *new std::mutex;
std::condition_variable &player_wake = *new std::condition_variable;  // waited on without a timeout only
std::deque<scheduled_note> &queued = *new std::deque<scheduled_note>; // front: the note sounding or due next
bool player_quit = false;      // drain asks the thread to end when the queue is empty
std::thread *player = nullptr; // started on first use; never destroyed while joinable
bool player_refused = false;   // the host gave no thread: notes are timed but silent

// The pipe that ends the player's sleeps at once: written by notes_abandon,
// emptied once the player has ended. Made with the first player, never closed.
int player_stop_pipe[2] = {-1, -1};

note_state the_state; // tempo, octave and length, kept from one string to the next

// The busy stretch: its tick 0 on the monotonic clock, the tick where the
// last note ends and the length of that note's silent part.
std::int64_t stretch_origin_ns = 0;
std::int64_t stretch_end_tick = 0;
std::int64_t stretch_tail_ticks = 0;
bool stretch_open = false;

// The monotonic time of a tick of the current busy stretch.
std::int64_t stretch_time_ns(std::int64_t tick)
{
	return stretch_origin_ns + note_ticks_to_ns(tick);
}

// Whether a descriptor can be read now (-1: never).
bool descriptor_readable(int descriptor)
{
	if (descriptor < 0)
		return false;
	pollfd ready{descriptor, POLLIN, 0};
	return poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN);
}

// The main thread's wait when no other is given: towards the time, ended by an end request.
bool wait_for_end_requests(std::int64_t deadline_ns)
{
	return sleep_until_monotonic_ns_or_readable(deadline_ns, signals_end_wake_fd());
}
notes_wait foreground_wait = wait_for_end_requests;

// The player's sleep towards a time; false when notes_abandon ended it.
bool player_sleep_until(std::int64_t deadline_ns)
{
	return !sleep_until_monotonic_ns_or_readable(deadline_ns, player_stop_pipe[0]);
}

// Sounds one note at its times; false when notes_abandon stopped the player meanwhile.
bool sound_note(const scheduled_note &next)
{
	if (!player_sleep_until(next.start_ns))
		return false;
	// A note whose time has already passed (a thread held up for long) stays silent.
	if (monotonic_ns() < next.sound_end_ns) {
		tone_on(next.divisor);
		if (!player_sleep_until(next.sound_end_ns))
			return false;
	}
	tone_off(); // the silent part: the next note starts at its own time
	return true;
}

// Sounds the queued notes one after another until asked to end with
// nothing queued, or stopped at once by notes_abandon.
void player_main()
{
	std::unique_lock<std::mutex> hold(player_lock);
	for (;;) {
		player_wake.wait(hold, [] { return !queued.empty() || player_quit; });
		if (queued.empty())
			return;
		scheduled_note next = queued.front();
		hold.unlock();
		if (!sound_note(next))
			return;
		hold.lock();
		if (!queued.empty()) // notes_abandon may have emptied it meanwhile
			queued.pop_front();
	}
}

// Starts the player thread if it is not running; false when the host refuses a thread.
bool ensure_player()
{
	if (player != nullptr)
		return true;
	if (player_stop_pipe[0] < 0 && pipe2(player_stop_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
		player_stop_pipe[0] = player_stop_pipe[1] = -1; // the player then sleeps each wait out
	player = start_worker_thread(player_main);
	player_refused = player == nullptr;
	return !player_refused;
}

// Asks the player thread to end (at once, or once the queue is empty) and
// waits for it. Without a player there is nothing to do.
void end_player(bool at_once)
{
	std::thread *ending;
	{
		std::lock_guard<std::mutex> hold(player_lock);
		if (at_once)
			queued.clear();
		ending = player;
		player_quit = ending != nullptr;
	}
	if (ending == nullptr)
		return;
	if (at_once && player_stop_pipe[1] >= 0) {
		char byte = 1;
		ssize_t written = write(player_stop_pipe[1], &byte, 1);
		(void)written;
	}
	player_wake.notify_one();
	ending->join();
	std::lock_guard<std::mutex> hold(player_lock);
	delete player;
	player = nullptr;
	player_quit = false;
	if (at_once) {
		char bytes[16];
		while (player_stop_pipe[0] >= 0 && read(player_stop_pipe[0], bytes, sizeof bytes) > 0) {
		}
	}
}

// Where the notes of a new string begin: at tick 1 of a new busy stretch
// when the player is idle, else right after the notes still to sound.
// Called with the lock held.
std::int64_t first_tick_of_string(std::int64_t now)
{
	std::int64_t stretch_end_ns = stretch_time_ns(stretch_end_tick);
	// With every note sounded only a silent part can remain; a clock that
	// says more remains does not advance (a stopped clock), and the
	// stretch is not lengthened without end.
	bool clock_stuck = !player_refused && queued.empty() && stretch_end_ns - now > note_ticks_to_ns(stretch_tail_ticks);
	if (!stretch_open || now >= stretch_end_ns || clock_stuck) {
		// An idle player: the first note starts at the next timer tick, one tick from now.
		stretch_origin_ns = now;
		stretch_open = true;
		return 1;
	}
	return stretch_end_tick;
}

// Hands a note to both of its consumers: the player's queue, for the
// devices switched in real time, and the device's schedule, for a sample
// stream. Called with the lock held.
void hand_over(const note &n, std::int64_t tick)
{
	std::int64_t sound_end = tick + n.sounded_ticks;
	queued.push_back(scheduled_note{n.divisor, stretch_time_ns(tick), stretch_time_ns(sound_end)});
	tone_schedule(tone_note{stretch_origin_ns, tick, n.divisor, n.sounded_ticks, n.silent_ticks});
}

// Places the notes of a string one after another from a first tick, hands
// them over when they are to sound, and moves the stretch's end past them.
// Gives the tick at which the caller is released. Called with the lock held.
std::int64_t place_notes(const std::vector<note> &notes, std::int64_t tick, bool sounding)
{
	std::int64_t release_tick = tick;
	for (const note &n : notes) {
		std::int64_t sound_end = tick + n.sounded_ticks;
		if (sounding)
			hand_over(n, tick);
		release_tick = std::max(tick, sound_end - foreground_release_ticks);
		tick = sound_end + n.silent_ticks;
		stretch_tail_ticks = n.silent_ticks;
	}
	stretch_end_tick = tick;
	return release_tick;
}
} // namespace

void notes_queue_and_wait(std::string_view text)
{
	std::vector<note> notes = parse_notes(the_state, text);
	if (notes.empty())
		return;
	std::int64_t release_ns;
	{
		std::lock_guard<std::mutex> hold(player_lock);
		std::int64_t tick = first_tick_of_string(monotonic_ns());
		bool sounding = ensure_player();
		release_ns = stretch_time_ns(place_notes(notes, tick, sounding));
	}
	player_wake.notify_one();
	foreground_wait(release_ns);
}

void notes_set_foreground_wait(notes_wait wait)
{
	foreground_wait = wait != nullptr ? wait : wait_for_end_requests;
}

void notes_drain()
{
	std::int64_t last_sound_end_ns = 0;
	{
		std::lock_guard<std::mutex> hold(player_lock);
		if (!queued.empty())
			last_sound_end_ns = queued.back().sound_end_ns;
	}
	// Waited for here, where an end request can cut it short; the player
	// then ends with the last note's sounded part.
	int end_wake = signals_end_wake_fd();
	if (foreground_wait(last_sound_end_ns) || descriptor_readable(end_wake)) {
		notes_abandon();
		return;
	}
	end_player(false); // returns once every queued note has sounded
	tone_off();
}

void notes_abandon()
{
	tone_off(); // the tone stops before the player has ended
	end_player(true);
	{
		std::lock_guard<std::mutex> hold(player_lock);
		stretch_open = false; // the next string starts a busy stretch of its own
	}
	tone_close_now();
}
