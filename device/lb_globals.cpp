// The device library's process-wide state. The window's lifetime begins and
// ends its use: hidapi is started in the window's constructor and shut down
// by lb_close in its destructor.
#include "lbMain.h"

hid_device* pHidDevice = nullptr;
hid_device_info* pDevices = nullptr;
std::atomic<bool> thread_stop{false};
HIDLB_SYS_CONFIG lb_cfg = {};
LB_EEPROM_SYS_CFG lb_eeprom_sys_cfg = {};
