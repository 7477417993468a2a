// A scanner service for tests: lists the XML it is given, records the calls made on it,
// and emits scan data XML on demand.
#pragma once
#include <string>
#include <vector>

#include "integration/mes/Scanner.h"

namespace mestest {

class FakeScannerService : public IScannerService {
public:
    struct Calls {
        std::vector<std::string> log;  // "open:<type>", "close", "exec:<opcode>", "list"
    };
    explicit FakeScannerService(Calls& calls, std::string listXml = "", int openResult = 0, int listResult = 0)
        : m_calls(calls), m_list(std::move(listXml)), m_openResult(openResult), m_listResult(listResult) {}
    void SetOwner(CAppDlgBase* owner) override { m_owner = owner; }
    int Open(const std::vector<int16_t>& types) override {
        m_calls.log.push_back("open:" + std::to_string(types.empty() ? 0 : types[0]));
        return m_openResult;
    }
    int Close() override {
        m_calls.log.push_back("close");
        return 0;
    }
    int GetScanners(std::string& xml) override {
        m_calls.log.push_back("list");
        xml = m_list;
        return m_listResult;
    }
    int ExecCommand(int opcode, const std::string& in, std::string& out) override {
        m_calls.log.push_back("exec:" + std::to_string(opcode));
        m_lastArgs = in;
        out.clear();
        return 0;
    }
    // One scan of these bytes, as the service sends it.
    void Emit(const std::string& bytes) {
        if (m_owner) m_owner->OnScannerData(1, CString(MakeScanDataXml(bytes)));
    }
    const std::string& LastArgs() const { return m_lastArgs; }

private:
    Calls& m_calls;
    std::string m_list;
    int m_openResult, m_listResult;
    CAppDlgBase* m_owner = nullptr;
    std::string m_lastArgs;
};

}  // namespace mestest
