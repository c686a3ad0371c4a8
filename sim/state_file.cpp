/*
 * Stores the simulated adapters as lines of text between a magic line and an end line, and keeps
 * beside them a list of which process has which adapter open. Writing runs from serialise through
 * a temporary file to a rename; reading parses the same lines in the same order into a scratch
 * list, handed over only when complete. With P as the state path, the side files are P.new, P.lock
 * and P.open. The functions that read or change the contents take the FileLock first, and the
 * helpers they call rely on it being held.
 */
#include "state_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace sim {
namespace {

constexpr char kMagic[] = "lumo-sim-state 1";
constexpr char kEnd[] = "end";

// The platform's part: making written bytes durable, replacing a file by
// another in one step, dying on the spot, this process's id, whether another
// process lives, and a lock that two processes sharing a state file take
// around each change of it (none on Windows, where the simulator is never
// shared: each test there runs one program at a time).
#ifdef _WIN32
long process_id() {
    return static_cast<long>(_getpid());
}
// Counts any id as living, so on Windows read_openings drops no entry.
bool process_lives(long /*pid*/) {
    return true;
}
class FileLock {
  public:
    explicit FileLock(const std::string& /*path*/) {}
};
bool flush_to_disk(std::FILE* f) {
    return _commit(_fileno(f)) == 0;
}
bool replace_file(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
#else
long process_id() {
    return static_cast<long>(getpid());
}
bool process_lives(long pid) {
    // Signal 0 delivers nothing and only probes the id. An error other than ESRCH, such as EPERM
    // for another user's process, still means the process exists.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}
class FileLock {
  public:
    // The lock sits on a file of its own because the state file is replaced by rename: a lock on
    // it would stay with the old file while the next process locked the new one. O_CLOEXEC keeps a
    // program started meanwhile from inheriting the lock.
    explicit FileLock(const std::string& path)
        : fd(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd >= 0) {
            // Waits until the holder lets go. Each FileLock opens the file anew, so a second one
            // on the same path blocks even within one process: never call a locking function while
            // holding one.
            flock(fd, LOCK_EX);
        }
    }
    ~FileLock() {
        if (fd >= 0) {
            close(fd); // drops the lock
        }
    }
    // A copy would close the same descriptor twice.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd;
};
bool flush_to_disk(std::FILE* f) {
    return fsync(fileno(f)) == 0;
}
bool replace_file(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}
#endif

// Takes lower-case digits only, two per byte: "7f" gives 7 << 4 | 15 = 127. Empty text succeeds
// with no bytes; on a bad digit, out keeps the bytes decoded so far.
bool unhex(const std::string& text, std::vector<uint8_t>& out) {
    if (text.size() % 2 != 0) {
        return false;
    }
    out.clear();
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const auto nibble = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        const int hi = nibble(text[i]);
        const int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

// Flash is mostly erased: only what comes before its last written byte is
// kept.
size_t written_length(const std::vector<uint8_t>& flash) {
    // For 12 FF 34 FF FF this gives 3: the FF between written bytes stays. Wholly erased flash
    // gives 0 and an empty "flash=" value. Reading does not put the tail back, so a.flash comes
    // back at the shorter length.
    size_t n = flash.size();
    while (n > 0 && flash[n - 1] == 0xFF) {
        --n;
    }
    return n;
}

// parse_adapter expects these lines in exactly this order, so a field added or moved here must
// change there too.
std::string serialise(const std::vector<LastingState>& adapters) {
    std::ostringstream out;
    out << kMagic << "\n"
        << "adapters=" << adapters.size() << "\n";
    for (const LastingState& a : adapters) {
        out << "boot_version=" << a.boot_version << "\n";
        out << "last_fw_bytes=" << a.last_fw_bytes << "\n";
        out << "last_fw_complete=" << (a.last_fw_complete ? 1 : 0) << "\n";
        out << "eeprom=" << hex(a.eeprom.data(), a.eeprom.size()) << "\n";
        out << "flash=" << hex(a.flash.data(), written_length(a.flash)) << "\n";
        out << "bootloader=" << hex(a.bootloader.data(), a.bootloader.size()) << "\n";
    }
    out << kEnd << "\n";
    return out.str();
}

// The value of the next line, which must be "key=...".
bool value_of(std::istream& in, const std::string& key, std::string& value) {
    std::string line;
    if (!std::getline(in, line) || line.compare(0, key.size() + 1, key + "=") != 0) {
        return false;
    }
    value = line.substr(key.size() + 1);
    return true;
}

bool number_of(std::istream& in, const std::string& key, unsigned long long max,
               unsigned long long& n) {
    std::string value;
    // Only digits get through, and at most 19 of them, so stoull cannot throw: the largest,
    // 9999999999999999999, is below 2^64.
    if (!value_of(in, key, value) || value.empty() ||
        value.find_first_not_of("0123456789") != std::string::npos || value.size() > 19) {
        return false;
    }
    n = std::stoull(value);
    return n <= max;
}

bool parse_adapter(std::istream& in, LastingState& a) {
    unsigned long long boot = 0, fw_bytes = 0, complete = 0;
    std::string text;
    std::vector<uint8_t> bytes;
    // The EEPROM must have exactly the array's size, as it is copied into it; flash and bootloader
    // may have any length.
    if (!number_of(in, "boot_version", 0xFFFF, boot) ||
        !number_of(in, "last_fw_bytes", ~0ull >> 1, fw_bytes) ||
        !number_of(in, "last_fw_complete", 1, complete) || !value_of(in, "eeprom", text) ||
        !unhex(text, bytes) || bytes.size() != a.eeprom.size()) {
        return false;
    }
    a.boot_version = static_cast<uint16_t>(boot);
    a.last_fw_bytes = fw_bytes;
    a.last_fw_complete = complete != 0;
    std::copy(bytes.begin(), bytes.end(), a.eeprom.begin());
    return value_of(in, "flash", text) && unhex(text, a.flash) &&
           value_of(in, "bootloader", text) && unhex(text, a.bootloader);
}

} // namespace

long this_process() {
    return process_id();
}

bool file_exists(const std::string& path) {
    std::ifstream in(path);
    return in.good();
}

bool write_state_file(const std::string& path, const std::vector<LastingState>& adapters,
                      std::string& error) {
    const std::string text = serialise(adapters);
    // Each process its own temporary file, and one replacement at a time:
    // two programs may share the adapters.
    const FileLock locked(path);
    const std::string temporary = path + ".new";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (f == nullptr) {
        error = "cannot create " + temporary;
        return false;
    }
    // The order matters: fflush hands the C library's buffer to the system, and only then can
    // flush_to_disk make it durable, all before the rename.
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() &&
                         std::fflush(f) == 0 && flush_to_disk(f);
    // fclose comes first in the test so that the file is closed even after a failed write. The old
    // state file is still untouched here.
    if (std::fclose(f) != 0 || !written) {
        error = "cannot write " + temporary;
        return false;
    }
    if (!replace_file(temporary, path)) {
        error = "cannot replace " + path;
        return false;
    }
    return true;
}

bool read_state_file(const std::string& path, std::vector<LastingState>& adapters,
                     std::string& error) {
    const FileLock locked(path);
    std::ifstream in(path, std::ios::binary);
    std::string line;
    unsigned long long count = 0;
    // The limit of 64 is checked before the count sizes the vector below.
    if (!in || !std::getline(in, line) || line != kMagic || !number_of(in, "adapters", 64, count)) {
        error = "the state file " + path + " is not one";
        return false;
    }
    std::vector<LastingState> read(count);
    for (LastingState& a : read) {
        if (!parse_adapter(in, a)) {
            error = "the state file " + path + " is damaged";
            return false;
        }
    }
    // Catches a file cut off after its last adapter.
    if (!std::getline(in, line) || line != kEnd) {
        error = "the state file " + path + " is incomplete";
        return false;
    }
    adapters = std::move(read);
    return true;
}

namespace {

using Openings = std::vector<std::pair<size_t, long>>; // adapter, process

// A missing file reads as an empty list. Entries of ended processes are left out, so the next
// rewrite removes them.
Openings read_openings(const std::string& file) {
    Openings openings;
    std::ifstream in(file);
    size_t adapter = 0;
    long pid = 0;
    while (in >> adapter >> pid) {
        if (process_lives(pid)) {
            openings.emplace_back(adapter, pid);
        }
    }
    return openings;
}

void write_openings(const std::string& file, const Openings& openings) {
    std::ofstream out(file, std::ios::trunc);
    for (const auto& [adapter, pid] : openings) {
        out << adapter << " " << pid << "\n";
    }
}

} // namespace

void note_opening(const std::string& path, size_t adapter) {
    const FileLock locked(path);
    const std::string file = path + ".open";
    Openings openings = read_openings(file);
    // One entry per handle: an adapter opened twice is listed twice, and note_closing takes off
    // one at a time.
    openings.emplace_back(adapter, process_id());
    write_openings(file, openings);
}

long other_opener(const std::string& path, size_t adapter) {
    const FileLock locked(path);
    for (const auto& [a, pid] : read_openings(path + ".open")) {
        if (a == adapter && pid != process_id()) {
            return pid;
        }
    }
    return 0;
}

void note_closing(const std::string& path, size_t adapter) {
    const FileLock locked(path);
    const std::string file = path + ".open";
    Openings openings = read_openings(file);
    const auto mine =
        std::find(openings.begin(), openings.end(), std::make_pair(adapter, process_id()));
    if (mine != openings.end()) {
        openings.erase(mine);
    }
    write_openings(file, openings);
}

void cut_power() {
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 9);
#else
    kill(getpid(), SIGKILL);
#endif
    // Satisfies [[noreturn]], since the calls above are not declared so.
    std::abort(); // not reached
}

} // namespace sim
