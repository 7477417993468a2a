// The system's two IOutput implementations (plugins/IOutput.h): CPorjIOutput sends every
// line to the log module and keeps a progress total; CChecksumOutput forwards text to an
// optional inner logger and ignores everything else. Both live on the caller's stack for
// the length of one plug-in call.
#pragma once
#include "foundation/LogMsg.h"
#include "plugins/IOutput.h"

class CPorjIOutput : public IOutput, public CLogMsg {
public:
    int Print(const char* t) override { return Put(0, t); }
    int PrintLevel(int level, const char* t) override { return Put(level, t); }
    int PrintWarning(const char* t) override { return Put(1, t); }
    int PrintError(const char* t) override { return Put(2, t); }
    int PrintNote(const char* t) override { return Put(0, t); }
    int PrintQuiet(const char*) override { return 0; }
    using CLogMsg::SetProgress;   // the log's own (done, total) stays callable beside the plug-in's
    int SetProgressTotal(int32_t total) override {
        m_total = total;
        return 0;
    }
    int SetProgress(int32_t done) override {
        CLogMsg::SetProgress(uint32_t(done), uint32_t(m_total));
        return 0;
    }
    int QueryFalse() override { return 0; }
    int QueryTrue() override { return 1; }
    int PrintLine(const char* t) override { return Put(0, t); }
    int NotifyValues(int32_t, int32_t) override { return 0; }

private:
    int Put(int level, const char* t) {
        Log(level, "%s", t ? t : "");
        return 0;
    }
    int32_t m_total = 0;
};

class CChecksumOutput : public IOutput {
public:
    explicit CChecksumOutput(CLogMsg* inner = nullptr) : m_inner(inner) {}
    int Print(const char* t) override { return Put(0, t); }
    int PrintLevel(int level, const char* t) override { return Put(level, t); }
    int PrintWarning(const char* t) override { return Put(1, t); }
    int PrintError(const char* t) override { return Put(2, t); }
    int PrintNote(const char*) override { return 0; }
    int PrintQuiet(const char*) override { return 0; }
    int SetProgressTotal(int32_t) override { return 0; }
    int SetProgress(int32_t) override { return 0; }
    int QueryFalse() override { return 0; }
    int QueryTrue() override { return 1; }
    int PrintLine(const char*) override { return 0; }
    int NotifyValues(int32_t, int32_t) override { return 0; }

private:
    int Put(int level, const char* t) {
        if (m_inner) m_inner->Log(level, "%s", t ? t : "");
        return 0;
    }
    CLogMsg* m_inner;
};
