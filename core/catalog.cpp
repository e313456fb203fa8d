#include "core/catalog.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/file_io.h"

namespace {

// Catalogs are a few hundred kilobytes; refusing anything far larger keeps a
// wrong file from making us allocate without bound.
constexpr long MAX_CATALOG_BYTES = 64L * 1024 * 1024;
constexpr uint32_t MAGIC_NATIVE = 0x950412DE;
constexpr uint32_t MAGIC_SWAPPED = 0xDE120495;

struct Catalog {
    uint32_t n = 0;
    std::vector<uint32_t> key_desc;    // n pairs: length, offset
    std::vector<uint32_t> trans_desc;  // n pairs: length, offset
    std::vector<char> text;            // every key and translation, each NUL-terminated
    std::vector<uint32_t> key_at;      // offset of key i in text
    std::vector<uint32_t> trans_at;    // offset of translation i in text
    // Index over all 256 byte values, so keys beginning with a byte of 0x80
    // or above are found like any other and never index outside the table.
    int first[256];
    int last[256];
};

Catalog g_catalog;

uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

uint32_t get32(const unsigned char* p, bool swapped) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return swapped ? swap32(v) : v;
}

// Reads up to max bytes of the file; returns the bytes read.
std::vector<unsigned char> read_file(FILE* f, long max) {
    std::vector<unsigned char> data;
    unsigned char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, f)) > 0) {
        size_t room = size_t(max) - data.size();
        if (got > room) got = room;
        data.insert(data.end(), block, block + got);
        if (data.size() >= size_t(max)) break;
    }
    return data;
}

// Reads count descriptor pairs at offset; entries the file does not hold
// read as zero-length strings at the end of the file.
void read_descriptors(const std::vector<unsigned char>& file, uint32_t offset, uint32_t count,
                      bool swapped, std::vector<uint32_t>& out) {
    out.assign(size_t(count) * 2, 0);
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t at = uint64_t(offset) + uint64_t(i) * 8;
        if (at + 8 > file.size()) {
            out[2 * i] = 0;
            out[2 * i + 1] = uint32_t(file.size());
            continue;
        }
        out[2 * i] = get32(&file[at], swapped);
        out[2 * i + 1] = get32(&file[at + 4], swapped);
    }
}

// Copies the strings one after another from the first entry's offset, as
// msgfmt lays them out: each string, then exactly one NUL. A string the file
// cuts short ends where the file ends.
void read_strings(const std::vector<unsigned char>& file, const std::vector<uint32_t>& desc,
                  uint32_t count, std::vector<char>& text, std::vector<uint32_t>& at) {
    at.assign(count, 0);
    uint64_t pos = count ? desc[1] : 0;
    for (uint32_t i = 0; i < count; ++i) {
        at[i] = uint32_t(text.size());
        uint64_t want = uint64_t(desc[2 * i]) + 1;
        uint64_t avail = pos < file.size() ? file.size() - pos : 0;
        uint64_t take = want < avail ? want : avail;
        // Only offsets inside the file become pointers: an offset past its
        // end (a damaged descriptor) takes nothing and forms no pointer.
        if (take > 0) {
            const unsigned char* from = file.data() + size_t(pos);
            text.insert(text.end(), from, from + size_t(take));
        }
        // Keep the copy of the length the descriptor promised, but never more
        // than the file holds, and always terminated.
        if (take < want) text.push_back('\0');
        else text.back() = '\0';
        pos += take;
    }
}

void clear_index(Catalog& c) {
    for (int b = 0; b < 256; ++b) {
        c.first[b] = -1;
        c.last[b] = -1;
    }
}

struct IndexInit {
    IndexInit() { clear_index(g_catalog); }
} g_index_init;

}  // namespace

