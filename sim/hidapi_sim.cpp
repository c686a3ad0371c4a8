// The hidapi surface of the simulated adapter: handles, enumeration, fault
// injection and the trace, around the adapter model.
#include <hidapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "adapter_model.h"
#include "lb_protocol.h"
#include "replay_face.h"
#include "sim.h"
#include "state_file.h"

struct hid_device_ {
    hid_device_(size_t index, uint32_t presence, uint64_t exits)
        : adapter(index), generation(presence), exits_before_open(exits) {}
    size_t adapter;             // index of the adapter the path named
    uint32_t generation;        // the adapter's bus presence this handle belongs to
    uint64_t exits_before_open; // hid_exit calls made before the open
    // Calls on this handle between their entry and their return. Read
    // without the state lock, which such a call holds while it runs.
    std::atomic<int> calls_inside{0};
    bool closed = false; // kept, not freed, so that a late call is seen
    // Whether its first exchange has looked for another program that has
    // the adapter open (only where a state file shares the adapters).
    bool shared_checked = true;
    // What hid_error says of the last call on it, in hidapi's words: the
    // call and the errno's text that hidraw would have given.
    std::wstring error = L"Success";
};

namespace sim {
namespace {

constexpr uint64_t kStallUs = 10'000'000; // a write that never completes
constexpr char kAdapterPathPrefix[] = "sim:adapter:";
constexpr char kOtherPathPrefix[] = "sim:other:";
constexpr uint16_t kOtherVendor = 0x046D;
constexpr uint16_t kOtherProduct = 0xC077;

class RealTime final : public TimeSource {
  public:
    uint64_t now_us() override {
        using namespace std::chrono;
        return static_cast<uint64_t>(
            duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void sleep_us(uint64_t us) override {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
};

struct State {
    std::mutex mutex;
    Scenario scenario;
    std::vector<std::unique_ptr<AdapterModel>> adapters;
    int reboots_seen = 0; // of all adapters, for one that appears meanwhile
    std::vector<Fault> faults;
    std::vector<TraceEntry> trace;
    std::map<Target, long> exchanges; // per target, for unplug_after and kill_after
    std::vector<std::map<Target, long>> own_exchanges; // per adapter and target
    uint64_t saved_changes = 0;                        // the adapters' changes the state file holds
    std::string state_error;
    bool kill_due = false;           // once the exchange under way is traced
    std::function<void()> power_cut; // the kill; null: SIGKILL
    int open_handles = 0;
    // Per adapter: handles open on it, and when it was unplugged (0: not
    // yet), which tells when the one after it is plugged in.
    std::vector<int> handles_on;
    std::vector<uint64_t> unplugged_at_us;
    // Per adapter: when a person pulls it (0: nobody is about to).
    std::vector<uint64_t> pulled_at_us;
    uint64_t started_us = 0;
    ReplyOverride reply_override;
    std::FILE* live_trace = nullptr;
    // Set when the scenario replays a recording: every call is answered
    // from it, none reaches the adapters above.
    std::unique_ptr<ReplayFace> replay;
    std::function<void(const std::string&)> replay_failure; // null: say it and exit

    // Bookkeeping of the hidapi contract: handles closed (freed at the next
    // reset), hid_exit calls, calls between their entry and their return
    // (read without the lock above), and what broke the contract, under a
    // lock of its own since a call that holds the one above may be the
    // reason.
    std::vector<std::unique_ptr<hid_device_>> closed_handles;
    uint64_t exits = 0;
    std::atomic<int> calls_inside{0};
    std::mutex misuse_mutex;
    std::vector<std::string> misuse;
};

RealTime real_time;
TimeSource* time_source = &real_time;

uint64_t all_changes(const State& s) {
    uint64_t sum = 0;
    for (const auto& a : s.adapters) {
        sum += a->changes();
    }
    return sum;
}

void save_state(State& s) {
    if (s.scenario.state_path.empty()) {
        return;
    }
    std::vector<LastingState> lasting;
    for (const auto& a : s.adapters) {
        lasting.push_back(a->lasting());
    }
    std::string error;
    if (!write_state_file(s.scenario.state_path, lasting, error)) {
        s.state_error = error;
    }
    s.saved_changes = all_changes(s);
}

void save_state_if_changed(State& s) {
    if (all_changes(s) != s.saved_changes) {
        save_state(s);
    }
}

// A new run powers the adapters up with what the last one left them.
void power_up_from_state_file(State& s) {
    const std::string& path = s.scenario.state_path;
    if (path.empty() || !file_exists(path)) {
        return;
    }
    std::vector<LastingState> lasting;
    if (!read_state_file(path, lasting, s.state_error)) {
        return;
    }
    for (size_t i = 0; i < lasting.size() && i < s.adapters.size(); ++i) {
        s.adapters[i]->power_up(lasting[i]);
    }
}

uint64_t now();

void build_adapters(State& s) {
    s.adapters.clear();
    for (const AdapterDescription& description : s.scenario.all_adapters()) {
        s.adapters.push_back(std::make_unique<AdapterModel>(description));
    }
    s.handles_on.assign(s.adapters.size(), 0);
    s.own_exchanges.assign(s.adapters.size(), {});
    s.unplugged_at_us.assign(s.adapters.size(), 0);
    s.pulled_at_us.assign(s.adapters.size(), 0);
    s.started_us = now();
    s.reboots_seen = 0;
    s.state_error.clear();
    power_up_from_state_file(s);
    if (s.state_error.empty()) {
        save_state(s); // a run that changes nothing still leaves the file
    }
}

State& state() {
    static State s;
    static std::once_flag once;
    std::call_once(once, [] { build_adapters(s); });
    return s;
}

uint64_t now() {
    return time_source->now_us();
}

void record(State& s, Call call, const uint8_t* bytes, size_t count, size_t length, int result,
            int adapter = -1, const char* path = nullptr) {
    TraceEntry e{call, {}, length, result, now(), adapter, path != nullptr ? path : ""};
    if (bytes != nullptr && count > 0) {
        e.bytes.assign(bytes, bytes + count);
    }
    if (s.live_trace != nullptr) {
        // One line an exchange: call, result, time, and a request's command.
        std::fprintf(s.live_trace, "%s %d %llu", call_name(call), result,
                     static_cast<unsigned long long>(e.time_us));
        if (call == Call::SendFeature && count > 1) {
            std::fprintf(s.live_trace, " cmd=%u", bytes[1]);
        }
        if (adapter >= 0) {
            std::fprintf(s.live_trace, " adapter=%d", adapter);
        }
        std::fputc('\n', s.live_trace);
        std::fflush(s.live_trace);
    }
    s.trace.push_back(std::move(e));
    if (s.kill_due) {
        s.kill_due = false;
        save_state(s);
        if (s.power_cut) {
            s.power_cut();
        } else {
            cut_power();
        }
    }
}

// The fault that applies to this exchange, if any; consumes one use of it.
const Fault* take_fault(State& s, Target general, Target specific) {
    for (Fault& f : s.faults) {
        if (f.target != general && f.target != specific) {
            continue;
        }
        if (f.count == 0) {
            continue;
        }
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        if (f.count > 0) {
            --f.count;
        }
        return &f;
    }
    return nullptr;
}

// Whether the exchanges of `target` counted so far have reached `after`.
bool reached_count(const State& s, Target target, long after, Target general, Target specific) {
    if (after < 0 || (target != general && target != specific)) {
        return false;
    }
    const auto n = s.exchanges.find(target);
    return n != s.exchanges.end() && n->second >= after;
}

// Whether the exchange about to be counted is the one the kill comes at.
bool kill_comes_now(const State& s, Target general, Target specific) {
    const Scenario& sc = s.scenario;
    if (sc.kill_after < 0 || (sc.kill_target != general && sc.kill_target != specific)) {
        return false;
    }
    const auto n = s.exchanges.find(sc.kill_target);
    return (n == s.exchanges.end() ? 0 : n->second) + 1 == sc.kill_after;
}

// How much of an output report reaches the adapter: all of it, or the torn
// head of the EEPROM data report the power fails in.
size_t arriving_length(const State& s, Target kind, size_t length) {
    const int tear = s.scenario.tear_bytes;
    if (tear <= 0 || kind != Target::EepromData || !kill_comes_now(s, Target::Write, kind)) {
        return length;
    }
    return std::min(length, 1 + static_cast<size_t>(tear));
}

// Pulls the cable, noting when: the adapter after it is plugged in from then.
void unplug(State& s, size_t index) {
    s.adapters[index]->unplug();
    if (s.unplugged_at_us[index] == 0) {
        s.unplugged_at_us[index] = std::max<uint64_t>(now(), 1);
    }
}

// The program has let go of the adapter: pulled now, or once it has stayed
// as long as the scenario says.
void let_go(State& s, size_t index) {
    const uint64_t stays_us = s.adapters[index]->description().stays_after_closed_us;
    if (stays_us == 0) {
        unplug(s, index);
    } else if (s.pulled_at_us[index] == 0) {
        s.pulled_at_us[index] = now() + stays_us;
    }
}

// Adapters whose time to be pulled has come.
void pull_due(State& s) {
    for (size_t i = 0; i < s.adapters.size(); ++i) {
        if (s.pulled_at_us[i] != 0 && now() >= s.pulled_at_us[i]) {
            s.pulled_at_us[i] = 0;
            unplug(s, i);
        }
    }
}

// Counts an exchange of the adapter's own; true when it is the one its
// scenario unplugs it after.
bool counted_own(State& s, size_t adapter, Target general, Target specific) {
    std::map<Target, long>& own = s.own_exchanges[adapter];
    ++own[general];
    if (specific != general) {
        ++own[specific];
    }
    const AdapterDescription& d = s.adapters[adapter]->description();
    return d.own_unplug_after >= 0 &&
           (d.own_unplug_target == general || d.own_unplug_target == specific) &&
           own[d.own_unplug_target] == d.own_unplug_after;
}

// After an exchange the adapter took: its state saved if it changed, then
// the cable pulled or the program killed if the scenario says so now.
void count_exchange(State& s, size_t adapter, Target general, Target specific) {
    ++s.exchanges[general];
    if (specific != general) {
        ++s.exchanges[specific];
    }
    save_state_if_changed(s);
    const Scenario& sc = s.scenario;
    if (reached_count(s, sc.unplug_target, sc.unplug_after, general, specific)) {
        unplug(s, adapter);
    }
    if (counted_own(s, adapter, general, specific)) {
        unplug(s, adapter);
    }
    if (reached_count(s, sc.kill_target, sc.kill_after, general, specific) &&
        s.exchanges[sc.kill_target] == sc.kill_after) {
        s.kill_due = true;
    }
}

// The adapter a handle still reaches, or null: a handle dies with the bus
// presence it was opened in, as a hidraw node does when its device leaves.
AdapterModel* reached(State& s, const hid_device* dev) {
    if (dev == nullptr || dev->adapter >= s.adapters.size()) {
        return nullptr;
    }
    pull_due(s);
    AdapterModel& a = *s.adapters[dev->adapter];
    a.settle(now());
    return dev->generation == a.generation() && a.online(now()) ? &a : nullptr;
}

// What hid_error tells of a call on a handle, as hidapi 0.13 on hidraw does:
// the errno's text, after the ioctl's name for a feature report. A handle
// whose adapter has left the bus fails as a hidraw node of a device gone.
void note_error(hid_device* dev, const wchar_t* call, int result, bool reached) {
    if (dev == nullptr || dev->closed) {
        return;
    }
    const wchar_t* why = result >= 0 ? L"Success" : reached ? L"Broken pipe" : L"No such device";
    dev->error = result >= 0 || call == nullptr ? why : std::wstring(call) + L": " + why;
}

int index_of(const hid_device* dev) {
    return dev != nullptr ? static_cast<int>(dev->adapter) : -1;
}

void note_misuse(State& s, const std::string& what) {
    std::lock_guard<std::mutex> lock(s.misuse_mutex);
    s.misuse.push_back(what);
}

// Marks a call as inside hidapi from its entry, before it waits for the
// state lock, to its return.
class Inside {
  public:
    Inside(State& s, hid_device* dev) : s_(s), dev_(dev) {
        ++s_.calls_inside;
        if (dev_ != nullptr) {
            ++dev_->calls_inside;
        }
    }
    ~Inside() {
        if (dev_ != nullptr) {
            --dev_->calls_inside;
        }
        --s_.calls_inside;
    }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

  private:
    State& s_;
    hid_device* dev_;
};

// Under the state lock: false, and noted, for a handle already closed or
// one that hid_exit has ended. Real hidapi would use freed memory there.
bool still_valid(State& s, const hid_device* dev, Call call) {
    if (dev == nullptr) {
        return true;
    }
    if (dev->closed) {
        note_misuse(s, std::string(call_name(call)) + " on a closed handle");
        return false;
    }
    if (dev->exits_before_open != s.exits) {
        note_misuse(s, std::string(call_name(call)) + " on a handle after hid_exit");
        return false;
    }
    return true;
}

// Restarts accepted earlier that are due by now.
void settle_all(State& s) {
    pull_due(s);
    for (auto& a : s.adapters) {
        a->settle(now());
    }
}

// Whether the adapter at `index` is plugged in by now: one that waits for
// the one before it to be unplugged is not, until then and its delay after.
bool plugged_in_yet(const State& s, size_t index) {
    const int64_t after_us = s.adapters[index]->description().plug_in_after_us;
    if (after_us < 0) {
        return true;
    }
    const uint64_t from_us = index == 0 ? s.started_us : s.unplugged_at_us[index - 1];
    return from_us != 0 && now() >= from_us + static_cast<uint64_t>(after_us);
}

bool listed(const State& s, size_t index) {
    const AdapterModel& a = *s.adapters[index];
    return a.online(now()) && (!a.description().appears_at_reboot || s.reboots_seen > 0) &&
           plugged_in_yet(s, index);
}

// Adapters in the order the platform lists them.
std::vector<size_t> listing_order(const State& s) {
    std::vector<size_t> order;
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < s.adapters.size(); ++i) {
            if (s.adapters[i]->description().listed_first == (pass == 0)) {
                order.push_back(i);
            }
        }
    }
    return order;
}

// "sim:adapter:INDEX:INTERFACE" names adapter INDEX; anything else none.
bool adapter_of_path(const char* path, size_t& index) {
    if (path == nullptr ||
        std::strncmp(path, kAdapterPathPrefix, sizeof kAdapterPathPrefix - 1) != 0) {
        return false;
    }
    char* end = nullptr;
    const unsigned long n = std::strtoul(path + sizeof kAdapterPathPrefix - 1, &end, 10);
    if (end == path + sizeof kAdapterPathPrefix - 1 || *end != ':') {
        return false;
    }
    index = n;
    return true;
}

// An adapter's path names its presence on the bus too, as a hidraw node
// does (a restarted adapter comes back as another node): "@N" after the
// first. A path of a presence that has ended opens nothing.
std::string adapter_path(size_t index, int interface, uint32_t presence) {
    return kAdapterPathPrefix + std::to_string(index) + ":" + std::to_string(interface) +
           (presence > 0 ? "@" + std::to_string(presence) : "");
}

uint32_t presence_of_path(const char* path) {
    const char* at = std::strchr(path, '@');
    return at != nullptr ? static_cast<uint32_t>(std::strtoul(at + 1, nullptr, 10)) : 0;
}

// Programs sharing a state file share its adapters: the first exchange on
// a handle of an adapter another program has open would land in the middle
// of the other's exchanges.
void note_shared_opening(State& s, size_t index) {
    if (!s.scenario.state_path.empty()) {
        note_opening(s.scenario.state_path, index);
    }
}

void check_shared_talk(State& s, hid_device* dev) {
    if (dev == nullptr || dev->shared_checked) {
        return;
    }
    dev->shared_checked = true;
    if (const long other = other_opener(s.scenario.state_path, dev->adapter); other != 0) {
        note_misuse(s, "adapter " + std::to_string(dev->adapter) + " talked to while process " +
                           std::to_string(other) + " has it open");
    }
}

// Taken before the state lock: a slow adapter must not slow the others,
// which a job of their own talks to at the same time.
void add_latency(State& s) {
    if (s.scenario.latency_us > 0) {
        time_source->sleep_us(s.scenario.latency_us);
    }
}

// A scenario's UTF-8 as hidapi gives USB strings: UTF-32 in a wchar_t, or
// UTF-16 (a character beyond the basic plane as a surrogate pair) where
// wchar_t has 16 bits, as on Windows.
std::wstring WideOf(const std::string& utf8) {
    std::wstring wide;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += length;
        if (sizeof(wchar_t) == 2 && c >= 0x10000) {
            wide += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(c);
        }
    }
    return wide;
}

// What a HID entry lists besides its identity: the USB strings and
// release, and the top-level usage of its report descriptor.
struct EntryStrings {
    const wchar_t* manufacturer;
    const wchar_t* product;
    uint16_t release;
    uint16_t usage_page;
    uint16_t usage;
};
// The adapter's, as the kernel's face presents them (sim/umockdev_face.cpp).
constexpr EntryStrings kAdapterStrings{L"Lumo", L"Lumo Bridge", 0x0100, 0xFF00, 1};
// A mouse.
constexpr EntryStrings kOtherStrings{L"Logitech", L"USB Optical Mouse", 0x7200, 0x0001, 2};

wchar_t* wide_copy(const std::wstring& text) {
    auto* wide = static_cast<wchar_t*>(std::calloc(text.size() + 1, sizeof(wchar_t)));
    std::copy(text.begin(), text.end(), wide);
    return wide;
}

hid_device_info* make_entry(const std::string& path, uint16_t vid, uint16_t pid, int interface,
                            const std::string& serial, const EntryStrings& strings) {
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    info->path = strdup(path.c_str());
    const std::wstring text = WideOf(serial);
    auto* wide = static_cast<wchar_t*>(std::calloc(text.size() + 1, sizeof(wchar_t)));
    std::copy(text.begin(), text.end(), wide);
    info->serial_number = wide;
    info->vendor_id = vid;
    info->product_id = pid;
    info->interface_number = interface;
    info->bus_type = HID_API_BUS_USB;
    info->manufacturer_string = wide_copy(strings.manufacturer);
    info->product_string = wide_copy(strings.product);
    info->release_number = strings.release;
    info->usage_page = strings.usage_page;
    info->usage = strings.usage;
    return info;
}

// The scenario the preload hands over, waiting for the first hidapi call.
struct FirstCall {
    bool pending = false;
    Scenario scenario;
    std::function<void()> started;
};

FirstCall& first_call() {
    static FirstCall f;
    return f;
}

std::once_flag woken;

// Every hidapi entry point's first step: a process's first call starts the
// scenario the preload handed over (none: a test's own reset did).
void wake() {
    std::call_once(woken, [] {
        FirstCall& f = first_call();
        if (!f.pending) {
            return;
        }
        reset(f.scenario);
        if (f.started) {
            f.started();
        }
    });
}

// The state of a call from the program, woken first.
State& entered() {
    wake();
    return state();
}

// A request the recording does not hold ends the program, loudly, unless a
// test takes the news itself.
void fail_replay(State& s, const std::string& why) {
    if (s.replay_failure) {
        s.replay_failure(why);
        return;
    }
    std::fprintf(stderr, "lumo-sim: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(kReplayMismatchStatus);
}

void start_replay(State& s) {
    s.replay.reset();
    if (s.scenario.replay_path.empty()) {
        return;
    }
    Replay recording;
    std::string error;
    if (!Replay::load(s.scenario.replay_path, recording, error)) {
        s.state_error = error;
        return;
    }
    s.replay = std::make_unique<ReplayFace>(
        std::move(recording), [](uint64_t us) { time_source->sleep_us(us); },
        [&s](const std::string& why) { fail_replay(s, why); });
}

// A replay's handle: it reaches no adapter of the scenario.
constexpr size_t kReplayedAdapter = static_cast<size_t>(-1);

} // namespace

void play_from_first_call(const Scenario& scenario, std::function<void()> started) {
    FirstCall& f = first_call();
    f.pending = true;
    f.scenario = scenario;
    f.started = std::move(started);
}

std::string check_state_file(const Scenario& scenario) {
    const std::string& path = scenario.state_path;
    std::vector<LastingState> lasting;
    std::string error;
    if (!path.empty() && file_exists(path)) {
        read_state_file(path, lasting, error);
    }
    return error;
}

void set_time_source(TimeSource* source) {
    time_source = source ? source : &real_time;
}

void reset(const Scenario& scenario) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.scenario = scenario;
    build_adapters(s);
    s.faults = scenario.faults;
    s.trace.clear();
    s.exchanges.clear();
    s.kill_due = false;
    s.reply_override = nullptr;
    s.closed_handles.clear();
    {
        std::lock_guard<std::mutex> misuse_lock(s.misuse_mutex);
        s.misuse.clear();
    }
    if (s.live_trace != nullptr) {
        std::fclose(s.live_trace);
        s.live_trace = nullptr;
    }
    if (!scenario.trace_path.empty()) {
        s.live_trace = std::fopen(scenario.trace_path.c_str(), "w");
    }
    start_replay(s);
}

namespace {

// Runs an inspection of the adapter under the simulator's lock.
template <typename Inspect> auto locked(Inspect inspect) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return inspect(s);
}

} // namespace

