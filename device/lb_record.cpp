// The recording of an adapter's session: one text line per hidapi call,
// flushed as it is written (the format: docs/development.md, "Recording an
// adapter's session").
#include "lb_record.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "lbMain.h"
#include "lb_clock.h"
#include "lb_protocol.h"

namespace lb::rec {
namespace {

constexpr char kFormatName[] = "lumo-update-recording";
constexpr int kFormatVersion = 1;

// What the recording knows of one open handle.
struct Handle {
    int number = 0;
    // Set by a request that starts a firmware write, cleared by any other
    // request: the output reports in between carry image bytes.
    bool firmware_stream = false;
    uint64_t stream_bytes = 0;
    uint32_t stream_crc = 0;
};

struct Recording {
    std::mutex mutex;
    std::FILE* file = nullptr;
    uint64_t started_us = 0;
    long exchanges = 0;
    bool failed = false;
    int handles_opened = 0;
    std::map<uintptr_t, Handle> handles;
};

Recording recording;
std::atomic<bool> active{false};

// CRC-32 as zlib's crc32() computes it, continued from `crc` (0 to start),
// so that a stream's checksum is the image's checksum word.
uint32_t crc32_continue(uint32_t crc, const unsigned char* data, size_t size) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    crc ^= 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

std::string hex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

std::string hex_number(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// Milliseconds with microseconds: "12.345".
std::string milliseconds(uint64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(us / 1000),
                  static_cast<unsigned long long>(us % 1000));
    return text;
}

void append_utf8(std::string& out, uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// A USB string as UTF-8: wchar_t is UTF-32 on Linux and UTF-16 on Windows,
// where a surrogate pair is one character. A lone surrogate becomes U+FFFD.
std::string utf8(const wchar_t* text) {
    std::string out;
    for (const wchar_t* p = text; *p != 0; ++p) {
        auto unit = static_cast<uint32_t>(*p);
        if (sizeof(wchar_t) == 2 && unit >= 0xD800 && unit < 0xDC00 && p[1] >= 0xDC00 &&
            p[1] < 0xE000) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
            ++p;
        } else if ((unit >= 0xD800 && unit < 0xE000) || unit > 0x10FFFF) {
            unit = 0xFFFD;
        }
        append_utf8(out, unit);
    }
    return out;
}

// A value that stays one word of the line: each byte of a space, '%', a
// control character or a non-ASCII character as %XX.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || byte == '%') {
            out += '%';
            out += hex_number(byte, 2);
        } else {
            out += c;
        }
    }
    return out;
}

// " key=value" for a string hidapi may leave null: no field then.
std::string text_field(const char* key, const wchar_t* text) {
    return text != nullptr ? std::string(" ") + key + "=" + escaped(utf8(text)) : "";
}

// Under the lock from here on.

std::string line_head(Recording& r, uint64_t began_us, const char* call) {
    const uint64_t now = lb::clock().now_us();
    const uint64_t since = began_us > r.started_us ? began_us - r.started_us : 0;
    return std::to_string(r.exchanges) + " " + milliseconds(since) + " " +
           milliseconds(now > began_us ? now - began_us : 0) + " " + call;
}

void put_line(Recording& r, const std::string& line) {
    if (r.file == nullptr) {
        return;
    }
    const std::string whole = line + "\n";
    if (std::fwrite(whole.data(), 1, whole.size(), r.file) != whole.size() ||
        std::fflush(r.file) != 0) {
        r.failed = true;
    }
}

// "handle=N", or "handle=none" for a null one, "handle=?" for one opened
// before the recording began.
std::string handle_field(Recording& r, uintptr_t dev) {
    if (dev == 0) {
        return " handle=none";
    }
    const auto found = r.handles.find(dev);
    return found == r.handles.end() ? " handle=?"
                                    : " handle=" + std::to_string(found->second.number);
}

std::string report_fields(size_t length, int result) {
    return " length=" + std::to_string(length) + " result=" + std::to_string(result);
}

