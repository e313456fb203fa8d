// Which message catalog a program of the tool loads (core/catalog.h reads
// it). First, as always, ru/vantorix_v3.mo below the working directory: a
// catalog put there is the user's choice. When there is none, the catalog of
// the user's language among the installed ones,
// <prefix>/share/locale/<lang>/LC_MESSAGES/vantorix_v3.mo, found relative to
// the program's own location, so an unpacked or relocated installation
// works as well as the installed one. The language comes from the
// environment as gettext reads it -- LANGUAGE (a list, heeded unless the
// locale is C), then the locale of LC_ALL, LC_MESSAGES or LANG, the first
// one set -- without setlocale, so the locale need not be generated on the
// machine. English when no language named has a catalog.
//
// Toolkit-free: the window program and vantorix_cli call the same function.
#pragma once
#include <string>
#include <vector>

// The catalog's file name and the folder below the working directory.
constexpr const char* CATALOG_DOMAIN_FILE = "vantorix_v3.mo";
constexpr const char* CATALOG_WORKING_DIR = "ru";

// The four variables gettext reads, as they are set ("" when not).
struct LanguageEnvironment {
    std::string language, lc_all, lc_messages, lang;
};
LanguageEnvironment language_environment();

// The catalog folders to look in, in order: each language named, then its
// forms without codeset and modifier ("ru_RU.UTF-8" gives "ru_RU.UTF-8",
// "ru_RU", "ru"); empty for English (no language, or the C locale).
std::vector<std::string> catalog_languages(const LanguageEnvironment& env);

// The installed catalog for env in locale_dir: the first
// <locale_dir>/<lang>/LC_MESSAGES/<domain_file> that is a file; "" when none.
std::string installed_catalog(const LanguageEnvironment& env, const std::string& locale_dir,
                              const char* domain_file = CATALOG_DOMAIN_FILE);

// The installed locale folder relative to the running program
// (<program folder>/../share/locale for the usual layout); "" when the
// program's location is unknown.
std::string installed_locale_dir();

// Loads the catalog of the run as described above. Returns load_catalog's
// result for the file taken (-1 when there was none: English); *from, when
// given, names the file ("" for none).
int load_catalog_of_run(const LanguageEnvironment& env, const std::string& locale_dir, std::string* from = nullptr);
// The same with the process's environment and installation.
int load_catalog_of_run();
