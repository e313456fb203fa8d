// The catalog a run loads, as a table of environments: ru/ below the working
// directory first, else the installed catalog of the user's language as
// gettext reads the language from LANGUAGE, LC_ALL, LC_MESSAGES and LANG,
// else English.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/catalog.h"
#include "core/catalog_choice.h"
#include "tests/support/files.h"

namespace {

using testsupport::TempCwd;

const std::string BUILT_CATALOG = std::string(VX_BINARY_DIR) + "/ru/vantorix_v3.mo";

// Replaces the loaded catalog by an empty one (a header with no strings),
// so the texts are English again for the tests that follow.
void forget_catalog(const TempCwd& cwd) {
    const uint32_t header[7] = {0x950412DE, 0, 0, 28, 28, 0, 28};
    testsupport::write_file(cwd.file("empty/none.mo"),
                            std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(header),
                                                 reinterpret_cast<const uint8_t*>(header) + sizeof header));
    ASSERT_EQ(load_catalog("none.mo", cwd.file("empty").c_str()), 1);
    ASSERT_EQ(catalog_size(), 0u);
}

TEST(CatalogChoice, LanguagesInGettextsOrder) {
    struct Case {
        LanguageEnvironment env;
        std::vector<std::string> want;
    } cases[] = {
        {{"", "", "", ""}, {}},
        {{"", "", "", "C"}, {}},
        {{"", "", "", "C.UTF-8"}, {}},
        {{"", "", "", "POSIX"}, {}},
        {{"", "", "", "ru_RU.UTF-8"}, {"ru_RU.UTF-8", "ru_RU", "ru"}},
        {{"", "", "de_DE.UTF-8", "ru_RU.UTF-8"}, {"de_DE.UTF-8", "de_DE", "de"}},
        {{"", "en_US.UTF-8", "de_DE", "ru_RU"}, {"en_US.UTF-8", "en_US", "en"}},
        {{"sr@latin", "", "", "sr_RS.UTF-8@latin"}, {"sr@latin", "sr"}},
        {{"", "", "", "sr_RS.UTF-8@latin"}, {"sr_RS.UTF-8@latin", "sr_RS@latin", "sr@latin", "sr_RS.UTF-8", "sr_RS", "sr"}},
        // LANGUAGE is a list, first choice first, and wins over the locale...
        {{"de:ru", "", "", "en_US.UTF-8"}, {"de", "ru"}},
        // ... but not over the C locale, and "C" in it ends the list.
        {{"ru", "", "", ""}, {}},
        {{"ru", "C", "", "en_US"}, {}},
        {{"de:C:ru", "", "", "en_US"}, {"de"}},
        // A name that would lead out of the locale folder is no language.
        {{"../../tmp:ru", "", "", "en_US"}, {"ru"}},
    };
    for (const Case& c : cases) {
        const LanguageEnvironment& e = c.env;
        EXPECT_EQ(catalog_languages(e), c.want)
            << "LANGUAGE=" << e.language << " LC_ALL=" << e.lc_all << " LC_MESSAGES=" << e.lc_messages
            << " LANG=" << e.lang;
    }
}

// Which catalog a run takes, with ru/ below the working directory or not,
// and the installed catalogs of ru and de (a copy of the built one).
TEST(CatalogChoice, TheRunTakesRuBelowTheWorkingDirectoryElseTheUsersLanguage) {
    struct Case {
        const char* name;
        bool working_ru;
        LanguageEnvironment env;
        const char* want;  // relative to the locale folder, "ru/..." below the working directory, "" English
    } cases[] = {
        {"the user's catalog first, whatever the language", true, {"", "", "", "en_US.UTF-8"}, "ru/vantorix_v3.mo"},
        {"a Russian desktop", false, {"", "", "", "ru_RU.UTF-8"}, "@/ru/LC_MESSAGES/vantorix_v3.mo"},
        {"a German desktop", false, {"", "", "", "de_DE.UTF-8"}, "@/de/LC_MESSAGES/vantorix_v3.mo"},
        {"an English desktop", false, {"", "", "", "en_US.UTF-8"}, ""},
        {"no language at all", false, {"", "", "", ""}, ""},
        {"LC_MESSAGES over LANG", false, {"", "", "ru_UA.UTF-8", "en_US.UTF-8"}, "@/ru/LC_MESSAGES/vantorix_v3.mo"},
        {"LC_ALL over both", false, {"", "C", "ru_RU.UTF-8", "ru_RU.UTF-8"}, ""},
        {"the first of LANGUAGE with a catalog", false, {"fr:de:ru", "", "", "en_US.UTF-8"},
         "@/de/LC_MESSAGES/vantorix_v3.mo"},
        {"no language of LANGUAGE has one", false, {"fr:it", "", "", "ru_RU.UTF-8"}, ""},
    };
    TempCwd cwd;
    ASSERT_TRUE(cwd.ok);
    const std::string locale = cwd.file("share/locale");
    std::filesystem::create_directories(cwd.file("empty"));
    for (const char* lang : {"ru", "de"}) {
        std::filesystem::create_directories(locale + "/" + lang + "/LC_MESSAGES");
        std::filesystem::copy_file(BUILT_CATALOG, locale + "/" + lang + "/LC_MESSAGES/vantorix_v3.mo");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(cwd.file("ru"));
        if (c.working_ru) {
            std::filesystem::create_directories(cwd.file("ru"));
            std::filesystem::copy_file(BUILT_CATALOG, cwd.file("ru/vantorix_v3.mo"));
        }
        std::string want = c.want;
        if (want.rfind("@", 0) == 0) want = locale + want.substr(1);
        std::string from;
        const int r = load_catalog_of_run(c.env, locale, &from);
        EXPECT_EQ(from, want);
        EXPECT_EQ(r, want.empty() ? -1 : 1);
        // A loaded catalog translates; English returns the key.
        if (!want.empty()) {
            EXPECT_STRNE(tr("Open port"), "Open port");
        }
        forget_catalog(cwd);
    }
}

TEST(CatalogChoice, TheInstalledFolderIsFoundRelativeToTheProgram) {
    const std::string dir = installed_locale_dir();
    // This test program lives in build/tests: its installed layout would put
    // the catalogs at build/tests/../share/locale.
    EXPECT_EQ(dir, std::string(VX_BINARY_DIR) + "/tests/../share/locale");
}

}  // namespace
