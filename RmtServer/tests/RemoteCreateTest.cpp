// The remote project-creation commands with the service in this test process: parameters
// set with SetProjectParamter reach the creation, CreateProject and CreateProjectByTemplate
// run on the service work thread and answer with SetCreateProjResult.
#include <gtest/gtest.h>

#include <thread>

#include "RmtServer/tests/SuiteServices.h"
#include "RmtServer/IceServerApp.h"
#include "RmtServer/ServerMode.h"
#include "RmtTestSupport.h"
#include "project/ProjInfo.h"
#include "project/tests/CreateFixture.h"
#include "project/tests/ImportRecords.h"

using namespace rmttest;
using namespace std::chrono_literals;

namespace {

class RemoteCreate : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rmttest::StartSuiteServices(); }
    static void TearDownTestSuite() { rmttest::EndSuiteServices(); }
    void SetUp() override {
        createtest::InstallCreationFolder();
        m_port = rmtclient::FreeLoopbackPort();
        ASSERT_NE(m_port, 0);
        rmtclient::ReadySemaphore ready(m_port);
        ASSERT_TRUE(ready.Valid());
        m_param.Port = m_port;
        m_thread = std::thread([this] { m_modeResult = RunServerMode(m_param); });
        ASSERT_TRUE(ready.Wait(10s)) << "the server did not post its semaphore";
        m_client = std::make_unique<rmtclient::RmtClient>(0);
        m_client->connect(m_port);
        m_client->onCallback(m_rec.Handler());
        ASSERT_EQ(m_client->monitor(true), 0);
    }
    void TearDown() override {
        if (m_thread.joinable()) {
            PostServerQuit();
            m_thread.join();
        }
        m_client.reset();
    }
    static CSerial Req(std::initializer_list<std::string> texts) {
        CSerial s(0);
        for (const auto& t : texts) s << CString(t.c_str());
        return s;
    }
    // The result of the next SetCreateProjResult.
    uint32_t NextResult() {
        for (int i = 0; i < 1200; ++i) {  // 30 s: creations are slow under the sanitizers
            auto all = m_rec.All("SetCreateProjResult");
            if (all.size() > m_seen) return ResultOf(all[m_seen++].Data);
            std::this_thread::sleep_for(25ms);
        }
        ADD_FAILURE() << "no SetCreateProjResult";
        return 0xDEAD;
    }
    static uint32_t ResultOf(const Bytes& data) {
        const Bytes all = Str("ALL");
        EXPECT_EQ(Bytes(data.begin(), data.begin() + std::min(all.size(), data.size())), all);
        uint32_t v = 0;
        if (data.size() == all.size() + 4) std::memcpy(&v, data.data() + all.size(), 4);
        return v;
    }
    // Waits until the service work thread has ended after its result.
    void Settle() { std::this_thread::sleep_for(100ms); }

    int m_port = 0;
    ServerModeParam m_param;
    int m_modeResult = -99;
    std::thread m_thread;
    std::unique_ptr<rmtclient::RmtClient> m_client;
    Recorder m_rec;
    size_t m_seen = 0;
};

CSerial CreateRequest(const std::string& path, const std::string& chipList, const std::string& target) {
    CSerial s(0);
    s << CString(path.c_str()) << CString(chipList.c_str()) << CString(target.c_str()) << uint32_t(5) << uint32_t(3);
    return s;
}

}  // namespace

TEST_F(RemoteCreate, SetProjectParamterStoresOrRefuses) {
    EXPECT_EQ(m_client->doCmd("SetProjectParamter", Req({"DriverVoltage", "{VCCR}{3.3}"})), 0);
    EXPECT_EQ(m_client->doCmd("SetProjectParamter", Req({"Timing", "{a}{1}"})), -3);
    EXPECT_EQ(m_client->doCmd("SetProjectParamter", Req({"Option", "{CheckID}{1"})), -3);
    std::lock_guard<std::mutex> lock(ProjInfo().m_ParamLock);
    ASSERT_EQ(ProjInfo().m_PendingParams.size(), 1u);
    EXPECT_EQ(ProjInfo().m_PendingParams[0].strValue, "3.3");
    ProjInfo().m_PendingParams.clear();
}

