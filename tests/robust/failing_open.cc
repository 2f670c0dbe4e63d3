// Preloaded into a program, makes every open that would create a file fail
// with the failure code named by FAILING_OPEN_ERRNO (a decimal errno value),
// so that a test can meet each failure a disk can give on the real program.
// The system headers that declare open are left out on purpose: with 64-bit
// file offsets on a 32-bit host they rename open to open64, and both names
// are defined here.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>

namespace {

// The creating flag of open on Linux (the same on every Linux architecture the tests run on).
constexpr int create_flag = 0100;

// The failure code to give, 0 when none was asked for.
int wanted_failure()
{
	const char *given = std::getenv("FAILING_OPEN_ERRNO");
	return given != nullptr ? std::atoi(given) : 0;
}

// The mode argument, which open takes only with the creating flag.
unsigned mode_of(int flags, va_list arguments)
{
	return (flags & create_flag) != 0 ? va_arg(arguments, unsigned) : 0u;
}

using open_function = int (*)(const char *, int, ...);
using openat_function = int (*)(int, const char *, int, ...);

// Gives the failure for a creating open, or calls the system's own.
int open_through(const char *name, const char *path, int flags, unsigned mode)
{
	if (int failure = wanted_failure(); failure != 0 && (flags & create_flag) != 0) {
		errno = failure;
		return -1;
	}
	auto next = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, name));
	return next(path, flags, mode);
}

// The same for the forms that take a directory descriptor.
int openat_through(const char *name, int directory, const char *path, int flags, unsigned mode)
{
	if (int failure = wanted_failure(); failure != 0 && (flags & create_flag) != 0) {
		errno = failure;
		return -1;
	}
	auto next = reinterpret_cast<openat_function>(dlsym(RTLD_NEXT, name));
	return next(directory, path, flags, mode);
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
	va_list arguments;
	va_start(arguments, flags);
	unsigned mode = mode_of(flags, arguments);
	va_end(arguments);
	return open_through("open", path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
	va_list arguments;
	va_start(arguments, flags);
	unsigned mode = mode_of(flags, arguments);
	va_end(arguments);
	return open_through("open64", path, flags, mode);
}

int openat(int directory, const char *path, int flags, ...)
{
	va_list arguments;
	va_start(arguments, flags);
	unsigned mode = mode_of(flags, arguments);
	va_end(arguments);
	return openat_through("openat", directory, path, flags, mode);
}

int openat64(int directory, const char *path, int flags, ...)
{
	va_list arguments;
	va_start(arguments, flags);
	unsigned mode = mode_of(flags, arguments);
	va_end(arguments);
	return openat_through("openat64", directory, path, flags, mode);
}
}
