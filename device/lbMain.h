// lbMain: the device library of the Lumo Bridge adapter.
//
// Plain functions over the calling thread's context (lb_context below).
// Every operation returns an int: 0 or a non-negative count on success, -1
// on failure. None of them tells the user anything or waits for anyone; one
// job at a time uses a context, which is why it carries no lock.
//
// Every reply of the adapter is outside input: a short, long, missing or
// garbled reply ends in -1, never in a read or write outside the caller's
// buffers, and no operation waits longer than its documented bound.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <hidapi.h>

// ============================================================================
// Records
// ============================================================================

#pragma pack(push, 1)

// The adapter's configuration as it reports it (20 bytes, little-endian on
// the wire). Filled from the reply by explicit unpacking, never by memcpy.
struct HIDLB_SYS_CONFIG {
    uint16_t bootVersion; // high byte major, low byte minor
    uint8_t cfgVersion;   // 0 = earlier layout (converted on read)
    uint8_t reserved1[7];
    uint16_t fwSectorCount;
    uint16_t fwSectorSize;
    uint8_t hwVersion;
    uint8_t reserved2[5];
};
static_assert(sizeof(HIDLB_SYS_CONFIG) == 20, "configuration record is 20 bytes");

// The 64-byte system-configuration record at EEPROM 0x0F80.
struct LB_EEPROM_SYS_CFG {
    uint16_t sign;
    uint16_t crc; // additive sum of `len` bytes from offset 5
    uint8_t len;
    uint8_t ver;
    uint16_t app_ver;    // high byte major, low byte minor
    uint32_t bundle_ver; // bits 23..16 major, 15..8 minor, 7..0 patch
    char serial[16];     // NUL-ended, or ended by the field's end
    uint32_t app_chksum;
    uint8_t flags;     // bits 0 and 1: pre-reboot mark
    uint8_t app_state; // 2 = application pending, 4 = current
    uint8_t app_blocks;
    uint8_t reserved;
    uint32_t boot_chksum;
    uint8_t reserved2[24];
};
static_assert(sizeof(LB_EEPROM_SYS_CFG) == 64, "EEPROM record is 64 bytes");

#pragma pack(pop)

constexpr uint16_t LB_EEPROM_SIGN = 0xF423;
constexpr uint8_t LB_EEPROM_VER_CURRENT = 2;
constexpr uint8_t LB_EEPROM_VER_OLD = 1;
constexpr uint8_t LB_EEPROM_LEN_CURRENT = 59;
constexpr uint8_t LB_EEPROM_LEN_MIN = 34;
constexpr size_t LB_EEPROM_CRC_START = 5;
constexpr uint8_t LB_EEPROM_FLAGS_PRE_REBOOT = 0x03;
constexpr uint8_t LB_EEPROM_APP_STATE_PENDING = 2; // the application is still to be written
constexpr uint8_t LB_EEPROM_APP_STATE_CURRENT = 4;
constexpr char LB_EEPROM_DEFAULT_SERIAL[] = "000000000000";

// ============================================================================
// The adapter's state: one context per adapter a job talks to
// ============================================================================

// Told how long the restart has been waited for: whole seconds from the
// reboot request, first once one second has passed and then each time the
// count grows, on the thread that waits; every wait counts from its own
// request. Null: nobody is told. context is handed back.
typedef void (*lb_reconnect_observer)(unsigned seconds, void* context);

// The wait of one reboot request, for as long as lb_reboot_reconnect runs.
struct lb_restart_wait {
    lb_reconnect_observer observer = nullptr;
    void* context = nullptr;
    bool active = false; // only inside lb_reboot_reconnect
    uint64_t requested_at_us = 0;
    unsigned told_seconds = 0; // of this wait; 0 until its first second has passed
};

// Everything the library keeps about the one adapter a job talks to: its
// handle and listing, its two records, the update's decision flags and the
// restart's wait. A thread uses the shared context unless it entered one of
// its own with lb_context_scope: the window's worker (one at a time, as
// ever) and the command line's single adapter use the shared one; the
// command line's hub runs one thread and one context per adapter, so that
// jobs at once never share a handle or a record.
struct lb_context {
    hid_device* device = nullptr;          // the open adapter, or null
    hid_device_info* devices = nullptr;    // the enumeration list it came from
    HIDLB_SYS_CONFIG cfg = {};             // written only by the search
    LB_EEPROM_SYS_CFG eeprom_sys_cfg = {}; // the record in memory
    unsigned char app_flag = 0;            // app_need_update
    unsigned char bootloader_flag = 0;     // bootloader_need_update_by_bundle_fw
    lb_restart_wait restart_wait;
};

