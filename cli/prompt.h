// Asking for the admin password on the terminal without echoing it.
#pragma once
#include <cstdint>

// Writes prompt to fd_out, switches echo off on fd_in (a terminal), reads
// one line and puts the terminal back, also when the user interrupts with
// Ctrl-C. Returns 1 with *password set, 0 when the line is no number from 0
// to 9999, -1 when fd_in is no terminal or nothing could be read.
int prompt_password(int fd_in, int fd_out, const char* prompt, int32_t* password);

// The same on the process's controlling terminal (/dev/tty).
int prompt_password_on_tty(const char* prompt, int32_t* password);
