#pragma once

#include "Loopback.h"

#include <QString>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vandrel::test {

// A serial port server of the test's own in front of a raw TCP port on loopback (ser2net's,
// serving the Pod), or of nothing (backend 0: the line's bytes are dropped): it speaks Telnet to
// one client as told, refusing the com-port option or agreeing to it and answering every rate
// command with a rate of its choosing, and passes the line's bytes on both ways. The rate
// commands are not passed on: the Pod's pseudo-terminal takes any rate.
class TelnetFront
{
public:
    enum class Answer
    {
        Refuses,       // WONT and DONT COM-PORT-OPTION
        ConfirmsAsked, // agrees, and sets every rate asked for
        Confirms300,   // agrees, and says it set 300 baud whatever was asked
    };

    TelnetFront(std::uint16_t backend, Answer answer) : backend_(backend), answer_(answer)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        port_ = podsim::ListenOnLoopback(listener_);
        if (port_ == 0 || ::pipe(stop_) != 0)
            return;
        thread_ = std::thread([this] { serve(); });
    }
    ~TelnetFront()
    {
        if (thread_.joinable()) {
            (void)!::write(stop_[1], "x", 1);
            thread_.join();
        }
        for (const int fd : {listener_, stop_[0], stop_[1]})
            if (fd >= 0)
                ::close(fd);
    }

    QString Address() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(port_); }
    std::uint16_t Port() const { return port_; }

private:
    static sockaddr_in loopback(std::uint16_t port)
    {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

    // Waits for `fd` to be readable; false once the test is ending.
    bool readable(std::initializer_list<int> fds, int& ready) const
    {
        std::vector<pollfd> polled{{stop_[0], POLLIN, 0}};
        for (const int fd : fds)
            polled.push_back({fd, POLLIN, 0});
        // The test's process takes signals of its own (a child that ended, a timer): a poll
        // they interrupt is begun again.
        int count = 0;
        do
            count = ::poll(polled.data(), polled.size(), -1);
        while (count < 0 && errno == EINTR);
        if (count <= 0 || polled[0].revents != 0)
            return false;
        for (std::size_t i = 1; i < polled.size(); ++i)
            if (polled[i].revents != 0)
                ready |= 1 << (i - 1);
        return true;
    }

    static void sendAll(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    void serve()
    {
        int ready = 0;
        if (!readable({listener_}, ready))
            return;
        const int client = ::accept(listener_, nullptr, nullptr);
        const int device = backend_ == 0 ? -1 : ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = loopback(backend_);
        if (client < 0 ||
            (device >= 0 &&
             ::connect(device, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)) {
            if (client >= 0)
                ::close(client);
            if (device >= 0)
                ::close(device);
            return;
        }
        sendAll(client, answer_ == Answer::Refuses ? std::string_view("\xFF\xFC\x2C\xFF\xFE\x2C")
                                                   : std::string_view("\xFF\xFD\x2C"));
        std::string command; // a Telnet command from the client, from its IAC on
        char buffer[4096];
        for (;;) {
            ready = 0;
            if (!readable({client, device}, ready))
                break;
            if (ready & 2) {
                const ssize_t count = ::recv(device, buffer, sizeof buffer, 0);
                if (count <= 0)
                    break;
                sendAll(client, std::string_view(buffer, static_cast<std::size_t>(count)));
            }
            if (ready & 1) {
                const ssize_t count = ::recv(client, buffer, sizeof buffer, 0);
                if (count <= 0)
                    break;
                std::string line;
                for (ssize_t i = 0; i < count; ++i)
                    take(client, static_cast<unsigned char>(buffer[i]), command, line);
                if (device >= 0)
                    sendAll(device, line);
            }
        }
        ::close(client);
        if (device >= 0)
            ::close(device);
    }

    // One byte from the client: the line's, or part of a command (answered once complete).
    void take(int client, unsigned char byte, std::string& command, std::string& line) const
    {
        if (command.empty()) {
            if (byte == 0xFF)
                command.push_back('\xFF');
            else
                line.push_back(static_cast<char>(byte));
            return;
        }
        command.push_back(static_cast<char>(byte));
        const auto at = [&command](std::size_t i) {
            return static_cast<unsigned char>(command[i]);
        };
        if (command.size() == 2 && at(1) == 0xFF) {
            line.push_back('\xFF');
            command.clear();
        } else if (command.size() == 3 && at(1) >= 0xFB) {
            command.clear(); // WILL, WONT, DO, DONT: already answered by the greeting
        } else if (at(1) == 0xFA && command.size() >= 4 && at(command.size() - 2) == 0xFF &&
                   at(command.size() - 1) == 0xF0) {
            // IAC SB 44 1 r r r r IAC SE: the rate command, answered with 101.
            if (command.size() == 10 && at(2) == 44 && at(3) == 1) {
                std::string reply = command;
                reply[3] = static_cast<char>(101);
                if (answer_ == Answer::Confirms300)
                    reply.replace(4, 4, std::string("\0\0\x01\x2C", 4));
                sendAll(client, reply);
            }
            command.clear();
        } else if (command.size() == 2 && at(1) != 0xFA && at(1) < 0xFB) {
            command.clear(); // a command of its own
        }
    }

    std::uint16_t backend_;
    Answer answer_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

} // namespace vandrel::test
