// The program's one output file, replaced whole or not at all. The name is
// looked at first without following it and without opening it, so that a
// FIFO or a device in its place can never block the program; the items go
// to a new file of a unique name in the same directory, written item by
// item with one system write each; the close syncs that file, renames it
// over the name (a symbolic link there is replaced, not followed) and syncs
// the directory. Two runs at once each write their own new file, and the
// last rename stands, whole.
//
// Each step gives its failure by value; ending the program is left to the
// face above (output-file.cc).
#include "base/file.h"

#include "base/errors.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The descriptor of the open new file, -1 when none is open.
int output_descriptor = -1;

// The new file's path while it is open (empty when none is), and the name it replaces.
std::string new_path;
std::string final_path;

// The name the user's file has on the system, for messages.
std::string output_name;

// New names tried before giving up, should every one already exist.
constexpr int new_name_attempts = 100;

// A failure with its error number and the system's reason for the code.
file_failure failed(int error_code)
{
	return {error_number_for_errno(error_code), error_code, output_name, std::strerror(error_code)};
}

// A write the disk took only in part: the disk is full.
file_failure failed_short()
{
	return failed(ENOSPC);
}

// Closes the new file and removes it, leaving the previous file as it was.
void discard_new_file()
{
	if (output_descriptor >= 0)
		::close(output_descriptor);
	output_descriptor = -1;
	if (!new_path.empty())
		::unlink(new_path.c_str());
	new_path.clear();
}

