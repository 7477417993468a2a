#include "RmtServer/RmtServer.h"

#include "RmtServer/IceServerApp.h"
#include "foundation/LogMsg.h"

CRmtServer::CRmtServer() { DebugTrace("Call Construct the Rmt Server*********\n"); }

CRmtServer::~CRmtServer() { DebugTrace("Call Deconstruct the Rmt Server*********\n"); }

RemoteKestro::RmtData CRmtServer::ServerDoCmd(std::string name, RemoteKestro::RmtData request,
                                              const Ice::Current&) {
    return GetIceServerApp().DispatchCmd(name, request);
}

int CRmtServer::SetupCallback(std::shared_ptr<RemoteKestro::ClientPrx> client, const Ice::Current&) {
    CIceServerApp& app = GetIceServerApp();
    app.SetClient(client);
    // Demo mode reads DemoCfg.ini again at every registration (the sites are appended; the
    // commands use the first SiteNum of them).
    int ret = app.DemoEn ? app.LoadDemoCfg() : 0;
    DebugTrace("Server SetupCallback Ret=%d\n", ret);
    return ret;
}
