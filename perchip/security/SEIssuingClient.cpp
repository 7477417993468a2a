// The secure-element issuing flow.
#include <json/json.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "foundation/JsonText.h"
#include "foundation/LogMsg.h"
#include "foundation/Utils.h"
#include "perchip/security/SecurityCodec.h"
#include "perchip/security/SecurityFlows.h"
#include "platform/Files.h"
#include "platform/Prompt.h"

namespace security {

namespace {

// The master-card names as the library returns them (GBK) and the list each selects.
const char kHostCard[] = "\xD6\xF7\xB6\xCB\x53\x45\xB7\xA2\xBF\xA8\xC4\xB8\xBF\xA8";          // host-side card
const char kRibbonCard[] = "\xBA\xC4\xB2\xC4\xB6\xCB\x53\x45\xB7\xA2\xBF\xA8\xC4\xB8\xBF\xA8";  // consumable-side

// Compares byte by byte and folds case only where both bytes are below 0x80; any other pair must
// be identical. This keeps the locale's tolower away from the high bytes of the GBK card names.
bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x < 0x80 && y < 0x80 ? std::tolower(x) != std::tolower(y) : x != y) return false;
    }
    return true;
}

}  // namespace

// The kind steers messages, not the call: kChip selects the chip id wording for an empty input,
// and a kChip in first place lets that input appear in the log. kPlain and kOther are handled
// alike.
enum InputKind { kChip, kPlain, kOther };
// One row describes one library command. Inputs says how many fields each request item carries and
// which function signature is called, so it must agree with the export and stay within 1 to 4. The
// three messages are for a failed call, an empty output and an odd number of digits.
struct SEIssuingClient::Command {
    uint32_t Code;
    const char* Handler;
    const char* Export;
    int Inputs;
    InputKind Kinds[4];
    const char* CallFailure;
    const char* EmptyOutput;
    const char* SizeMessage;
};

namespace {
// Shared by the commands from 0x10000020 on, which have no wording of their own.
const char kData[] = "Get Data Failed";
const char kDataSize[] = "the size  of Data is not correct, please check it out";
}  // namespace

// The order is the export table's order (m_exports).
static const SEIssuingClient::Command kCommands[] = {
    {0x10000014, "HandleGetDefaultScpAuth", "getDefaultScpAuth", 3, {kChip, kOther, kOther},
     "Run getDefaultScpAuth Failed", "Get defaultScpAuthData Failed",
     "the size  of defaultScpAuthData is not correct, please check it out"},
    {0x10000015, "HandleGetUpdateScpKey", "getUpdateScpKey", 1, {kOther}, "Run getUpdateScpKey Failed",
     "Get updateScpKeyData Failed", "the size  of updateScpKeyData is not correct, please check it out"},
    {0x10000016, "HandleGetDiversifyScpAuth", "getDiversifyScpAuth", 3, {kOther, kOther, kOther},
     "Run getDiversifyScpAuth Failed", "Get diversifyScpAuthData Failed",
     "the size  of DiversifyScpAuthData is not correct, please check it out"},
    {0x10000017, "HandleGetRootExternalAuthKey", "getRootExternalAuthKey", 1, {kOther},
     "Run getRootExternalAuthKey Failed", "Get rootExternalAuthKeyData Failed",
     "the size  of rootExternalAuthKeyData is not correct, please check it out"},
    {0x10000018, "HandleGetRootInternalAuthKey", "getRootInternalAuthKey", 1, {kOther},
     "Run getRootInternalAuthKey Failed", "Get rootInternalAuthKeyData Failed",
     "the size  of rootInternalAuthKeyData is not correct, please check it out"},
    {0x10000019, "HandleGetRootTransferKey", "getRootTransferKey", 1, {kOther}, "Run getRootTransferKey Failed",
     "Get rootTransferKeyData Failed", "the size  of rootTransferKeyData is not correct, please check it out"},
    {0x10000020, "HandleGetSubExternalAuthKey", "getSubExternalAuthKey", 1, {kOther},
     "Run GetSubExternalAuthKey Failed", kData, kDataSize},
    {0x10000021, "HandleGetSubInternalAuthKey", "getSubInternalAuthKey", 1, {kOther},
     "Run GetSubInternalAuthKey Failed", kData, kDataSize},
    {0x10000022, "HandleGetSubTransferKey", "getSubTransferKey", 1, {kOther}, "Run GetSubTransferKey Failed",
     kData, kDataSize},
    {0x10000023, "HandleGetEncryptFileData", "getEncryptFileData", 4, {kChip, kPlain, kOther, kOther},
     "Run getEncryptFileData Failed", kData, kDataSize},
    {0x10000024, "HandleGetDecryptFileData", "getDecryptFileData", 2, {kChip, kOther},
     "Run getDecryptFileData Failed", kData, kDataSize},
    {0x10000025, "HandleGetMacData", "getMacData", 3, {kChip, kPlain, kOther}, "Run getMacData Failed", kData,
     kDataSize},
};

