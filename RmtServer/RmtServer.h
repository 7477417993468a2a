// CRmtServer: the servant the program registers with Ice as "TessaroServer". It hands
// every command to the service object and stores the client that registers for callbacks.
// A reply the service wants given later (a demo programmer's QueryStatus takes a while) is
// sent from the servant's own timer thread, so no dispatch thread waits for it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "RmtServer/RemoteKestro.h"

class CRmtServer : public RemoteKestro::Server {
public:
    CRmtServer();
    ~CRmtServer() override;
    void ServerDoCmdAsync(std::string name, RemoteKestro::RmtData request,
                          std::function<void(const RemoteKestro::RmtData&)> response,
                          std::function<void(std::exception_ptr)> exception, const Ice::Current& current) override;
    int SetupCallback(std::shared_ptr<RemoteKestro::ClientPrx> client, const Ice::Current& current) override;

private:
    using Clock = std::chrono::steady_clock;
    // Runs reply after delay on the timer thread; false when the servant is ending.
    bool Later(std::chrono::milliseconds delay, std::function<void()> reply);
    void TimerLoop();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::multimap<Clock::time_point, std::function<void()>> m_due;
    bool m_ending = false;
    std::thread m_timer;
};
