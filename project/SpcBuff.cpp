/*
 * Keeps the configuration block consistent between threads: whole-block copies and the addressed
 * view's partial reads and writes all take the block's one mutex. Stream transfers go through a
 * local copy, so the mutex is not held during stream work.
 */
#include "project/SpcBuff.h"

#include <algorithm>
#include <cstring>

#include "foundation/Serial.h"

void CChipSpcBuff::Reset() {
    std::lock_guard<std::mutex> g(m_lock);
    memset(m_block, 0, sizeof m_block);
    m_bPresent = 0;
}

void CChipSpcBuff::Store(const uint8_t* block) {
    std::lock_guard<std::mutex> g(m_lock);
    // A null block leaves the bytes unchanged but still sets the present flag.
    if (block) memcpy(m_block, block, kSize);
    m_bPresent = 1;
}

void CChipSpcBuff::CopyTo(uint8_t* out) const {
    std::lock_guard<std::mutex> g(m_lock);
    memcpy(out, m_block, kSize);
}

int CChipSpcBuff::Serialize(CSerial& stream) const {
    uint8_t copy[kSize];
    CopyTo(copy);
    stream.ClearBuffer();
    stream.SerialInBuff(kSize, copy);
    return 1;
}

int CChipSpcBuff::Deserialize(CSerial& stream) {
    // Reading into a local array first means a throwing stream never leaves a half-updated block.
    uint8_t read[kSize];
    stream.SerialOutBuff(kSize, read);
    Store(read);
    return 1;
}

// Bytes of a request at address that lie inside the block.
static uint64_t Span(uint64_t address, uint64_t length) {
    // Tested first because the unsigned subtraction below would wrap. Address 1000 with length 100
    // yields 24.
    if (address >= CChipSpcBuff::kSize) return 0;
    return std::min<uint64_t>(length, CChipSpcBuff::kSize - address);
}

int64_t IChipSpcBuff::Read(uint64_t address, uint8_t* dest, uint64_t length) {
    if (!m_pBlock || !dest) return 0;
    uint64_t n = Span(address, length);
    std::lock_guard<std::mutex> g(m_pBlock->Lock());
    if (n) memcpy(dest, m_pBlock->m_block + address, size_t(n));
    return int64_t(n);
}

// Leaves m_bPresent unchanged, unlike Store.
int64_t IChipSpcBuff::Write(uint64_t address, const uint8_t* src, uint64_t length) {
    if (!m_pBlock || !src) return 0;
    uint64_t n = Span(address, length);
    std::lock_guard<std::mutex> g(m_pBlock->Lock());
    if (n) memcpy(m_pBlock->m_block + address, src, size_t(n));
    return int64_t(n);
}
