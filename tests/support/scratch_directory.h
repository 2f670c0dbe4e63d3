// A fresh directory for a test under the system's temporary one, removed
// with all it holds at the end; optionally the working directory while it
// lives. With the reading of a file's bytes and of a directory's names.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The bytes of a file, empty when there is none.
inline std::string file_bytes(const std::filesystem::path &path)
{
	std::ifstream in(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a directory, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path &directory)
{
	std::vector<std::string> names;
	for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator(directory))
		names.push_back(entry.path().filename().string());
	std::sort(names.begin(), names.end());
	return names;
}

// A fresh directory, removed at the end; the path is empty if none could be made.
struct scratch_directory {
	std::filesystem::path path;
	std::filesystem::path old_working_directory; // when it is the working directory, the one before

	// Makes the directory, named from the prefix; with enter, makes it the working directory too.
	explicit scratch_directory(std::string_view prefix = "kvmtr-test", bool enter = false)
	{
		std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
		if (mkdtemp(pattern.data()) == nullptr)
			return;
		path = pattern;
		if (enter) {
			old_working_directory = std::filesystem::current_path();
			std::filesystem::current_path(path);
		}
	}

	// Leaves the directory if it was entered, and removes it with all it holds.
	~scratch_directory()
	{
		std::error_code ignored;
		if (!old_working_directory.empty())
			std::filesystem::current_path(old_working_directory, ignored);
		if (!path.empty())
			std::filesystem::remove_all(path, ignored);
	}

	scratch_directory(const scratch_directory &) = delete;
	scratch_directory &operator=(const scratch_directory &) = delete;

	// The bytes of a file in the directory, empty when there is none.
	std::string read(const std::filesystem::path &name) const
	{
		return file_bytes(path / name);
	}
};