// The calling thread's context: its own inside an lb_context_scope, the
// shared one otherwise.
lb_context& lb_current_context();

// Makes `context` the calling thread's for the scope's lifetime.
class lb_context_scope {
  public:
    explicit lb_context_scope(lb_context& context);
    ~lb_context_scope();
    lb_context_scope(const lb_context_scope&) = delete;
    lb_context_scope& operator=(const lb_context_scope&) = delete;

  private:
    lb_context* previous;
};

// The names the library and its callers have always used, now the calling
// thread's context.
#define pHidDevice (lb_current_context().device)
#define pDevices (lb_current_context().devices)
#define lb_cfg (lb_current_context().cfg)
#define lb_eeprom_sys_cfg (lb_current_context().eeprom_sys_cfg)

// Asks every job and every loop to give up: one request for the whole
// process (Ctrl-C stops every adapter's job at its next safe point).
extern std::atomic<bool> thread_stop;

// Whether the window asked the running job to give up. Read without a lock:
// a late look costs one more exchange at most.
inline bool lb_stop_requested() {
    return thread_stop.load(std::memory_order_relaxed);
}

// ============================================================================
// hidapi calls: the only way the programs reach hidapi, one call each, as
// hidapi documents it, and each written to the recording while one is made.
// hid_free_enumeration reaches no device and is not recorded.
// ============================================================================

int lb_hid_init();
int lb_hid_exit();
hid_device_info* lb_hid_enumerate(unsigned short vendor_id, unsigned short product_id);
void lb_hid_free_enumeration(hid_device_info* devices);
hid_device* lb_hid_open_path(const char* path);
int lb_hid_set_nonblocking(hid_device* dev, int nonblock);
void lb_hid_close(hid_device* dev);
int lb_hid_write(hid_device* dev, const unsigned char* data, size_t length);
int lb_hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length);
int lb_hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length);
// The path the last successful lb_hid_open_path opened: after a restart, the
// node the adapter came back as (a kernel gives it another one).
std::string lb_hid_last_opened_path();

// ============================================================================
// Recording: every hidapi call above (and each USB port looked up,
// lb_usb_port), one text line each, for support to
// see what an adapter did and for a test to replay it (docs/development.md,
// "Recording an adapter's session"). Each line is flushed as it is written,
// so that a run that crashes or is killed leaves every line before it whole.
// The bytes of firmware images are not written: an output report of an
// image stream is written as its checksum and the stream's length and
// checksum so far. Nothing of the computer or its user is written beyond
// what the caller names (program, version, platform) and what hidapi
// reports of the adapter (its path, USB strings and reports); entries of
// other devices in a listing are written without any of their details.
// ============================================================================

// Creates (or empties) the file at path and starts recording into it: its
// first line names the format, the program, its version and the platform.
// 0, or -1 when the file cannot be created or a recording already runs.
int lb_record_start(const char* path, const char* program, const char* version,
                    const char* platform);

// Writes the closing line and closes the file. 0 when every line was
// written whole, -1 when any write failed (a full disk) or none ran.
int lb_record_stop();

// ============================================================================
// Transport: one hidapi call each, retried inside, refused once thread_stop
// is set. Byte 0 of every buffer is the report ID 0.
// ============================================================================

// Writes one output report. Up to 10 attempts, 5 ms after a short write; a
// negative hidapi result ends at once. 0 on success, -1 on failure.
int my_hid_write(hid_device* dev, const unsigned char* report, unsigned length);

// Sends one feature report. Up to 50 attempts, 1 ms after a wrong count and
// 2 ms more after the last; pauses 2 ms after success. Returns length or -1.
int my_hid_send_feature_report(hid_device* dev, const unsigned char* report, unsigned length);

// Fetches one feature report into buffer[0..length). Valid only when the
// adapter sent exactly length - 1 payload bytes; up to 100 attempts, 10 ms
// apart. Returns length - 1, or -1 with the buffer unchanged. length <= 256.
int my_hid_get_feature_report(hid_device* dev, unsigned char* buffer, unsigned length);

// Pauses the calling thread: up to 20 ms with the microsecond sleep, longer
// with the millisecond sleep. Does not look at thread_stop.
void LB_SLEEP(unsigned ms);

// ============================================================================
// Commands
// ============================================================================

// Reads the configuration into *cfg, converting the earlier layout.
// 20 on success; negative with *cfg unchanged.
int lb_get_config(hid_device* dev, HIDLB_SYS_CONFIG* cfg);

