// An adapter's facts from what the search read: the one place that reads
// the device's record for the front ends and the history.
#pragma once

#include <string>

#include "job_reporter.h"
#include "search_decision.h"

namespace lumo {

// The record's serial up to its first NUL, or the whole 16-byte field.
std::string SerialBytes(const LB_EEPROM_SYS_CFG& record);

// `record_kept`: the adapter's bootloader keeps a record, which the search
// read into `reading`. The path and the USB serial are the caller's.
AdapterFacts FactsOf(const SearchReading& reading, bool record_kept);

} // namespace lumo
