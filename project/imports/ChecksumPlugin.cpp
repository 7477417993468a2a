/*
 * Finds a chip's checksum plug-in, loads it for a single computation and copies its results into
 * the caller's BufferChecksumState. The path is derived from the chip's driver file name, and the
 * plug-in may offer up to three entry points: names, checksum and extra texts. They run in that
 * order, because the names validate the requested type and the texts are asked for with the
 * parameter block the checksum call has used. A missing entry point skips its step and is not an
 * error.
 */
#include "project/imports/ChecksumPlugin.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Files.h"
#include "plugins/crcchk/Checksum.h"
#include "project/imports/PluginOutput.h"

std::string ChecksumPluginPath(const StdMesCfg& cfg, const ChipInfo& chip) {
    std::string name = fsx::BaseName(chip.strAlgoFile.str());
    // Lowering the case first lets the search below also find ".KO": "Drv/ABC.KO" becomes
    // "abc.chk". The unsigned char parameter keeps tolower defined for bytes above 127.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(tolower(c)); });
    size_t ko = name.rfind(".ko");
    if (ko != std::string::npos) name.replace(ko, 3, ".chk");
    return fsx::Join(cfg.strKestroPath.str(), "bin/" + name);
}

int CalcBufferChecksum(const StdMesCfg& cfg, const ChipInfo& chip, IDataBuffer* buffer, uint8_t* config,
                       BufferChecksumState& state, uint64_t* checksum, CLogMsg& log) {
    return CalcBufferChecksumFile(ChecksumPluginPath(cfg, chip), chip, buffer, config, state, checksum, log);
}

int CalcBufferChecksumFile(const std::string& pluginPath, const ChipInfo& chip, IDataBuffer* buffer, uint8_t* config,
                           BufferChecksumState& state, uint64_t* checksum, CLogMsg& log) {
    // Cleared up front so that the early returns leave 0 behind. The pointer may be null.
    if (checksum) *checksum = 0;
    // An absolute path: dlopen searches nothing and no working directory is involved.
    void* lib = dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        log.Log(2, "Sorry, Can't load library: %s, ErrCode=%d", pluginPath.c_str(), errno);
        return -18;
    }
    // Unloads the library on every return from here on. The function pointers die with it, so
    // whatever outlives the call has to be copied out, as the names are.
    struct Closer {
        void* h;
        ~Closer() { dlclose(h); }
    } closer{lib};
    auto getNames = reinterpret_cast<int (*)(char*, uint32_t)>(dlsym(lib, "DllGetCkSumName"));
    auto check = reinterpret_cast<uint64_t (*)(ChecksumParam*)>(dlsym(lib, "DllCheckSum"));
    auto show = reinterpret_cast<int (*)(ChecksumParam*, char*, uint32_t)>(dlsym(lib, "DllGetChecksumShow"));

    if (getNames) {
        char names[CHECKSUM_NAMES_SIZE + 1] = {};
        int n = getNames(names, CHECKSUM_NAMES_SIZE);
        names[CHECKSUM_NAMES_SIZE] = 0;
        // Only the names the buffer really holds count, whatever the library claims.
        state.names.clear();
        // The names lie one after another, each ended by a zero byte: "AB", 0, "C", 0 with n = 2
        // gives "AB" at 0 and "C" at 3.
        for (size_t pos = 0; int(state.names.size()) < n && pos < CHECKSUM_NAMES_SIZE;) {
            size_t len = strnlen(names + pos, CHECKSUM_NAMES_SIZE - pos);
            if (pos + len >= CHECKSUM_NAMES_SIZE) break;  // an unterminated last text
            state.names.emplace_back(names + pos, len);
            pos += len + 1;
        }
        state.nameCount = uint32_t(state.names.size());
        // With a single name the request is overridden; otherwise it must be within 1..n. If no
        // name was read, each type is refused with -3.
        if (state.nameCount == 1) state.requestedType = 1;
        if (state.requestedType < 1 || state.requestedType > state.nameCount) {
            log.Log(2, "Checksum Type %u Is Not Offered, The Library Offers %u", state.requestedType, state.nameCount);
            return -3;
        }
        state.checksumName = state.names[state.requestedType - 1];
    }

    CChecksumOutput silent;
    ChecksumParam param{};
    param.type = state.requestedType;
    param.driverParam = chip.nDrvParam;
    param.config = config;
    // The plug-in is told that config has 1024 bytes, so the caller's buffer must be that large.
    param.configSize = 1024;
    param.buffer = buffer;
    param.output = &silent;
    param.low = uint32_t(state.checksum);
    param.high = uint32_t(state.checksum >> 32);
    uint64_t result = 0;
    if (check) {
        result = check(&param);
        // A library without a name list has its result cut to 32 bits.
        if (!getNames) result &= 0xFFFFFFFFu;
        state.checksum = result;
        state.requestedType = param.type;
        // The plug-in can change low and high, so they are joined again after the call: high 1 and
        // low 2 give 0x100000002.
        state.secondValue = uint64_t(param.high) << 32 | param.low;
        log.Log(0, "User Buffer Checksum : 0x%llX - %s", (unsigned long long)result, state.checksumName.GetString());
    }

    // Reset first, so that texts from an earlier run do not pass as current. A failure here leaves
    // the checksum valid and the result 0.
    state.show.enabled = 0;
    if (show) {
        char text[CHECKSUM_SHOW_SIZE + 1] = {};
        int rc = show(&param, text, CHECKSUM_SHOW_SIZE);
        text[CHECKSUM_SHOW_SIZE] = 0;
        if (rc != 0) {
            log.Log(2, "Get Checksum Extend Information Failed, Ret:%d", rc);
        } else if (state.show.ParseShowJson(text)) {
            state.show.json = text;
            state.show.enabled = 1;
            log.Log(0, "Get Checksum_Ext Information:%s", text);
        }
    }
    if (checksum) *checksum = result;
    return 0;
}
