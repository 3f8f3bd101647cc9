/*
 * Starts a throwaway jackd with the dummy back end, and measures through a separate JACK client
 * what arrives at its playback ports. The server side takes a machine-wide lock, launches the
 * child and polls until a client can join or the child exits. The probe side registers one input
 * per playback port, copies the current connections onto those inputs and lets JACK's process
 * thread raise one atomic peak per input, which the message thread resets and reads. Both sides
 * reach libjack through the same run-time table of functions. Connections have to be followed
 * before peaks are measured, or the inputs stay silent.
 */
#include "support/JackTestServer.h"

#include "support/MessageLoop.h"
#include "support/TestChild.h"

#include <jack/jack.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

namespace ql::test
{
    namespace
    {
        // Tells apart several servers started one after another in the same process, where the
        // process id alone would repeat.
        int serverCounter = 0;
    }

    // libjack is opened at run time, as JUCE opens it, so the tests need no link
    // against it.
    struct JackPlaybackProbe::Api
    {
        // Stays null when libjack can't be opened. The pointers below then stay null too, and
        // isComplete() reports false.
        void* library = nullptr;
        decltype (&jack_client_open) clientOpen = nullptr;
        decltype (&jack_client_close) clientClose = nullptr;
        decltype (&jack_port_register) portRegister = nullptr;
        decltype (&jack_port_get_buffer) portGetBuffer = nullptr;
        decltype (&jack_port_by_name) portByName = nullptr;
        decltype (&jack_port_name) portName = nullptr;
        decltype (&jack_port_get_all_connections) portGetAllConnections = nullptr;
        decltype (&jack_connect) connect = nullptr;
        decltype (&jack_set_process_callback) setProcessCallback = nullptr;
        decltype (&jack_activate) activate = nullptr;
        decltype (&jack_free) freeMemory = nullptr;

        Api()
        {
            library = dlopen ("libjack.so.0", RTLD_LAZY);

            if (library == nullptr)
                return;

            // The target type comes from the pointer passed in, so each symbol gets the signature
            // declared in jack.h. A missing symbol leaves its pointer null.
            const auto load = [this] (auto& fn, const char* symbol) { fn = reinterpret_cast<std::decay_t<decltype (fn)>> (dlsym (library, symbol)); };
            load (clientOpen, "jack_client_open");
            load (clientClose, "jack_client_close");
            load (portRegister, "jack_port_register");
            load (portGetBuffer, "jack_port_get_buffer");
            load (portByName, "jack_port_by_name");
            load (portName, "jack_port_name");
            load (portGetAllConnections, "jack_port_get_all_connections");
            load (connect, "jack_connect");
            load (setProcessCallback, "jack_set_process_callback");
            load (activate, "jack_activate");
            load (freeMemory, "jack_free");

            // The readiness poll knocks before the server is up; keep those
            // complaints out of the test log (JUCE sets its own when it opens).
            decltype (&jack_set_error_function) setErrorFunction = nullptr;
            decltype (&jack_set_info_function) setInfoFunction = nullptr;
            load (setErrorFunction, "jack_set_error_function");
            load (setInfoFunction, "jack_set_info_function");

            if (setErrorFunction != nullptr && setInfoFunction != nullptr)
            {
                setErrorFunction ([] (const char*) {});
                setInfoFunction ([] (const char*) {});
            }
        }

        ~Api()
        {
            if (library != nullptr)
                dlclose (library);
        }

        bool isComplete() const
        {
            // The two message-handler setters are left out because they are optional: without them
            // the log is merely noisier.
            return clientOpen && clientClose && portRegister && portGetBuffer && portByName && portName
                && portGetAllConnections && connect && setProcessCallback && activate && freeMemory;
        }
    };

    //==============================================================================
    JackTestServer::JackTestServer (int playbackPorts, int sampleRate, int blockSize)
    {
        // JACK servers of one user share a shared-memory registry, and several
        // starting at once (parallel test processes) make each other's clients
        // fail. One server at a time on the machine: the others wait here.
        lockFile = open ("/tmp/sorn-jack-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);

        // Blocks until the current holder closes its descriptor. O_CLOEXEC above keeps the lock
        // from passing into an executed child, which would otherwise hold it beyond this object's
        // life.
        if (lockFile >= 0)
            flock (lockFile, LOCK_EX);

        name = "sorn-test-" + juce::String ((int) getpid()) + "-" + juce::String (++serverCounter);
        setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
        setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);

        const auto devNull = open ("/dev/null", O_WRONLY | O_CLOEXEC);
        // Options before "-d dummy" go to the server and those after it to the back end. With 4
        // ports and the default rate and block size the tail reads "-P 4 -C 0 -r 48000 -p 256":
        // four playback ports, no capture ports.
        const std::vector<std::string> args { "jackd", "--no-realtime", "-n", name.toStdString(), "-d", "dummy",
                                              "-P", std::to_string (playbackPorts), "-C", "0",
                                              "-r", std::to_string (sampleRate), "-p", std::to_string (blockSize) };
        TestChildStreams streams;
        streams.output = streams.error = devNull;
        const auto child = startTestChild (args, nullptr, streams);

        if (devNull >= 0)
            close (devNull);

        if (child <= 0)
            return;

        // Stored before the readiness check, so that the destructor still stops the child when the
        // constructor returns early or times out.
        pid = child;

        // Ready once a client can join it.
        JackPlaybackProbe::Api api;

        if (! api.isComplete())
            return;

        bool exited = false;

        running = pumpUntil ([&]
        {
            jack_status_t status {};

            // JackNoStartServer matters here: without it libjack may launch a server of its own,
            // and the poll would no longer tell whether our child is up.
            if (auto* c = api.clientOpen ("sorn-test-ready", JackNoStartServer, &status))
            {
                api.clientClose (c);
                return true;
            }

            int exitStatus = 0;
            // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended.
            // Returning true for an exit ends the wait early instead of using up the 10 seconds.
            exited = waitpid (pid, &exitStatus, WNOHANG) == pid; // jackd gave up
            return exited;
        }, 10000);

        int exitStatus = 0;

        // The poll also succeeds when the child exited, so `running` has to be corrected here. The
        // second waitpid catches a child that ended just after a client joined; it is skipped when
        // the child was already reaped.
        if (exited || (running && waitpid (pid, &exitStatus, WNOHANG) == pid))
        {
            running = false;
            // A reaped pid may be reused by the system, so it is forgotten and the destructor
            // can't signal an unrelated process.
            pid = -1;
        }
    }

