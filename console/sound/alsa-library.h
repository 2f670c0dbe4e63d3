// ALSA's library, loaded at run time only when its device is tried, so that
// a program that plays through another device, or none, neither loads it
// nor reads its configuration, and no program links it. Its entry points
// are taken by name into one table; what the library read of its
// configuration goes with it at the unload.
#pragma once

#include <alsa/asoundlib.h>

// The library's entry points that the stream calls.
struct alsa_library {
	void *handle = nullptr;
	decltype(&snd_lib_error_set_handler) lib_error_set_handler;
	decltype(&snd_pcm_avail) pcm_avail;
	decltype(&snd_pcm_close) pcm_close;
	decltype(&snd_pcm_delay) pcm_delay;
	decltype(&snd_pcm_drop) pcm_drop;
	decltype(&snd_pcm_get_params) pcm_get_params;
	decltype(&snd_pcm_hw_params) pcm_hw_params;
	decltype(&snd_pcm_hw_params_any) pcm_hw_params_any;
	decltype(&snd_pcm_hw_params_free) pcm_hw_params_free;
	decltype(&snd_pcm_hw_params_get_rate) pcm_hw_params_get_rate;
	decltype(&snd_pcm_hw_params_malloc) pcm_hw_params_malloc;
	decltype(&snd_pcm_hw_params_set_access) pcm_hw_params_set_access;
	decltype(&snd_pcm_hw_params_set_buffer_time_near) pcm_hw_params_set_buffer_time_near;
	decltype(&snd_pcm_hw_params_set_channels) pcm_hw_params_set_channels;
	decltype(&snd_pcm_hw_params_set_format) pcm_hw_params_set_format;
	decltype(&snd_pcm_hw_params_set_period_time_near) pcm_hw_params_set_period_time_near;
	decltype(&snd_pcm_hw_params_set_rate_near) pcm_hw_params_set_rate_near;
	decltype(&snd_pcm_hw_params_set_rate_resample) pcm_hw_params_set_rate_resample;
	decltype(&snd_pcm_open) pcm_open;
	decltype(&snd_pcm_prepare) pcm_prepare;
	decltype(&snd_pcm_recover) pcm_recover;
	decltype(&snd_pcm_start) pcm_start;
	decltype(&snd_pcm_state) pcm_state;
	decltype(&snd_pcm_sw_params) pcm_sw_params;
	decltype(&snd_pcm_sw_params_current) pcm_sw_params_current;
	decltype(&snd_pcm_sw_params_free) pcm_sw_params_free;
	decltype(&snd_pcm_sw_params_malloc) pcm_sw_params_malloc;
	decltype(&snd_pcm_sw_params_set_avail_min) pcm_sw_params_set_avail_min;
	decltype(&snd_pcm_sw_params_set_start_threshold) pcm_sw_params_set_start_threshold;
	decltype(&snd_pcm_type) pcm_type;
	decltype(&snd_pcm_wait) pcm_wait;
	decltype(&snd_pcm_writei) pcm_writei;
	decltype(&snd_config_update_free_global) config_update_free_global;
};

// The loaded library's entry points; all empty while it is not loaded.
extern alsa_library alsa;

// Loads the library, takes its entry points and drops its own diagnostics
// (the program's screen is the terminal); false when it cannot be had.
// True at once when it is loaded already.
bool load_alsa();

// Frees what the library read of its configuration and unloads it: after
// an open that failed, or once the device is closed. (In the sound process,
// which ends with its device, the end gives everything back as well.)
void unload_alsa();

// Whether ALSA's default device can have anything to play through: a sound
// card, a configuration of the user's or the machine's own (which may point
// the default device anywhere), or a sound server's socket. Where there is
// none of them, opening it only reads the whole configuration to fail; in
// the automatic order it is then not tried at all.
bool alsa_has_somewhere_to_play();
