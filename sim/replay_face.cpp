/*
 * Turns hidapi-shaped calls into replay requests and the recorded answers back into hidapi
 * results. A call builds its request with `on`, which fills in the handle's recorded number, and
 * passes it to `ask`, the one place that consults the replay, waits out the recorded time and
 * reports a mismatch. `open` returns only a number; the caller then ties its own handle to that
 * number with `adopt`, and later calls on the handle find it through the shared map until `close`
 * drops it. A refused request comes back as the failure value of the call: -1, 0, null or false.
 */
#include "replay_face.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

// How many continuation bytes follow a UTF-8 lead byte; -1 for none that leads.
int continuation_bytes(unsigned char lead) {
    // Tests the high bits from the shortest form up. A byte of the form 10xxxxxx is itself a
    // continuation byte, matches no pattern and gives -1.
    return lead < 0x80             ? 0
           : (lead & 0xE0) == 0xC0 ? 1
           : (lead & 0xF0) == 0xE0 ? 2
           : (lead & 0xF8) == 0xF0 ? 3
                                   : -1;
}

// The code point at text[i], and how many bytes it took: U+FFFD and one
// byte where the bytes are not UTF-8.
uint32_t code_point_at(const std::string& text, size_t i, size_t& used) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int extra = continuation_bytes(lead);
    // Set before the first return, so a bad sequence costs one byte and the caller resumes at the
    // next: E2 followed by 'A' gives U+FFFD, then 'A'.
    used = 1;
    // Refuses a sequence cut off by the end of the text. For a single byte the added 1 makes the
    // bound always hold.
    if (extra < 0 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) {
        return 0xFFFD;
    }
    // The mask keeps the lead byte's payload bits. For C3 A9, extra is 1 and the mask 0x1F,
    // leaving 3; the loop then makes (3 << 6) | 0x29 = 0xE9.
    uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            return 0xFFFD;
        }
        code = (code << 6) | (next & 0x3F);
    }
    used = 1 + extra;
    return code;
}

// A recorded UTF-8 string as hidapi's wide string (UTF-16 where wchar_t is
// 16 bits wide), allocated as hid_free_enumeration frees it.
wchar_t* wide_copy(const std::string& text) {
    std::wstring out;
    for (size_t i = 0, used = 0; i < text.size(); i += used) {
        const uint32_t code = code_point_at(text, i, used);
        // Code points above 0xFFFF need a surrogate pair here: U+1F600 less 0x10000 is 0xF600,
        // which gives D83D and DE00.
        if (sizeof(wchar_t) == 2 && code >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(code);
        }
    }
    // The one element more than the text stays zero from calloc and ends the string.
    auto* copy = static_cast<wchar_t*>(std::calloc(out.size() + 1, sizeof(wchar_t)));
    std::copy(out.begin(), out.end(), copy);
    return copy;
}

wchar_t* wide_or_null(const std::optional<std::string>& text) {
    return text ? wide_copy(*text) : nullptr;
}

// An entry as hidapi lists it; another device's as a bare one of its own.
hid_device_info* make_entry(const RecordedEntry& e, int index) {
    // Zeroed memory leaves `next` null, which ends the list if this entry is the last.
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    // The index keeps the made-up paths of several other devices distinct within one listing.
    const std::string path = e.other ? "replay:other:" + std::to_string(index) : e.path;
    info->path = static_cast<char*>(std::calloc(path.size() + 1, 1));
    std::memcpy(info->path, path.c_str(), path.size());
    info->vendor_id = e.vendor_id;
    info->product_id = e.product_id;
    info->serial_number = wide_or_null(e.serial);
    info->release_number = e.release;
    info->manufacturer_string = wide_or_null(e.manufacturer);
    info->product_string = wide_or_null(e.product);
    info->usage_page = e.usage_page;
    info->usage = e.usage;
    info->interface_number = e.interface;
    info->bus_type = static_cast<hid_bus_type>(e.bus);
    return info;
}

} // namespace

ReplayFace::ReplayFace(Replay replay, std::function<void(uint64_t)> pause,
                       std::function<void(const std::string&)> fail)
    : replay_(std::move(replay)), pause_(std::move(pause)), fail_(std::move(fail)) {}

// The pause comes only after an answered request. An empty mismatch means the divergence was
// already reported, so `fail_` is not called again.
bool ReplayFace::ask(const ReplayRequest& request, ReplayAnswer& answer) {
    std::string mismatch;
    if (replay_.answer(request, answer, mismatch)) {
        if (answer.took_us > 0) {
            pause_(answer.took_us);
        }
        return true;
    }
    if (!mismatch.empty()) {
        fail_(mismatch);
    }
    return false;
}

