// The program's one output file, step by step. Each step gives its failure,
// or none, as a value and never ends the program; the face's
// open_output_file, write_file_item and close_output_file (console.h,
// output-file.cc) report a failure and end it.
//
// The file is replaced whole or not at all: the items go to a new file
// beside it, which the close makes durable and renames over the name. Until
// then the previous file stands as it was; a failure, or an end in between,
// removes the new file.
#pragma once

#include <string>
#include <string_view>

// The name as it is handed to the system: the letters a-z in capitals.
std::string system_file_name(std::string_view name);

// What a file step gave: its error number (0 when it succeeded) and, for a
// failure, its cause for the message on standard error: the name as the
// system has it (in capitals), the host's failure code and the reason in
// words (the system's text for the code, or what was found in the name's place).
struct file_failure {
	int error_number = 0;
	int error_code = 0;
	std::string name;
	std::string reason;
};

// Checks the name and creates the new file beside it (0666 less the umask),
// dropping one still open first. An existing name must be a regular file
// this user may write, or a symbolic link (replaced, never followed), and
// the directory must let it be replaced; nothing is created otherwise.
file_failure try_open_output_file(std::string_view name);

// Hands the bytes to the system in one write; a write taken only in part gets the rest once more.
file_failure try_write_file_item(std::string_view bytes);

// Makes the new file durable, closes it and renames it over the name;
// nothing to do when none is open.
file_failure try_close_output_file();

// Drops the open output file, ignoring failures: closed, and the unfinished
// new file removed, so that the previous file stands.
void close_open_file_quietly();

// Whether the host marks the entry at the path append-only, the path not
// followed (file-linux.cc; false on a host without the mark, file-none.cc).
bool host_append_only(const char *path);