std::vector<TraceEntry> trace() {
    return locked([](State& s) { return s.trace; });
}
void clear_trace() {
    locked([](State& s) { s.trace.clear(); });
}
std::array<uint8_t, kEepromSize> eeprom(int adapter) {
    return locked([&](State& s) { return s.adapters.at(adapter)->eeprom(); });
}
std::vector<uint8_t> flash(int adapter) {
    return locked([&](State& s) { return s.adapters.at(adapter)->flash(); });
}
std::vector<uint8_t> installed_bootloader(int adapter) {
    return locked([&](State& s) { return s.adapters.at(adapter)->installed_bootloader(); });
}
uint16_t boot_version(int adapter) {
    return locked([&](State& s) { return s.adapters.at(adapter)->boot_version(); });
}
int reboots(int adapter) {
    return locked([&](State& s) { return s.adapters.at(adapter)->reboots(); });
}
int open_handles() {
    return locked([](State& s) { return s.open_handles; });
}
std::string state_error() {
    return locked([](State& s) { return s.state_error; });
}
void set_power_cut(std::function<void()> cut) {
    locked([&](State& s) { s.power_cut = std::move(cut); });
}
std::string bus_name() {
    const std::string path = locked([](State& s) { return s.scenario.state_path; });
    return path.empty() ? "process-" + std::to_string(this_process()) : "state-" + path;
}

