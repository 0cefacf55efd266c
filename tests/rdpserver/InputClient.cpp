// velmora-test-rdp-input-client: a bare FreeRDP client for the test server's own tests. It
// connects to 127.0.0.1:PORT, prints whether the server announced Unicode keyboard input, sends
// a fixed set of input events (the ones below, in that order) and disconnects.
//
//   velmora-test-rdp-input-client PORT
#include <freerdp/freerdp.h>
#include <freerdp/input.h>
#include <freerdp/settings.h>
#include <winpr/wlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void SendInput(rdpInput* input, bool unicode) {
    if (unicode) {
        for (const UINT16 unit : {0x4f60, 0xd83d, 0xde00}) {  // 你, then 😀 as a surrogate pair
            freerdp_input_send_unicode_keyboard_event(input, KBD_FLAGS_DOWN, unit);
            freerdp_input_send_unicode_keyboard_event(input, KBD_FLAGS_RELEASE, unit);
        }
    }
    freerdp_input_send_keyboard_event(input, KBD_FLAGS_DOWN | KBD_FLAGS_EXTENDED, 0x48);
    freerdp_input_send_keyboard_event(input, KBD_FLAGS_RELEASE | KBD_FLAGS_EXTENDED, 0x48);
    freerdp_input_send_mouse_event(input, PTR_FLAGS_MOVE, 10, 20);
    freerdp_input_send_mouse_event(input, PTR_FLAGS_DOWN | PTR_FLAGS_BUTTON2, 10, 20);
    freerdp_input_send_mouse_event(input, PTR_FLAGS_BUTTON2, 10, 20);
    freerdp_input_send_mouse_event(input, PTR_FLAGS_WHEEL | PTR_FLAGS_WHEEL_NEGATIVE | 0x88, 10,
                                   20);
    freerdp_input_send_extended_mouse_event(input, PTR_XFLAGS_DOWN | PTR_XFLAGS_BUTTON1, 10, 20);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora-test-rdp-input-client PORT\n");
        return 2;
    }
    if (!std::getenv("WLOG_LEVEL")) WLog_SetLogLevel(WLog_GetRoot(), WLOG_FATAL);
    freerdp* instance = freerdp_new();
    if (!instance || !freerdp_context_new(instance)) return 2;
    rdpSettings* settings = instance->settings;
    freerdp_settings_set_string(settings, FreeRDP_ServerHostname, "127.0.0.1");
    freerdp_settings_set_uint32(settings, FreeRDP_ServerPort, std::atoi(argv[1]));
    freerdp_settings_set_string(settings, FreeRDP_Username, "probe");
    freerdp_settings_set_string(settings, FreeRDP_Password, "probe");
    freerdp_settings_set_bool(settings, FreeRDP_AutoLogonEnabled, TRUE);
    freerdp_settings_set_bool(settings, FreeRDP_NlaSecurity, FALSE);
    freerdp_settings_set_bool(settings, FreeRDP_IgnoreCertificate, TRUE);
    // A small desktop: its picture fits in the socket's buffers, so the client need not read.
    freerdp_settings_set_uint32(settings, FreeRDP_DesktopWidth, 200);
    freerdp_settings_set_uint32(settings, FreeRDP_DesktopHeight, 200);
    freerdp_settings_set_bool(settings, FreeRDP_HasExtendedMouseEvent, TRUE);

    int status = 1;
    if (freerdp_connect(instance)) {
        const bool unicode = freerdp_settings_get_bool(settings, FreeRDP_UnicodeInput);
        std::printf("unicode-announced %s\n", unicode ? "yes" : "no");
        std::fflush(stdout);
        SendInput(instance->context->input, unicode);
        // The input goes out at once; the server gets a moment to take it before the end.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        status = 0;
        freerdp_disconnect(instance);
    } else {
        std::fprintf(stderr, "velmora-test-rdp-input-client: no connection\n");
    }
    freerdp_context_free(instance);
    freerdp_free(instance);
    return status;
}
