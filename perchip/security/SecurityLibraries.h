// The customer libraries as this system binds them: file names (each in its own folder
// under the program folder, loaded from there) and the signatures of their exports.
#pragma once
#include <cstdint>

namespace security {

// <program folder>/SecuritySolution/...
constexpr const char* kSolutionFolder = "SecuritySolution";
constexpr const char* kTpmLibrary = "libxpb_client_api.so";     // in SecuritySolution
constexpr const char* kSEFolder = "CUS_01";                       // SecuritySolution/CUS_01
constexpr const char* kSELibrary = "libsereleaseapi.so";
constexpr const char* kSEListFile = "SERELEASEAPI.json";
constexpr const char* kKeyFolder = "CUS_SP_02";                   // SecuritySolution/CUS_SP_02
constexpr const char* kKeyLibrary = "libsptc.so";
// <program folder>/thirdparty/
constexpr const char* kRsaFolder = "thirdparty";
constexpr const char* kRsaLibrary = "librsasign.so";

// Certificate service (all 0 = success). Output pointers stay owned by the library.
using getSDKVersion_t = int (*)(char* version /* 128 bytes */);
using setHandlerInfo_t = int (*)(const char* handler, const char* chip, const char* version);
using secureConnectInit_t = int (*)(int, int);
using getCACertChain_t = int (*)(int, char** json, int* length);
using verifySHA256_t = int (*)(const void* data /* address of the data pointer */, int length, void* out);
using writeProgrammingRecord_t = int (*)(int result, const char* site, const char* socket);
using getTBSData_t = int (*)(const uint8_t* data, int length, const char* hex, uint8_t** out, int* outLength);
using getDeviceCertViaCSR_t = int (*)(uint32_t value, const uint8_t* csr, int length, const char* hex,
                                      uint8_t** cert, int* certLength, char** serial);

// Issuing library: NUL-terminated hex texts in, a hex text into a 40960-byte buffer out.
constexpr int kSEOutput = 40960;
using getParentCardInfo_t = int (*)(char* cardName, char* releaseId);
using verifyPIN_t = int (*)(const char* pin);
using se1_t = int (*)(const char*, char* out);
using se2_t = int (*)(const char*, const char*, char* out);
using se3_t = int (*)(const char*, const char*, const char*, char* out);
using se4_t = int (*)(const char*, const char*, const char*, const char*, char* out);

// Key service.
using SPTC_ReleaseSdk_t = void (*)();
using SPTC_GetLastErrorCode_t = int (*)();
using SPTC_GetEncryptKeyCount_t = int (*)(const char* batch, unsigned* count);
using SPTC_Init_t = int (*)(int);
using SPTC_GetSyncChipEncryptKey_t = int (*)(const char* site, int position, const char* batch, const uint8_t* uid,
                                             int uidLength, const uint8_t* random, int randomLength, uint8_t* key,
                                             int* keyLength);
using SPTC_ReportKeyBurnResult_t = int (*)(const char* site, int socket, const char* batch, int result);

// Signing library: 0 = out holds the reply.
using NV_GetRSAData_t = int (*)(const uint8_t* in, uint8_t* out, int inLength, int outSize);

}  // namespace security
