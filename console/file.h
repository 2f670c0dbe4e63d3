// The program's one output file, step by step. Each step gives 0 on success
// or the error number of its failure; open_output_file, write_file_item and
// close_output_file (console.h) report that number and end the program.
#pragma once

#include <string>
#include <string_view>

// The name as it is handed to the system: the letters a-z in capitals.
std::string system_file_name(std::string_view name);

// Creates or truncates the file (0666 less the umask), closing one still open first.
int try_open_output_file(std::string_view name);

// Hands the bytes to the system in one write; a write taken only in part gets the rest once more.
int try_write_file_item(std::string_view bytes);

// Closes the open file; nothing to do when none is open.
int try_close_output_file();

// What made the last failing file step fail, for the message on standard
// error: the name as handed to the system and the host's failure code.
struct file_failure {
	std::string name;   // empty when no file step has failed
	int error_code = 0;
};
const file_failure &last_file_failure();