// The result points into kCommands itself, never to a copy: HandleLibraryCommand subtracts the
// table's start from it to get the index into m_exports. An unknown code gives null.
const SEIssuingClient::Command* SEIssuingClient::FindCommand(uint32_t code) {
    for (const Command& c : kCommands)
        if (c.Code == code) return &c;
    return nullptr;
}

// Readiness and pointers go before the library is freed, so the handlers refuse a request instead
// of calling into unloaded code.
void SEIssuingClient::Release() {
    m_ready = false;
    m_getParentCardInfo = nullptr;
    m_verifyPIN = nullptr;
    for (void*& e : m_exports) e = nullptr;
    m_lib.Free();
}

// Returns 1 only if the two card functions and every export of the table are bound, otherwise 0
// with everything released. Init must follow before the handlers answer.
int SEIssuingClient::AttachDll() {
    Release();
    // Loaded from its own folder, where its companion files are: nothing is copied over
    // the program folder's files.
    const std::string path = SolutionPath(kSEFolder, kSELibrary);
    std::string error;
    int ok = 0;
    if (!m_lib.Load(path, &error)) {
        GlobalLog().MessageBox(MB_OK | MB_ICONERROR, "load dll failed, the path of  dll is  %s , error: %s, please check",
                               path.c_str(), error.c_str());
    } else {
        ok = m_lib.Bind("getParentCardInfo", m_getParentCardInfo) && m_lib.Bind("verifyPIN", m_verifyPIN);
        // Row i of the table fills slot i of m_exports, so the array needs a slot for each row.
        // The first missing export ends the loop.
        for (size_t i = 0; ok && i < std::size(kCommands); ++i) ok = m_lib.Bind(kCommands[i].Export, m_exports[i]);
        if (!ok) Release();
    }
    GlobalLog().Log(LOG_NORMAL, "run AttachDll, Rtn=%d", ok);
    return ok;
}

