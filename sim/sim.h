// The simulated Lumo Bridge adapter.
//
// It implements the hidapi calls the tool makes, with hidapi 0.13's return
// conventions, and behind them a model of the adapter's side of every
// exchange: configuration, EEPROM, flash firmware area, checksum, reboot.
// Tests link it in place of hidapi and steer it through this header; the
// preloadable build reads a scenario string from LUMO_SIM instead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// The hidapi calls, as the trace names them.
enum class Call {
    Init,
    Exit,
    Enumerate,
    FreeEnumeration,
    Open,
    SetNonblocking,
    Close,
    Write,
    SendFeature,
    GetFeature,
    Port, // the USB port lookup (lb_usb_port): no hidapi call, but recorded and replayed
};
const char* call_name(Call call);

// What an exchange is, as far as fault injection can tell them apart.
enum class Target {
    Enumerate,     // hid_enumerate listing the adapter
    Open,          // hid_open_path of the adapter
    Send,          // any feature-report send
    Get,           // any feature-report fetch
    Write,         // any output report
    ConfigReply,   // fetch of the configuration reply
    ChecksumReply, // fetch of the checksum reply
    EepromReply,   // fetch of EEPROM read data
    FirmwareData,  // output report of a firmware write
    EepromData,    // output report of an EEPROM write
    EepromWrite,   // request that starts an EEPROM write
    Reboot,        // reboot request
};
bool parse_target(const std::string& text, Target& out);

enum class FaultMode {
    Fail,  // the call returns -1 (enumerate: nothing listed; open: null)
    Short, // a count one less than asked (fetch: one payload byte short)
    Long,  // a count one more than asked (fetch: one payload byte extra)
    Stall, // the call takes 10 s and then fails (output reports)
    Drop,  // the call reports success, but nothing reaches the adapter
};
bool parse_fault_mode(const std::string& text, FaultMode& out);

struct Fault {
    Target target;
    FaultMode mode = FaultMode::Fail;
    int skip = 0;  // exchanges of this target that pass first
    int count = 1; // exchanges that then fail; -1 for all of them
};

struct TraceEntry {
    Call call;
    std::vector<uint8_t> bytes; // sent (write, send) or returned (fetch)
    size_t length;              // the length the caller passed
    int result;
    uint64_t time_us;
    int adapter = -1; // the adapter the call reached, -1 for none
    std::string path; // the path hid_open_path was given
};

constexpr size_t kEepromSize = 4096;

// One adapter: what it reports, what it holds, how it restarts, and how it
// shows on the bus. Every adapter of a scenario has its own copy of all of it.
struct AdapterDescription {
    // The configuration the adapter reports.
    uint16_t boot_version = 0x0202;
    uint8_t cfg_version = 1; // 0 = the earlier layout
    uint16_t sector_count = 64;
    uint16_t sector_size = 4096;
    uint8_t hw_version = 1;
    // bootVersion after a reboot that installed a bootloader-update image.
    uint16_t updated_boot_version = 0x0202;

    std::array<uint8_t, kEepromSize> eeprom; // erased (0xFF) by default

    uint32_t reboot_guard;       // the guard the firmware accepts
    bool ignores_reboot = false; // firmware busy: ignores every request
    // After a reboot request it does not act on, it answers nothing this long
    // (counted from the request), then goes on as if nothing had happened.
    uint64_t silent_after_ignored_reboot_us = 0;
    uint64_t reboot_delay_us = 1500000; // off the bus after a reboot
    // Still answering on its old handle this long after it accepted a reboot
    // request (work of its own to finish), then off the bus.
    uint64_t reboot_linger_us = 0;
    bool returns_after_reboot = true;
    uint32_t checksum_xor = 0; // non-zero: the adapter reports a wrong checksum