// Whether a request starts a firmware write: the output reports after it
// carry image bytes, which the recording never holds.
bool starts_firmware_write(const unsigned char* data, size_t length) {
    if (data == nullptr || length <= lb::kMemMode) {
        return false;
    }
    const uint8_t mode = data[lb::kMemMode];
    return data[lb::kReqCommand] == lb::kCmdMemoryTransfer &&
           data[lb::kMemTarget] == lb::kMemFlashFirmware &&
           (mode == lb::kModeWrite || mode == lb::kModeWriteImage);
}

// An image's output report: its payload's checksum, and the length and
// checksum of what the adapter took of the stream so far (reports written
// whole), which at the stream's end are the image's.
std::string firmware_fields(Handle& h, const unsigned char* data, size_t length, int result) {
    const unsigned char* payload = data + 1;
    const size_t payload_size = length - 1;
    if (result >= 0 && static_cast<size_t>(result) == length) {
        h.stream_crc = crc32_continue(h.stream_crc, payload, payload_size);
        h.stream_bytes += payload_size;
    }
    return " report_crc=" + hex_number(crc32_continue(0, payload, payload_size), 8) +
           " stream_bytes=" + std::to_string(h.stream_bytes) +
           " stream_crc=" + hex_number(h.stream_crc, 8);
}

std::string entry_line(const std::string& head, const hid_device_info* e) {
    if (e->vendor_id != lb::kVendorId || e->product_id != lb::kProductId) {
        return head + " other"; // another device of the computer: none of its details
    }
    return head + " path=" + escaped(e->path != nullptr ? e->path : "") +
           " vid=" + hex_number(e->vendor_id, 4) + " pid=" + hex_number(e->product_id, 4) +
           text_field("serial", e->serial_number) + " release=" + hex_number(e->release_number, 4) +
           text_field("manufacturer", e->manufacturer_string) +
           text_field("product", e->product_string) +
           " usage_page=" + hex_number(e->usage_page, 4) + " usage=" + hex_number(e->usage, 4) +
           " interface=" + std::to_string(e->interface_number) +
           " bus=" + std::to_string(static_cast<int>(e->bus_type));
}

// Runs `write` under the lock as the next exchange, if a recording runs.
template <typename Write> void exchange(Write write) {
    if (!active.load(std::memory_order_acquire)) {
        return;
    }
    Recording& r = recording;
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.file == nullptr) {
        return;
    }
    ++r.exchanges;
    write(r);
}

} // namespace

uint64_t now_us() {
    return lb::clock().now_us();
}

void init(uint64_t began_us, int result) {
    exchange([&](Recording& r) {
        put_line(r, line_head(r, began_us, "init") + " result=" + std::to_string(result));
    });
}

void exit(uint64_t began_us, int result) {
    exchange([&](Recording& r) {
        put_line(r, line_head(r, began_us, "exit") + " result=" + std::to_string(result));
    });
}

void enumerate(uint64_t began_us, unsigned short vendor_id, unsigned short product_id,
               const hid_device_info* devices) {
    exchange([&](Recording& r) {
        int entries = 0;
        for (const hid_device_info* e = devices; e != nullptr; e = e->next) {
            ++entries;
        }
        put_line(r, line_head(r, began_us, "enumerate") + " vid=" + hex_number(vendor_id, 4) +
                        " pid=" + hex_number(product_id, 4) +
                        " entries=" + std::to_string(entries));
        const std::string head = line_head(r, began_us, "entry");
        for (const hid_device_info* e = devices; e != nullptr; e = e->next) {
            put_line(r, entry_line(head, e));
        }
    });
}

void open(uint64_t began_us, const char* path, const hid_device* dev) {
    exchange([&](Recording& r) {
        std::string handle = " handle=none";
        if (dev != nullptr) {
            Handle& h = r.handles[reinterpret_cast<uintptr_t>(dev)];
            h = Handle{};
            h.number = ++r.handles_opened;
            handle = " handle=" + std::to_string(h.number);
        }
        put_line(r, line_head(r, began_us, "open") + " path=" + escaped(path ? path : "") + handle);
    });
}