// Runs in a fixed order: read the master card, pick the chip list its name selects, check that the
// chip is in that list, ask the operator three questions, verify the PIN, then store the answers.
// A card that does not suit the chip is therefore refused before anyone is asked for a PIN.
// m_ready is set only at the end, and each failure logs its reason and returns -1.
int SEIssuingClient::Init(const std::string& chipName) {
    auto fail = [](const std::string& message) {
        GlobalLog().Log(LOG_ERROR, "%s", message.c_str());
        return -1;
    };
    m_releaseId.clear();
    m_serialNumber.clear();
    m_validity.clear();
    auto cardName = std::make_unique<char[]>(kSEOutput);
    auto releaseId = std::make_unique<char[]>(kSEOutput);
    std::memset(cardName.get(), 0, kSEOutput);
    std::memset(releaseId.get(), 0, kSEOutput);
    if (!m_getParentCardInfo || m_getParentCardInfo(cardName.get(), releaseId.get()) != 0)
        return fail("run getParentCardInfo failed");
    // The library is not told the buffer size, so the last byte is forced to zero before either
    // text is read as a string.
    cardName[kSEOutput - 1] = releaseId[kSEOutput - 1] = 0;
    m_releaseId = releaseId.get();
    const std::string card = cardName.get();
    const char* listKey = EqualNoCase(card, kHostCard) ? "HostSE_list" : EqualNoCase(card, kRibbonCard) ? "RibbonSE_list"
                                                                                                       : nullptr;
    if (!listKey) return fail("cardName is not matched");

    const std::string listPath = SolutionPath(kSEFolder, kSEListFile);
    if (!fsx::Exists(listPath)) return fail(listPath + "  File Is Not Exist");
    std::string text;
    if (!fsx::ReadFile(listPath, text)) return fail("open " + listPath + "  failed");
    if (text.empty()) return fail("the size  of file is 0");
    Json::Value root;
    if (!jsontext::Parse(text.c_str(), root) || !root.isObject())
        return fail("parse json format failed");
    // Checked before the lookup because operator[] on a non-const Json::Value would add a missing
    // member as null.
    if (!root.isMember(listKey)) return fail("json里没有此字段名");
    const Json::Value& list = root[listKey];
    if (!list.isArray()) return fail("json里不是数组");
    bool listed = false;
    // Entries that are not strings or are empty are passed over, so an empty chip name can never
    // count as listed.
    for (const Json::Value& v : list)
        if (v.isString() && !v.asString().empty() && EqualNoCase(v.asString(), chipName)) listed = true;
    if (!listed)
        return fail("发卡母卡类型里没有这种芯片，当前的芯片是" + chipName + "，Server返回的发卡母卡类型是" + card);

    // The master card's PIN, the first serial number and the first validity. A cancel
    // ends the initialisation before the PIN reaches the library.
    struct Question {
        const char* Text;
        bool Secret;
        const char* Empty;
        // The code below reads the answers by position: 0 is the PIN, 1 the serial number, 2 the
        // validity. New questions must keep these places.
        std::string Answer;
    } questions[] = {
        {"请输入母卡口令:", true, "输入的母卡口令不能为空", {}},
        {"输入初始序列号:", false, "输入的初始序列号不能为空", {}},
        {"输入初始有效期:", false, "输入的初始有效期不能为空", {}},
    };
    constexpr int kAttempts = 5;
    // Each question has its own five attempts. Only an empty answer is asked again; a cancel fails
    // at once, and a fifth empty answer fails with the text the operator was just shown.
    for (Question& q : questions) {
        int attempt = 0;
        for (; attempt < kAttempts; ++attempt) {
            if (AskTextLine(q.Text, q.Secret, &q.Answer) != IDOK) return fail("the operator cancelled the master card questions");
            if (!q.Answer.empty()) break;
            GlobalLog().MessageBox(MB_OK | MB_ICONWARNING, "%s", q.Empty);
        }
        if (attempt == kAttempts) return fail(q.Empty);
    }
    const int rc = m_verifyPIN(questions[0].Answer.c_str());
    // Overwrites this copy of the PIN before the result is looked at, so it happens whether the
    // PIN was right or wrong.
    questions[0].Answer.assign(questions[0].Answer.size(), '\0');
    if (rc != 0) return fail("run verifyPIN failed");
    {
        // HandleGetProductData reads and advances both values under the same lock.
        std::lock_guard<std::mutex> lock(m_productLock);
        m_serialNumber = questions[1].Answer;
        m_validity = questions[2].Answer;
    }
    m_ready = true;
    return 0;
}