// A failure after the new file exists: the new file goes, the failure stays.
file_failure failed_and_discarded(file_failure failure)
{
	discard_new_file();
	return failure;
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

// The directory part of a path, "." when it has none.
std::string directory_of(const std::string &path)
{
	std::size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

// Six letters and digits for a new name, different in every process and every call.
std::string unique_suffix()
{
	std::string suffix(6, '0');
	static const char letters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
	static unsigned long calls = 0;
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	unsigned long long seed = static_cast<unsigned long long>(getpid()) * 0x9E3779B97F4A7C15ull ^
	                          static_cast<unsigned long long>(now.tv_nsec) * 0xBF58476D1CE4E5B9ull ^
	                          static_cast<unsigned long long>(now.tv_sec) ^ (++calls * 0x94D049BB133111EBull);
	for (int i = 0; i < 6; i++) {
		seed ^= seed >> 29;
		seed *= 0xBF58476D1CE4E5B9ull;
		suffix[static_cast<std::size_t>(i)] = letters[(seed >> 32) % 36];
	}
	return suffix;
}

// Refuses a name in whose place stands anything but a regular file this
// user may write or a symbolic link; 0 when the name is free or may be
// replaced. Nothing here opens the name or follows a link in its place.
file_failure check_name_in_place(const char *path)
{
	struct stat found {};
	if (::lstat(path, &found) != 0)
		return {}; // nothing there (or a path the new file's creation will report)
	if (S_ISLNK(found.st_mode))
		return {}; // replaced by the new file; its target is never touched
	if (S_ISDIR(found.st_mode))
		return failed(EISDIR);
	if (!S_ISREG(found.st_mode)) {
		// A FIFO, a device or a socket: left as it is, and access denied.
		file_failure refused = failed(EACCES);
		refused.reason = "Not a regular file";
		return refused;
	}
	// The user's own right to write the file decides, as when it was
	// written in place: a read-only file, an immutable one, a read-only mount.
	if (::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0 && errno != ENOENT)
		return failed(errno);
	return {};
}

// Refuses, before anything is created, a name the directory would not let
// the new file replace, which the close's rename would meet only after the
// writes: in an append-only directory no entry may be renamed or removed
// (so the new file could neither replace the name nor be removed again); in
// a sticky directory, such as /tmp, another user's file may be replaced only
// by the directory's owner or by root, though this user may write the file;
// an append-only file may not be replaced. No failure when the replacement
// may go ahead.
file_failure check_replacement_allowed(const std::string &path)
{
	std::string directory = directory_of(path);
	struct stat directory_found {};
	if (::stat(directory.c_str(), &directory_found) != 0)
		return {}; // the new file's creation reports the path
	if (host_append_only(directory.c_str()))
		return failed(EPERM);
	struct stat found {};
	if (::lstat(path.c_str(), &found) != 0)
		return {}; // nothing to replace
	uid_t user = ::geteuid();
	if ((directory_found.st_mode & S_ISVTX) != 0 && user != 0 && found.st_uid != user && directory_found.st_uid != user)
		return failed(EPERM);
	if (host_append_only(path.c_str()))
		return failed(EPERM);
	return {};
}

// A failure to create the new file. A directory that is there but takes no
// new files (as /proc, which answers that no such file exists) is told
// apart from a directory that has been removed.
file_failure failed_to_create(int error_code, const std::string &path)
{
	file_failure failure = failed(error_code);
	struct stat directory_found {};
	if (error_code == ENOENT && ::stat(directory_of(path).c_str(), &directory_found) == 0 &&
	    directory_found.st_nlink > 0)
		failure.reason = "Directory takes no new files";
	return failure;
}

// Creates the new file beside the name: a unique name, never an existing
// file or a link, 0666 less the umask.
file_failure create_new_file(const std::string &path)
{
	for (int attempt = 0; attempt < new_name_attempts; attempt++) {
		std::string candidate = path + "." + unique_suffix();
		int descriptor;
		do
			descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
		while (descriptor < 0 && errno == EINTR);
		if (descriptor >= 0) {
			output_descriptor = descriptor;
			new_path = candidate;
			final_path = path;
			return {};
		}
		if (errno != EEXIST)
			return failed_to_create(errno, path);
	}
	return failed(EEXIST);
}

// Writes the new file's data to the disk; a file system that keeps no sync is no failure.
file_failure sync_new_file()
{
	int result;
	do
		result = ::fsync(output_descriptor);
	while (result != 0 && errno == EINTR);
	if (result != 0 && errno != EINVAL)
		return failed(errno);
	return {};
}

// Writes the directory's new entry to the disk, as far as the system can.
// The rename has happened by then, so a directory that cannot be synced
// leaves the new file in place and is not reported as a failure.
void sync_directory(const std::string &path)
{
	int descriptor = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (descriptor < 0)
		return;
	while (::fsync(descriptor) != 0 && errno == EINTR) {
	}
	::close(descriptor);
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

file_failure try_open_output_file(std::string_view name)
{
	close_open_file_quietly();
	std::string path = system_file_name(name);
	output_name = path.substr(0, path.find('\0'));
	// A name the system would cut short at a zero byte is refused, not opened under another name.
	if (path.find('\0') != std::string::npos)
		return failed(EINVAL);
	if (path.empty())
		return failed(ENOENT);
	if (file_failure refused = check_name_in_place(path.c_str()); refused.error_number != 0)
		return refused;
	if (file_failure refused = check_replacement_allowed(path); refused.error_number != 0)
		return refused;
	return create_new_file(path);
}

file_failure try_write_file_item(std::string_view bytes)
{
	if (output_descriptor < 0)
		return failed(EBADF);
	if (bytes.empty())
		return {};
	ssize_t written = write_once(bytes.data(), bytes.size());
	if (written < 0)
		return failed_and_discarded(failed(errno));
	auto taken = static_cast<std::size_t>(written);
	if (taken == bytes.size())
		return {};
	// The disk took only part: the rest is handed over once more. A second
	// shortfall means the disk is full, and so does a failure the table does
	// not name; a named one (an I/O error, a file-size limit) keeps its number.
	std::string_view rest = bytes.substr(taken);
	written = write_once(rest.data(), rest.size());
	if (written < 0) {
		file_failure failure = failed(errno); // the system's own reason is kept for the message
		if (failure.error_number == error_other_failure)
			failure.error_number = error_disk_full;
		return failed_and_discarded(failure);
	}
	if (static_cast<std::size_t>(written) != rest.size())
		return failed_and_discarded(failed_short());
	return {};
}

file_failure try_close_output_file()
{
	if (output_descriptor < 0)
		return {};
	if (file_failure failure = sync_new_file(); failure.error_number != 0)
		return failed_and_discarded(failure);
	int descriptor = output_descriptor;
	output_descriptor = -1;
	// On Linux the descriptor is released even when close reports a signal, so that is no failure.
	if (::close(descriptor) != 0 && errno != EINTR)
		return failed_and_discarded(failed(errno));
	if (::rename(new_path.c_str(), final_path.c_str()) != 0)
		return failed_and_discarded(failed(errno));
	new_path.clear();
	sync_directory(final_path);
	return {};
}

void close_open_file_quietly()
{
	discard_new_file();
}
