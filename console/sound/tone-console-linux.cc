// The PC speaker through the Linux console's tone control: the KIOCSOUND
// ioctl takes the timer divisor itself, 0 for silence. It is used only when
// the program's own terminal (standard input, output or error) is a Linux
// virtual console and its tone control works for this user; never through
// /dev/tty0 or /dev/console, which root could open from any terminal. The
// tone keeps sounding until the next ioctl.
#include "sound/tone-back-end.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

namespace {
// The major number of the Linux virtual consoles and their minors: 1 to 63
// are /dev/tty1 to /dev/tty63; 0 is /dev/tty0, the console in front, which
// is no terminal of the program's own.
constexpr unsigned int virtual_console_major = 4;
constexpr unsigned int lowest_console_minor = 1;
constexpr unsigned int highest_console_minor = 63;

std::atomic<int> console_fd{-1};

bool descriptor_is_virtual_console(int fd)
{
	struct stat info {};
	if (fstat(fd, &info) != 0)
		return false;
	return is_virtual_console_device(S_ISCHR(info.st_mode), major(info.st_rdev), minor(info.st_rdev));
}

// Whether the console's tone ioctl works on a descriptor (it is tried with silence).
bool console_tone_works(int fd)
{
	return ioctl(fd, KIOCSOUND, 0) == 0;
}

// Opens the program's own virtual console for its tone ioctl; -1 when the
// program's terminal is none, or this user may not sound it.
int find_console()
{
	for (int standard : {0, 1, 2}) {
		if (!descriptor_is_virtual_console(standard))
			continue;
		int fd = fcntl(standard, F_DUPFD_CLOEXEC, 3);
		if (fd < 0)
			continue;
		if (console_tone_works(fd))
			return fd;
		close(fd);
	}
	return -1;
}

bool console_tone_open(const tone_variables &, bool)
{
	int fd = find_console();
	if (fd < 0)
		return false;
	console_fd.store(fd);
	return true;
}

void console_tone_write(int divisor)
{
	int fd = console_fd.load();
	if (fd >= 0)
		ioctl(fd, KIOCSOUND, divisor > 0 ? divisor : 0);
}

void console_tone_close()
{
	int fd = console_fd.exchange(-1);
	if (fd >= 0)
		close(fd);
}
} // namespace

bool is_virtual_console_device(bool character_device, unsigned int major_number, unsigned int minor_number)
{
	return character_device && major_number == virtual_console_major && minor_number >= lowest_console_minor &&
	       minor_number <= highest_console_minor;
}

extern const tone_back_end console_tone_back_end = {"console",          console_tone_open, console_tone_write,
                                                    console_tone_close, nullptr,           nullptr};