void set_replay_failure(std::function<void(const std::string&)> fail) {
    locked([&](State& s) { s.replay_failure = std::move(fail); });
}

bool port_of_path(const char* path, std::string& port) {
    return locked([&](State& s) {
        if (s.replay) {
            return s.replay->port(path, port);
        }
        size_t index = 0;
        if (!adapter_of_path(path, index) || index >= s.adapters.size()) {
            return false;
        }
        const AdapterDescription& d = s.adapters[index]->description();
        port = d.port_known ? d.port : std::string();
        return true;
    });
}
std::vector<std::string> misuse() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.misuse_mutex);
    return s.misuse;
}
int adapter_count() {
    return locked([](State& s) { return static_cast<int>(s.adapters.size()); });
}

std::vector<ListedAdapter> listed_adapters() {
    return locked([](State& s) {
        settle_all(s);
        std::vector<ListedAdapter> shown;
        const std::vector<size_t> order = listing_order(s);
        for (size_t place = 0; place < order.size(); ++place) {
            const size_t i = order[place];
            if (!listed(s, i)) {
                continue;
            }
            const AdapterModel& a = *s.adapters[i];
            ListedAdapter entry{
                static_cast<int>(i), static_cast<int>(place), a.generation(), a.usb_serial(), {}};
            for (int interface = 0; interface < a.description().interfaces; ++interface) {
                entry.paths.push_back(adapter_path(i, interface, a.generation()));
            }
            shown.push_back(std::move(entry));
        }
        return shown;
    });
}

