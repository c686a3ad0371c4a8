// One image transfer: stage the image in whole sectors, stream it into the
// adapter's flash, and compare the checksum the adapter reports with the
// image's checksum word. No window, no thread: the worker and the fuzz
// target both call it.
#pragma once

#include <cstdint>

// 0 when the adapter holds the image and reports expected_chksum, -1 on any
// failure. Sends nothing when the image does not fit the adapter's flash as
// lb_cfg describes it.
int transfer_firmware_image(const unsigned char* image, uint32_t size, uint32_t expected_chksum);