// Recorded handles count from 1, so 0 stands for a handle never adopted, already closed, or a call
// that has none.
int ReplayFace::number_of(const hid_device* dev) const {
    const auto found = numbers_.find(dev);
    return found == numbers_.end() ? 0 : found->second;
}

ReplayRequest ReplayFace::on(Call call, const hid_device* dev) const {
    ReplayRequest r;
    r.call = call;
    r.handle = number_of(dev);
    return r;
}

int ReplayFace::init() {
    ReplayAnswer a;
    return ask(on(Call::Init, nullptr), a) ? a.result : -1;
}

int ReplayFace::exit() {
    ReplayAnswer a;
    if (!ask(on(Call::Exit, nullptr), a)) {
        return -1;
    }
    // Checked only after the exit itself was answered; a refused exit has already gone astray, and
    // what is left would only repeat that.
    if (const std::string unasked = replay_.left_over(); !unasked.empty()) {
        fail_(unasked);
    }
    return a.result;
}

hid_device_info* ReplayFace::enumerate(unsigned short vendor_id, unsigned short product_id) {
    ReplayRequest r = on(Call::Enumerate, nullptr);
    r.vendor_id = vendor_id;
    r.product_id = product_id;
    ReplayAnswer a;
    if (!ask(r, a)) {
        return nullptr;
    }
    hid_device_info* head = nullptr;
    // `tail` points at the link to fill next, so entries keep their recorded order and the first
    // needs no special case. An empty listing returns null, as a refusal does.
    hid_device_info** tail = &head;
    for (size_t i = 0; i < a.entries.size(); ++i) {
        *tail = make_entry(a.entries[i], static_cast<int>(i));
        tail = &(*tail)->next;
    }
    return head;
}

int ReplayFace::open(const char* path) {
    ReplayRequest r = on(Call::Open, nullptr);
    r.path = path != nullptr ? path : "";
    ReplayAnswer a;
    return ask(r, a) ? a.result : 0;
}

void ReplayFace::adopt(const hid_device* dev, int number) {
    // Overwrites an older number, so a handle address used again follows its latest open.
    numbers_[dev] = number;
}

int ReplayFace::set_nonblocking(const hid_device* dev, int nonblock) {
    ReplayRequest r = on(Call::SetNonblocking, dev);
    r.value = nonblock;
    ReplayAnswer a;
    return ask(r, a) ? a.result : -1;
}

void ReplayFace::close(const hid_device* dev) {
    ReplayAnswer a;
    // The number is looked up while building the request, so the erase must come after. It happens
    // even when the request is refused.
    ask(on(Call::Close, dev), a);
    numbers_.erase(dev);
}

int ReplayFace::write(const hid_device* dev, const unsigned char* data, size_t length) {
    ReplayRequest r = on(Call::Write, dev);
    r.data = data;
    // A null buffer is passed on as length 0, so the length never promises bytes that are not
    // there.
    r.length = data != nullptr ? length : 0;
    ReplayAnswer a;
    return ask(r, a) ? a.result : -1;
}

int ReplayFace::send_feature(const hid_device* dev, const unsigned char* data, size_t length) {
    ReplayRequest r = on(Call::SendFeature, dev);
    r.data = data;
    r.length = data != nullptr ? length : 0;
    ReplayAnswer a;
    return ask(r, a) ? a.result : -1;
}

int ReplayFace::get_feature(const hid_device* dev, unsigned char* data, size_t length) {
    ReplayRequest r = on(Call::GetFeature, dev);
    // Read before the copy below overwrites the buffer, whose first byte names the report asked
    // for.
    r.report_id = data != nullptr && length > 0 ? data[0] : 0;
    r.length = length;
    ReplayAnswer a;
    if (!ask(r, a)) {
        return -1;
    }
    if (data != nullptr && !a.data.empty()) {
        // Copies no more than the caller's buffer holds; the value returned is the recorded
        // result, whatever was copied.
        std::memcpy(data, a.data.data(), std::min(length, a.data.size()));
    }
    return a.result;
}

bool ReplayFace::port(const char* path, std::string& port) {
    ReplayRequest r = on(Call::Port, nullptr);
    r.path = path != nullptr ? path : "";
    ReplayAnswer a;
    if (!ask(r, a)) {
        return false;
    }
    port = a.port;
    return true;
}

} // namespace sim