void port(uint64_t began_us, const char* path, const std::string& port) {
    exchange([&](Recording& r) {
        put_line(r, line_head(r, began_us, "port") + " path=" + escaped(path ? path : "") +
                        " port=" + escaped(port));
    });
}

void set_nonblocking(uint64_t began_us, const hid_device* dev, int nonblock, int result) {
    exchange([&](Recording& r) {
        put_line(r, line_head(r, began_us, "set_nonblocking") +
                        handle_field(r, reinterpret_cast<uintptr_t>(dev)) +
                        " value=" + std::to_string(nonblock) + " result=" + std::to_string(result));
    });
}

void close(uint64_t began_us, uintptr_t dev) {
    exchange([&](Recording& r) {
        put_line(r, line_head(r, began_us, "close") + handle_field(r, dev));
        r.handles.erase(dev);
    });
}

void write(uint64_t began_us, const hid_device* dev, const unsigned char* data, size_t length,
           int result) {
    exchange([&](Recording& r) {
        const auto key = reinterpret_cast<uintptr_t>(dev);
        const auto found = r.handles.find(key);
        std::string line =
            line_head(r, began_us, "write") + handle_field(r, key) + report_fields(length, result);
        if (data == nullptr || length == 0) {
            line += " data=";
        } else if (found != r.handles.end() && found->second.firmware_stream) {
            line += firmware_fields(found->second, data, length, result);
        } else {
            line += " data=" + hex(data, length);
        }
        put_line(r, line);
    });
}

void send_feature(uint64_t began_us, const hid_device* dev, const unsigned char* data,
                  size_t length, int result) {
    exchange([&](Recording& r) {
        const auto key = reinterpret_cast<uintptr_t>(dev);
        if (const auto found = r.handles.find(key); found != r.handles.end()) {
            Handle& h = found->second;
            h.firmware_stream = starts_firmware_write(data, length);
            h.stream_bytes = 0;
            h.stream_crc = 0;
        }
        put_line(r, line_head(r, began_us, "send") + handle_field(r, key) +
                        report_fields(length, result) +
                        " data=" + (data != nullptr ? hex(data, length) : ""));
    });
}

void get_feature(uint64_t began_us, const hid_device* dev, unsigned char report_id,
                 const unsigned char* data, size_t length, int result) {
    exchange([&](Recording& r) {
        const size_t returned =
            data != nullptr && result > 0 ? std::min(length, static_cast<size_t>(result)) : 0;
        put_line(r, line_head(r, began_us, "get") +
                        handle_field(r, reinterpret_cast<uintptr_t>(dev)) +
                        " id=" + hex_number(report_id, 2) + report_fields(length, result) +
                        " data=" + hex(data, returned));
    });
}

} // namespace lb::rec

int lb_record_start(const char* path, const char* program, const char* version,
                    const char* platform) {
    using namespace lb::rec;
    Recording& r = recording;
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.file != nullptr || path == nullptr) {
        return -1;
    }
    r.file = std::fopen(path, "wb");
    if (r.file == nullptr) {
        return -1;
    }
    r.started_us = lb::clock().now_us();
    r.exchanges = 0;
    r.failed = false;
    r.handles_opened = 0;
    r.handles.clear();
    put_line(r, std::string(kFormatName) + " " + std::to_string(kFormatVersion) +
                    " program=" + escaped(program ? program : "") +
                    " version=" + escaped(version ? version : "") +
                    " platform=" + escaped(platform ? platform : ""));
    active.store(true, std::memory_order_release);
    return 0;
}

int lb_record_stop() {
    using namespace lb::rec;
    Recording& r = recording;
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.file == nullptr) {
        return -1;
    }
    active.store(false, std::memory_order_release);
    ++r.exchanges;
    put_line(r, line_head(r, lb::clock().now_us(), "end"));
    const bool closed = std::fclose(r.file) == 0;
    r.file = nullptr;
    return closed && !r.failed ? 0 : -1;
}
