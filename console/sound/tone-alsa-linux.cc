// The tunes through ALSA's "default" device as one continuous stream whose
// samples are the note schedule itself, played by the sound process
// (tone.h): the open, the library and the stream all live there.
//
// The stream is written from the moment the device opens until it closes,
// without stopping it between the notes of a tune or between tunes that
// follow closely: a sound server loses the first samples of every start.
// Only after a second without notes is the stream stopped; it starts again
// with a lead of silence ahead of the next note.
//
// Each note's sounded part is a square wave of 1193180 / divisor Hz, its
// silent part zero samples, and so is all the time between notes. Sample
// positions come from the absolute tick of each note in its busy stretch
// (notes.h), so lengths do not drift; a stretch begins a lead of 20 ms
// after the sample playing when the player started it (or later, where
// the stream has been written further), so that what the device plays is
// the schedule shifted by a constant latency.
//
// A busy machine must not break a tune: every note of a tune is known when
// the tune begins, and a device that holds the samples it is given (a
// sound server's stream) gets each note as soon as it is placed, up to the
// end of the schedule, in a buffer of about a second that holds a whole
// tune, while its playback starts at its first period. Only the silence
// between tunes is kept a lead ahead of the clock. A device that takes
// samples faster than it plays them (a null or file device) is written at
// most a lead ahead of the clock, notes and silence alike.
//
// Nothing here can hold the program: ALSA's library is loaded only when
// its device is tried (alsa-library.h), in the sound process, only from
// configuration files that can be read to their end (alsa-configuration.h);
// a device that fails means silence from there on, and the end waits for
// one that stops taking samples for about a second at most. An end asked
// for by the user kills the process, which drops what the stream holds.
#include "sound/tone-back-end.h"

#include "base/clock.h"
#include "sound/alsa-configuration.h"
#include "sound/alsa-library.h"
#include "sound/notes.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstdint>
#include <deque>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {
// The stream asked for: rate, amplitude of the square wave, buffer and
// period. A sound server's graph runs at the period its streams ask for
// (PipeWire at most 2048 frames, 43 ms): a shorter one has it wake the
// sound process as often, which a busy machine misses now and then (at
// 21 ms, one run in five of the busy-servers benchmark). A device that
// takes samples at once (ALSA's null and file
// devices) gets a buffer of a lead only: it is written no further ahead of
// the clock than that anyway, and a file device writes its file a buffer
// behind what it is given.
constexpr unsigned int wanted_rate = 48000;
constexpr std::int16_t amplitude = 6000;
constexpr unsigned int wanted_buffer_us = 1000000;
constexpr unsigned int wanted_period_us = 50000;
constexpr unsigned int taking_at_once_buffer_us = 20000;
constexpr unsigned int taking_at_once_period_us = 5000;
constexpr std::int64_t ns_per_second = 1000000000;
// The silence kept ahead of the clock, and where a new busy stretch begins after its origin.
constexpr std::int64_t lead_ns = 20000000;
// The silence a started stream begins with before its first note: what a
// sound server loses of a stream while it takes it up (about 20 ms through
// PulseAudio; PipeWire's graph breaks the stream once, about 70 ms after
// its start, while it takes up the stream's quantum).
constexpr std::int64_t start_lead_ns = 100000000;

// How long the end may wait for the schedule's last samples to be played:
// what is left of the schedule when the close comes (more than a tune only
// where the device opened late, both tunes still to play) and a margin, at
// least a second (a device that stops taking samples is waited for that
// long), and less than the program waits for the sound process before it
// kills it (1.5 s, tone.cc).
constexpr std::int64_t drain_bound_ns = 1000000000;
constexpr std::int64_t drain_margin_ns = 200000000;
constexpr std::int64_t close_bound_ns = 1400000000;
// A stream without notes for this long is stopped until the next note. A
// restarted stream, like a new one, begins with a lead of silence ahead of
// the note, which is what a sound server may lose while it takes it up.
constexpr std::int64_t idle_stop_ns = 1000000000;
// The same bounds in rounds of the loops, for a clock that stands still.
constexpr int ending_round_limit = 1000;

