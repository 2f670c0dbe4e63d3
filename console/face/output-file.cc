// The face's result-file operations: each step of the file layer (file.cc),
// and, when it fails, the error report that ends the program with the
// number of its failure, the caller's location and the failure's cause.
#include "console/console.h"
#include "base/file.h"
#include "lifecycle/session.h"

namespace {
// Ends the program with the error report of a failed step; nothing when the step succeeded.
void report_if_failed(const file_failure &failure, int location)
{
	if (failure.error_number != 0)
		report_error_with_cause(failure.error_number, location, failure.name + ": " + failure.reason);
}
} // namespace

void open_output_file(std::string_view name, int location)
{
	report_if_failed(try_open_output_file(name), location);
}

void write_file_item(std::string_view bytes, int location)
{
	report_if_failed(try_write_file_item(bytes), location);
}

void close_output_file(int location)
{
	report_if_failed(try_close_output_file(), location);
}
