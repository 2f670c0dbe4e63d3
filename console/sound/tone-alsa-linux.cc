// The tunes through ALSA's "default" device as one continuous stream whose
// samples are the note schedule itself.
//
// A feeder thread writes the stream from the moment the device opens until
// it closes, without stopping it between the notes of a tune or between
// tunes that follow closely: a sound server loses the first samples of
// every start. Only after a second without notes is the stream stopped; it
// starts again with a buffer of silence ahead of the next note.
//
// Each note's sounded part is a square wave of 1193180 / divisor Hz, its
// silent part zero samples, and so is all the time between notes. Sample positions come from the absolute
// tick of each note in its busy stretch (notes.h), so lengths do not drift;
// a stretch begins one buffer after the sample playing when the player
// started it, so what the device plays is the schedule shifted by a
// constant latency.
//
// Nothing here can hold the program: ALSA's library is loaded only when
// its device is tried (alsa-library.h), the device is opened non-blocking,
// on the open's own thread (tone.h), and only from configuration files that
// can be read to their end (alsa-configuration.h); the feeder never holds
// its lock during a device call, a device that fails means silence from
// there on, and the end waits for one that stops taking
// samples for about a second at most. An end asked for by the user drops
// what the stream holds instead of playing it. The feeder keeps at most one
// buffer ahead of the clock, also on a device that takes samples faster
// than it plays them (a null or file device).
#include "sound/tone-back-end.h"

#include "base/clock.h"
#include "sound/alsa-configuration.h"
#include "sound/alsa-library.h"
#include "sound/notes.h"
#include "process/worker-thread.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// The stream asked for: rate, amplitude of the square wave, and latency.
constexpr unsigned int wanted_rate = 48000;
constexpr std::int16_t amplitude = 6000;
constexpr unsigned int wanted_latency_us = 20000;
constexpr int device_wait_ms = 20;

// How long the end may wait for the schedule's last samples to be played.
constexpr std::int64_t drain_bound_ns = 1000000000;
// How long tone_close waits for the feeder beyond that before it leaves it.
constexpr std::int64_t close_bound_ns = 1500000000;
constexpr std::int64_t ns_per_second = 1000000000;
// A stream without notes for this long is stopped until the next note. A
// restarted stream, like a new one, begins with a buffer of silence ahead of
// the note, which is what a sound server may lose while it takes it up.
constexpr std::int64_t idle_stop_ns = 1000000000;
// The same bounds in rounds of the loops, for a clock that stands still.
constexpr int ending_round_limit = 1000;
constexpr int close_round_limit = 750;

// A note placed on the stream: sample positions of its start, of the end of
// its sounded part and of its end.
struct placed_note {
	std::int64_t start;
	std::int64_t sound_end;
	std::int64_t end;
	int divisor;
};

// Shared with the feeder; never destroyed, as the program may end while it waits.
std::mutex &feeder_lock = *new std::mutex;
std::condition_variable &feeder_wake = *new std::condition_variable; // waited on without a timeout only
std::deque<tone_note> &handed = *new std::deque<tone_note>;          // notes not yet placed
bool closing = false;                                                // the feeder is to end
bool dropping = false; // ... at once, without playing what the stream still holds
std::atomic<bool> feeder_done{false};

snd_pcm_t *pcm = nullptr;
std::thread *feeder_thread = nullptr;
unsigned int stream_rate = wanted_rate;