int load_catalog(const char* domain, const char* lang) {
    char path[1000];
    snprintf(path, sizeof path, "%s/%s", lang, domain);
    // Opened without blocking: a FIFO in the catalog's place would
    // otherwise hold up the start of the program.
    int opened = 0;
    FILE* f = open_input_file(path, &opened);
    if (!f) return -1;
    std::vector<unsigned char> file;
    try {
        file = read_file(f, MAX_CATALOG_BYTES);
    } catch (const std::bad_alloc&) {
        fclose(f);
        return -2;
    }
    fclose(f);
    if (file.size() < 28) return -2;
    uint32_t magic = get32(&file[0], false);
    if (magic != MAGIC_NATIVE && magic != MAGIC_SWAPPED) return -3;
    bool swapped = magic == MAGIC_SWAPPED;

    uint32_t n = get32(&file[8], swapped);
    uint32_t key_table = get32(&file[12], swapped);
    uint32_t trans_table = get32(&file[16], swapped);
    // A count larger than both tables can hold in this file is cut to what
    // the file holds, so a damaged header cannot make us allocate without bound.
    auto fits = [&](uint32_t table) -> uint32_t {
        return table < file.size() ? uint32_t((file.size() - table) / 8) : 0;
    };
    uint32_t fit_keys = fits(key_table), fit_trans = fits(trans_table);
    if (n > fit_keys) n = fit_keys;
    if (n > fit_trans) n = fit_trans;

    Catalog c;
    clear_index(c);
    try {
        read_descriptors(file, key_table, n, swapped, c.key_desc);
        read_descriptors(file, trans_table, n, swapped, c.trans_desc);
        read_strings(file, c.key_desc, n, c.text, c.key_at);
        read_strings(file, c.trans_desc, n, c.text, c.trans_at);
    } catch (const std::bad_alloc&) {
        n = 0;
        c = Catalog();
        clear_index(c);
    }
    c.n = n;

    int prev = -1;
    for (uint32_t i = 0; i < n; ++i) {
        int b = static_cast<unsigned char>(c.text[c.key_at[i]]);
        if (b == prev) {
            c.last[b] = int(i);
        } else {
            c.first[b] = int(i);
            c.last[b] = int(i);
        }
        prev = b;
    }
    g_catalog = std::move(c);
    return 1;
}

const char* tr(const char* key) {
    const Catalog& c = g_catalog;
    if (c.n == 0 || key == nullptr) return key;
    int b = static_cast<unsigned char>(key[0]);
    int lo = c.first[b], hi = c.last[b];
    if (lo < 0 || lo > hi) return key;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        // strcmp orders by unsigned bytes, as msgfmt sorts the keys, and
        // the C library's version compares many bytes a step.
        const int d = strcmp(key, &c.text[c.key_at[mid]]);
        if (d == 0) return &c.text[c.trans_at[mid]];
        if (d > 0) lo = mid + 1;
        else hi = mid - 1;
    }
    return key;
}

namespace {

constexpr int SIGNATURE_SIZE = 16;

// Finds the next conversion of a printf format (a "%" directive) from p on
// ("%%" is skipped) and writes its signature: the argument position, '*'
// for a width and ".*" for a precision read from the arguments, the length
// modifier and the conversion. Returns 1 with p after it, 0 at the end of the
// format, -1 for a directive printf would not take.
int next_conversion(const char*& p, char sig[SIGNATURE_SIZE]) {
    int n = 0;
    auto put = [&](char c) {
        if (n < SIGNATURE_SIZE - 1) sig[n++] = c;
    };
    auto digits = [&](const char* q) {
        while (*q >= '0' && *q <= '9') ++q;
        return q;
    };
    for (;;) {
        while (*p && *p != '%') ++p;
        if (!*p) return 0;
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        break;
    }
    const char* q = p + 1;
    // "n$": an explicit argument position, kept (at most four digits).
    const char* d = digits(q);
    if (d != q && *d == '$') {
        if (d - q > 4) return -1;
        while (q <= d) put(*q++);
    }
    // A width or precision: fixed digits (not part of the signature), or
    // '*' read from the arguments, perhaps at an explicit position.
    auto amount = [&](const char* a) {
        if (*a != '*') return digits(a);
        put('*');
        ++a;
        const char* e = digits(a);
        return e != a && *e == '$' ? e + 1 : a;
    };
    while (*q && strchr("-+ #0'", *q)) ++q;
    q = amount(q);
    if (*q == '.') {
        ++q;
        if (*q == '*') put('.');
        q = amount(q);
    }
    if ((q[0] == 'h' && q[1] == 'h') || (q[0] == 'l' && q[1] == 'l')) {
        put(*q++);
        put(*q++);
    } else if (*q && strchr("hlLqjzt", *q)) {
        put(*q++);
    }
    if (!*q || !strchr("diouxXeEfFgGaAcspn", *q)) return -1;
    put(*q++);
    sig[n] = 0;
    p = q;
    return 1;
}

bool same_conversions(const char* a, const char* b) {
    char sa[SIGNATURE_SIZE], sb[SIGNATURE_SIZE];
    for (;;) {
        const int ra = next_conversion(a, sa), rb = next_conversion(b, sb);
        if (ra < 0 || rb < 0 || ra != rb) return false;
        if (ra == 0) return true;
        if (strcmp(sa, sb) != 0) return false;
    }
}

}  // namespace

const char* tr_format(const char* key) {
    const char* t = tr(key);
    if (t == key || t == nullptr) return key;
    return same_conversions(key, t) ? t : key;
}

unsigned catalog_size() { return g_catalog.n; }