// Streams sector_count sectors of image (sector_count * cfg->fwSectorSize
// bytes) into the flash firmware area; image_flag selects mode 3 over 1.
// 0 on success; negative on a failed report or a stop request.
int lb_write_user_fw(hid_device* dev, const unsigned char* image, const HIDLB_SYS_CONFIG* cfg,
                     unsigned sector_count, uint8_t image_flag);

// Asks the checksum of the first sector_count sectors. 4 on success;
// negative with *chksum unchanged.
int lb_get_chksum(hid_device* dev, uint32_t* chksum, const HIDLB_SYS_CONFIG* cfg,
                  unsigned sector_count);

// Asks the adapter to restart. Always 0: the adapter leaves without a reply.
int lb_reboot(hid_device* dev, uint32_t guard);

// ============================================================================
// EEPROM system-configuration record (in memory only)
// ============================================================================

// Fills lb_eeprom_sys_cfg with the built-in defaults. dev is not used.
void lb_eeprom_sys_cfg_init(hid_device* dev, uint32_t bundle_ver, uint16_t app_ver);

// 0 when lb_eeprom_sys_cfg is valid (sign, len 34..59, crc), else -1.
int lb_eeprom_sys_cfg_check();

// Whether a serial field reads as one: printable characters (0x20..0x7E)
// up to the first NUL or the field's end, at least one.
bool lb_eeprom_serial_readable(const char (&serial)[16]);

// Takes the serial of a damaged record into lb_eeprom_sys_cfg when it still
// reads as one: the whole 16-byte field as it was, bytes after a NUL
// included, since the identity check after a reboot compares all 16. False,
// and nothing changed, otherwise.
bool lb_eeprom_sys_cfg_keep_serial(const LB_EEPROM_SYS_CFG& damaged);

// Whether the record says an update was cut short: the pre-reboot mark is
// still set, or the application is still to be written.
bool lb_eeprom_sys_cfg_unfinished(const LB_EEPROM_SYS_CFG& record);

// The record's checksum: the low 16 bits of the sum of `len` bytes from
// offset 5 of its wire image.
uint16_t lb_eeprom_sys_cfg_crc(const LB_EEPROM_SYS_CFG& record);

// Wire image of a record and back, explicitly little-endian.
void lb_eeprom_sys_cfg_pack(const LB_EEPROM_SYS_CFG& record, uint8_t out[64]);
void lb_eeprom_sys_cfg_unpack(const uint8_t in[64], LB_EEPROM_SYS_CFG& record);

// ============================================================================
// EEPROM transfers
// ============================================================================

// Reads count bytes at address into dest. 0 or negative; on failure dest
// keeps the chunks already copied.
int lb_read_eeprom(hid_device* dev, uint8_t* dest, uint32_t address, uint32_t count);

// Writes count bytes of src at address; the last report is padded with 0xFF.
int lb_write_eeprom(hid_device* dev, const uint8_t* src, uint32_t address, uint32_t count);

// Reads the record into lb_eeprom_sys_cfg and upgrades a version-1 record.
// A version-1 record has no checksum the tool trusts, so its serial is
// judged as a damaged record's: one that does not read as a serial becomes
// the default. On failure the record is untouched.
int lb_eeprom_sys_cfg_read(hid_device* dev);

// Recomputes crc, writes lb_eeprom_sys_cfg to the adapter and reads it
// back: 0 only when all 64 bytes read back as written, else negative. A
// write request the adapter lost or ignored leaves the record as it was,
// and only the read-back shows it.
int lb_eeprom_sys_cfg_write(hid_device* dev);

// ============================================================================
// Discovery and reconnection
// ============================================================================

// Closes *device, enumerates vid:pid and opens the first entry, up to 11
// enumerations 100 ms apart. 0 when found (*device may still be null if the
// open failed), -1 when nothing was found or a stop was requested.
int lb_hid_reconnect(hid_device_info** devices, hid_device** device, uint16_t vid, uint16_t pid);

// Reconnects until the new handle answers a configuration read (lb_cfg is
// not touched). Up to 1001 attempts. 0 or -1.
int lb_hid_safe_reconnect(hid_device_info** devices, hid_device** device, uint16_t vid,
                          uint16_t pid);

// What tells the rebooted adapter from any other of the same USB identity:
// the serial the tool wrote into its record just before the reboot. The USB
// serial-number string cannot tell: adapters of one batch share it, and a
// bootloader may report another one, or none. Where it was open (path) and
// the USB port behind that path tell where to look for it: a restarted
// adapter comes back at its port, under a path that may be new.
struct LB_ADAPTER_ID {
    char record_serial[16];
    std::string path; // the entry it was open at; empty: the first of the listing
    std::string port; // lb_usb_port of path; empty: not known
};

