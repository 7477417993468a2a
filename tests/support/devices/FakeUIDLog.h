// The project's UID log as the device layer writes to it (devices/ISNClient.h), recording
// what the sites asked to save. Header only.
#pragma once
#include <json/json.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "devices/ISNClient.h"

namespace fakes {

// Answers like the UID log: the styled JSON with placeholder site values, one entry per
// socket in the success mask, the UID as upper-case hexadecimal.
class FakeUIDLog : public IUIDLog {
public:
    CString SaveUID(const char* alias, uint16_t size, uint8_t active, uint8_t success, const uint8_t* uids,
                    int fromDrv, const UIDLogSettings& settings) override {
        {
            std::lock_guard<std::mutex> lock(Lock);
            Calls.push_back({alias, size, active, success, fromDrv, settings.Mode, settings.SwapUnit});
        }
        if (!Answer.empty()) return CString(Answer);
        Json::Value root(Json::objectValue);
        root["SiteSN"] = "testkeyvalue";
        root["SiteAlias"] = "testkeyvalue";
        Json::Value list(Json::arrayValue);
        for (int i = 0; i < 8; ++i) {
            if (!(success & (1u << i))) continue;
            std::string hex;
            char b[3];
            for (uint16_t k = 0; k < size; ++k) {
                snprintf(b, sizeof(b), "%02X", uids[i * size + k]);
                hex += b;
            }
            Json::Value e(Json::objectValue);
            e["UID"] = hex;
            e["SKTIDX"] = i + 1;
            list.append(e);
        }
        root["UIDInfo"] = list;
        return CString(Json::StyledWriter().write(root));
    }

    struct Call {
        std::string Alias;
        uint16_t Size;
        uint8_t Active, Success;
        int FromDrv;
        int Mode;
        uint32_t SwapUnit;
    };
    std::mutex Lock;   // sites save from their own threads
    std::vector<Call> Calls;
    std::string Answer;   // when set, returned as it is
};

}  // namespace fakes
