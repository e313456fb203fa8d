// Small helpers the test programs share: byte images of records, frames as
// they go on the wire, firmware image patterns, the memory writes a
// simulator's trace shows.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/boot_frames.h"
#include "protocol/frame.h"
#include "simulator/simulator.h"
#include "tests/support/files.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

template <class T>
Bytes bytes_of(const T& rec) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec);
    return Bytes(p, p + sizeof rec);
}

// b followed by its Check8.
inline Bytes checked(Bytes b) {
    b.push_back(Check8(b.data(), b.size()));
    return b;
}
inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Short frame to addr with cmd, then the 7 bytes of a pump block with its check.
inline Bytes pump_frames(uint8_t addr, uint8_t cmd, const Bytes& seven) {
    return cat(checked({0x60, addr, cmd}), checked(seven));
}

// A meter record's bytes: coefficient 1 + frac, type as stored, phase, count.
inline Bytes meter_bytes(unsigned type, uint8_t phase, uint16_t cal_count) {
    Bytes b(15, 0);
    b[8] = uint8_t(type);
    b[9] = uint8_t(type >> 8);
    b[10] = phase;
    b[11] = 1;
    b[12] = uint8_t(cal_count);
    b[13] = uint8_t(cal_count >> 8);
    return b;
}

// n bytes of a firmware image, different for every seed.
inline Bytes pattern(size_t n, unsigned seed = 1) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345;
        b[i] = uint8_t(x >> 16);
    }
    return b;
}

// The file as the device must hold it: whole blocks, the rest 0xFF.
inline Bytes padded(const Bytes& file) {
    Bytes b = file;
    b.resize(size_t(BlockCount(file.size())) * BLOCK_DATA_SIZE, 0xFF);
    return b;
}

// "write area A at 0xADDRESS, N bytes -> RESULT" of every memory write the
// simulator received, in order.
inline std::vector<std::string> memory_writes(const zsim::Simulator& sim) {
    std::vector<std::string> out;
    for (const std::string& line : sim.trace()) {
        if (line.find(" RX ") == std::string::npos) continue;
        const size_t at = line.find("write area");
        if (at == std::string::npos) continue;
        const size_t end = line.find(" (", at);
        out.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    return out;
}

}  // namespace testsupport