int other_device_count() {
    return locked([](State& s) { return s.scenario.other_devices; });
}

void note_listing() {
    locked([](State& s) {
        settle_all(s);
        int entries = 0;
        for (size_t i = 0; i < s.adapters.size(); ++i) {
            entries += listed(s, i) ? s.adapters[i]->description().interfaces : 0;
        }
        record(s, Call::Enumerate, nullptr, 0, 0, entries);
    });
}

bool still_present(int index, uint32_t presence) {
    return locked([&](State& s) {
        settle_all(s);
        const auto i = static_cast<size_t>(index);
        return i < s.adapters.size() && s.adapters[i]->generation() == presence && listed(s, i);
    });
}

void set_reply_override(ReplyOverride override_fn) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.reply_override = std::move(override_fn);
}

// Used by the dump writer.
namespace detail {
std::mutex& mutex() {
    return state().mutex;
}
const std::vector<std::unique_ptr<AdapterModel>>& adapters() {
    return state().adapters;
}
const std::vector<TraceEntry>& trace_unlocked() {
    return state().trace;
}
int open_handles_unlocked() {
    return state().open_handles;
}
} // namespace detail

} // namespace sim

using namespace sim;

extern "C" {

int hid_init(void) {
    State& s = entered();
    Inside inside(s, nullptr);
    std::lock_guard<std::mutex> lock(s.mutex);
    const int result = s.replay ? s.replay->init() : s.scenario.init_fails ? -1 : 0;
    record(s, Call::Init, nullptr, 0, 0, result);
    return result;
}

int hid_exit(void) {
    State& s = entered();
    if (const int inside = s.calls_inside.load(); inside > 0) {
        note_misuse(s, "hid_exit while " + std::to_string(inside) + " call(s) in progress");
    }
    std::string dump;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.exits;
        record(s, Call::Exit, nullptr, 0, 0, s.replay ? s.replay->exit() : 0);
        dump = s.scenario.dump_path;
    }
    if (!dump.empty()) {
        write_dump(dump);
    }
    return 0;
}

hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    State& s = entered();
    Inside inside(s, nullptr);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.replay) {
        hid_device_info* listed = s.replay->enumerate(vendor_id, product_id);
        int entries = 0;
        for (auto* e = listed; e != nullptr; e = e->next) {
            ++entries;
        }
        record(s, Call::Enumerate, nullptr, 0, 0, entries);
        return listed;
    }
    settle_all(s);
    const auto matches = [&](uint16_t vid, uint16_t pid) {
        return (vendor_id == 0 || vendor_id == vid) && (product_id == 0 || product_id == pid);
    };
    std::vector<size_t> shown;
    for (size_t i : listing_order(s)) {
        if (listed(s, i)) {
            shown.push_back(i);
        }
    }
    if (!shown.empty() && take_fault(s, Target::Enumerate, Target::Enumerate) != nullptr) {
        shown.clear();
    }
    // A hostile bus lists the first adapter as often as it likes.
    int override_entries = -1;
    if (s.reply_override) {
        override_entries = s.reply_override(Call::Enumerate, nullptr, 0);
        shown.assign(s.adapters.empty() ? 0 : 1, 0);
    }
    hid_device_info* head = nullptr;
    hid_device_info** tail = &head;
    const auto append = [&](hid_device_info* e) {
        *tail = e;
        tail = &e->next;
    };
    for (size_t i : shown) {
        const AdapterDescription& description = s.adapters[i]->description();
        const int entries = override_entries >= 0 ? override_entries : description.interfaces;
        for (int interface = 0; interface < entries && matches(lb::kVendorId, lb::kProductId);
             ++interface) {
            append(make_entry(adapter_path(i, interface, s.adapters[i]->generation()),
                              lb::kVendorId, lb::kProductId, interface, s.adapters[i]->usb_serial(),
                              kAdapterStrings));
        }
    }
    // Listed in port order, as the kernel's nodes are: the other devices
    // sit on a bus after the adapters'.
    for (int i = 0; i < s.scenario.other_devices; ++i) {
        if (matches(kOtherVendor, kOtherProduct)) {
            append(make_entry(kOtherPathPrefix + std::to_string(i), kOtherVendor, kOtherProduct, 0,
                              "", kOtherStrings));
        }
    }
    int listed_entries = 0;
    for (auto* e = head; e != nullptr; e = e->next) {
        ++listed_entries;
    }
    record(s, Call::Enumerate, nullptr, 0, 0, listed_entries);
    return head;
}

