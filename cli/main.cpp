#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "core/catalog.h"
#include "core/catalog_choice.h"

int main(int argc, char** argv) {
    // Its messages in the user's language, as the window program's texts;
    // help texts and machine-read output stay as they are.
    load_catalog_of_run();
    int code = cli_main(argc, argv, stdout, stderr);
    // cli_main flushed and checked standard output; its close may still fail
    // (a file system that reports errors only then).
    if (fclose(stdout) != 0 && code < CLI_FAILURE) {
        fprintf(stderr, tr_format("vantorix_cli: cannot write the output: %s\n"), strerror(errno));
        code = CLI_FAILURE;
    }
    return code;
}
