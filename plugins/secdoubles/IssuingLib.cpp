// Double of the card-issuing library. The PIN is "135790" (SECDOUBLE_SE_PIN changes it);
// the card is the host-side master card (SECDOUBLE_SE_CARD: ribbon, other, fail). Outputs
// are the SHA-256 of the inputs as hex text. SECDOUBLE_SE_FAIL: scp7_<N> (the N-th
// getDefaultScpAuth call returns -7), odd (outputs of odd length), empty, call.
#include <atomic>

#include "DoubleCommon.h"

using namespace secdouble;

namespace {
// Number of getDefaultScpAuth calls since the last getParentCardInfo, which sets it back to 0;
// scp7_<N> is matched against it.
std::atomic<int> g_scpCalls{0};
const char kHostCard[] = "\xD6\xF7\xB6\xCB\x53\x45\xB7\xA2\xBF\xA8\xC4\xB8\xBF\xA8";
const char kRibbonCard[] = "\xBA\xC4\xB2\xC4\xB6\xCB\x53\x45\xB7\xA2\xBF\xA8\xC4\xB8\xBF\xA8";

// Hashes the export's name followed by the inputs, each closed by '|', so ("ab", "c") gives
// "ab|c|" and differs from ("a", "bc"), and equal inputs give different results under different
// exports. The caller's out must hold 33 bytes: 32 hex digits and the NUL.
int Output(const char* name, std::initializer_list<const char*> inputs, char* out, bool logInputs = true) {
    std::string all, line = name;
    for (const char* in : inputs) {
        all += in;
        all += '|';
        if (logInputs) line += std::string(" ") + in;
    }
    // Logged before the failure switch is looked at, so a call made to fail still leaves its line.
    Record(line);
    const std::string fail = Switch("SE_FAIL");
    if (fail == "call") return -3;
    // Reports success without touching out, which keeps whatever the caller had in it.
    if (fail == "empty") return 0;
    unsigned char digest[32];
    Sha256(name, std::strlen(name), all.data(), all.size(), digest);
    // Only the first 16 of the 32 digest bytes are used, giving 32 digits, or 31 with "odd".
    std::string hex = Hex(digest, 16);
    if (fail == "odd") hex.pop_back();
    std::strcpy(out, hex.c_str());
    return 0;
}
}  // namespace

extern "C" {
int getParentCardInfo(char* cardName, char* releaseId) {
    Record("getParentCardInfo");
    // Reset even when the card is then refused, so the count restarts with each attempt.
    g_scpCalls = 0;
    const std::string card = Switch("SE_CARD");
    if (card == "fail") return -1;
    std::strcpy(cardName, card == "ribbon" ? kRibbonCard : card == "other" ? "OTHER CARD" : kHostCard);
    std::strcpy(releaseId, "0102A0B0");
    return 0;
}
int verifyPIN(const char* pin) {
    Record("verifyPIN");  // the PIN itself is never written anywhere
    std::string expected = Switch("SE_PIN");
    if (expected.empty()) expected = "135790";
    return expected == pin ? 0 : -2;
}
int getDefaultScpAuth(const char* chip, const char* random, const char* init, char* out) {
    const int call = ++g_scpCalls;
    // With scp7_2 the first call succeeds, the second returns -7 with out unwritten, and the third
    // succeeds again.
    if (Switch("SE_FAIL") == "scp7_" + std::to_string(call)) {
        Record(std::string("getDefaultScpAuth ") + chip + " -7");
        return -7;
    }
    return Output("getDefaultScpAuth", {chip, random, init}, out);
}
int getUpdateScpKey(const char* a, char* out) { return Output("getUpdateScpKey", {a}, out); }
int getDiversifyScpAuth(const char* a, const char* b, const char* c, char* out) {
    return Output("getDiversifyScpAuth", {a, b, c}, out);
}
int getRootExternalAuthKey(const char* a, char* out) { return Output("getRootExternalAuthKey", {a}, out); }
int getRootInternalAuthKey(const char* a, char* out) { return Output("getRootInternalAuthKey", {a}, out); }
int getRootTransferKey(const char* a, char* out) { return Output("getRootTransferKey", {a}, out); }
int getSubExternalAuthKey(const char* a, char* out) { return Output("getSubExternalAuthKey", {a}, out); }
int getSubInternalAuthKey(const char* a, char* out) { return Output("getSubInternalAuthKey", {a}, out); }
int getSubTransferKey(const char* a, char* out) { return Output("getSubTransferKey", {a}, out); }
// The false keeps the inputs out of the call log, which gets the bare name.
int getEncryptFileData(const char* chip, const char* plain, const char* random, const char* prefix, char* out) {
    return Output("getEncryptFileData", {chip, plain, random, prefix}, out, false);
}
// Also a digest, so it does not give back the plain text passed to getEncryptFileData.
int getDecryptFileData(const char* chip, const char* cipher, char* out) {
    return Output("getDecryptFileData", {chip, cipher}, out, false);
}
int getMacData(const char* chip, const char* plain, const char* random, char* out) {
    return Output("getMacData", {chip, plain, random}, out, false);
}
}
