// ALSA's library loaded at run time, and the look for somewhere it could
// play through before it is (alsa-library.h).
#include "sound/alsa-library.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

// Looks up ALSA's functions at run time, so that a host without the library gets a false from
// load_alsa. That call fills the shared table alsa and sets its handle only after every entry
// point was found: a handle that is not null means the whole table can be called. unload_alsa
// empties the table, after which it can be loaded again. alsa_has_somewhere_to_play uses neither
// table nor library, only the environment and the file system.
alsa_library alsa;

namespace {
// Takes one entry point of the library; false when it has none of that name.
template <typename entry_point>
bool resolve(void *handle, const char *name, entry_point &into)
{
	// The cast takes its type from the field passed in; nothing checks that this type fits the
	// named function.
	into = reinterpret_cast<entry_point>(dlsym(handle, name));
	return into != nullptr;
}

// ALSA's own diagnostics, dropped.
void quiet_alsa_error(const char *, int, const char *, int, const char *, ...) {}

// Whether a file or a directory is there.
bool exists(const std::string &path)
{
	// F_OK asks only for existence, so a socket or an unreadable file counts too.
	return access(path.c_str(), F_OK) == 0;
}

// Whether the host has a sound card with a playback device (/dev/snd/pcmC*D*p).
bool has_playback_card()
{
	DIR *devices = opendir("/dev/snd");
	if (devices == nullptr)
		return false;
	bool found = false;
	while (dirent *entry = readdir(devices)) {
		std::string name = entry->d_name;
		// "pcmC0D0p" matches, while the capture device "pcmC0D0c" fails on its last letter. The
		// prefix test comes first, so back() never meets an empty name.
		if (name.compare(0, 4, "pcmC") == 0 && name.back() == 'p') {
			found = true;
			break;
		}
	}
	closedir(devices);
	return found;
}
} // namespace

bool load_alsa()
{
	if (alsa.handle != nullptr)
		return true;
	// RTLD_NOW binds the library's own symbols here, so a missing one fails the load and not a
	// later call.
	void *handle = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
	if (handle == nullptr)
		return false;
	// The chain stops at the first name not found, leaving the fields after it unset.
	bool complete =
		resolve(handle, "snd_lib_error_set_handler", alsa.lib_error_set_handler) &&
		resolve(handle, "snd_pcm_avail", alsa.pcm_avail) && resolve(handle, "snd_pcm_close", alsa.pcm_close) &&
		resolve(handle, "snd_pcm_delay", alsa.pcm_delay) && resolve(handle, "snd_pcm_drop", alsa.pcm_drop) &&
		resolve(handle, "snd_pcm_get_params", alsa.pcm_get_params) &&
		resolve(handle, "snd_pcm_hw_params", alsa.pcm_hw_params) &&
		resolve(handle, "snd_pcm_hw_params_any", alsa.pcm_hw_params_any) &&
		resolve(handle, "snd_pcm_hw_params_free", alsa.pcm_hw_params_free) &&
		resolve(handle, "snd_pcm_hw_params_get_rate", alsa.pcm_hw_params_get_rate) &&
		resolve(handle, "snd_pcm_hw_params_malloc", alsa.pcm_hw_params_malloc) &&
		resolve(handle, "snd_pcm_hw_params_set_access", alsa.pcm_hw_params_set_access) &&
		resolve(handle, "snd_pcm_hw_params_set_buffer_time_near", alsa.pcm_hw_params_set_buffer_time_near) &&
		resolve(handle, "snd_pcm_hw_params_set_channels", alsa.pcm_hw_params_set_channels) &&
		resolve(handle, "snd_pcm_hw_params_set_format", alsa.pcm_hw_params_set_format) &&
		resolve(handle, "snd_pcm_hw_params_set_period_time_near", alsa.pcm_hw_params_set_period_time_near) &&
		resolve(handle, "snd_pcm_hw_params_set_rate_near", alsa.pcm_hw_params_set_rate_near) &&
		resolve(handle, "snd_pcm_hw_params_set_rate_resample", alsa.pcm_hw_params_set_rate_resample) &&
		resolve(handle, "snd_pcm_open", alsa.pcm_open) && resolve(handle, "snd_pcm_prepare", alsa.pcm_prepare) &&
		resolve(handle, "snd_pcm_recover", alsa.pcm_recover) && resolve(handle, "snd_pcm_start", alsa.pcm_start) &&
		resolve(handle, "snd_pcm_state", alsa.pcm_state) && resolve(handle, "snd_pcm_sw_params", alsa.pcm_sw_params) &&
		resolve(handle, "snd_pcm_sw_params_current", alsa.pcm_sw_params_current) &&
		resolve(handle, "snd_pcm_sw_params_free", alsa.pcm_sw_params_free) &&
		resolve(handle, "snd_pcm_sw_params_malloc", alsa.pcm_sw_params_malloc) &&
		resolve(handle, "snd_pcm_sw_params_set_avail_min", alsa.pcm_sw_params_set_avail_min) &&
		resolve(handle, "snd_pcm_sw_params_set_start_threshold", alsa.pcm_sw_params_set_start_threshold) &&
		resolve(handle, "snd_pcm_type", alsa.pcm_type) && resolve(handle, "snd_pcm_wait", alsa.pcm_wait) &&
		resolve(handle, "snd_pcm_writei", alsa.pcm_writei) &&
		resolve(handle, "snd_config_update_free_global", alsa.config_update_free_global);
	if (!complete) {
		dlclose(handle);
		// Fields filled before the miss point into the library just closed, so the whole table is
		// cleared.
		alsa = alsa_library{};
		return false;
	}
	alsa.handle = handle;
	// ALSA's default handler prints to standard error, which would land on the program's screen.
	alsa.lib_error_set_handler(quiet_alsa_error);
	return true;
}

void unload_alsa()
{
	if (alsa.handle == nullptr)
		return;
	// Frees the configuration ALSA keeps globally; it must run before dlclose, as its code lies in
	// the library.
	alsa.config_update_free_global();
	dlclose(alsa.handle);
	// With the handle null again, a second unload returns at once.
	alsa = alsa_library{};
}

bool alsa_has_somewhere_to_play()
{
	const char *config_path = std::getenv("ALSA_CONFIG_PATH");
	// An empty ALSA_CONFIG_PATH counts as unset, but PULSE_SERVER counts even when empty.
	if ((config_path != nullptr && *config_path != '\0') || std::getenv("PULSE_SERVER") != nullptr ||
	    has_playback_card())
		return true;
	std::vector<std::string> places = {"/etc/asound.conf", "/run/pulse/native"};
	if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0') {
		places.push_back(std::string(home) + "/.asoundrc");
		places.push_back(std::string(home) + "/.config/alsa/asoundrc");
	}
	if (const char *config_home = std::getenv("XDG_CONFIG_HOME"); config_home != nullptr && *config_home != '\0')
		places.push_back(std::string(config_home) + "/alsa/asoundrc");
	if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
		places.push_back(std::string(runtime) + "/pulse/native");
		places.push_back(std::string(runtime) + "/pipewire-0");
	}
	// One place found is enough; true means that loading is worth a try, not that a device will
	// open.
	return std::any_of(places.begin(), places.end(), exists);
}
