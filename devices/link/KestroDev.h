// CKestroDev: the PC's object for one connected programmer (one site). It carries what
// both transports share: the "KX" packet format, splitting a message into packets and
// reassembling a reply, the command lock and command loop, the custom-tag handler table
// and the per-device marks. The transport (how one packet travels) is a derived class.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "devices/link/CmdMsg.h"
#include "foundation/LogMsg.h"
#include "platform/CString.h"

struct SiteInfo;
class CSerial;
class IDownloadProject;
struct DownloadSettings;
class ChipFileCache;

// Packet frame: 21 header bytes, the data, a 2-byte tail.
constexpr uint32_t kPackHeadLen = 21;
constexpr uint32_t kPackFrameLen = 23;
constexpr uint32_t kPackMaxData = 65512;     // largest data whose packet length fits 16 bits
constexpr uint32_t kPackBufSize = 65536;
constexpr uint16_t kPackTail = 0x55AA;
// Most packets one gathered transport call carries.
constexpr int kMaxBatchPackets = 128;
// Largest block one device request may ask of the PC (buffer or file read).
constexpr uint32_t kMaxRequestBytes = 64u << 20;
// Buffer reads the programmers asked of this process, and how many of them were answered
// straight from the chip buffer (lent in place, not copied).
struct BufferReadCounts {
    uint64_t Served = 0;
    uint64_t Lent = 0;
};
BufferReadCounts BufferReads();
// Largest message the PC accepts from a programmer.
constexpr uint32_t kMaxTransferLen = 1u << 30;

// One piece of a message being sent.
struct WirePiece {
    const uint8_t* Data;
    uint32_t Length;
};

// In-memory header of one packet; the fields of the frame in order, with a pointer to the
// data in place of the data bytes.
struct PackageHeader {
    char Sig[2] = {'K', 'X'};
    uint16_t Seq = 0;
    uint16_t PackLen = 0;
    uint8_t Type = 1;
    uint32_t TotalLen = 0;
    uint32_t PackCnt = 0;
    uint32_t PackIdx = 0;
    uint16_t DataLen = 0;
    const uint8_t* pData = nullptr;
    uint16_t Tail = kPackTail;
};

// What the programmer reported of its sockets while a command ran (CKestroDev::m_jobReports).
enum : uint32_t {
    JOB_REPORT_SOCKET_STATES = 1,   // request 157: a state word per socket
    JOB_REPORT_RESULT_CODES = 2,    // tag 0x20000402: an error code per socket
};

class CKestroDev;
// A custom-tag handler: 0 for success, anything else for failure.
using TagHandlerFn = int (*)(CKestroDev* dev, void* context, uint32_t tag, uint32_t length,
                             const uint8_t* data);
struct TagHandler {
    uint32_t Tag;
    TagHandlerFn Handler;
    void* Context;
};

// Socket label record of the remote job's serial-number preparation.
struct SktLabel {
    uint32_t SktNum = 0;
    CString UID;
    CString Label;
};

class CKestroDev : public CLogMsg {
public:
    CKestroDev();
    ~CKestroDev() override;
    CKestroDev(const CKestroDev&) = delete;
    CKestroDev& operator=(const CKestroDev&) = delete;

    // Transport
    virtual bool Open(SiteInfo* site) = 0;
    virtual bool Close() = 0;
    virtual uint32_t IsOpen() { return m_open; }
    virtual bool IsNet() = 0;
    // The PC's own address on the link to the programmer (the local end of a network
    // connection); empty when the link has none.
    virtual CString LocalAddress() { return CString(); }
    virtual bool Read(uint8_t* buffer, uint32_t maximum, uint32_t* received) = 0;
    virtual bool Write(const uint8_t* data, uint32_t length, uint32_t* sent) = 0;
    // Writes one packet given as pieces (header, data pieces, tail) with one transport
    // call. The base gathers them into the packet buffer and calls Write; a transport
    // that can send from several places at once overrides it.
    virtual bool WriteGather(const WirePiece* pieces, int count, uint32_t length, uint32_t* sent);
    // Packets one WriteGather may carry (1: the base gathers into the packet buffer).
    virtual int GatherBatch() { return 1; }