// Serves every command of the table with one loop. Each item is an id followed by the command's
// inputs, each a 16-bit length and its bytes. The inputs go to the library as hexadecimal text,
// and its hexadecimal answer is turned back into bytes for the reply. Any failure returns -1 and
// leaves block as it was, except the one library code that is answered per item.
int SEIssuingClient::HandleLibraryCommand(uint32_t code, const uint8_t* in, uint32_t n, std::vector<uint8_t>& block) {
    const Command* c = FindCommand(code);
    if (!c) return -1;
    // Valid only because FindCommand returns a pointer into this same table.
    const size_t index = size_t(c - kCommands);
    std::string failure;
    auto fail = [&](const std::string& message) {
        if (!message.empty()) GlobalLog().Log(LOG_ERROR, "%s", message.c_str());
        GlobalLog().Log(LOG_ERROR, "run %s  failed", c->Handler);
        return -1;
    };
    // The empty message leaves only the handler's name in the log. Past this line n is at least 1,
    // so reading the count byte cannot fail.
    if (!in || !n || !m_ready || !m_exports[index]) return fail("");
    ByteReader r(in, n);
    uint8_t count = 0;
    r.U8(count);
    ByteWriter items;
    auto out = std::make_unique<char[]>(kSEOutput);
    for (unsigned item = 0; item < count; ++item) {
        uint8_t id = 0;
        if (!r.U8(id)) return fail(std::string(c->Export) + ": an item runs past the request");
        std::string inputs[4];
        for (int f = 0; f < c->Inputs; ++f) {
            uint16_t length = 0;
            const uint8_t* p = nullptr;
            if (!r.U16(length) || !r.Span(length, p)) return fail(std::string(c->Export) + ": an item runs past the request");
            // An empty input is refused before the library sees it. The reason differs for a chip
            // id, the first field and later fields.
            if (length == 0)
                return fail(c->Kinds[f] == kChip ? "ChipID Convert hex to string failed"
                            : f == 0            ? "Hex convert  to string failed"
                                                : "Hex Convert  to string failed");
            // Two digits for each byte, so an 8-byte chip id is passed as 16 characters.
            inputs[f] = HexText(p, length);
        }
        std::memset(out.get(), 0, kSEOutput);
        int rc = -1;
        void* fn = m_exports[index];
        // The exports are stored as untyped pointers; the number of inputs alone decides which
        // signature each is cast back to. A wrong count in the table would call the function with
        // the wrong arguments.
        switch (c->Inputs) {
        case 1: rc = reinterpret_cast<se1_t>(fn)(inputs[0].c_str(), out.get()); break;
        case 2: rc = reinterpret_cast<se2_t>(fn)(inputs[0].c_str(), inputs[1].c_str(), out.get()); break;
        case 3:
            rc = reinterpret_cast<se3_t>(fn)(inputs[0].c_str(), inputs[1].c_str(), inputs[2].c_str(), out.get());
            break;
        case 4:
            rc = reinterpret_cast<se4_t>(fn)(inputs[0].c_str(), inputs[1].c_str(), inputs[2].c_str(), inputs[3].c_str(),
                                             out.get());
            break;
        }
        // Ends the text inside the buffer whatever the library wrote, since strlen below depends
        // on it.
        out[kSEOutput - 1] = 0;
        // For this command -7 is an answer, not a failure: the item gets its id and status 7, with
        // no length or data after it, and the remaining items are still handled.
        if (rc == -7 && code == 0x10000014) {
            items.U8(id);
            items.U16(7);
            continue;
        }
        if (rc != 0) {
            // Chip ids and randoms may be logged; plain texts, keys and outputs never are.
            std::string line = std::string(c->CallFailure) + ", FunctionReturnValue = " + std::to_string(rc);
            if (c->Kinds[0] == kChip) line += ", ChipId=" + inputs[0];
            return fail(line);
        }
        const size_t length = std::strlen(out.get());
        if (length == 0) return fail(c->EmptyOutput);
        // Two characters make one byte: 32 characters give 16 bytes, while 31 are refused because
        // the last digit would have no partner.
        if (length % 2) return fail(c->SizeMessage);
        if (length / 2 > kMaxReplyBlock) return fail("there is more than 1024 byte, please check it out");
        std::vector<uint8_t> bytes(length / 2);
        if (HexTextToBytes(out.get(), bytes.data(), bytes.size()) < 0)
            return fail(std::string(c->Export) + " returned a character that is not a hexadecimal digit");
        // A good item is the id, a zero status, a 16-bit length and the data, so 16 bytes of
        // output take 1 + 2 + 2 + 16 = 21. The length here is 16 bits wide, where the chip key
        // reply uses 32.
        items.U8(id);
        items.U16(0);
        items.U16(uint16_t(bytes.size()));
        items.Bytes(bytes.data(), bytes.size());
        // Only saves further library calls: a list this long is refused below, so a shortened one
        // is never sent.
        if (items.Size() > kMaxReplyBlock) break;
    }
    if (items.Size() + 5 > kMaxReplyBlock) return fail("there is more than 1024 byte, please check it out");
    block = ItemListBlock(count, items.Data());
    return 0;
}

