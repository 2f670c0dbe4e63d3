// The program's one output file: created or truncated in the working
// directory under its name in capitals, written item by item with one
// system write each, closed at the end. Failures end the program with the
// error number of the host's failure code.
#include "file.h"

#include "console.h"
#include "facts/errors.h"
#include "session.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The descriptor of the open output file, -1 when none is open.
int output_descriptor = -1;

// The name the open file (or the last one tried) has on the system.
std::string output_name;

// The cause of the last failure.
file_failure last_failure;

// Records the cause of a failure and gives its error number.
int failed(int error_code)
{
	last_failure.name = output_name;
	last_failure.error_code = error_code;
	return error_number_for_errno(error_code);
}

// Records a write the disk took only in part: the disk is full.
int failed_short()
{
	last_failure.name = output_name;
	last_failure.error_code = ENOSPC;
	return error_disk_full;
}

// One system write, started again only when a signal came before any byte was written.
ssize_t write_once(const char *bytes, std::size_t length)
{
	ssize_t written;
	do
		written = ::write(output_descriptor, bytes, length);
	while (written < 0 && errno == EINTR);
	return written;
}
} // namespace

std::string system_file_name(std::string_view name)
{
	std::string upper(name);
	for (char &c : upper)
		if (c >= 'a' && c <= 'z')
			c = static_cast<char>(c - 'a' + 'A');
	return upper;
}

int try_open_output_file(std::string_view name)
{
	close_open_file_quietly();
	std::string path = system_file_name(name);
	output_name = path.substr(0, path.find('\0'));
	// A name the system would cut short at a zero byte is refused, not opened under another name.
	if (path.find('\0') != std::string::npos)
		return failed(EINVAL);
	int descriptor;
	do
		descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	while (descriptor < 0 && errno == EINTR);
	if (descriptor < 0)
		return failed(errno);
	output_descriptor = descriptor;
	return 0;
}

int try_write_file_item(std::string_view bytes)
{
	if (output_descriptor < 0)
		return failed(EBADF);
	if (bytes.empty())
		return 0;
	ssize_t written = write_once(bytes.data(), bytes.size());
	if (written < 0)
		return failed(errno);
	auto taken = static_cast<std::size_t>(written);
	if (taken == bytes.size())
		return 0;
	// The disk took only part: the rest is handed over once more. A second
	// shortfall means the disk is full, and so does a failure the table does
	// not name; a named one (an I/O error, a file-size limit) keeps its number.
	std::string_view rest = bytes.substr(taken);
	written = write_once(rest.data(), rest.size());
	if (written < 0) {
		int error_code = errno;
		int error_number = failed(error_code); // the system's own reason is kept for the message
		return error_number == error_other_failure ? error_disk_full : error_number;
	}
	if (static_cast<std::size_t>(written) != rest.size())
		return failed_short();
	return 0;
}

int try_close_output_file()
{
	if (output_descriptor < 0)
		return 0;
	int descriptor = output_descriptor;
	output_descriptor = -1;
	// On Linux the descriptor is released even when close reports a signal, so that is no failure.
	if (::close(descriptor) != 0 && errno != EINTR)
		return failed(errno);
	return 0;
}

const file_failure &last_file_failure()
{
	return last_failure;
}

void close_open_file_quietly()
{
	if (output_descriptor < 0)
		return;
	::close(output_descriptor);
	output_descriptor = -1;
}

void open_output_file(std::string_view name, int location)
{
	if (int error_number = try_open_output_file(name); error_number != 0)
		report_error(error_number, location);
}

void write_file_item(std::string_view bytes, int location)
{
	if (int error_number = try_write_file_item(bytes); error_number != 0)
		report_error(error_number, location);
}

void close_output_file(int location)
{
	if (int error_number = try_close_output_file(); error_number != 0)
		report_error(error_number, location);
}
