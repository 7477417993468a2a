// The custom-tag handler table and command 163 in both directions.
#include <cstring>

#include "devices/link/Tags.h"
#include "devices/link/KestroDev.h"
#include "devices/SiteInfo.h"
#include "devices/link/WireBytes.h"
#include "foundation/RemoteSink.h"
#include "foundation/Serial.h"

int CKestroDev::CustomDoCmd(uint32_t tag, uint32_t length, const void* data) {
    CSerial s;
    try {
        s << tag << length;
        if (length) s.SerialInBuff(length, data);
    } catch (CNVException&) {
        Log(LOG_ERROR, "CustomDoCmd Error: Catch Exception");
        return -15;
    }
    return DoCmd(163, s.GetBuffer(), s.GetLength(), nullptr);
}

int CKestroDev::RegisterTagHandler(uint32_t tag, void* context, TagHandlerFn handler) {
    if (!handler) return -1;
    // The running command looks its tags up in the table: it changes only between commands.
    std::lock_guard<std::recursive_mutex> lock(m_cmdLock);
    for (TagHandler& h : m_tagHandlers) {
        if (h.Tag == tag) {
            h.Handler = handler;
            h.Context = context;
            return 0;
        }
    }
    m_tagHandlers.push_back(TagHandler{tag, handler, context});
    return 0;
}

int CKestroDev::RemoveExtCSDTagHandler() { return RemoveTagHandler(kTagExtCSD); }

int CKestroDev::RemoveTagHandler(uint32_t tag) {
    std::lock_guard<std::recursive_mutex> lock(m_cmdLock);
    for (auto it = m_tagHandlers.begin(); it != m_tagHandlers.end(); ++it) {
        if (it->Tag == tag) {
            m_tagHandlers.erase(it);
            break;
        }
    }
    return 0;
}

void CKestroDev::ResetTagHandlers() {
    for (uint32_t tag : kDefaultTags) RegisterTagHandler(tag, m_pSite, DefaultTagHandler);
}

int CKestroDev::OnCustomDoCmd(const CMDMSG* request, CMDMSG* answer) {
    FreeCmdMsg(answer);
    if (request->ParaLen < 8 || !request->pPara) {
        Log(LOG_WARNING, "CustomDoCmd Error: Parameter Too Short, Len=%u", request->ParaLen);
        answer->Status = 1;
        return -32;
    }
    uint32_t tag = GetLE32(request->pPara);
    uint32_t length = GetLE32(request->pPara + 4);
    // The announced payload length never reaches past what arrived.
    if (length > request->ParaLen - 8) {
        Log(LOG_WARNING, "CustomDoCmd Tag=0x%08X Error: Length=%u, but only %u bytes arrived", tag, length,
            request->ParaLen - 8);
        answer->Status = 1;
        return -32;
    }
    const uint8_t* payload = length ? request->pPara + 8 : nullptr;
    int r = DispatchCustomTag(tag, length, payload);
    // The status byte carries the handler's failure; a failure whose low byte happens to be
    // 0 (256, -256 from a remote client) must not read as success on the programmer.
    answer->Status = r == 0 ? 0 : ((r & 0xFF) != 0 ? uint8_t(r & 0xFF) : uint8_t(0xFF));
    if (r != 0) {
        Log(LOG_WARNING, "CustomDoCmd Tag=0x%08X Failed", tag);
        return -32;
    }
    return 0;
}

int CKestroDev::DispatchCustomTag(uint32_t tag, uint32_t length, const uint8_t* data) {
    for (const TagHandler& h : m_tagHandlers) {
        if (h.Tag == tag) return h.Handler(this, h.Context, tag, length, data);
    }
    if (ServerRunning) return ForwardTagToRemote(this, tag, length, data);
    Log(LOG_WARNING, "CustomTagID=0x%08X is not support", tag);
    return -1;
}