void hid_free_enumeration(hid_device_info* devs) {
    Inside inside(state(), nullptr);
    while (devs != nullptr) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

hid_device* hid_open_path(const char* path) {
    State& s = entered();
    Inside inside(s, nullptr);
    add_latency(s);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.replay) {
        const int number = s.replay->open(path);
        hid_device* dev = number > 0 ? new hid_device_(kReplayedAdapter, 0, s.exits) : nullptr;
        if (dev != nullptr) {
            s.replay->adopt(dev, number);
            ++s.open_handles;
        }
        record(s, Call::Open, nullptr, 0, 0, dev ? 0 : -1, -1, path);
        return dev;
    }
    settle_all(s);
    size_t index = 0;
    bool ok = adapter_of_path(path, index) && index < s.adapters.size() && listed(s, index) &&
              presence_of_path(path) == s.adapters[index]->generation();
    if (ok && take_fault(s, Target::Open, Target::Open) != nullptr) {
        ok = false;
    }
    if (s.reply_override) {
        ok = s.reply_override(Call::Open, nullptr, 0) != 0 && !s.adapters.empty();
        index = 0;
    }
    hid_device* dev = nullptr;
    if (ok) {
        dev = new hid_device_(index, s.adapters[index]->generation(), s.exits);
        ++s.open_handles;
        ++s.handles_on[index];
        note_shared_opening(s, index);
        dev->shared_checked = s.scenario.state_path.empty();
    }
    record(s, Call::Open, nullptr, 0, 0, ok ? 0 : -1, ok ? static_cast<int>(index) : -1, path);
    return dev;
}

