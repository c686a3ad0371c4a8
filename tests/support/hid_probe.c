/* Calls hidapi the way the tool starts with it and says what it got, for a
 * check of the stand-in libraries (liblumo-sim.so, the tests' hidapi.dll)
 * from outside: "init=<hid_init> listed=<entries> opened=<0|1>". */
#include <hidapi.h>
#include <stdio.h>

int main(void) {
    const int init = hid_init();
    int listed = 0;
    struct hid_device_info* all = hid_enumerate(0, 0);
    for (const struct hid_device_info* d = all; d != NULL; d = d->next) {
        ++listed;
    }
    hid_free_enumeration(all);
    /* The path under which the simulator lists its first adapter. */
    hid_device* device = hid_open_path("sim:adapter:0:0");
    printf("init=%d listed=%d opened=%d\n", init, listed, device != NULL);
    fflush(stdout);
    if (device != NULL) {
        hid_close(device);
    }
    hid_exit();
    return 0;
}
