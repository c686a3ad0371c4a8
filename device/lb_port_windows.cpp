// Windows: an adapter's USB port is the first location path of the USB
// device the HID device belongs to ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#
// USB(3)"), from the configuration manager's device tree: the HID device's
// interface path names its device node; its parents lead, through the
// interface node of a composite device ("...&MI_00"), to the USB device.
#include <windows.h>
// The property keys are defined, not only declared, in this file.
#include <initguid.h>

#include <cfgmgr32.h>
#include <devpkey.h>
#include <setupapi.h>

#include <string>
#include <vector>

#include "lb_port.h"

namespace lb {
namespace {

// The hidapi module the program loaded, where the Windows tests put the
// stand-in; the program itself where a test links the simulated adapter in.
constexpr wchar_t kHidapiModule[] = L"hidapi.dll";
constexpr wchar_t kUsbEnumerator[] = L"USB\\";
constexpr wchar_t kInterfaceMark[] = L"&MI_"; // a composite device's interface node
// HID node, an interface node, the USB device: a few levels, never a loop.
constexpr int kMaxLevelsUp = 4;

std::wstring wide(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), length);
    out.resize(static_cast<size_t>(length - 1));
    return out;
}

std::string narrow(const std::wstring& text) {
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), length, nullptr, nullptr);
    out.resize(static_cast<size_t>(length - 1));
    return out;
}

// The device node of the HID device interface at path, or 0.
DEVINST node_of_interface(const std::wstring& path) {
    const HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        return 0;
    }
    DEVINST node = 0;
    SP_DEVICE_INTERFACE_DATA interface_data{};
    interface_data.cbSize = sizeof interface_data;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (SetupDiOpenDeviceInterfaceW(set, path.c_str(), 0, &interface_data) &&
        (SetupDiGetDeviceInterfaceDetailW(set, &interface_data, nullptr, 0, nullptr, &device) ||
         GetLastError() == ERROR_INSUFFICIENT_BUFFER)) {
        node = device.DevInst;
    }
    SetupDiDestroyDeviceInfoList(set);
    return node;
}

std::wstring instance_id(DEVINST node) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    return CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS ? std::wstring(id)
                                                                           : std::wstring();
}

bool is_usb_device(const std::wstring& id) {
    return id.compare(0, wcslen(kUsbEnumerator), kUsbEnumerator) == 0 &&
           id.find(kInterfaceMark) == std::wstring::npos;
}

// The first of the node's location paths (a list of strings), or empty.
std::wstring first_location_path(DEVINST node) {
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    if (CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_LocationPaths, &type, nullptr, &size, 0) !=
            CR_BUFFER_SMALL ||
        type != DEVPROP_TYPE_STRING_LIST) {
        return {};
    }
    std::vector<BYTE> buffer(size + sizeof(wchar_t), 0);
    if (CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_LocationPaths, &type, buffer.data(), &size,
                                 0) != CR_SUCCESS) {
        return {};
    }
    return std::wstring(reinterpret_cast<const wchar_t*>(buffer.data()));
}

} // namespace

SimPortFunction find_stand_in_port_function() {
    for (const HMODULE module : {GetModuleHandleW(kHidapiModule), GetModuleHandleW(nullptr)}) {
        if (module == nullptr) {
            continue;
        }
        // Through void (*)(), the one cast between function types that is
        // never warned about.
        if (const auto found = reinterpret_cast<SimPortFunction>(
                reinterpret_cast<void (*)()>(GetProcAddress(module, kSimPortFunction)))) {
            return found;
        }
    }
    return nullptr;
}

std::string platform_usb_port(const char* path) {
    DEVINST node = node_of_interface(wide(path));
    for (int level = 0; node != 0 && level < kMaxLevelsUp; ++level) {
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
            return {};
        }
        node = parent;
        if (is_usb_device(instance_id(node))) {
            return narrow(first_location_path(node));
        }
    }
    return {};
}

} // namespace lb