int hid_set_nonblocking(hid_device* dev, int nonblock) {
    State& s = entered();
    Inside inside(s, dev);
    std::lock_guard<std::mutex> lock(s.mutex);
    const bool valid = still_valid(s, dev, Call::SetNonblocking);
    const int result = !valid           ? -1
                       : s.replay       ? s.replay->set_nonblocking(dev, nonblock)
                       : dev != nullptr ? 0
                                        : -1;
    record(s, Call::SetNonblocking, nullptr, 0, static_cast<size_t>(nonblock), result);
    return result;
}

void hid_close(hid_device* dev) {
    if (dev == nullptr) {
        return;
    }
    State& s = entered();
    // Looked at before the lock, which a call still inside holds.
    if (dev->calls_inside.load() > 0) {
        note_misuse(s, "hid_close while a call on the handle is in progress");
    }
    Inside inside(s, nullptr);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!still_valid(s, dev, Call::Close) && dev->closed) {
        return;
    }
    if (s.replay) {
        s.replay->close(dev);
    }
    record(s, Call::Close, nullptr, 0, 0, 0, index_of(dev));
    if (!s.scenario.state_path.empty() && dev->adapter < s.adapters.size()) {
        note_closing(s.scenario.state_path, dev->adapter);
    }
    --s.open_handles;
    dev->closed = true;
    if (dev->adapter < s.adapters.size() && --s.handles_on[dev->adapter] == 0 &&
        s.adapters[dev->adapter]->description().unplugged_when_closed) {
        let_go(s, dev->adapter);
    }
    s.closed_handles.emplace_back(dev);
}

} // extern "C"

namespace sim {
namespace {

int write_locked(State& s, hid_device* dev, const unsigned char* data, size_t length,
                 bool& stalled) {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.replay) {
        const int result =
            still_valid(s, dev, Call::Write) ? s.replay->write(dev, data, length) : -1;
        record(s, Call::Write, data, data ? length : 0, length, result);
        return result;
    }
    check_shared_talk(s, dev);
    AdapterModel* adapter = still_valid(s, dev, Call::Write) ? reached(s, dev) : nullptr;
    const Target kind = adapter != nullptr ? adapter->output_kind() : Target::Write;
    int result = static_cast<int>(length);
    if (adapter == nullptr || data == nullptr) {
        result = -1;
    } else if (s.reply_override) {
        result = s.reply_override(Call::Write, nullptr, length);
    } else if (const Fault* f = take_fault(s, Target::Write, kind)) {
        stalled = f->mode == FaultMode::Stall;
        result = f->mode == FaultMode::Short  ? static_cast<int>(length) - 1
                 : f->mode == FaultMode::Long ? static_cast<int>(length) + 1
                 : f->mode == FaultMode::Drop ? static_cast<int>(length)
                                              : -1;
    } else {
        adapter->on_output_report(data, arriving_length(s, kind, length));
        count_exchange(s, dev->adapter, Target::Write, kind);
    }
    record(s, Call::Write, data, data ? length : 0, length, result, adapter ? index_of(dev) : -1);
    note_error(dev, nullptr, result, adapter != nullptr);
    return result;
}

} // namespace
} // namespace sim

extern "C" {
int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    State& s = entered();
    Inside inside(s, dev);
    add_latency(s);
    bool stalled = false;
    const int result = write_locked(s, dev, data, length, stalled);
    // The stall is this adapter's alone: the others go on meanwhile.
    if (stalled) {
        time_source->sleep_us(kStallUs);
    }
    return result;
}

int hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length) {
    State& s = entered();
    Inside inside(s, dev);
    add_latency(s);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.replay) {
        const int result =
            still_valid(s, dev, Call::SendFeature) ? s.replay->send_feature(dev, data, length) : -1;
        record(s, Call::SendFeature, data, data ? length : 0, length, result);
        return result;
    }
    check_shared_talk(s, dev);
    AdapterModel* adapter = still_valid(s, dev, Call::SendFeature) ? reached(s, dev) : nullptr;
    const Target kind = AdapterModel::request_kind(data, length);
    int result = static_cast<int>(length);
    if (adapter == nullptr || data == nullptr) {
        result = -1;
    } else if (s.reply_override) {
        result = s.reply_override(Call::SendFeature, nullptr, length);
    } else if (const Fault* f = take_fault(s, Target::Send, kind)) {
        result = f->mode == FaultMode::Short  ? static_cast<int>(length) - 1
                 : f->mode == FaultMode::Long ? static_cast<int>(length) + 1
                 : f->mode == FaultMode::Drop ? static_cast<int>(length)
                                              : -1;
    } else {
        const int reboots_before = adapter->reboots();
        adapter->on_feature_report(data, length, now());
        s.reboots_seen += adapter->reboots() - reboots_before;
        count_exchange(s, dev->adapter, Target::Send, kind);
    }
    record(s, Call::SendFeature, data, data ? length : 0, length, result,
           adapter ? index_of(dev) : -1);
    note_error(dev, L"ioctl (SFEATURE)", result, adapter != nullptr);
    return result;
}

// Like hidapi 0.13 on hidraw, the count includes the report-ID byte.
int hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
    State& s = entered();
    Inside inside(s, dev);
    add_latency(s);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.replay) {
        const int result =
            still_valid(s, dev, Call::GetFeature) ? s.replay->get_feature(dev, data, length) : -1;
        record(s, Call::GetFeature, data, result > 0 ? static_cast<size_t>(result) : 0, length,
               result);
        return result;
    }
    check_shared_talk(s, dev);
    AdapterModel* adapter = still_valid(s, dev, Call::GetFeature) ? reached(s, dev) : nullptr;
    int result = -1;
    std::vector<uint8_t> payload;
    Target kind = Target::Get;
    if (adapter == nullptr || data == nullptr || length == 0) {
        result = -1;
    } else if (s.reply_override) {
        result = s.reply_override(Call::GetFeature, data, length);
    } else if (adapter->next_reply(payload, kind)) {
        const Fault* f = take_fault(s, Target::Get, kind);
        const size_t valid = payload.size();
        if (f != nullptr && f->mode == FaultMode::Short && !payload.empty()) {
            payload.pop_back();
        } else if (f != nullptr && f->mode == FaultMode::Long) {
            payload.push_back(0x5A);
        }
        if (f != nullptr && f->mode != FaultMode::Short && f->mode != FaultMode::Long) {
            result = -1;
        } else {
            // hidraw truncates a reply to the caller's buffer.
            const size_t n = std::min(payload.size(), length - 1);
            data[0] = lb::kReportId;
            std::memcpy(data + 1, payload.data(), n);
            result = static_cast<int>(n) + lb::kFetchCountIncludesReportId;
            if (n == valid) {
                adapter->consume_reply();
                count_exchange(s, dev->adapter, Target::Get, kind);
            }
        }
    }
    const size_t traced = result > 0 ? static_cast<size_t>(result) : 0;
    record(s, Call::GetFeature, data, traced, length, result, adapter ? index_of(dev) : -1);
    note_error(dev, L"ioctl (GFEATURE)", result, adapter != nullptr);
    return result;
}

// The bus the adapter lock's names are kept apart by (device/lb_sim_mark.h).
HID_API_EXPORT int HID_API_CALL lumo_sim_bus(char* bus, size_t size) {
    if (bus == nullptr || size == 0) {
        return -1;
    }
    const std::string name = sim::bus_name();
    const size_t length = std::min(name.size(), size - 1);
    std::memcpy(bus, name.data(), length);
    bus[length] = '\0';
    return static_cast<int>(length);
}

// The seam through which the device library's port lookup learns the
// simulated adapters' ports (device/lb_sim_mark.h).
HID_API_EXPORT int HID_API_CALL lumo_sim_usb_port(const char* path, char* port, size_t size) {
    std::string found;
    if (port == nullptr || size == 0 || !sim::port_of_path(path, found)) {
        return -1;
    }
    const size_t length = std::min(found.size(), size - 1);
    std::memcpy(port, found.data(), length);
    port[length] = '\0';
    return static_cast<int>(length);
}

// The last call's error on the handle; without one, an open's, which
// hidapi words after the path it could not open.
const wchar_t* hid_error(hid_device* dev) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return dev != nullptr && !dev->closed ? dev->error.c_str() : L"No such device";
}

} // extern "C"
