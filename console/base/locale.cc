// The locale's questions: which character set the environment names, asked
// by the messages on standard error and by the terminal's glyph form alike.
#include "base/locale.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>

// The codeset a locale name tells: what stands between its dot and its
// modifier ("xx_XX.UTF-8@euro" tells UTF-8), or the whole name without its
// modifier when it has no dot ("UTF-8", as many ssh clients send LC_CTYPE).
std::string codeset_of_name(const char *name)
{
	const char *dot = std::strchr(name, '.');
	std::string codeset(dot != nullptr ? dot + 1 : name);
	return codeset.substr(0, codeset.find('@'));
}

bool codeset_is_utf8(const char *codeset)
{
	if (codeset == nullptr)
		return false;
	// "UTF-8" as nl_langinfo gives it, also "utf8" and other spellings without regard to case.
	std::string letters;
	for (const char *c = codeset; *c != '\0'; c++)
		if (*c != '-' && *c != '_')
			letters += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
	return letters == "utf8";
}

bool locale_is_utf8()
{
	const char *current = std::setlocale(LC_CTYPE, nullptr);
	std::string saved = current ? current : "C";
	bool utf8 = false;
	if (std::setlocale(LC_CTYPE, "") != nullptr) {
		utf8 = codeset_is_utf8(nl_langinfo(CODESET));
	} else {
		// The locale named is not installed: its name tells the terminal's set.
		for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
			const char *value = std::getenv(name);
			if (value == nullptr || *value == '\0')
				continue;
			utf8 = codeset_is_utf8(codeset_of_name(value).c_str());
			break;
		}
	}
	std::setlocale(LC_CTYPE, saved.c_str());
	return utf8;
}
