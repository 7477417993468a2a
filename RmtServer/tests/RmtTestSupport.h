// What the remote tests share: a recorder of the callbacks a client receives, and the
// byte forms of payload fields written out by hand.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "RmtServer/client/RmtClient.h"

namespace rmttest {

using Bytes = std::vector<uint8_t>;

struct Received {
    std::string Name;
    Bytes Data;
    int DataLen;
};

// Records every callback; answers with Answer (DoCustom's reply).
class Recorder {
public:
    rmtclient::CallbackHandler Handler();
    // The first callback of that name that arrived (waiting up to the bound).
    bool WaitFor(const std::string& name, Received& out, std::chrono::milliseconds bound = std::chrono::seconds(5));
    // Callbacks of that name so far.
    std::vector<Received> All(const std::string& name);
    void Clear();
    void SetAnswer(const RemoteKestro::RmtData& answer);

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Received> m_got;
    RemoteKestro::RmtData m_answer{0, 0, {}};
};

// A text with its terminator in charset 0/1 (8-bit) or UTF-16LE (ASCII texts only).
Bytes Str(const std::string& s);
Bytes WStr(const std::string& s);
Bytes U32(uint32_t v);
Bytes Cat(std::initializer_list<Bytes> parts);

// An Output payload split up: false when it is not one.
bool ParseOutput(const Bytes& data, uint8_t& level, std::string& source, std::string& text);

}  // namespace rmttest
