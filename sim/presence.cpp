// The simulated adapter's mark (device/lb_sim_mark.h), exported by every
// build that stands in for hidapi and by test programs that link the
// simulated adapter in (lumo_sim_export_mark).
#include <hidapi.h>

#include "lb_sim_mark.h"

extern "C" HID_API_EXPORT int HID_API_CALL lumo_sim_present(void) {
    return lb::kSimMarkValue;
}