TEST_F(RemoteCreate, CreateProjectFromParametersAndLoadIt) {
    const std::string target = importtest::DataFile("r.hex", importtest::HexLine(0, 0x40, {9, 8, 7}) + importtest::HexEof());
    const std::string path = fsx::Join(fsx::ProgramFolder(), "remote.kxp");
    ASSERT_EQ(m_client->doCmd("SetProjectParamter", Req({"Option", "{ChecksumType}{2}"})), 0);
    ASSERT_EQ(m_client->doCmd("CreateProject", CreateRequest(path, "{KM25Q80}{SOP8-U01}", target)), 0);
    EXPECT_EQ(NextResult(), 0u);
    Settle();
    CProjInfo loaded;
    ASSERT_EQ(loaded.LoadProject(CString(path)), 0);
    EXPECT_EQ(loaded.m_ChipOption.m_checksumType, 2u);
    EXPECT_EQ(loaded.m_CreatePara.nQuantity, 5u);
    EXPECT_EQ(importtest::ReadBack(loaded.m_Buffer, 0x40, 3), (std::vector<uint8_t>{9, 8, 7}));

    // Unbalanced braces in the chip list: accepted, then -3 from the worker.
    ASSERT_EQ(m_client->doCmd("CreateProject", CreateRequest(path, "{KM25Q80}{SOP8-U01", "")), 0);
    EXPECT_EQ(NextResult(), uint32_t(-3));
    Settle();
    // A chip the database does not have.
    ASSERT_EQ(m_client->doCmd("CreateProject", CreateRequest(path, "{NOSUCH}{SOP8-U01}", "")), 0);
    EXPECT_EQ(NextResult(), uint32_t(-303));
}

// Two creations in a row keep their own requests: the second one's payload once took the
// place of the first before the first command had read it, and the second found none.
TEST_F(RemoteCreate, BackToBackCreationsKeepTheirOwnRequests) {
    const std::string target = importtest::DataFile("q.hex", importtest::HexLine(0, 0x10, {1, 2}) + importtest::HexEof());
    const std::string path = fsx::Join(fsx::ProgramFolder(), "second.kxp");
    ASSERT_EQ(m_client->doCmd("CreateProject", CreateRequest(path + ".x", "{NOSUCH}{SOP8-U01}", "")), 0);
    ASSERT_EQ(m_client->doCmd("CreateProject", CreateRequest(path, "{KM25Q80}{SOP8-U01}", target)), 0);
    EXPECT_EQ(NextResult(), uint32_t(-303));
    EXPECT_EQ(NextResult(), 0u);
    Settle();
    EXPECT_TRUE(fsx::IsFile(path));
    EXPECT_FALSE(fsx::Exists(path + ".x"));
}

// A chip the database marks as eMMC goes to the master-card run, not to creation from
// parameters: without a connected site that run ends at once with -1 and writes nothing,
// and the pending parameters are emptied as creation empties them.
TEST_F(RemoteCreate, EMMCChipGoesToTheMasterCardRun) {
    createtest::InstallCreationFolder("KX200C");
    const std::string path = fsx::Join(fsx::ProgramFolder(), "emmc.kxp");
    ASSERT_EQ(m_client->doCmd("SetProjectParamter", Req({"eMMC", "{NVXML}{card.nvxml}"})), 0);
    ASSERT_EQ(m_client->doCmd("CreateProject", CreateRequest(path, "{KMC64K}{BGA153-E01}", "")), 0);
    EXPECT_EQ(NextResult(), uint32_t(-1));
    Settle();
    EXPECT_FALSE(fsx::Exists(path));
    {
        std::lock_guard<std::mutex> lock(ProjInfo().m_ParamLock);
        EXPECT_TRUE(ProjInfo().m_PendingParams.empty());
    }
    // The same database's other chips are still created from parameters.
    ASSERT_EQ(m_client->doCmd("CreateProject", CreateRequest(path, "{KM25Q80}{SOP8-G8}", "")), 0);
    EXPECT_EQ(NextResult(), 0u);
    Settle();
    EXPECT_TRUE(fsx::Exists(path));
}

TEST_F(RemoteCreate, CreateProjectByTemplateReportsItsResult) {
    const std::string out = fsx::Join(fsx::ProgramFolder(), "fromtpl.kxp");
    ASSERT_EQ(m_client->doCmd("CreateProjectByTemplate", Req({out, "{\"ImportFile\":[]}"})), 0);
    EXPECT_EQ(NextResult(), uint32_t(-1));  // no TemplatePath
    Settle();
    ASSERT_EQ(m_client->doCmd("CreateProjectByTemplate",
                              Req({out, "{\"TemplatePath\":\"" + fsx::ProgramFolder() + "/none.kxt\",\"ImportFile\":[]}"})),
              0);
    EXPECT_EQ(NextResult(), uint32_t(-7));  // the template is not there
    EXPECT_FALSE(fsx::IsFile(out));
}
