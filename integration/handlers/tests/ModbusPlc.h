// A PLC for the E link tests: a Modbus TCP server (libmodbus) on 127.0.0.1 and a port of
// the system's choosing, holding registers 0..999, one client at a time.
#pragma once
#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace handlertest {

class ModbusPlc {
public:
    ModbusPlc() {
        m_ctx = modbus_new_tcp("127.0.0.1", 0);
        m_map = modbus_mapping_new(0, 0, 1000, 0);
        m_listen = modbus_tcp_listen(m_ctx, 4);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~ModbusPlc() {
        m_stop = true;
        m_thread.join();
        if (m_listen >= 0) ::close(m_listen);
        modbus_mapping_free(m_map);
        modbus_close(m_ctx);
        modbus_free(m_ctx);
    }
    int Port() const { return m_port; }
    void Set(int reg, int value) {
        std::lock_guard<std::mutex> g(m_lock);
        m_map->tab_registers[reg] = uint16_t(value);
    }
    int Get(int reg) {
        std::lock_guard<std::mutex> g(m_lock);
        return m_map->tab_registers[reg];
    }
    int Requests() const { return m_requests.load(); }
    // Stops answering (requests are read and dropped).
    std::atomic<bool> mute{false};
    // The next n requests are read and not answered (each a time-out at the client).
    std::atomic<int> skipReplies{0};
    // The next n register writes are refused with an exception reply.
    std::atomic<int> refuseWrites{0};
    // Closes the client's connection (the PLC dropped it); the next client is accepted.
    void DropClient() { m_drop = true; }
    int Connections() const { return m_connections.load(); }

private:
    modbus_t* m_ctx = nullptr;
    modbus_mapping_t* m_map = nullptr;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::atomic<bool> m_drop{false};
    std::atomic<int> m_connections{0};
    std::mutex m_lock;
    std::thread m_thread;

    void Run() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int s = m_listen;
            const int client = modbus_tcp_accept(m_ctx, &s);
            if (client < 0) continue;
            ++m_connections;
            m_drop = false;
            while (!m_stop && !m_drop) {
                pollfd c{client, POLLIN, 0};
                if (poll(&c, 1, 50) <= 0) continue;
                uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
                const int rc = modbus_receive(m_ctx, query);
                if (rc < 0) break;
                if (rc == 0) continue;
                ++m_requests;
                if (mute) continue;
                if (skipReplies > 0) {
                    --skipReplies;
                    continue;
                }
                // The function code follows the 7-byte MBAP header.
                const int function = query[7];
                if ((function == 0x06 || function == 0x10) && refuseWrites > 0) {
                    --refuseWrites;
                    modbus_reply_exception(m_ctx, query, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
                    continue;
                }
                std::lock_guard<std::mutex> g(m_lock);
                modbus_reply(m_ctx, query, rc, m_map);
            }
            ::close(client);
        }
    }
};

}  // namespace handlertest
