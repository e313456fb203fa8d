// The settings editor (xMainForm operations in settings/editor.cpp) moves the
// main and extra settings blocks between the controller and the "Main
// settings" / "Extra settings" tabs: read_settings after an identification,
// show_* fills the form from the copies, parse_* rebuilds the records with
// every check in its order, write_* refuses unchanged writes, passes the
// admin password gate, writes, reports and re-reads.
// The copies it works on (and the mode byte read_settings reads along) are
// the process-wide records of core/records.h.
#pragma once
#include "core/records.h"
