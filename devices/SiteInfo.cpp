#include "devices/SiteInfo.h"

SiteInfo::SiteInfo() { Reset(); }

SiteInfo::~SiteInfo() {
    // The workers' callbacks use this record: it goes only after they have ended.
    RmtJobWorker.StopAndWait();
    RmtCustomWorker.StopAndWait();
}

void SiteInfo::Reset() {
    SN.Empty();
    Alias.Empty();
    Type.Empty();
    EnterMode.Empty();
    State = 0;
    Link = 0;
    Index = 0;
    for (CString* s : {&FwVersion, &FwDate, &SvnVersion, &BootVersion, &FlashSize, &HwVersion,
                       &MAC, &IP, &NetMask, &Gateway, &DNS, &PCIP, &PCName, &UsbLocation,
                       &UsbHwId, &LastProjChecksum, &LastProjName, &SDCardStatus})
        s->Empty();
    DHCP = 0;
    // The clock and display part goes; the notification part is the programmer's and is
    // refreshed with the settings block.
    const SiteSetting keep = Setting;
    Setting = SiteSetting();
    Setting.NotifyMode = keep.NotifyMode;
    Setting.NotifyPercent = keep.NotifyPercent;
    Setting.NotifyAbsolute = keep.NotifyAbsolute;
    pDev = nullptr;
    pDlg = nullptr;

    std::memset(SNIndex, 0, sizeof(SNIndex));
    AdpNum = 0;
    CurCmd = 0;
    std::memset(SktResult, 0, sizeof(SktResult));
    ClearSiteCounters(*this);
    std::memset(SktErrCode, 0, sizeof(SktErrCode));
    for (ElapsedTime& t : CmdTime) t = ElapsedTime();
    AdpEnMask = 0;
    LoopEn = 0;
    StopWhenFail = 0;
    LoopInterval = 0;
    LoopCntLimit = 0;
    LoopStartCnt = 0;
    ConsecutiveFail = 0;
    std::memset(AdpEn, 1, sizeof(AdpEn));

    EnvReady = 0;
    RmtJobWorker.Stop();
    RmtCustomWorker.Stop();
    Gang16Mask = 0;
    BtmBoardFlag = -1;
    std::memset(BtmBoardName, 0, sizeof(BtmBoardName));
    BtmBoardUID = 0;
    AllUIDReceived = 0;
    std::memset(AdpCounter, 0xFF, sizeof(AdpCounter));
    CounterQuery = 0;
    AdapterCount = 0;
    SDSize = 0;
}
