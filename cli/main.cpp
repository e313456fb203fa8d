#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"

int main(int argc, char** argv) {
    int code = cli_main(argc, argv, stdout, stderr);
    // cli_main flushed and checked standard output; its close may still fail
    // (a file system that reports errors only then).
    if (fclose(stdout) != 0 && code < CLI_FAILURE) {
        fprintf(stderr, "vantorix_cli: cannot write the output: %s\n", strerror(errno));
        code = CLI_FAILURE;
    }
    return code;
}