    JackTestServer::~JackTestServer()
    {
        pid_t child = pid;
        // The child is stopped before the lock is released, because the next waiting test starts
        // its own server as soon as it gets the lock.
        stopTestChild (child, 3000);

        if (lockFile >= 0)
            close (lockFile); // releases the lock
    }

    //==============================================================================
    JackPlaybackProbe::JackPlaybackProbe (int playbackPorts)
        : api (std::make_unique<Api>()), peaks (new std::atomic<float>[(size_t) playbackPorts]), numPorts (playbackPorts)
    {
        // Set explicitly, since array new need not initialise the atomics.
        for (int i = 0; i < numPorts; ++i)
            peaks[(size_t) i] = 0.0f;

        if (! api->isComplete())
            return;

        jack_status_t status {};
        auto* c = api->clientOpen ("sorn-probe", JackNoStartServer, &status);

        if (c == nullptr)
            return;

        for (int i = 0; i < numPorts; ++i)
            inputs.push_back (api->portRegister (c, ("in_" + juce::String (i + 1)).toRawUTF8(),
                                                 JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));

        // The callback has to be set before activation. From activate() on, process() runs on
        // JACK's thread and reads `inputs` and `peaks`, so both are complete by now and `inputs`
        // is not resized later.
        api->setProcessCallback (c, process, this);
        api->activate (c);
        client = c;
    }

    JackPlaybackProbe::~JackPlaybackProbe()
    {
        // Closing the client ends the callbacks, so it has to come before the members that
        // process() uses are destroyed.
        if (client != nullptr)
            api->clientClose (static_cast<jack_client_t*> (client));
    }

    // Runs on JACK's thread: no locks and no allocation, only relaxed atomics, as each peak stands
    // by itself.
    int JackPlaybackProbe::process (unsigned int frames, void* self)
    {
        auto& probe = *static_cast<JackPlaybackProbe*> (self);

        for (int i = 0; i < probe.numPorts; ++i)
        {
            const auto* samples = static_cast<const float*> (probe.api->portGetBuffer (static_cast<jack_port_t*> (probe.inputs[(size_t) i]), frames));
            float peak = probe.peaks[(size_t) i].load (std::memory_order_relaxed);

            for (unsigned int k = 0; k < frames; ++k)
                peak = std::max (peak, std::abs (samples[k]));

            probe.peaks[(size_t) i].store (peak, std::memory_order_relaxed);
        }

        // A non-zero result would make JACK drop this client.
        return 0;
    }

    juce::StringArray JackPlaybackProbe::getSourcesOf (int playbackPort) const
    {
        juce::StringArray sources;

        if (client == nullptr)
            return sources;

        auto* c = static_cast<jack_client_t*> (client);
        // JACK counts its ports from 1, so playbackPort 0 is "system:playback_1".
        const auto target = "system:playback_" + juce::String (playbackPort + 1);

        if (auto* port = api->portByName (c, target.toRawUTF8()))
        {
            // The "all" variant also works for ports owned by other clients, as these are. It
            // returns null when nothing is connected, and otherwise a null-terminated list that
            // the caller frees with jack_free.
            if (const char** connections = api->portGetAllConnections (c, port))
            {
                for (auto** p = connections; *p != nullptr; ++p)
                    sources.add (juce::String::fromUTF8 (*p));

                api->freeMemory (connections);
            }
        }

        return sources;
    }

    void JackPlaybackProbe::followPlaybackConnections()
    {
        if (client == nullptr)
            return;

        auto* c = static_cast<jack_client_t*> (client);

        // Several sources on one port are mixed by JACK at the input, so the peak is that of their
        // sum. The result of connect is ignored; a pair that is already connected just reports so.
        for (int i = 0; i < numPorts; ++i)
            for (const auto& source : getSourcesOf (i))
                api->connect (c, source.toRawUTF8(), api->portName (static_cast<jack_port_t*> (inputs[(size_t) i])));
    }

    std::vector<float> JackPlaybackProbe::measurePeaks (int milliseconds)
    {
        // Lets blocks from before the call drain first. At 48000 Hz and 256 samples a block lasts
        // about 5.3 ms, so 50 ms passes some 9 blocks and the default 150 ms measures about 28.
        // Dispatching rather than sleeping keeps the message loop alive meanwhile.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        for (int i = 0; i < numPorts; ++i)
            peaks[(size_t) i] = 0.0f;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);

        std::vector<float> result;

        for (int i = 0; i < numPorts; ++i)
            result.push_back (peaks[(size_t) i].load());

        return result;
    }
}
