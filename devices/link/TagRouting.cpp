// Hands tags to the remote-control client: a tag without a handler while the remote
// service runs, and the status texts converted to the client's charset.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devices/SiteInfo.h"
#include "devices/link/KestroDev.h"
#include "devices/link/Tags.h"
#include "foundation/RemoteSink.h"
#include "platform/CodePage.h"

namespace {
constexpr uint32_t kStatusTextField = 64;
}

void ConvertSktStatusTexts(uint8_t* payload, uint32_t tag, uint32_t length) {
    if (tag == kTagSktStatusText) ConvertStatusTexts(payload, length, CharCode);
}

void ConvertStatusTexts(uint8_t* payload, uint32_t length, int code) {
    if (length == 0 || !payload) return;
    // Only whole 64-byte fields count, however many texts the count announces, and each
    // keeps a NUL at its end.
    uint32_t n = std::min<uint32_t>(payload[0], (length - 1) / kStatusTextField);
    payload[0] = uint8_t(n);
    for (uint32_t i = 0; i < n; i++) {
        uint8_t* field = payload + 1 + kStatusTextField * i;
        field[kStatusTextField - 1] = 0;
        if (code != 1 && code != 2) continue;
        std::string text(reinterpret_cast<char*>(field));
        if (code == 1) {
            std::string utf8 = cp::AnsiToUtf8(text);
            if (utf8.size() > kStatusTextField - 1) utf8.resize(kStatusTextField - 1);
            std::memset(field, 0, kStatusTextField);
            std::memcpy(field, utf8.data(), utf8.size());
        } else {
            std::u16string wide;
            if (!cp::Utf8ToUtf16(cp::AnsiToUtf8(text), wide)) wide.clear();
            if (wide.size() > kStatusTextField / 2 - 1) wide.resize(kStatusTextField / 2 - 1);
            std::memset(field, 0, kStatusTextField);
            for (size_t c = 0; c < wide.size(); c++) {
                field[2 * c] = uint8_t(wide[c] & 0xFF);
                field[2 * c + 1] = uint8_t(wide[c] >> 8);
            }
        }
    }
}

int ForwardTagToRemote(CKestroDev* dev, uint32_t tag, uint32_t length, const uint8_t* data) {
    std::vector<uint8_t> copy(data ? data : nullptr, data ? data + length : nullptr);
    ConvertSktStatusTexts(copy.data(), tag, uint32_t(copy.size()));
    IRemoteCallbacks* rc = GetRemoteCallbacks();
    if (!rc) return -1;
    SiteInfo* site = dev->Site();
    return rc->DoCustom(site ? site->SN.GetString() : "", tag, copy.data(), uint32_t(copy.size()), nullptr,
                        nullptr);
}