// Replies with the release id that Init read from the master card and the current local time. The
// layout is a 32-bit size, then two fields, each with a 16-bit length before its bytes. With 8 id
// bytes and a 14-character time, the size field says 8 + 14 + 4 = 26 and the whole block is 30
// bytes.
int SEIssuingClient::HandleGetSpecData(std::vector<uint8_t>& block) {
    auto fail = [](const std::string& message) {
        if (!message.empty()) GlobalLog().Log(LOG_ERROR, "%s", message.c_str());
        GlobalLog().Log(LOG_ERROR, "%s", "run HandleGetSpecData  failed");
        return -1;
    };
    if (!m_ready) return fail("");
    const size_t length = m_releaseId.size();
    // The length field has 16 bits, so the test is made on the value cut to that width: an id
    // whose byte count would be written as 0 is refused like an empty one.
    if (length % 2 || uint16_t(length / 2) == 0)
        return fail("the size of releaseid is not correct, len= " + std::to_string(length));
    if (length / 2 > kMaxReplyBlock) return fail("there is more than 1024 byte, please check it out");
    std::vector<uint8_t> id(length / 2);
    if (HexTextToBytes(m_releaseId.c_str(), id.data(), id.size()) < 0) return fail("the release id is not hexadecimal");
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    // The reentrant form fills a local structure, so sites that ask at the same time do not share
    // a result.
    localtime_r(&now, &t);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    const size_t tl = std::strlen(stamp);
    // The 8 is the size field's 4 bytes plus 2 for each of the two lengths.
    if (id.size() + tl + 8 > kMaxReplyBlock) return fail("there is more than 1024 byte, please check it out");
    ByteWriter w;
    w.U32(uint32_t(id.size() + tl + 4));
    w.U16(uint16_t(id.size()));
    w.Bytes(id.data(), id.size());
    w.U16(uint16_t(tl));
    w.Bytes(stamp, tl);
    block = std::move(w.Data());
    return 0;
}

// Replies with a size of 48 and a fixed 48-byte field: serial number in bytes 0 to 31, date as
// YYYYMMDD in 32 to 39, validity in 40 to 47. The block is 52 bytes long.
int SEIssuingClient::HandleGetProductData(std::vector<uint8_t>& block) {
    auto fail = [](const std::string& message) {
        if (!message.empty()) GlobalLog().Log(LOG_ERROR, "%s", message.c_str());
        GlobalLog().Log(LOG_ERROR, "%s", "run HandleGetProductData  failed");
        return -1;
    };
    if (!m_ready) return fail("");
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &t);
    // Two sites asking at once never get the same serial: read, reply and increment are
    // one step.
    std::lock_guard<std::mutex> lock(m_productLock);
    if (uint16_t(m_serialNumber.size()) == 0)
        return fail("the size of SN is not correct, len= " + std::to_string(m_serialNumber.size()));
    uint8_t field[48] = {};
    // Shorter values keep the zeros behind them: a 6-character serial leaves 26 zero bytes. Longer
    // ones are cut to their place, so they cannot run into the next part.
    std::memcpy(field, m_serialNumber.data(), std::min<size_t>(32, m_serialNumber.size()));
    std::memcpy(field + 32, date, 8);
    std::memcpy(field + 40, m_validity.data(), std::min<size_t>(8, m_validity.size()));
    ByteWriter w;
    w.U32(48);
    w.Bytes(field, sizeof field);
    block = std::move(w.Data());
    // Advanced only once the reply is built, so a refused request uses up no number. Both values
    // move on together, still under the lock.
    m_serialNumber = IncrementDecimal(m_serialNumber);
    m_validity = IncrementDecimal(m_validity);
    return 0;
}

}  // namespace security