    // Command messages
    virtual int SendCmdMsg(CMDMSG* m);
    virtual int ReceiveCmdMsg(CMDMSG* m);
    // Packet layer
    virtual int WriteData(const uint8_t* data, uint32_t length);
    // WriteData of a message given as consecutive pieces (no piece is copied ahead).
    int WriteDataPieces(const WirePiece* pieces, int count);
    virtual int ReadData(uint8_t* buffer, uint32_t length, uint32_t* total);
    virtual int WritePackage(PackageHeader* h);
    virtual int ParserPackage(uint8_t* buffer, uint32_t length, const uint8_t* packet, uint32_t received,
                              uint32_t* total);

    // Runs one command under the command lock until the programmer's final reply: 0, the
    // reply's status (1 to 255), or a negative PC-side code. result may be null.
    int DoCmd(uint32_t command, const void* data, uint32_t length, CmdResult* result);
    // Logs "DoCmd <what> Failed,iRtn:<code>" unless a failure was said and no command has
    // reached the programmer since.
    void SayTransportFailure(const char* what, int code);
    // Marks every socket of the site's type failed and tells the window and the remote
    // client.
    int ReportAllSktFail();

    // Device requests served while a command runs.
    int DispatchCmdMsg(CMDMSG* answer, const CMDMSG* request);

    // Custom tags
    int CustomDoCmd(uint32_t tag, uint32_t length, const void* data);
    int RegisterTagHandler(uint32_t tag, void* context, TagHandlerFn handler);
    int RemoveExtCSDTagHandler();
    // Removes the entry of the tag (keeping the order of the others); 0.
    int RemoveTagHandler(uint32_t tag);
    void ResetTagHandlers();
    int OnCustomDoCmd(const CMDMSG* request, CMDMSG* answer);
    int DispatchCustomTag(uint32_t tag, uint32_t length, const uint8_t* data);
    const std::vector<TagHandler>& TagHandlers() const { return m_tagHandlers; }

    // Host downloads (HostDownload.cpp): 0 on success; a failure is logged with the site
    // alias, written to the site log and returned (mostly -38).
    // The file is read through `files` when given (kept for the next site), else at once.
    int DownloadChipFile(int kind, const IDownloadProject* project, const CString& label,
                         ChipFileCache* files = nullptr);
    int DownloadChipData(const IDownloadProject* project);
    int DownloadALV(const IDownloadProject* project);
    int DownloadConfigData(const IDownloadProject* project);
    // The chip options carrying the given adapter-enable mask.
    int DownloadChipOption(const IDownloadProject* project, uint32_t adapterMask);
    // The two halves of DownloadChipOption, for a caller that must read the project under a
    // lock it may not hold while the programmer answers.
    int BuildChipOption(const IDownloadProject* project, uint32_t adapterMask, CSerial& stream);
    int SendChipOption(const CSerial& stream, uint32_t adapterMask);
    int DownloadDriverParams(const IDownloadProject* project);
    int DownloadSNConfig(const IDownloadProject* project);
    int DownloadSecurityConfig(const IDownloadProject* project);
    int SetMultiDirectMode(bool enable);
    int DownloadMultiDirectSN(const CSerial& data);
    // Appends the 166-byte adapter record of the programmer's sockets to out.
    int QuerySocket(CSerial* out);
    int DownloadFirmware(const CString& path);
    bool NeedDownloadProject(const IDownloadProject* project);
    // Site environment (SiteEnv.cpp). settings null: read from the settings file.
    int DownloadProject(const IDownloadProject* project, const DownloadSettings* settings = nullptr);
    int InitSiteEnvironment(const IDownloadProject* project);
    int SetUIDMode(uint32_t mode);
    int SetServerSNMode();
    // eMMC sites (production/EMMCDownload.cpp): 0 or -38.
    int DownloadEMMCOption(const IDownloadProject* project);
    // The recycled-chip ExtCSD configuration (a JSON text): the ignore-list tag's result,
    // 0 for a text that does not parse, -1 for too many size filters.
    int DownloadExtCSDRecycleCfg(const CSerial& jsonText);

