#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace ql::test
{
    /** A private network namespace (with its loopback up) that a test creates and
        removes again, so that networked tests reach nothing off this machine and
        do not meet each other. Needs root; isValid() is false otherwise.

        Sockets belong to the namespace of the thread that opens them: open them
        inside run(), use them from anywhere. */
    class NetworkNamespace
    {
    public:
        explicit NetworkNamespace (const std::string& tag)
            : name ("sorn-" + tag + "-" + std::to_string (::getpid()) + "-" + std::to_string (nextSerial()))
        {
            valid = shell ("ip netns add " + name) && shell ("ip -n " + name + " link set lo up");
        }

        ~NetworkNamespace()
        {
            shell ("ip netns del " + name);
        }

        NetworkNamespace (const NetworkNamespace&) = delete;
        NetworkNamespace& operator= (const NetworkNamespace&) = delete;

        bool isValid() const noexcept { return valid; }
        const std::string& getName() const noexcept { return name; }

        /** Runs fn on a thread that has entered this namespace, and waits for it. */
        void run (const std::function<void()>& fn) const
        {
            std::thread worker ([&]
            {
                const int fd = ::open (("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);

                if (fd >= 0 && ::setns (fd, CLONE_NEWNET) == 0)
                    fn();

                if (fd >= 0)
                    ::close (fd);
            });

            worker.join();
        }

        /** Joins two namespaces by a veth pair with 10.199.<subnet>.1/24 on a and
            .2/24 on b, and no other route. */
        static bool connect (const NetworkNamespace& a, const NetworkNamespace& b, int subnet)
        {
            const auto id = std::to_string (::getpid() % 100000) + "x" + std::to_string (subnet);
            const auto ifA = "sva" + id, ifB = "svb" + id;
            const auto net = "10.199." + std::to_string (subnet) + ".";

            return shell ("ip link add " + ifA + " netns " + a.name + " type veth peer name " + ifB + " netns " + b.name)
                && shell ("ip -n " + a.name + " addr add " + net + "1/24 dev " + ifA)
                && shell ("ip -n " + b.name + " addr add " + net + "2/24 dev " + ifB)
                && shell ("ip -n " + a.name + " link set " + ifA + " up")
                && shell ("ip -n " + b.name + " link set " + ifB + " up");
        }

        static bool shell (const std::string& command)
        {
            return std::system ((command + " > /dev/null 2>&1").c_str()) == 0;
        }

    private:
        static int nextSerial()
        {
            static std::atomic<int> serial { 0 };
            return ++serial;
        }

        std::string name;
        bool valid = false;
    };

    /** Polls the condition every 5 ms until it holds or the time is up. */
    template <typename Condition>
    bool waitUntil (Condition condition, int timeoutMilliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMilliseconds);

        while (! condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        return true;
    }
}
