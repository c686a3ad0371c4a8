// A recorded session of an adapter (device/lbMain.h, lb_record_start;
// the format: docs/development.md, "Recording an adapter's session"),
// played back: each request of the tool is answered as the recorded adapter
// answered it, and a request the recording does not hold is named, with the
// exchange it came at. No hidapi here, no clock, no lock: each face (the
// hidapi stand-in, the kernel node) turns its calls into requests and the
// answers into its own results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim.h"

namespace sim {

// One entry of a recorded listing.
struct RecordedEntry {
    bool other = false; // a device of another identity: nothing of it was recorded
    std::string path;
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint16_t release = 0;
    uint16_t usage_page = 0;
    uint16_t usage = 0;
    int interface = -1;
    int bus = 0;
    // UTF-8; absent where hidapi gave none.
    std::optional<std::string> serial;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
};

// What the tool asks, in the recording's terms: handles are numbered 1, 2,
// ... in the order the opens succeeded, as the recording numbers them.
struct ReplayRequest {
    Call call = Call::Init;
    int handle = 0;                // set_nonblocking, close, write, send, get
    std::string path;              // open, port
    unsigned vendor_id = 0;        // enumerate
    unsigned product_id = 0;       // enumerate
    int value = 0;                 // set_nonblocking
    uint8_t report_id = 0;         // get: byte 0 of the buffer handed in
    const uint8_t* data = nullptr; // write, send
    size_t length = 0;             // write, send, get
};

// What the recorded adapter answered.
struct ReplayAnswer {
    int result = -1;                    // open: the handle's number, 0 when it failed
    std::vector<uint8_t> data;          // get: the bytes returned
    std::vector<RecordedEntry> entries; // enumerate
    std::string port;                   // port: the USB port, empty for none
    uint64_t took_us = 0;               // how long the call took when it was recorded
};

class Replay {
  public:
    // Reads the recording at path; false, with why, when it cannot be read
    // or is not a recording of a version this reader knows.
    static bool load(const std::string& path, Replay& out, std::string& error);

    // Answers the next request as the recording does. False, with the
    // mismatch said once (the exchange's number, what the tool asked and
    // what the recording holds), when the request is not the one recorded
    // next or the recording has ended; every request after a mismatch is
    // refused without another word.
    bool answer(const ReplayRequest& request, ReplayAnswer& answer, std::string& mismatch);

    // Once the tool has shut hidapi down: empty when it asked for every
    // exchange recorded, else what it left unasked.
    std::string left_over() const;

    // Exchanges answered so far, and in the recording.
    size_t answered() const { return next_; }
    size_t size() const { return exchanges_.size(); }

  private:
    struct Exchange {
        long number = 0;
        size_t line = 0;
        Call call = Call::Init;
        std::vector<std::pair<std::string, std::string>> fields;
        std::vector<uint8_t> data;
        std::vector<RecordedEntry> entries;
        uint64_t took_us = 0;
        std::string text; // the line as written, for messages
        const std::string* field(const std::string& key) const;
    };

    static bool parse_line(const std::string& text, size_t line, Exchange& out, std::string& error);
    std::string differs(const Exchange& recorded, const ReplayRequest& request) const;

    std::string name_; // the file's name, for messages
    std::vector<Exchange> exchanges_;
    size_t next_ = 0;
    bool astray_ = false;
};

} // namespace sim
