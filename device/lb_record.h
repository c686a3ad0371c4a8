// What the hidapi calls (lb_hid.cpp) tell the recording. Internal to the
// device library. Each function does nothing while no recording runs; each
// is given when its call began (lb::clock()), and is called once the call
// has returned; close is given the handle's value, taken before it was freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <hidapi.h>

namespace lb::rec {

uint64_t now_us();

void init(uint64_t began_us, int result);
void exit(uint64_t began_us, int result);
void enumerate(uint64_t began_us, unsigned short vendor_id, unsigned short product_id,
               const hid_device_info* devices);
void open(uint64_t began_us, const char* path, const hid_device* dev);
void set_nonblocking(uint64_t began_us, const hid_device* dev, int nonblock, int result);
void close(uint64_t began_us, uintptr_t dev);
void write(uint64_t began_us, const hid_device* dev, const unsigned char* data, size_t length,
           int result);
void send_feature(uint64_t began_us, const hid_device* dev, const unsigned char* data,
                  size_t length, int result);
// The USB port the system gave for path (lb_usb_port), empty for none.
void port(uint64_t began_us, const char* path, const std::string& port);
// report_id: byte 0 of the buffer as the caller handed it in.
void get_feature(uint64_t began_us, const hid_device* dev, unsigned char report_id,
                 const unsigned char* data, size_t length, int result);

} // namespace lb::rec