// A note placed on the stream: sample positions of its start, of the end of
// its sounded part and of its end.
struct placed_note {
	std::int64_t start;
	std::int64_t sound_end;
	std::int64_t end;
	int divisor;
};

snd_pcm_t *pcm = nullptr;
unsigned int stream_rate = wanted_rate;
bool stream_takes_at_once = false; // ALSA's null or file device: written at the clock's pace

// Asks the device for a mono 16-bit stream of a buffer of about a second in
// periods of about 50 ms (a lead's buffer where it takes samples at once),
// started at its first period; takes the rate it granted. False when the
// device refuses.
bool set_up_stream(snd_pcm_t *stream, unsigned int &rate)
{
	snd_pcm_hw_params_t *hardware = nullptr;
	snd_pcm_sw_params_t *software = nullptr;
	unsigned int granted_rate = wanted_rate;
	snd_pcm_type_t type = alsa.pcm_type(stream);
	bool takes_at_once = type == SND_PCM_TYPE_FILE || type == SND_PCM_TYPE_NULL;
	unsigned int buffer_us = takes_at_once ? taking_at_once_buffer_us : wanted_buffer_us;
	unsigned int period_us = takes_at_once ? taking_at_once_period_us : wanted_period_us;
	int direction = 0;
	bool usable = alsa.pcm_hw_params_malloc(&hardware) == 0 && alsa.pcm_hw_params_any(stream, hardware) >= 0 &&
	              alsa.pcm_hw_params_set_rate_resample(stream, hardware, 1) == 0 &&
	              alsa.pcm_hw_params_set_access(stream, hardware, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
	              alsa.pcm_hw_params_set_format(stream, hardware, SND_PCM_FORMAT_S16) == 0 &&
	              alsa.pcm_hw_params_set_channels(stream, hardware, 1) == 0 &&
	              alsa.pcm_hw_params_set_rate_near(stream, hardware, &granted_rate, &direction) == 0 &&
	              alsa.pcm_hw_params_set_buffer_time_near(stream, hardware, &buffer_us, &direction) == 0 &&
	              alsa.pcm_hw_params_set_period_time_near(stream, hardware, &period_us, &direction) == 0 &&
	              alsa.pcm_hw_params(stream, hardware) == 0 &&
	              alsa.pcm_hw_params_get_rate(hardware, &granted_rate, nullptr) == 0 && granted_rate > 0;
	if (hardware != nullptr)
		alsa.pcm_hw_params_free(hardware);
	snd_pcm_uframes_t buffer_size = 0;
	snd_pcm_uframes_t period_size = 0;
	usable = usable && alsa.pcm_get_params(stream, &buffer_size, &period_size) == 0 && period_size > 0 &&
	         alsa.pcm_sw_params_malloc(&software) == 0 && alsa.pcm_sw_params_current(stream, software) == 0 &&
	         alsa.pcm_sw_params_set_start_threshold(stream, software, period_size) == 0 &&
	         alsa.pcm_sw_params_set_avail_min(stream, software, period_size) == 0 &&
	         alsa.pcm_sw_params(stream, software) == 0;
	if (software != nullptr)
		alsa.pcm_sw_params_free(software);
	rate = granted_rate;
	stream_takes_at_once = takes_at_once;
	return usable;
}

// Opens ALSA's default playback device; nullptr when it cannot.
snd_pcm_t *open_stream(unsigned int &rate)
{
	snd_pcm_t *stream = nullptr;
	if (alsa.pcm_open(&stream, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
		return nullptr;
	if (!set_up_stream(stream, rate)) {
		alsa.pcm_close(stream);
		return nullptr;
	}
	return stream;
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
	int commands = -1; // the program's commands (tone-back-end.h)
	std::int64_t rate = wanted_rate;
	std::int64_t buffer_frames = 0;
	std::int64_t period_frames = 0;
	std::int64_t lead_frames = 0;
	std::int64_t start_lead_frames = 0;
	int period_ms = 10;
	std::vector<std::int16_t> frames; // a buffer of samples, rendered before each write
	std::deque<placed_note> placed;   // notes on the stream whose last sample is not yet written
	std::vector<tone_note> arrived;   // notes taken from the commands in this round

	std::int64_t written = 0;       // stream position of the next sample written
	std::int64_t earliest_note = 0; // no note before this position: the silence of a started stream
	// The stream position that played at anchor_ns: from the device's fill
	// where it holds samples, from the clock where it takes them at once.
	std::int64_t anchor_ns = 0;
	std::int64_t anchor_sample = 0;
	// Notes go to the device ahead: from the start where it is not known to
	// take samples at once (a sound server, whose stream is most easily
	// broken by a process held up in its first periods), and once it has
	// held more than a period.
	bool holds_samples = false;
	// The busy stretch of the notes placed last and its first sample.
	std::int64_t stretch_origin_ns = 0;
	std::int64_t stretch_first_sample = 0;
	bool stretch_known = false;

	bool healthy = true;            // false once the device has failed: silence from there on
	bool stopped = false;           // stopped for idleness until the next note
	bool silenced = false;          // a signal handler of the program silenced it, until it resumes
	bool ending = false;            // told to close: play the schedule out, then end
	bool gone = false;              // the program has gone, or killed the stream: end at once
	std::int64_t idle_since_ns = 0; // 0 while notes are placed
	std::int64_t close_deadline_ns = 0;
	int ending_rounds = 0;
};

// The feeder's state at the start, with the buffer and period the device granted.
feeder_state start_feeder(int commands)
{
	feeder_state feeder;
	feeder.commands = commands;
	feeder.rate = stream_rate;
	snd_pcm_uframes_t buffer_size = 0;
	snd_pcm_uframes_t period_size = 0;
	if (alsa.pcm_get_params(pcm, &buffer_size, &period_size) < 0 || period_size == 0 || buffer_size == 0) {
		period_size = wanted_rate / 100;
		buffer_size = 4 * period_size;
	}
	feeder.buffer_frames = static_cast<std::int64_t>(buffer_size);
	feeder.period_frames = static_cast<std::int64_t>(period_size);
	feeder.lead_frames = std::max(feeder.period_frames, lead_ns * feeder.rate / ns_per_second);
	feeder.start_lead_frames = std::max(feeder.lead_frames, start_lead_ns * feeder.rate / ns_per_second);
	feeder.earliest_note = feeder.start_lead_frames;
	feeder.holds_samples = !stream_takes_at_once;
	feeder.period_ms = static_cast<int>(std::clamp<std::int64_t>(feeder.period_frames * 1000 / feeder.rate, 1, 20));
	feeder.frames.resize(static_cast<std::size_t>(feeder.buffer_frames));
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

// Silenced by the program's signal handler: what the device holds is dropped.
void silence_stream(feeder_state &feeder)
{
	if (feeder.silenced)
		return;
	feeder.silenced = true;
	if (feeder.healthy && !feeder.stopped)
		alsa.pcm_drop(pcm);
}

// The program goes on: the stream starts again where the clock stands, so
// that what the clock passed meanwhile is skipped, not played late.
void resume_stream(feeder_state &feeder)
{
	if (!feeder.silenced)
		return;
	feeder.silenced = false;
	if (!feeder.healthy || feeder.stopped)
		return;
	if (alsa.pcm_prepare(pcm) < 0) {
		feeder.healthy = false;
		return;
	}
	std::int64_t now = monotonic_ns();
	feeder.written = std::max(feeder.written, position_at(feeder, now));
	anchor_written(feeder, now);
}

// Takes what the program has sent, first waiting for it up to wait_ms
// (-1: without end, 0: not at all).
void take_commands(feeder_state &feeder, int wait_ms)
{
	feeder.arrived.clear();
	pollfd ready{feeder.commands, POLLIN, 0};
	if (wait_ms != 0 && poll(&ready, 1, wait_ms) < 0 && errno != EINTR) {
		feeder.gone = true;
		return;
	}
	stream_command command{};
	for (;;) {
		ssize_t got = read(feeder.commands, &command, sizeof command);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0 && errno == EAGAIN)
			return;
		if (got != static_cast<ssize_t>(sizeof command)) {
			feeder.gone = true; // the program has gone (its end of the pipe closed)
			return;
		}
		switch (command.order) {
		case stream_order::note:
			feeder.arrived.push_back(tone_note{command.origin_ns, command.start_tick, command.divisor,
			                                   command.sounded_ticks, command.silent_ticks});
			break;
		case stream_order::close: feeder.ending = true; break;
		case stream_order::silence: silence_stream(feeder); break;
		case stream_order::resume: resume_stream(feeder); break;
		}
	}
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
	feeder.earliest_note = feeder.written + feeder.start_lead_frames;
	return true;
}

// The stream position where the schedule placed so far ends.
std::int64_t schedule_end(const feeder_state &feeder)
{
	return feeder.placed.empty() ? feeder.written : feeder.placed.back().end;
}

// Places the notes that arrived on the stream. A new busy stretch begins
// a lead after the position playing at its origin, never before the end of
// the notes already placed (which a device that opened late, or a process
// held up, has placed later than their clock), nor within the silence a
// started stream begins with.
void place_arrived(feeder_state &feeder)
{
	for (const tone_note &n : feeder.arrived) {
		if (!feeder.stretch_known || n.origin_ns != feeder.stretch_origin_ns) {
			feeder.stretch_known = true;
			feeder.stretch_origin_ns = n.origin_ns;
			feeder.stretch_first_sample = std::max(
				{schedule_end(feeder), feeder.earliest_note, position_at(feeder, n.origin_ns) + feeder.lead_frames});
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
bool stop_when_idle(feeder_state &feeder, std::int64_t now)
{
	if (!feeder.placed.empty() || feeder.ending) {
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

// The time by which the close gives up playing the schedule out, taken when it begins.
void set_close_deadline(feeder_state &feeder, std::int64_t now)
{
	if (feeder.close_deadline_ns != 0)
		return;
	std::int64_t left_ns =
		std::max<std::int64_t>(0, schedule_end(feeder) - position_at(feeder, now)) * ns_per_second / feeder.rate;
	feeder.close_deadline_ns = now + std::clamp(left_ns + drain_margin_ns, drain_bound_ns, close_bound_ns);
}

// At the close: whether the schedule is written to its end, or the bound
// of the close (in time, or in rounds for a clock that stands still) reached.
bool close_reached(feeder_state &feeder, std::int64_t now)
{
	set_close_deadline(feeder, now);
	return feeder.written >= schedule_end(feeder) || now >= feeder.close_deadline_ns ||
	       ++feeder.ending_rounds > ending_round_limit;
}

// After a stream stopped by the device (the process was held up): what
// the clock has passed meanwhile is skipped, not played late.
void recover_stream(feeder_state &feeder, int failure, std::int64_t now)
{
	if (alsa.pcm_recover(pcm, failure, 1) < 0) {
		feeder.healthy = false;
		return;
	}
	feeder.written = std::max(feeder.written, position_at(feeder, now));
	anchor_written(feeder, now);
}

// Writes what is due: on a device that holds samples, every note placed,
// as far as its buffer takes them; else, and for the silence, no more than
// a lead ahead of the clock (and at the close, no further than the
// schedule). Gives how long to wait before the next round, in ms: 0 where
// it may write again at once.
int write_round(feeder_state &feeder, std::int64_t now)
{
	snd_pcm_sframes_t avail = alsa.pcm_avail(pcm);
	if (avail < 0) {
		recover_stream(feeder, static_cast<int>(avail), now);
		return 0;
	}
	std::int64_t fill = feeder.buffer_frames - std::min<std::int64_t>(avail, feeder.buffer_frames);
	if (fill > feeder.period_frames) {
		feeder.anchor_ns = now;
		feeder.anchor_sample = feeder.written - fill;
		feeder.holds_samples = true;
	}
	std::int64_t room = position_at(feeder, now) + feeder.lead_frames - feeder.written;
	if (feeder.holds_samples)
		room = std::max(room, schedule_end(feeder) - feeder.written);
	std::int64_t count =
		std::min({static_cast<std::int64_t>(avail), room, static_cast<std::int64_t>(feeder.frames.size())});
	if (feeder.ending)
		count = std::min(count, schedule_end(feeder) - feeder.written);
	if (count <= 0)
		return feeder.period_ms; // the device is full, or the clock leaves nothing to write yet
	render(feeder.frames, feeder.written, count, feeder.placed, feeder.rate);
	snd_pcm_sframes_t taken = alsa.pcm_writei(pcm, feeder.frames.data(), static_cast<snd_pcm_uframes_t>(count));
	if (taken == -EAGAIN)
		return feeder.period_ms;
	if (taken < 0) {
		if (alsa.pcm_recover(pcm, static_cast<int>(taken), 1) < 0)
			feeder.healthy = false;
		return 0;
	}
	feeder.written += taken;
	return 0;
}

// Sleeps for a span of nanoseconds.
void pause_ns(std::int64_t ns)
{
	timespec pause{static_cast<time_t>(ns / ns_per_second), static_cast<long>(ns % ns_per_second)};
	nanosleep(&pause, nullptr);
}

// The end: the device plays what it holds, for a bounded time.
void play_out(feeder_state &feeder)
{
	if (!feeder.healthy || feeder.stopped || feeder.silenced)
		return;
	set_close_deadline(feeder, monotonic_ns());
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

// The sound process's stream: writes it until told to close, then lets
// the device play what it holds, for at most close_bound_ns; without the
// program, it ends at once.
void alsa_play(int commands)
{
	feeder_state feeder = start_feeder(commands);
	int wait_ms = 0;
	for (;;) {
		if (feeder.ending && (!feeder.healthy || feeder.stopped || feeder.silenced))
			break; // nothing to play out
		// Where there is nothing to write (a failed, stopped or silenced device), the next command is waited for.
		bool nothing_to_write = !feeder.healthy || feeder.stopped || feeder.silenced;
		take_commands(feeder, nothing_to_write ? -1 : wait_ms);
		if (feeder.gone)
			break;
		wait_ms = 0;
		std::int64_t now = monotonic_ns();
		if (feeder.silenced || !restart_for_notes(feeder, now))
			continue;
		place_arrived(feeder);
		if (!feeder.healthy)
			continue;
		if (stop_when_idle(feeder, now))
			continue;
		if (feeder.ending && close_reached(feeder, now))
			break;
		wait_ms = write_round(feeder, now);
	}
	if (!feeder.gone)
		play_out(feeder);
	alsa.pcm_drop(pcm);
	alsa.pcm_close(pcm); // a file device writes out what it holds
	pcm = nullptr;
}

// Whether ALSA's default device is worth a sound process: named, or in the
// automatic order where it can play through something.
bool alsa_worth_trying(bool named)
{
	return named || alsa_has_somewhere_to_play();
}

// Opens the default device, in the sound process; false when it cannot be had.
bool alsa_open(const tone_variables &, bool)
{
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
	return true;
}
} // namespace

extern const tone_back_end alsa_tone_back_end = {"alsa", alsa_open, nullptr, nullptr, alsa_worth_trying, alsa_play};
