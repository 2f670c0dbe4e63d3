// The PC speaker through the Linux console's tone control: the KIOCSOUND
// ioctl takes the timer divisor itself, 0 for silence, on a virtual console
// this user may use. The tone keeps sounding until the next ioctl.
#include "sound/tone-devices.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

namespace {
// The major number of the Linux virtual consoles and the highest console minor.
constexpr unsigned int virtual_console_major = 4;
constexpr unsigned int highest_console_minor = 63;

std::atomic<int> console_fd{-1};

// Whether a descriptor is a Linux virtual console.
bool is_virtual_console(int fd)
{
	struct stat info{};
	if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode))
		return false;
	unsigned int minor_number = minor(info.st_rdev);
	return major(info.st_rdev) == virtual_console_major && minor_number >= 1 &&
	       minor_number <= highest_console_minor;
}

// Whether the console's tone ioctl works on a descriptor (it is tried with silence).
bool console_tone_works(int fd)
{
	return ioctl(fd, KIOCSOUND, 0) == 0;
}

// Opens a console whose tone ioctl this user may use; -1 when none.
int find_console()
{
	for (int standard : {0, 1}) {
		if (!is_virtual_console(standard))
			continue;
		int fd = fcntl(standard, F_DUPFD_CLOEXEC, 3);
		if (fd < 0)
			continue;
		if (console_tone_works(fd))
			return fd;
		close(fd);
	}
	int fd = open("/dev/tty0", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
	if (fd < 0)
		return -1;
	if (console_tone_works(fd))
		return fd;
	close(fd);
	return -1;
}
} // namespace

bool console_tone_open()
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
