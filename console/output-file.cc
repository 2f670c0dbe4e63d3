// The face's result-file operations: each step of the file layer (file.cc),
// and an error report that ends the program when it fails, with the number
// of its failure and the caller's location.
#include "console/console.h"
#include "file.h"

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
