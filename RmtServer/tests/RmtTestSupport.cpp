/*
 * Gathers a client's callbacks in a list guarded by one mutex and builds or splits payload bytes
 * so tests can compare them. The handler appends a copy and wakes WaitFor, while All hands out
 * copies, so tests never hold references into the growing list. A recorder must outlive the client
 * that calls its handler, which captures this.
 */
#include "RmtTestSupport.h"

#include <cstring>

namespace rmttest {

rmtclient::CallbackHandler Recorder::Handler() {
    return [this](const std::string& name, const RemoteKestro::RmtData& data) {
        std::lock_guard<std::mutex> g(m_lock);
        m_got.push_back({name, Bytes(data.Data.begin(), data.Data.end()), data.DataLen});
        m_cv.notify_all();
        return m_answer;
    };
}

// The predicate runs before the first wait, so a callback recorded earlier is found at once.
// Nothing is removed: the same entry is returned again until Clear.
bool Recorder::WaitFor(const std::string& name, Received& out, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> g(m_lock);
    auto find = [&] {
        for (auto& r : m_got)
            if (r.Name == name) {
                out = r;
                return true;
            }
        return false;
    };
    return m_cv.wait_for(g, bound, find);
}

std::vector<Received> Recorder::All(const std::string& name) {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<Received> r;
    for (auto& x : m_got)
        if (x.Name == name) r.push_back(x);
    return r;
}

void Recorder::Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_got.clear();
}

void Recorder::SetAnswer(const RemoteKestro::RmtData& answer) {
    std::lock_guard<std::mutex> g(m_lock);
    m_answer = answer;
}

Bytes Str(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

Bytes WStr(const std::string& s) {
    Bytes b;
    for (char c : s) {
        b.push_back(uint8_t(c));
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

// The level byte is followed by two terminated texts that must fill the payload exactly:
// {2,'A',0,'h','i',0} gives 2, "A", "hi". One extra byte returns false, though the outputs are
// already written.
bool ParseOutput(const Bytes& data, uint8_t& level, std::string& source, std::string& text) {
    if (data.size() < 3) return false;
    level = data[0];
    const char* p = reinterpret_cast<const char*>(data.data()) + 1;
    size_t left = data.size() - 1;
    size_t n = strnlen(p, left);
    if (n == left) return false;
    source.assign(p, n);
    p += n + 1;
    left -= n + 1;
    n = strnlen(p, left);
    if (n == left) return false;
    text.assign(p, n);
    return n + 1 == left;
}

}  // namespace rmttest
