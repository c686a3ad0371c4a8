// What the device library's own files share beyond lbMain.h.
#pragma once

#include <functional>

#include "lbMain.h"

namespace lb {

// Whether a handle's adapter has left the bus: asked between the retries of
// a fetch, so that a handle whose node is gone is not asked a hundred times.
using LeftTheBus = std::function<bool()>;

// my_hid_get_feature_report, giving up once left() says the adapter left.
int fetch_feature_report(hid_device* dev, unsigned char* buffer, unsigned length,
                         const LeftTheBus& left);

// lb_get_config, whose fetch gives up once left() says the adapter left.
int get_config(hid_device* dev, HIDLB_SYS_CONFIG* cfg, const LeftTheBus& left);

} // namespace lb
