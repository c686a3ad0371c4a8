// The one seam between the tool and hidapi: every call passes here, so that
// a recording sees every exchange with the adapter, whichever program or
// part of it makes the call.
#include <string>

#include "lbMain.h"
#include "lb_record.h"

int lb_hid_init() {
    const uint64_t began = lb::rec::now_us();
    const int result = hid_init();
    lb::rec::init(began, result);
    return result;
}

int lb_hid_exit() {
    const uint64_t began = lb::rec::now_us();
    const int result = hid_exit();
    lb::rec::exit(began, result);
    return result;
}

hid_device_info* lb_hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    const uint64_t began = lb::rec::now_us();
    hid_device_info* devices = hid_enumerate(vendor_id, product_id);
    lb::rec::enumerate(began, vendor_id, product_id, devices);
    return devices;
}

void lb_hid_free_enumeration(hid_device_info* devices) {
    hid_free_enumeration(devices);
}

namespace {
std::string last_opened; // the path of the last open that succeeded
}

hid_device* lb_hid_open_path(const char* path) {
    const uint64_t began = lb::rec::now_us();
    hid_device* dev = hid_open_path(path);
    lb::rec::open(began, path, dev);
    if (dev != nullptr && path != nullptr) {
        last_opened = path;
    }
    return dev;
}

std::string lb_hid_last_opened_path() {
    return last_opened;
}

int lb_hid_set_nonblocking(hid_device* dev, int nonblock) {
    const uint64_t began = lb::rec::now_us();
    const int result = hid_set_nonblocking(dev, nonblock);
    lb::rec::set_nonblocking(began, dev, nonblock, result);
    return result;
}

void lb_hid_close(hid_device* dev) {
    if (dev == nullptr) {
        return; // hidapi ignores it too; nothing reached a device
    }
    const auto handle = reinterpret_cast<uintptr_t>(dev);
    const uint64_t began = lb::rec::now_us();
    hid_close(dev);
    lb::rec::close(began, handle);
}

int lb_hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    const uint64_t began = lb::rec::now_us();
    const int result = hid_write(dev, data, length);
    lb::rec::write(began, dev, data, length, result);
    return result;
}

int lb_hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length) {
    const uint64_t began = lb::rec::now_us();
    const int result = hid_send_feature_report(dev, data, length);
    lb::rec::send_feature(began, dev, data, length, result);
    return result;
}

int lb_hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
    const unsigned char report_id = data != nullptr && length > 0 ? data[0] : 0;
    const uint64_t began = lb::rec::now_us();
    const int result = hid_get_feature_report(dev, data, length);
    lb::rec::get_feature(began, dev, report_id, data, length, result);
    return result;
}