// Adapters in an enumeration list, not HID entries: one adapter lists an
// entry per interface (and on some platforms per top-level collection), all
// with its serial string. Entries alike in serial string, interface and
// usage can only be different adapters.
int lb_count_adapters(const hid_device_info* devices);

// The identity of the adapter about to receive record, open at path (null:
// the first entry of the listing), with the port behind path.
LB_ADAPTER_ID lb_adapter_id(const LB_EEPROM_SYS_CFG& record, const char* path = nullptr);

// What the restart is to show in the configuration: the bootloader version
// the installed image brings (0..0xFFFF), or this when the version cannot
// tell. Negative, so that no bootloader version can be taken for it.
constexpr int LB_BOOT_VERSION_UNCHECKED = -1;

// Installs the observer of the next reboot-and-reconnect; (nullptr,
// nullptr) removes it, in the calling thread's context. Only call it while
// no job runs in that context, or from that job.
void lb_set_reconnect_observer(lb_reconnect_observer observer, void* context);

// What became of a reboot-and-reconnect: confirmed, or the one reason why
// not. Each names what was seen, so that whoever reads a failure learns the
// cause, not a guess from the step.
enum class lb_restart_result_t {
    Confirmed, // the same adapter is back, and restarted
    Stopped,   // a stop request cut it short (reported as success)
    // Its old handle still answered at the bound: the adapter ignored the
    // request (a reboot guard its firmware does not accept, or busy).
    StillAnswering,
    // More than one adapter could be the one restarted: more than one at its
    // port, or more than one carrying its record's serial.
    SeveralAdapters,
    SerialDiffers, // the adapter found in its place carries another record serial
    ReadsTimedOut, // found again, but the reads that confirm it failed for their whole budget
    NotFound,      // not found again (gone, or never answering) within the attempts
    // Found again, but it shows no restart: its old handle answers again
    // (it was only silent).
    NotRestarted,
    // Found again, but its bootloader is not the version the restart installs.
    OtherBootloader,
};

// Reboots the adapter, waits 2 s, then asks its old handle for the
// configuration every 100 ms until it stops answering, for up to 10 s from
// the request: an adapter still answering then ignored the request. A fetch
// on the old handle that fails while the handle's node (rebooted.path) is no
// longer listed ends at once: the adapter has left; while the node is still
// listed it is retried as every fetch is.
//
// Then looks for the adapter again (as lb_hid_safe_reconnect, with its
// attempts and pauses) among the adapters listed at its port, or, where the
// port is not known, among those not listed elsewhere when it was found; only
// those are opened, and nothing is written to any. It is the one whose
// record carries rebooted.record_serial in all 16 bytes; and it restarted:
// it reports boot_version_after, or, with LB_BOOT_VERSION_UNCHECKED, its old
// handle no longer answers (an adapter that was only silent for a moment
// answers there again). The confirming reads are retried for up to 5 s from
// when the adapter was found. A stop request ends the waits at once, and a
// reconnection cut short by it counts as success: the next exchange is
// refused. The reconnect observer, if any, is told the seconds waited.
//
// 0 when confirmed (or stopped), -1 otherwise; *result (when not null) says
// which. When confirmed, *boot_version_found (when not null) is the
// bootloader version the adapter found again gave in its configuration: the
// one its restart left. On success *device is the adapter found again, on failure null
// unless the adapter ignored the request (then its handle stays).
int lb_reboot_reconnect(hid_device_info** devices, hid_device** device, uint16_t vid, uint16_t pid,
                        uint32_t guard, const LB_ADAPTER_ID& rebooted, int boot_version_after,
                        lb_restart_result_t* result = nullptr,
                        uint16_t* boot_version_found = nullptr);

// The result's stable name ("confirmed", "still-answering", ...), for logs
// and tests.
const char* lb_restart_result_name(lb_restart_result_t result);

// The USB port an adapter is plugged into: the physical place, which stays
// when the adapter restarts and its node or handle path changes. Given the
// path of one of its enumeration entries; the platform's own name for the
// place, compared only as a whole: on Linux the kernel name of the USB device
// behind the hidraw node ("1-2.3": bus 1, hub port 2, its port 3), on Windows
// the first location path of the HID device's USB parent
// ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)"). Empty where the platform
// cannot tell (not known): a path that is no hidraw node or HID device path,
// a platform layer that keeps no such property (Wine). Where the simulated
// adapter stands in for hidapi, its paths have the ports its scenario gives.
// Asks the system only; no exchange with the adapter. Written to the
// recording, while one runs, as an exchange of its own: a replay answers it.
std::string lb_usb_port(const char* path);

// Closes *device if open and shuts hidapi down. The enumeration list stays.
int lb_close(hid_device** device);
