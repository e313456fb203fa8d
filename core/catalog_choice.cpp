/*
 * Chooses and loads the run's message catalog: a fixed file below the working directory when one
 * opens, else the first installed catalog that matches the languages in the environment.
 * language_environment() reads the four variables, catalog_languages() turns them into an ordered
 * list of folder names without duplicates, and installed_catalog() probes each folder under the
 * locale folder. load_catalog_of_run() ties these to load_catalog(), and installed_locale_dir()
 * finds the locale folder from the program's own path.
 */
#include "core/catalog_choice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/catalog.h"

// The locale folder relative to the programs' folder, from the build's
// installation layout.
#ifndef VX_BIN_TO_LOCALE
#define VX_BIN_TO_LOCALE "../share/locale"
#endif

namespace {

std::string env_of(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

// An empty name counts as C, so with none of LC_ALL, LC_MESSAGES or LANG set the list stays empty;
// "C.UTF-8" counts as C too.
bool is_c_locale(const std::string& name) {
    return name.empty() || name == "C" || name == "POSIX" || name.compare(0, 2, "C.") == 0;
}

// Keeps the order in which names first appear and drops empty names, such as the piece between the
// two colons of "de::ru".
void add_once(std::vector<std::string>* out, const std::string& name) {
    if (name.empty()) return;
    for (const std::string& n : *out)
        if (n == name) return;
    out->push_back(name);
}

// "ll_CC.codeset@modifier" and its shorter forms, longest first.
void add_with_variants(std::vector<std::string>* out, const std::string& name) {
    // With no '@', at is npos and substr(0, npos) keeps the whole name. For example,
    // "ru_RU.UTF-8@latin" gives modifier "@latin", base "ru_RU.UTF-8", no_codeset "ru_RU" and
    // language "ru", added as the full name, "ru_RU@latin", "ru@latin", "ru_RU.UTF-8", "ru_RU",
    // "ru".
    const size_t at = name.find('@');
    const std::string modifier = at == std::string::npos ? "" : name.substr(at);
    const std::string base = name.substr(0, at);
    const std::string no_codeset = base.substr(0, base.find('.'));
    const std::string language = no_codeset.substr(0, no_codeset.find('_'));
    add_once(out, name);
    if (!modifier.empty()) {
        add_once(out, no_codeset + modifier);
        add_once(out, language + modifier);
    }
    add_once(out, base);
    add_once(out, no_codeset);
    add_once(out, language);
}

bool is_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

LanguageEnvironment language_environment() {
    return LanguageEnvironment{env_of("LANGUAGE"), env_of("LC_ALL"), env_of("LC_MESSAGES"), env_of("LANG")};
}

std::vector<std::string> catalog_languages(const LanguageEnvironment& env) {
    // The locale: the first of LC_ALL, LC_MESSAGES, LANG that is set.
    const std::string locale = !env.lc_all.empty() ? env.lc_all : !env.lc_messages.empty() ? env.lc_messages : env.lang;
    std::vector<std::string> out;
    if (is_c_locale(locale)) return out;  // LANGUAGE too is ignored then, as gettext does
    std::vector<std::string> names;
    if (!env.language.empty()) {
        size_t start = 0;
        // "<=" takes the piece after the last colon. For "de:ru" (size 5) the pieces are "de"
        // (start 0 to 2) and then "ru" (3 to 5), and start 6 ends the loop. A trailing colon gives
        // one more empty piece, which add_once drops.
        while (start <= env.language.size()) {
            const size_t colon = std::min(env.language.find(':', start), env.language.size());
            names.push_back(env.language.substr(start, colon - start));
            start = colon + 1;
        }
    } else {
        names.push_back(locale);
    }
    for (const std::string& n : names) {
        // A "C" in the list means untranslated from there on.
        if (n == "C" || n == "POSIX") break;
        // A name with a slash would lead out of the locale folder.
        if (n.find('/') != std::string::npos || n == "." || n == "..") continue;
        add_with_variants(&out, n);
    }
    return out;
}

std::string installed_catalog(const LanguageEnvironment& env, const std::string& locale_dir, const char* domain_file) {
    if (locale_dir.empty()) return "";
    for (const std::string& lang : catalog_languages(env)) {
        const std::string path = locale_dir + "/" + lang + "/LC_MESSAGES/" + domain_file;
        if (is_file(path)) return path;
    }
    return "";
}

std::string installed_locale_dir() {
    char exe[PATH_MAX];
    // readlink does not terminate its result, so one byte is kept free for the NUL; n <= 0 covers
    // a failed call.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "";
    exe[n] = '\0';
    const char* slash = strrchr(exe, '/');
    if (!slash) return "";
    // For example, "/opt/x/bin/prog" gives "/opt/x/bin/../share/locale"; the ".." is left for the
    // system to resolve.
    return std::string(exe, size_t(slash - exe)) + "/" + VX_BIN_TO_LOCALE;
}

int load_catalog_of_run(const LanguageEnvironment& env, const std::string& locale_dir, std::string* from) {
    if (from) from->clear();
    // A catalog below the working directory comes first, whatever the language.
    const int r = load_catalog(CATALOG_DOMAIN_FILE, CATALOG_WORKING_DIR);
    // Only a file that cannot be opened falls through. A working-directory file that is too short
    // (-2) or foreign (-3) is still the run's choice and is reported in *from, and the installed
    // catalogs are not tried.
    if (r != -1) {
        if (from) *from = std::string(CATALOG_WORKING_DIR) + "/" + CATALOG_DOMAIN_FILE;
        return r;
    }
    const std::string path = installed_catalog(env, locale_dir);
    if (path.empty()) return -1;
    // load_catalog takes the folder and the file name apart, so the name that installed_catalog
    // appended with its default domain_file is cut off again.
    const std::string dir = path.substr(0, path.rfind('/'));
    if (from) *from = path;
    return load_catalog(CATALOG_DOMAIN_FILE, dir.c_str());
}

int load_catalog_of_run() { return load_catalog_of_run(language_environment(), installed_locale_dir()); }
