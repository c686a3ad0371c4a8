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

// One run of each kind and outcome, with the awkward bytes each field may
// hold: what the round trip and the format's fixture are made of.
inline std::vector<h::Entry> EveryKindOfRun() {
    std::vector<h::Entry> runs;
    h::Entry found;
    found.time = "2026-01-02T03:04:05Z";
    found.tool_version = "2.4.0";
    found.program = h::Program::Window;
    found.platform = h::Platform::Windows;
    found.kind = h::Kind::Search;
    found.path = "\\\\?\\hid#vid_1fc9&pid_0081#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb}";
    found.serial = "Q\"uo\\te\nnew\r\tline";
    found.before = V("0x0201", "2.3", "2.3.0");
    found.decision = h::Decision::Application;
    found.status = h::status::kBlank;
    found.outcome = h::Outcome::Found;
    found.milliseconds = 312;
    runs.push_back(found);

    h::Entry not_found = found;
    not_found.platform = h::Platform::Linux;
    not_found.path.clear();
    not_found.serial.clear();
    not_found.before.reset();
    not_found.decision = h::Decision::Nothing;
    not_found.status.clear();
    not_found.outcome = h::Outcome::NotFound;
    runs.push_back(not_found);

    h::Entry refused_search = not_found;
    refused_search.outcome = h::Outcome::Refused;
    refused_search.reason = h::reason::kSeveralAdapters;
    runs.push_back(refused_search);

    h::Entry finished = Sample(1);
    finished.serial = std::string("\xe9t\xe9\x7f\x80\xff\x01", 7); // Latin-1 and control bytes
    runs.push_back(finished);

    h::Entry failed = Sample(2);
    failed.after = V("0x0202", "2.3", "2.3.0");
    failed.images = {"blfw_AesImage"};
    failed.outcome = h::Outcome::Failed;
    failed.step = h::step::kRestart;
    failed.reason = h::reason::kAdapterDidNotReturn;
    failed.milliseconds = 0;
    runs.push_back(failed);

    h::Entry interrupted = Sample(3);
    interrupted.decision = h::Decision::Application;
    interrupted.images.clear();
    interrupted.after.reset();
    interrupted.outcome = h::Outcome::Interrupted;
    interrupted.step = h::step::kApplicationImage;
    interrupted.milliseconds = 123456789012;
    runs.push_back(interrupted);

    h::Entry refused = Sample(4);
    refused.images.clear();
    refused.after.reset();
    refused.outcome = h::Outcome::Refused;
    refused.reason = h::reason::kOlderFirmware;
    refused.status = h::status::kAdapterNewer;
    runs.push_back(refused);

    h::Entry every_byte = Sample(5);
    every_byte.serial.clear();
    for (int byte = 0; byte < 256; ++byte) {
        every_byte.serial += static_cast<char>(byte);
    }
    every_byte.path = every_byte.serial;
    every_byte.step = every_byte.serial;
    runs.push_back(every_byte);
    return runs;
}

} // namespace history_test
