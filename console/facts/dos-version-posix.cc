// The version query on a POSIX host: the major and minor numbers of the system release (uname).
#include "console/facts.h"
#include "facts/readers.h"

#include <sys/utsname.h>

namespace {
// Reads decimal digits from the position on, clamped to 255; moves past them.
std::uint8_t read_version_number(std::string_view text, std::size_t &position)
{
	unsigned value = 0;
	while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
		value = value * 10 + static_cast<unsigned>(text[position] - '0');
		if (value > 255)
			value = 255; // a byte cannot hold more; the largest byte is the closest true answer
		position++;
	}
	return static_cast<std::uint8_t>(value);
}
} // namespace

dos_version_value version_from_release(std::string_view release)
{
	dos_version_value version{0, 0};
	std::size_t position = 0;
	if (position >= release.size() || release[position] < '0' || release[position] > '9')
		return version;
	version.major = read_version_number(release, position);
	if (position < release.size() && release[position] == '.') {
		position++;
		version.minor = read_version_number(release, position);
	}
	return version;
}

dos_version_value dos_version()
{
	struct utsname names {};
	if (uname(&names) != 0)
		return {0, 0};
	return version_from_release(names.release);
}
