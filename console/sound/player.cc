// The note player: notes of a string go into a queue that one player thread
// sounds, timed against the monotonic clock in ticks of 2048 / 1193180 s.
//
// Every note gets absolute times when it is queued, counted in ticks from the
// start of the current busy stretch, so that no drift accumulates from note
// to note and the timing is the same whatever the sound device does. The
// waits are plain sleeps towards a computed time and untimed waits for work:
// both keep working when the clock is faked (libfaketime), where timed
// condition-variable waits do not.
#include "clock.h"
#include "sound/notes.h"
#include "signals.h"
#include "sound/tone.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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
std::condition_variable &player_wake = *new std::condition_variable; // waited on without a timeout only
std::deque<scheduled_note> &queued = *new std::deque<scheduled_note>; // front: the note sounding or due next
bool player_quit = false;            // drain asks the thread to end when the queue is empty
std::thread *player = nullptr;       // started on first use; never destroyed while joinable
bool player_refused = false;         // the host gave no thread: notes are timed but silent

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

// Sounds the queued notes one after another until asked to end with nothing queued.
void player_main()
{
	std::unique_lock<std::mutex> hold(player_lock);
	for (;;) {
		player_wake.wait(hold, [] { return !queued.empty() || player_quit; });
		if (queued.empty())
			return;
		scheduled_note next = queued.front();
		hold.unlock();
		sleep_until_monotonic_ns(next.start_ns);
		// A note whose time has already passed (a thread held up for long) stays silent.
		if (monotonic_ns() < next.sound_end_ns) {
			tone_on(next.divisor);
			sleep_until_monotonic_ns(next.sound_end_ns);
		}
		tone_off(); // the silent part: the next note starts at its own time
		hold.lock();
		queued.pop_front();
	}
}

// Starts the player thread if it is not running; false when the host refuses a thread.
bool ensure_player()
{
	if (player != nullptr)
		return true;
	// The thread starts with the asynchronous signals blocked: they all reach the main thread.
	sigset_t previous = signals_block_async();
	try {
		player = new std::thread(player_main);
	} catch (...) {
		signals_restore_mask(previous);
		player = nullptr;
		player_refused = true;
		return false;
	}
	signals_restore_mask(previous);
	player_refused = false;
	return true;
}
} // namespace

void notes_play(std::string_view text)
{
	std::int64_t release_ns;
	{
		std::lock_guard<std::mutex> hold(player_lock);
		std::vector<note> notes = parse_notes(the_state, text);
		if (notes.empty())
			return;
		std::int64_t now = monotonic_ns();
		std::int64_t tick;
		std::int64_t stretch_end_ns = stretch_time_ns(stretch_end_tick);
		// With every note sounded only a silent part can remain; a clock that
		// says more remains does not advance (a stopped clock), and the
		// stretch is not lengthened without end.
		bool clock_stuck = !player_refused && queued.empty() &&
		                   stretch_end_ns - now > note_ticks_to_ns(stretch_tail_ticks);
		if (!stretch_open || now >= stretch_end_ns || clock_stuck) {
			// An idle player: the first note starts at the next timer tick, one tick from now.
			stretch_origin_ns = now;
			stretch_open = true;
			tick = 1;
		} else {
			tick = stretch_end_tick; // right after the notes still to sound
		}
		bool sounding = ensure_player();
		std::int64_t release_tick = tick;
		for (const note &n : notes) {
			std::int64_t sound_end = tick + n.sounded_ticks;
			if (sounding) {
				queued.push_back(scheduled_note{n.divisor, stretch_time_ns(tick), stretch_time_ns(sound_end)});
				tone_schedule(tone_note{stretch_origin_ns, tick, n.divisor, n.sounded_ticks, n.silent_ticks});
			}
			release_tick = std::max(tick, sound_end - foreground_release_ticks);
			tick = sound_end + n.silent_ticks;
			stretch_tail_ticks = n.silent_ticks;
		}
		stretch_end_tick = tick;
		release_ns = stretch_time_ns(release_tick);
	}
	player_wake.notify_one();
	sleep_until_monotonic_ns(release_ns);
}

void notes_drain()
{
	std::thread *ending;
	{
		std::lock_guard<std::mutex> hold(player_lock);
		ending = player;
		player_quit = ending != nullptr;
	}
	if (ending != nullptr) {
		player_wake.notify_one();
		ending->join(); // returns once every queued note has sounded
		std::lock_guard<std::mutex> hold(player_lock);
		delete player;
		player = nullptr;
		player_quit = false;
	}
	tone_off();
}
