// The hidapi stand-in's side of a replay (sim/replay.h): the tool's hidapi
// calls as requests, the recording's answers as hidapi results, and the
// stand-in's handles as the recording's handle numbers. Used by
// hidapi_sim.cpp under its lock, once a scenario names a recording.
#pragma once

#include <hidapi.h>

#include <functional>
#include <map>
#include <string>

#include "replay.h"

namespace sim {

class ReplayFace {
  public:
    // `pause` takes the time each recorded call took; `fail` is told the
    // first request the recording does not hold.
    ReplayFace(Replay replay, std::function<void(uint64_t)> pause,
               std::function<void(const std::string&)> fail);

    int init();
    int exit(); // also tells what the tool left unasked
    hid_device_info* enumerate(unsigned short vendor_id, unsigned short product_id);
    // The recorded handle's number, 0 when the open failed; `adopt` then
    // ties the stand-in's handle to it.
    int open(const char* path);
    void adopt(const hid_device* dev, int number);
    int set_nonblocking(const hid_device* dev, int nonblock);
    void close(const hid_device* dev);
    int write(const hid_device* dev, const unsigned char* data, size_t length);
    int send_feature(const hid_device* dev, const unsigned char* data, size_t length);
    int get_feature(const hid_device* dev, unsigned char* data, size_t length);
    // The port recorded for path; false where the replay has gone astray.
    bool port(const char* path, std::string& port);

  private:
    bool ask(const ReplayRequest& request, ReplayAnswer& answer);
    int number_of(const hid_device* dev) const;
    ReplayRequest on(Call call, const hid_device* dev) const;

    Replay replay_;
    std::function<void(uint64_t)> pause_;
    std::function<void(const std::string&)> fail_;
    std::map<const hid_device*, int> numbers_;
};

} // namespace sim