    SiteInfo* Site() const { return m_pSite; }
    void SetSite(SiteInfo* site) { m_pSite = site; }
    std::recursive_mutex& CmdLock() { return m_cmdLock; }

    uint32_t m_snMode = 0;
    uint32_t m_detached = 0;
    uint32_t m_curCmd = 0;
    // -101 send failed, -100 receive failed. Written by the command that holds the command
    // lock, read without it by the site's poll (a handler asking for a job).
    std::atomic<int32_t> m_transportFail{0};
    // A transport failure was logged and no command has reached the programmer since: a
    // programmer that is gone is said once, not at every command sent to it.
    bool m_transportFailSaid = false;
    uint32_t m_jobReports = 0;     // JOB_REPORT_* of the last command (cleared when one starts)
    uint32_t m_uidFetch = 0;
    std::map<uint32_t, CString> m_sktUIDMap;
    std::map<uint32_t, SktLabel> m_sktLabelMap;

protected:
    // Called when a received frame could not be taken apart: the byte stream is out of
    // step, so a stream transport drops its connection.
    virtual void OnFramingError() {}
    const char* SiteSN() const;
    const char* SiteAlias() const;

    uint32_t m_open = 0;
    SiteInfo* m_pSite = nullptr;
    uint8_t m_packet[kPackBufSize];
    uint16_t m_seq = 1;
    std::recursive_mutex m_cmdLock;
    std::vector<TagHandler> m_tagHandlers;
    // Receive buffer, kept across messages; not cleared: a short reply touches one page of
    // it, not all 64 KiB (a connect's first reply paid for the whole of it).
    std::unique_ptr<uint8_t[]> m_rxBuffer;
    bool m_moreFollows = false;        // while writing: more packets of this message follow

private:
    int ServeRequest(CMDMSG* answer, const CMDMSG* request);
    // A packet ready to go: header and tail bytes, its data as pieces of the message.
    struct OutPacket {
        static constexpr int kMaxData = 6;
        uint8_t Frame[kPackFrameLen];   // 21 header bytes, then the 2 tail bytes
        WirePiece Data[kMaxData];
        int DataCount = 0;
        uint16_t PackLen = 0;
    };
    // Completes the header (signature, length, next sequence number) into out's frame.
    void FillFrame(PackageHeader* h, OutPacket* out);
    // Writes packets with one WriteGather; on failure logs, marks the device detached and
    // returns -22 with the number of packets that went out whole.
    int SendPackets(const OutPacket* packets, int count, uint32_t* packetsSent);
    int OnReadBuffer(const CMDMSG* request, CMDMSG* answer);
    int OnWriteBuffer(const CMDMSG* request, CMDMSG* answer);
    int OnProgress(const CMDMSG* request, CMDMSG* answer);
    int OnLogText(const CMDMSG* request, CMDMSG* answer);
    int OnDriverConfig(const CMDMSG* request, CMDMSG* answer);
    int OnSocketStatus(const CMDMSG* request, CMDMSG* answer);
    int OnFileRead(const CMDMSG* request, CMDMSG* answer);
    int OnSecurity(const CMDMSG* request, CMDMSG* answer);
    int OnNandEncode(const uint8_t* input, uint32_t n, uint32_t m, CMDMSG* answer);
    friend int UnSerialCmdMsg(CSerial&, CKestroDev*, CMDMSG*);
};

// Programmer error code (low 14 bits) to a text for reports.
CString GetDevErrMsg(uint16_t code);
