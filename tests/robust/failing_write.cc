// Preloaded into a program, makes every write to a terminal fail with the
// failure code named by FAILING_WRITE_ERRNO (a decimal errno value) once
// the file FAILING_WRITE_AFTER names exists, so that a test can meet each
// failure a terminal's write can give on the real program at a moment of
// its choosing. Writes to anything but a terminal go through.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The failure code to give now, 0 when none.
int failure_now(int descriptor)
{
	const char *code = std::getenv("FAILING_WRITE_ERRNO");
	const char *after = std::getenv("FAILING_WRITE_AFTER");
	if (code == nullptr || after == nullptr)
		return 0;
	int saved_errno = errno;
	bool failing = access(after, F_OK) == 0 && isatty(descriptor);
	errno = saved_errno;
	return failing ? std::atoi(code) : 0;
}

using write_function = ssize_t (*)(int, const void *, size_t);

} // namespace

extern "C" ssize_t write(int descriptor, const void *bytes, size_t length)
{
	if (int failure = failure_now(descriptor); failure != 0) {
		errno = failure;
		return -1;
	}
	static write_function next = reinterpret_cast<write_function>(dlsym(RTLD_NEXT, "write"));
	return next(descriptor, bytes, length);
}
