// Pieces shared by the simulator's source files: the built-in pump's blocks
// and texts, and bytes as hexadecimal text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "simulator/simulator.h"

namespace zsim {

// The built-in pump: every settings block filled with plausible values that
// the settings form carries unchanged (so saving an unread form changes
// nothing).
void fill_default_memory(Controller& c);
// Code page 866 texts of the built-in controller.
std::string default_text_id();
std::string default_boot_text();

std::string hex_bytes(const uint8_t* p, size_t n);
bool parse_hex(const char* text, std::vector<uint8_t>* out);

}  // namespace zsim