    std::string usb_serial = "LB0001"; // the USB serial-number string; may be empty
    // What the bootloader that runs after a reboot reports instead, if set.
    bool usb_serial_changes_at_reboot = false;
    std::string usb_serial_after_reboot;
    int interfaces = 1;             // HID entries it lists, one per interface
    bool appears_at_reboot = false; // plugged in while another adapter reboots
    bool listed_first = false;      // the platform lists it before the others
    // Plugged in this long after the adapter before it in the scenario was
    // unplugged (the first adapter: after the simulator started); negative:
    // plugged in from the start.
    int64_t plug_in_after_us = -1;
    // Unplugged once the program has closed its last handle on it, as an
    // operator pulls an adapter when the tool lets go of it.
    bool unplugged_when_closed = false;
    // Unplugged after this many of its own exchanges of own_unplug_target
    // (-1: never), whatever the other adapters do meanwhile.
    Target own_unplug_target = Target::Write;
    long own_unplug_after = -1;
    // With unplugged_when_closed: pulled this long after the program first
    // let go of it, whatever the program does meanwhile, as a person at a
    // bench pulls an adapter once the tool says so.
    uint64_t stays_after_closed_us = 0;
    // The USB port it is plugged into, the same across its restarts; empty:
    // "1-N" for the N-th adapter of the scenario. port_known false: the
    // platform cannot tell (as under Wine), the port lookup says "not known".
    std::string port;
    bool port_known = true;

    AdapterDescription();
    // Places a 64-byte record image at the system-configuration address.
    void set_record(const uint8_t record[64]);
};

// The whole bus: the adapters, other HID devices, and how exchanges fail.
struct Scenario : AdapterDescription {
    // Copies of the adapter described above, each with its own state; from
    // the second on, the USB serial string gets a suffix ("-2", "-3", ...)
    // so that they can be told apart.
    int adapters = 1;
    // Further adapters, described one by one, listed after those copies.
    std::vector<AdapterDescription> more;
    int other_devices = 1; // HID devices with another identity

    // The adapter an exchange reaches is unplugged after this many exchanges
    // of unplug_target (-1: never).
    Target unplug_target = Target::Write;
    long unplug_after = -1;

    // The program is killed (the state saved first) right after this many
    // exchanges of kill_target (-1: never).
    Target kill_target = Target::Write;
    long kill_after = -1;
    // When the kill comes at an EEPROM data report: only the first this many
    // of its 64 bytes reach the EEPROM, as when power fails while the
    // adapter is writing them (0: the whole report).
    int tear_bytes = 0;

    // Where the adapters' EEPROM, flash and bootloader outlast the program:
    // read at reset if the file exists (a power-up), rewritten whole after
    // every exchange that changes them. Empty: nothing outlasts the run.
    std::string state_path;

    uint64_t latency_us = 0; // added to every exchange with the adapter
    std::vector<Fault> faults;
    std::string dump_path;  // where hid_exit writes the adapters' state
    std::string trace_path; // where each exchange is logged as it happens
    // A recording (lumo-update-cli --record) to answer every call from, as
    // the recorded adapter did; empty: the adapters above answer.
    std::string replay_path;
    // hid_init fails, as when the platform's HID service cannot start. Not
    // in the scenario syntax: set for the stand-in started without LUMO_SIM.
    bool init_fails = false;

    // Every adapter of the scenario, in index order: the copies, then more.
    std::vector<AdapterDescription> all_adapters() const;
};

// The port of the adapter at path ("" when it is not known), or false when
// path names none of the simulator's adapters.
bool port_of_path(const char* path, std::string& port);

// Parses "key=value;key=value" (docs/development.md, Scenario syntax).
// Returns false and an error message on a malformed scenario.
bool parse_scenario(const std::string& text, Scenario& out, std::string& error);

// The adapter's checksum over a byte range: CRC-32 (IEEE 802.3, reflected,
// initial value and final XOR 0xFFFFFFFF), the same as zlib's crc32.
uint32_t flash_checksum(const uint8_t* data, size_t size);

// Time as the adapter sees it. The default is the real steady clock; tests
// hand in their virtual clock so that a reboot takes virtual time.
struct TimeSource {
    virtual ~TimeSource() = default;
    virtual uint64_t now_us() = 0;
    virtual void sleep_us(uint64_t us) = 0;
};
void set_time_source(TimeSource* source); // nullptr: the real clock

