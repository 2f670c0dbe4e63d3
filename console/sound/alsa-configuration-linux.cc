// The configuration files ALSA_CONFIG_PATH names, checked before ALSA's
// library is given them (alsa-configuration.h).
#include "sound/alsa-configuration.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

// Splits a path list into file names, then checks each named file with stat, where one unsuitable
// file refuses the whole list. A null path gives no names and so passes the check.
std::vector<std::string> alsa_configuration_files(const char *config_path, const char *home)
{
	std::vector<std::string> files;
	if (config_path == nullptr)
		return files;
	for (const char *at = config_path; *at != '\0';) {
		std::size_t length = std::strcspn(at, ": ");
		std::string name(at, length);
		at += length;
		if (*at != '\0')
			at++;
		if (name.empty())
			continue;
		// Keeping the slash, "~/a.conf" with home "/home/u" becomes "/home/u/a.conf"; without a
		// home the name stays as written.
		if (name.compare(0, 2, "~/") == 0 && home != nullptr)
			name = std::string(home) + name.substr(1);
		files.push_back(name);
	}
	return files;
}

bool alsa_configuration_files_bounded()
{
	for (const std::string &file : alsa_configuration_files(std::getenv("ALSA_CONFIG_PATH"), std::getenv("HOME"))) {
		struct stat info {};
		if (stat(file.c_str(), &info) != 0)
			continue; // not there: passed over
		// A link is judged by its target, since stat follows it.
		if (!S_ISREG(info.st_mode) || info.st_size > alsa_configuration_file_limit)
			return false;
	}
	return true;
}
