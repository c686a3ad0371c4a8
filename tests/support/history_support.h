// What the history's tests share: sample entries, files written and read
// whole, a temporary folder, a line checked apart from the history's own
// code. Plain C++17: the Windows tests use it too.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "history.h"

namespace history_test {

namespace fs = std::filesystem;
namespace h = lumo::history;

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A new file each time: ext4 flushes a file truncated and rewritten when it
// is closed, which would make the tables of cases slow.
inline void Spit(const std::string& path, const std::string& bytes) {
    std::error_code ignored;
    fs::remove(path, ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A bitwise CRC-32, written apart from the history's table-driven one.
inline uint32_t BitwiseCrc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// A line with a right check around any body (an object without its '}').
inline std::string Checked(const std::string& body) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", BitwiseCrc32(body));
    return body + ",\"crc\":\"" + crc + "\"}";
}

// A folder of its own under the system's temporary folder, removed with
// everything in it.
class TempFolder {
  public:
    TempFolder() {
        static int made = 0;
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        const fs::path folder =
            fs::temp_directory_path() /
            ("lumo-history-" + std::to_string(stamp) + "-" + std::to_string(++made));
        fs::create_directories(folder);
        path = folder.generic_string();
    }
    ~TempFolder() {
        std::error_code ignored;
        for (const auto& e : fs::recursive_directory_iterator(path, ignored)) {
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

inline h::Versions V(const char* boot, const char* app, const char* bundle) {
    return h::Versions{boot, app, bundle};
}

// An update entry that names `index` in its serial.
inline h::Entry Sample(int index) {
    h::Entry e;
    e.time = "2026-12-16T23:59:01Z";
    e.tool_version = "2.4.0";
    e.program = h::Program::CommandLine;
    e.kind = h::Kind::Update;
    e.path = "/dev/hidraw3";
    e.serial = "LB" + std::to_string(100000 + index);
    e.before = V("0x0201", "2.3", "2.3.0");
    e.after = V("0x0202", "2.4", "2.4.0");
    e.decision = h::Decision::Full;
    e.status = h::status::kUnfinished;
    e.images = {"blfw_AesImage", "fw_AesImage"};
    e.outcome = h::Outcome::Finished;
    e.milliseconds = 41250;
    return e;
}

// Lines of Sample(first...) filling exactly `size` bytes (the last one's
// serial padded to fit).
inline std::string LinesFilling(uint64_t size, int first, std::vector<h::Entry>& entries) {
    std::string bytes;
    for (int i = first;; ++i) {
        h::Entry e = Sample(i);
        const std::string line = h::ToJsonLine(e) + '\n';
        const uint64_t left = size - bytes.size();
        if (left < 2 * line.size()) {
            e.serial += std::string(left - line.size(), 'p');
            bytes += h::ToJsonLine(e) + '\n';
            entries.push_back(e);
            return bytes;
        }
        bytes += line;
        entries.push_back(e);
    }
}

} // namespace history_test