// Replaces the adapter and clears trace, counters and misuse. Closes nothing,
// and frees the handles closed so far: call it only between tests, with no
// call in progress.
void reset(const Scenario& scenario);

// The preloaded stand-in's start: the scenario is played from the process's
// first hidapi call on, and `started` runs then, once. Until that call the
// simulator touches no file: a program the tool starts (a toolkit's bus
// helpers) inherits the preload but never calls hidapi, and must not empty
// the scenario's trace or rewrite its state.
void play_from_first_call(const Scenario& scenario, std::function<void()> started);

// Why the state file named by the scenario could not be read, or empty;
// reads it only, for a check before the program runs.
std::string check_state_file(const Scenario& scenario);

// Why the state file named by the scenario could not be read or written, or
// the recording it replays could not be read, or empty. A state file that cannot be read leaves the
// scenario's adapters.
std::string state_error();

// The status a program ends with when it asks a replay something the
// recording does not hold (the mismatch said on the error output first).
constexpr int kReplayMismatchStatus = 86;
// Who is told of that mismatch instead, once per replay; nullptr restores
// the default. Called with the simulator's lock held.
void set_replay_failure(std::function<void(const std::string&)> fail);

// What a kill (Scenario::kill_after) does once the state is saved; nullptr
// restores the default, a SIGKILL of the process. Called with the
// simulator's lock held: it must not call back into the simulator.
void set_power_cut(std::function<void()> cut);

// Inspection, safe from any thread. `adapter` is the index in
// Scenario::all_adapters().
std::vector<TraceEntry> trace();
void clear_trace();
std::array<uint8_t, kEepromSize> eeprom(int adapter = 0);
std::vector<uint8_t> flash(int adapter = 0);                // the firmware area
std::vector<uint8_t> installed_bootloader(int adapter = 0); // image installed by a reboot
uint16_t boot_version(int adapter = 0);
int reboots(int adapter = 0);
int open_handles();
// What broke the hidapi contract so far, one description each: a handle
// closed while a call on it was still inside, hidapi shut down while any
// call was, a call on a handle after its close or after hid_exit. Never
// waits for a call in progress; cleared by reset.
std::vector<std::string> misuse();
int adapter_count();
// The bus the adapters are on, as the adapter lock keeps them apart:
// "state-PATH" for programs sharing the state file PATH, else one of this
// process's own.
std::string bus_name();

// The bus as another face shows it (the kernel's hidraw nodes): each adapter
// listed now, in the platform's order, with its presence on the bus (bumped
// whenever it leaves), its USB serial string and the stand-in's path of each
// of its interfaces, to open through the hidapi calls above. Records nothing
// and takes no fault: the other face's own listing is not one of ours.
struct ListedAdapter {
    int index;
    int order; // its place in the platform's order among all of the scenario's adapters
    uint32_t presence;
    std::string usb_serial;
    std::vector<std::string> paths; // one per interface
};
std::vector<ListedAdapter> listed_adapters();
// Whether adapter `index` is still on the bus in the presence it had.
bool still_present(int index, uint32_t presence);
// The other HID devices of the scenario (`others`), all plugged in throughout.
int other_device_count();
// The other face saw the program list the bus: traced as an enumeration of
// the adapters' entries listed now (no fault taken: that listing is not ours).
void note_listing();

// Every reply the adapter gives, overridden: when set, each fetch returns
// what this function writes (count, bytes) instead of the model's reply.
// Used by the fuzz target to play a hostile adapter.
using ReplyOverride = std::function<int(Call call, uint8_t* data, size_t length)>;
void set_reply_override(ReplyOverride override_fn);

// Writes the adapters' state and a summary of the trace as "key=value" lines.
void write_dump(const std::string& path);

// Lower-case hex digits of a byte range, as the dump and the state file
// write bytes.
std::string hex(const uint8_t* data, size_t size);

} // namespace sim