// Opens ALSA's default playback device for a mono 16-bit stream and takes
// the rate it granted; nullptr when it cannot. Run while the open has
// standard error on /dev/null (tone.h), so that nothing a plug-in prints
// reaches the screen.
snd_pcm_t *open_stream(unsigned int &rate)
{
	snd_pcm_t *stream = nullptr;
	if (alsa.pcm_open(&stream, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
		return nullptr;
	snd_pcm_hw_params_t *granted = nullptr;
	unsigned int granted_rate = 0;
	bool usable = alsa.pcm_set_params(stream, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, wanted_rate, 1,
	                                  wanted_latency_us) == 0 &&
	              alsa.pcm_hw_params_malloc(&granted) == 0 && alsa.pcm_hw_params_current(stream, granted) == 0 &&
	              alsa.pcm_hw_params_get_rate(granted, &granted_rate, nullptr) == 0 && granted_rate > 0;
	if (granted != nullptr)
		alsa.pcm_hw_params_free(granted);
	if (!usable) {
		alsa.pcm_close(stream);
		return nullptr;
	}
	rate = granted_rate;
	return stream;
}

// Sleeps for a span of nanoseconds.
void pause_ns(std::int64_t ns)
{
	timespec pause{static_cast<time_t>(ns / ns_per_second), static_cast<long>(ns % ns_per_second)};
	nanosleep(&pause, nullptr);
}

// Fills frames from stream position first on with the placed notes: the
// square wave in their sounded parts, zero elsewhere. Each note's wave
// starts at its own first sample.
void render(std::vector<std::int16_t> &frames, std::int64_t first, std::int64_t count,
            const std::deque<placed_note> &placed, std::int64_t rate)
{
	std::fill(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(count), std::int16_t{0});
	std::int64_t last = first + count;
	for (const placed_note &n : placed) {
		std::int64_t from = std::max(first, n.start);
		std::int64_t to = std::min(last, n.sound_end);
		// Half periods of the wave: rate * divisor / (2 * 1193180) samples each.
		std::int64_t half_period_scale = rate * n.divisor;
		for (std::int64_t p = from; p < to; p++) {
			std::int64_t half = 2 * (p - n.start) * timer_input_hz / half_period_scale;
			frames[static_cast<std::size_t>(p - first)] =
				(half % 2 == 0) ? amplitude : static_cast<std::int16_t>(-amplitude);
		}
	}
}

// The feeder's state, from the device's opening to its close: the
// stream's shape, the notes on it, where the device stands, and the state
// of its stops and its end.
struct feeder_state {
	std::int64_t rate = wanted_rate;
	std::int64_t buffer_frames = 0;
	std::int64_t period_frames = 0;
	std::int64_t period_ns = 0;
	std::vector<std::int16_t> frames; // one period of samples, rendered before each write
	std::deque<placed_note> placed;   // notes on the stream whose last sample is not yet written
	std::vector<tone_note> arrived;   // notes taken from the hand-over in this round

	std::int64_t written = 0; // stream position of the next sample written
	// The stream position that played at anchor_ns: from the device's fill
	// where it holds samples, from the clock where it takes them at once.
	std::int64_t anchor_ns = 0;
	std::int64_t anchor_sample = 0;
	// The busy stretch of the notes placed last and its first sample.
	std::int64_t stretch_origin_ns = 0;
	std::int64_t stretch_first_sample = 0;
	bool stretch_known = false;

	bool healthy = true;            // false once the device has failed: silence from there on
	bool stopped = false;           // stopped for idleness until the next note
	std::int64_t idle_since_ns = 0; // 0 while notes are placed
	std::int64_t close_deadline_ns = 0;
	int ending_rounds = 0;
};

// What the feeder was told in a round: to close, and whether to drop what the stream holds.
struct feeder_orders {
	bool ending;
	bool dropping;
};

// The feeder's state at the start, with the buffer and period the device granted.
feeder_state start_feeder()
{
	feeder_state feeder;
	feeder.rate = stream_rate;
	snd_pcm_uframes_t buffer_size = 0;
	snd_pcm_uframes_t period_size = 0;
	if (alsa.pcm_get_params(pcm, &buffer_size, &period_size) < 0 || period_size == 0 || buffer_size == 0) {
		period_size = wanted_rate / 200;
		buffer_size = 4 * period_size;
	}
	feeder.buffer_frames = static_cast<std::int64_t>(buffer_size);
	feeder.period_frames = static_cast<std::int64_t>(period_size);
	feeder.period_ns = feeder.period_frames * ns_per_second / feeder.rate;
	feeder.frames.resize(static_cast<std::size_t>(feeder.period_frames));
	feeder.anchor_ns = monotonic_ns();
	return feeder;
}

// The stream position that plays at a monotonic time.
std::int64_t position_at(const feeder_state &feeder, std::int64_t at_ns)
{
	return feeder.anchor_sample + (at_ns - feeder.anchor_ns) * feeder.rate / ns_per_second;
}

// Makes the position written now the one playing at a time.
void anchor_written(feeder_state &feeder, std::int64_t at_ns)
{
	feeder.anchor_ns = at_ns;
	feeder.anchor_sample = feeder.written;
}

// Takes the notes handed over since the last round, first waiting while
// there is nothing to write (a failed or a stopped device); and the orders.
feeder_orders take_handed(feeder_state &feeder)
{
	std::unique_lock<std::mutex> hold(feeder_lock);
	if (!feeder.healthy) // the device has gone: silence, and no busy retrying
		feeder_wake.wait(hold, [] { return closing; });
	if (feeder.stopped) // idle: nothing to write until the next note
		feeder_wake.wait(hold, [] { return closing || !handed.empty(); });
	feeder.arrived.assign(handed.begin(), handed.end());
	handed.clear();
	return feeder_orders{closing, dropping};
}

// Starts a stream stopped for idleness again when notes have come; false
// when the device refuses.
bool restart_for_notes(feeder_state &feeder, std::int64_t now)
{
	if (!feeder.stopped || feeder.arrived.empty())
		return true;
	feeder.stopped = false;
	if (alsa.pcm_prepare(pcm) < 0) {
		feeder.healthy = false;
		return false;
	}
	anchor_written(feeder, now);
	return true;
}

// Places the notes that arrived on the stream. A new busy stretch begins
// one buffer after the position playing at its origin, never before what
// is written.
void place_arrived(feeder_state &feeder)
{
	for (const tone_note &n : feeder.arrived) {
		if (!feeder.stretch_known || n.origin_ns != feeder.stretch_origin_ns) {
			feeder.stretch_known = true;
			feeder.stretch_origin_ns = n.origin_ns;
			feeder.stretch_first_sample =
				std::max(feeder.written, position_at(feeder, n.origin_ns) + feeder.buffer_frames);
		}
		std::int64_t first = feeder.stretch_first_sample;
		std::int64_t start = first + note_tick_sample(n.start_tick, feeder.rate);
		std::int64_t sound_end = first + note_tick_sample(n.start_tick + n.sounded_ticks, feeder.rate);
		std::int64_t end = first + note_tick_sample(n.start_tick + n.sounded_ticks + n.silent_ticks, feeder.rate);
		feeder.placed.push_back(placed_note{start, sound_end, end, n.divisor});
	}
	while (!feeder.placed.empty() && feeder.placed.front().end <= feeder.written)
		feeder.placed.pop_front();
}

// Stops the stream after idle_stop_ns without notes; true when it stopped now.
bool stop_when_idle(feeder_state &feeder, std::int64_t now, bool ending)
{
	if (!feeder.placed.empty() || ending) {
		feeder.idle_since_ns = 0;
	} else if (feeder.idle_since_ns == 0) {
		feeder.idle_since_ns = now;
	} else if (now - feeder.idle_since_ns >= idle_stop_ns) {
		alsa.pcm_drop(pcm); // what it still holds is silence
		feeder.stopped = true;
		feeder.idle_since_ns = 0;
		return true;
	}
	return false;
}

// The stream position where the schedule placed so far ends.
std::int64_t schedule_end(const feeder_state &feeder)
{
	return feeder.placed.empty() ? feeder.written : feeder.placed.back().end;
}

// At the close: whether the schedule is written to its end, or the bound
// of the close (in time, or in rounds for a clock that stands still) reached.
bool close_reached(feeder_state &feeder, std::int64_t now)
{
	if (feeder.close_deadline_ns == 0)
		feeder.close_deadline_ns = now + drain_bound_ns;
	return feeder.written >= schedule_end(feeder) || now >= feeder.close_deadline_ns ||
	       ++feeder.ending_rounds > ending_round_limit;
}

// After a stream stopped by the device (the program was stopped, or held
// up): what the clock has passed meanwhile is skipped, not played late.
void recover_stream(feeder_state &feeder, int failure, std::int64_t now)
{
	if (alsa.pcm_recover(pcm, failure, 1) < 0) {
		feeder.healthy = false;
		return;
	}
	feeder.written = std::max(feeder.written, position_at(feeder, now));
	anchor_written(feeder, now);
}

// Writes at most a period of samples, no more than a buffer ahead of the
// clock (and at the close, no further than the schedule); waits a little
// where the device or the clock leaves nothing to write.
void write_round(feeder_state &feeder, std::int64_t now, bool ending)
{
	snd_pcm_sframes_t avail = alsa.pcm_avail(pcm);
	if (avail < 0) {
		recover_stream(feeder, static_cast<int>(avail), now);
		return;
	}
	std::int64_t fill = feeder.buffer_frames - std::min<std::int64_t>(avail, feeder.buffer_frames);
	if (fill > feeder.period_frames) {
		feeder.anchor_ns = now;
		feeder.anchor_sample = feeder.written - fill;
	}
	std::int64_t count = std::min({static_cast<std::int64_t>(avail), feeder.period_frames,
	                               position_at(feeder, now) + feeder.buffer_frames - feeder.written});
	if (ending)
		count = std::min(count, schedule_end(feeder) - feeder.written);
	if (count <= 0) {
		if (avail == 0)
			alsa.pcm_wait(pcm, device_wait_ms);
		else
			pause_ns(feeder.period_ns); // ahead of the clock by a buffer: a device that takes samples at once
		return;
	}
	render(feeder.frames, feeder.written, count, feeder.placed, feeder.rate);
	snd_pcm_sframes_t taken = alsa.pcm_writei(pcm, feeder.frames.data(), static_cast<snd_pcm_uframes_t>(count));
	if (taken == -EAGAIN) {
		alsa.pcm_wait(pcm, device_wait_ms);
		return;
	}
	if (taken < 0) {
		if (alsa.pcm_recover(pcm, static_cast<int>(taken), 1) < 0)
			feeder.healthy = false;
		return;
	}
	feeder.written += taken;
}

// The end: the device plays what it holds, for a bounded time.
void play_out(feeder_state &feeder)
{
	if (!feeder.healthy || feeder.stopped)
		return;
	if (feeder.close_deadline_ns == 0)
		feeder.close_deadline_ns = monotonic_ns() + drain_bound_ns;
	if (alsa.pcm_state(pcm) == SND_PCM_STATE_PREPARED && feeder.written > 0)
		alsa.pcm_start(pcm); // fewer samples than the start threshold: played all the same
	for (int round = 0; round < ending_round_limit / 10; round++) {
		snd_pcm_sframes_t delay = 0;
		if (alsa.pcm_state(pcm) != SND_PCM_STATE_RUNNING || alsa.pcm_delay(pcm, &delay) < 0 || delay <= 0)
			break;
		std::int64_t now = monotonic_ns();
		if (now >= feeder.close_deadline_ns)
			break;
		pause_ns(
			std::min({delay * ns_per_second / feeder.rate, feeder.close_deadline_ns - now, 10 * ns_per_second / 1000}));
	}
}

// The feeder: writes the stream until asked to close, then lets the device
// play what it holds, for at most drain_bound_ns; asked to drop, it stops
// the stream at once, with what it holds.
void feed()
{
	feeder_state feeder = start_feeder();
	bool drop_rest = false;
	for (;;) {
		feeder_orders orders = take_handed(feeder);
		if (orders.dropping) {
			drop_rest = true;
			break;
		}
		std::int64_t now = monotonic_ns();
		if (!restart_for_notes(feeder, now))
			continue;
		place_arrived(feeder);
		if (!feeder.healthy || (feeder.stopped && orders.ending))
			break;
		if (stop_when_idle(feeder, now, orders.ending))
			continue;
		if (orders.ending && close_reached(feeder, now))
			break;
		write_round(feeder, now, orders.ending);
	}
	if (!drop_rest)
		play_out(feeder);
	alsa.pcm_drop(pcm);
	feeder_done.store(true);
}

// Waits for the feeder told to close, and closes the device; leaves both
// to the end of the process when the feeder does not end in time.
void end_feeder()
{
	feeder_wake.notify_one();
	// Waited for by polling the clock: the feeder itself is bounded, and a
	// device call that never returns must not hold the end either.
	std::int64_t deadline = monotonic_ns() + close_bound_ns;
	for (int round = 0; round < close_round_limit && !feeder_done.load() && monotonic_ns() < deadline; round++)
		pause_ns(2000000);
	if (!feeder_done.load())
		return; // left to the end of the process, with its stream
	feeder_thread->join();
	delete feeder_thread;
	feeder_thread = nullptr;
	alsa.pcm_close(pcm);
	pcm = nullptr;
	unload_alsa();
}

// Opens the default device and starts the feeder; false when the device
// cannot be had. Tried in the automatic order only where it may play.
bool alsa_open(const tone_variables &, bool named)
{
	if (!named && !alsa_has_somewhere_to_play())
		return false;
	if (!alsa_configuration_files_bounded())
		return false;
	if (!load_alsa())
		return false;
	unsigned int rate = wanted_rate;
	snd_pcm_t *stream = open_stream(rate);
	if (stream == nullptr) {
		unload_alsa();
		return false;
	}
	pcm = stream;
	stream_rate = rate;
	{
		std::lock_guard<std::mutex> hold(feeder_lock);
		closing = false;
		dropping = false;
		handed.clear();
	}
	feeder_done.store(false);
	feeder_thread = start_worker_thread(feed);
	if (feeder_thread == nullptr) {
		alsa.pcm_close(pcm);
		pcm = nullptr;
		unload_alsa();
		return false;
	}
	return true;
}

// Hands a note of the schedule to the feeder.
void alsa_schedule(const tone_note &note)
{
	{
		std::lock_guard<std::mutex> hold(feeder_lock);
		handed.push_back(note);
	}
	feeder_wake.notify_one();
}

// Ends the stream: what it holds of the schedule is played first, for
// about a second at most, or dropped.
void alsa_close(bool drop_stream)
{
	if (feeder_thread == nullptr)
		return;
	{
		std::lock_guard<std::mutex> hold(feeder_lock);
		closing = true;
		if (drop_stream) {
			dropping = true;
			handed.clear();
		}
	}
	end_feeder();
}
} // namespace

extern const tone_back_end alsa_tone_back_end = {"alsa", alsa_open, nullptr, alsa_schedule, alsa_close};
