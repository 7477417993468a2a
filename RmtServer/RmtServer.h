// CRmtServer: the servant the program registers with Ice as "TessaroServer". It hands
// every command to the service object and stores the client that registers for callbacks.
#pragma once
#include "RmtServer/RemoteKestro.h"

class CRmtServer : public RemoteKestro::Server {
public:
    CRmtServer();
    ~CRmtServer() override;
    RemoteKestro::RmtData ServerDoCmd(std::string name, RemoteKestro::RmtData request,
                                      const Ice::Current& current) override;
    int SetupCallback(std::shared_ptr<RemoteKestro::ClientPrx> client, const Ice::Current& current) override;
};
