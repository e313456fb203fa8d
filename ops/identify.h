// Identification of the controller at an address, and what it leaves behind.
//
// identify_controller (an xMainForm operation, ops/identify.cpp) forgets the
// previous controller first -- its main settings copy, password state, cached
// admin password, active settings tabs -- then runs Identify, accepts only
// the supported device types, adopts the answering address after a
// broadcast, reads the text identifier, derives boot_mode (core/connection.h)
// from it and logs it converted from code page 866 to UTF-8.
#pragma once
#include <cstdint>

#include "core/connection.h"      // boot_mode and last_ident are its results
#include "core/identification.h"  // the identification itself, device types

// "Search pumps.." asks these addresses in turn.
constexpr int SEARCH_FIRST = 1;
constexpr int SEARCH_LAST = 32;

