/*
 * Tests ql::loadTrackAudio, which turns a file into stereo samples plus a waveform summary, or
 * into null when it can't or is cancelled. Input comes from three sources: JUCE's writers, ffmpeg
 * encodes of a JUCE-written WAV, and headers put together or altered byte by byte. The table
 * formatCases feeds the round-trip, mono and truncation tests, so a change to a row reaches all
 * three. Files live in a TempFolder that disappears with the test. Tests about memory run the
 * loader in a forked child with a capped address space, so that a crash becomes an exit status
 * instead of ending the test program.
 */
#include <gtest/gtest.h>

#include "library/ChunkSizeCheck.h"
#include "library/TrackAudioLoader.h"
#include "library/WaveformSummary.h"
#include "support/AudioFiles.h"

#include <cmath>
#include <limits>
#include <random>
#include <thread>

// FFmpeg's headers have no C++ linkage guard of their own; without this block av_malloc and
// av_free would be looked up under mangled names and fail to link.
extern "C"
{
#include <libavutil/mem.h>
}

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // createTempFile only picks an unused name, so the constructor has to make the folder. The
    // destructor removes it with all its contents, which means a juce::File taken from it is of
    // use only while this object lives.
    struct TempFolder
    {
        TempFolder() { folder.createDirectory(); }
        ~TempFolder() { folder.deleteRecursively(); }

        juce::File operator/ (const juce::String& name) const { return folder.getChildFile (name); }

        juce::File folder = juce::File::createTempFile ("sorn-audio");
    };

    // One row of the format table. The name ends up in file names and in the gtest test name, so
    // it must be unique and hold only letters, digits and underscores.
    struct FormatCase
    {
        const char* name;
        const char* extension;
        juce::StringArray ffmpegArguments; // empty: written by JUCE's writer
        // Sets the depth for JUCE's writer and the tolerance of the lossless comparison. Rows with
        // ffmpeg arguments start from a 16-bit WAV whatever this says.
        int bits;
        bool lossless;
        int maxLengthError;  // frames the decoded length may differ by (what the encoder's container records)
        int delay = 0;       // frames a lossy codec delays by; -1 = any (no gapless information to undo it)
    };

    // GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
    // FormatCase. Without it a failing test would print the row as raw bytes.
    void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.name; }

    // monoFilesGiveTwoIdenticalChannels picks rows by index (0, 5, 7, 8 and 11), so inserting or
    // moving a row changes which formats it covers.
    const FormatCase formatCases[] = {
        { "wav16", ".wav", {}, 16, true, 0 },
        { "wave24", ".wave", {}, 24, true, 0 },
        { "wavFloat", ".wav", {}, 32, true, 0 },
        { "aiff", ".aiff", {}, 16, true, 0 },
        { "aif24", ".aif", {}, 24, true, 0 },
        { "flac", ".flac", {}, 16, true, 0 },
        { "oggVorbis", ".ogg", {}, 16, false, 0 },
        { "mp3", ".mp3", { "-c:a", "libmp3lame", "-b:a", "192k" }, 16, false, 2400, -1 },
        { "m4a", ".m4a", { "-c:a", "aac", "-b:a", "192k" }, 16, false, 1024 },
        { "mp4", ".mp4", { "-c:a", "aac", "-b:a", "192k" }, 16, false, 1024 },
        { "adts", ".aac", { "-c:a", "aac", "-b:a", "192k", "-f", "adts" }, 16, false, 2048, -1 },
        { "cafPcm", ".caf", { "-c:a", "pcm_s16le" }, 16, true, 0 },
        { "cafAlac", ".caf", { "-c:a", "alac" }, 16, true, 0 },
        { "m4aAlac", ".m4a", { "-c:a", "alac" }, 16, true, 0 },
        { "opus", ".ogg", { "-c:a", "libopus", "-b:a", "128k" }, 16, false, 0 },
    };

    /** Writes the signal in the case's format: directly, or as a WAV that ffmpeg encodes. */
    juce::File writeInFormat (const TempFolder& temp, const FormatCase& c, const juce::AudioBuffer<float>& signal, double sampleRate)
    {
        // The case name keeps apart rows that share an extension: m4a and m4aAlac become
        // signal-m4a.m4a and signal-m4aAlac.m4a.
        const auto file = temp / (juce::String ("signal-") + c.name + c.extension);

        if (c.ffmpegArguments.isEmpty())
        {
            // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a
            // value. After a failed write the file is still returned, and the caller then meets
            // the failure again when it loads it.
            EXPECT_TRUE (ql::test::writeAudioFile (file, signal, sampleRate, c.bits));
            return file;
        }

        const auto source = temp / (juce::String ("source-") + c.name + ".wav");
        EXPECT_TRUE (ql::test::writeAudioFile (source, signal, sampleRate, 16));
        EXPECT_TRUE (ql::test::encodeWithFFmpeg (source, file, c.ffmpegArguments));
        return file;
    }

    class TrackAudioFormats : public ::testing::TestWithParam<std::tuple<FormatCase, double>> {};
}

TEST_P (TrackAudioFormats, decodeIntoTwoChannelsThatMatchWhatWasWritten)
{
    const auto& [c, sampleRate] = GetParam();
    TempFolder temp;

    // Opus runs at 48 kHz whatever it was given; compare at its rate.
    const auto expectedRate = juce::String (c.name) == "opus" ? 48000.0 : sampleRate;
    // The extra 123 frames make the length a multiple of neither the waveform point nor a codec's
    // block, so the handling of a partial last block is tested too.
    const auto numFrames = (int) sampleRate * 2 + 123;
    // Rising sweeps, different per channel, so that a delay shows as one clear lag.
    juce::AudioBuffer<float> signal (2, numFrames);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numFrames; ++i)
        {
            // The phase f0 * t + 300 * t * t gives a frequency of f0 + 600 * t, so over the two
            // seconds the left channel climbs from 200 to 1400 Hz and the right from 500 to 1700
            // Hz. A steady tone would match itself again one period later and leave the lag
            // ambiguous.
            const auto t = i / sampleRate, f0 = ch == 0 ? 200.0 : 500.0;
            signal.setSample (ch, i, 0.5f * (float) std::sin (2 * M_PI * (f0 * t + 300.0 * t * t)));
        }

    const auto file = writeInFormat (temp, c, signal, sampleRate);

    const auto audio = ql::loadTrackAudio (file);
    ASSERT_NE (audio, nullptr);

    EXPECT_EQ (audio->file, file.getFullPathName());
    EXPECT_EQ (audio->samples.getNumChannels(), 2);
    EXPECT_EQ (audio->sampleRate, expectedRate);

    // For Opus fed at 44.1 kHz, 88323 frames become 88323 * 48000 / 44100 = 96133.9, rounded to
    // 96134. The check below allows two frames either way for the encoder's own rounding; at an
    // unchanged rate the row's limit alone applies.
    const auto expectedFrames = (int) std::llround (numFrames * expectedRate / sampleRate);
    EXPECT_NEAR (audio->samples.getNumSamples(), expectedFrames, std::max (c.maxLengthError, expectedRate == sampleRate ? 0 : 2));

    // A waveform point covers 1/150 s rounded to whole frames: 294 at 44.1 kHz, 320 at 48 kHz.
    const auto spp = (int) std::nearbyint (expectedRate / 150.0);
    EXPECT_EQ (audio->samplesPerPoint, spp);
    // Division rounded up, since a last partial point counts: 88323 frames at 294 a point are 300
    // full points and one partial, 301 in all.
    EXPECT_EQ ((int) audio->full.size(), (audio->samples.getNumSamples() + spp - 1) / spp);

    if (expectedRate != sampleRate)
        return; // resampled by the encoder: the sample comparison below does not apply

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* written = signal.getReadPointer (ch);
        const auto* decoded = audio->samples.getReadPointer (ch);

        if (c.lossless)
        {
            // One 16-bit step is 1/32768. A 24-bit step is about 1.2e-7, so 1e-6 leaves room for
            // conversion to float and would still catch a file cut down to 16 bits.
            const auto tolerance = c.bits >= 24 ? 1.0e-6f : 1.0f / 32768.0f;
            float worst = 0;

            for (int i = 0; i < numFrames; ++i)
                worst = std::max (worst, std::abs (written[i] - decoded[i]));

            EXPECT_LE (worst, tolerance) << "channel " << ch;
        }
        else
        {
            // Lossy codecs may delay the signal a little; compare a stretch from the middle.
            const auto start = numFrames / 2, span = 4096;
            int lag = 0;
            // lag comes back as a position in the decoded samples, not as a delay, hence lag -
            // start below. At 44.1 kHz start is 44161, so a match at 44161 means no delay. The
            // search reaches 2500 frames either way, and a codec that delays by more would fail
            // the correlation.
            const auto best = ql::test::bestCorrelation (written + start, span, decoded, audio->samples.getNumSamples(),
                                                         start - 2500, start + 2500, &lag);
            EXPECT_GT (best, 0.99) << "channel " << ch << " at lag " << lag - start;

            // MPEG-4 and Ogg say how many frames the encoder primed with; those are gone.
            if (c.delay >= 0)
                EXPECT_EQ (lag - start, c.delay) << "channel " << ch;
        }
    }
}

// Fifteen formats at two rates give thirty tests, with names such as mp3_48000.
INSTANTIATE_TEST_SUITE_P (EveryFormat, TrackAudioFormats,
                          ::testing::Combine (::testing::ValuesIn (formatCases), ::testing::Values (44100.0, 48000.0)),
                          [] (const auto& info)
                          {
                              // The rate is cast to int because std::to_string of a double gives
                              // 44100.000000, and GoogleTest accepts no dot in a test name.
                              return std::string (std::get<0> (info.param).name) + "_"
                                   + std::to_string ((int) std::get<1> (info.param));
                          });

//==============================================================================
namespace
{
    /** A RIFF/WAVE file put together byte by byte, for headers no writer produces. */
    struct RiffBuilder
    {
        // Bytes go out in the order of the calls, so the chain of calls is the layout of the file.
        // The methods return a reference to the builder, which in a chain started from a temporary
        // is valid only until the end of that statement.
        juce::MemoryOutputStream out;

        // The zero holds the place of the RIFF size at offset 4, which writeTo fills in once the
        // length is known.
        RiffBuilder() { out.write ("RIFF", 4); out.writeInt (0); out.write ("WAVE", 4); }

        // Writes a 16-byte PCM format chunk without checking its arguments, so impossible values
        // reach the file as given. The byte rate is computed unsigned because a rate of 4 GHz
        // would overflow a signed int; unsigned, it just wraps.
        RiffBuilder& fmt (uint32_t sampleRate, int channels, int bits)
        {
            out.write ("fmt ", 4); out.writeInt (16);
            out.writeShort (1); out.writeShort ((short) channels); out.writeInt ((int) sampleRate);
            out.writeInt ((int) (sampleRate * (uint32_t) channels * (uint32_t) bits / 8));
            out.writeShort ((short) (channels * bits / 8)); out.writeShort ((short) bits);
            return *this;
        }

        /** A chunk whose header claims claimedSize bytes while contentBytes follow. */
        RiffBuilder& chunk (const char* id, uint32_t claimedSize, int contentBytes, uint8_t fill = 0)
        {
            // The cast keeps the bit pattern, so a claim such as 0xfffffff0 is stored as it is. No
            // pad byte is added after odd sizes; the caller counts it in contentBytes.
            out.write (id, 4); out.writeInt ((int) claimedSize);
            for (int i = 0; i < contentBytes; ++i) out.writeByte ((char) fill);
            return *this;
        }

        // Adds a last chunk that brings the file to exactly totalBytes, the 8 header bytes
        // included. With 444 bytes written and a total of 655, 655 - 444 - 8 = 203 content bytes
        // follow. The total must be at least 8 more than what is already there, or the file comes
        // out longer than asked.
        RiffBuilder& padTo (int totalBytes, const char* id, uint32_t claimedSize)
        {
            return chunk (id, claimedSize, totalBytes - (int) out.getDataSize() - 8);
        }

        // Patches a copy, so the builder itself is unchanged. The RIFF size leaves out the first 8
        // bytes, so 655 bytes store 647. It is copied in the host's byte order, which has to be
        // little-endian for RIFF.
        juce::File writeTo (const juce::File& file)
        {
            juce::MemoryBlock block (out.getData(), out.getDataSize());
            const auto riffSize = (uint32_t) block.getSize() - 8;
            std::memcpy (static_cast<char*> (block.getData()) + 4, &riffSize, 4);
            file.replaceWithData (block.getData(), block.getSize());
            return file;
        }
    };

    /** Runs fn in a child process whose address space is capped at what this process
        uses now plus headroom, and returns the child's exit status: its return value,
        or 128 + the signal that killed it. */
    int runWithAddressSpaceLimit (size_t headroomBytes, const std::function<int()>& fn)
    {
        ql::getFormatManager(); // built here, not in the child

        // The limit can only be tried in a child, as it would otherwise stay on the test program
        // for good. The child has a copy of this process's memory, so fn may use what it captured
        // by reference, but what it changes there is not seen here.
        const auto pid = fork();

        if (pid == 0)
        {
            size_t pages = 0;
            // The first number in statm is the total size of the address space in pages. With
            // 4096-byte pages, 100000 pages and 32 MB of headroom give a limit of 409600000 +
            // 33554432 bytes.
            if (auto* f = std::fopen ("/proc/self/statm", "r")) { if (std::fscanf (f, "%zu", &pages) != 1) pages = 0; std::fclose (f); }
            const auto limit = (rlim_t) (pages * (size_t) sysconf (_SC_PAGESIZE) + headroomBytes);
            const rlimit rl { limit, limit };
            setrlimit (RLIMIT_AS, &rl);
            // _exit runs no destructors or exit handlers, so the child neither deletes the
            // parent's TempFolder nor writes out its buffered output a second time. Failed
            // expectations in the child wouldn't reach the parent either, so fn reports through
            // its return value, of which 8 bits survive.
            _exit (fn());
        }

        int status = 0;
        waitpid (pid, &status, 0);
        // A child killed by SIGSEGV (11) gives 139 and one that aborts (6) gives 134, so neither
        // can be taken for the 0 or 1 that the callers return.
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    // Decided at compile time. Callers leave out just the part that needs the limit, and the rest
    // of their checks still runs under the sanitizer.
    bool addressSpaceLimitsWork()
    {
       #if defined (__SANITIZE_ADDRESS__)
        return false; // the sanitizer's shadow memory needs the whole address space
       #else
        return true;
       #endif
    }

    /** A mono 8 kHz 8-bit WAV of the given length, small enough to write quickly. */
    juce::File writeLongLowRateFile (const TempFolder& temp, double seconds)
    {
        // The name is fixed, so one folder holds one such file. 8 kHz is the lowest rate the
        // loader accepts; at one byte a frame, 31 minutes take about 14.9 MB on disk.
        const auto file = temp / "long.wav";
        const auto frames = (int) (seconds * 8000);
        auto signal = ql::test::makeSines (1, frames, 8000.0, { 100.0 }, 0.5f);
        EXPECT_TRUE (ql::test::writeAudioFile (file, signal, 8000.0, 8));
        return file;
    }
}

TEST (TrackAudioLoader, listsTheSupportedExtensionsInOrder)
{
    EXPECT_EQ (ql::getSupportedExtensions().joinIntoString (" "), ".wav .wave .aif .aiff .flac .ogg .mp3 .m4a .aac .mp4 .caf");
    EXPECT_EQ (ql::getSupportedWildcard(), "*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg;*.mp3;*.m4a;*.aac;*.mp4;*.caf");
}

TEST (TrackAudioLoader, recognisesSupportedFilesByExtensionOnly)
{
    // The contents are deliberately not audio, so a true result can come only from the name. The
    // file called .wav checks a name that is nothing but an extension, and the two folders check
    // that a matching name on a folder doesn't count.
    TempFolder temp;
    (temp / "B.MP3").replaceWithText ("not really audio");
    (temp / "track.Flac").replaceWithText ("x");
    (temp / "notes.txt").replaceWithText ("x");
    (temp / "noextension").replaceWithText ("x");
    (temp / "x.wav").createDirectory();
    (temp / "album.wav").createDirectory();
    (temp / "album.wav").getChildFile ("cover").replaceWithText ("x");
    (temp / ".wav").replaceWithText ("x");

    const struct { juce::String path; bool expected; } cases[] = {
        { (temp / "B.MP3").getFullPathName(), true },
        { (temp / "track.Flac").getFullPathName(), true },
        { (temp / ".wav").getFullPathName(), true },
        { (temp / "notes.txt").getFullPathName(), false },
        { (temp / "noextension").getFullPathName(), false },
        { (temp / "x.wav").getFullPathName(), false },              // a folder
        { (temp / "album.wav").getChildFile ("cover").getFullPathName(), false }, // the dot belongs to the folder
        { (temp / "missing.wav").getFullPathName(), false },
        { {}, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ql::isSupportedAudioFile (c.path), c.expected) << c.path;
}

TEST (TrackAudioLoader, monoFilesGiveTwoIdenticalChannels)
{
    TempFolder temp;
    const auto signal = ql::test::makeSines (1, 22050, 44100.0, { 330.0 }, 0.4f);

    for (const auto* c : { &formatCases[0], &formatCases[5], &formatCases[7], &formatCases[8], &formatCases[11] })
    {
        const auto file = writeInFormat (temp, *c, signal, 44100.0);
        const auto audio = ql::loadTrackAudio (file);
        ASSERT_NE (audio, nullptr) << c->name;
        ASSERT_EQ (audio->samples.getNumChannels(), 2);

        const auto n = audio->samples.getNumSamples();
        // A bitwise comparison, so the second channel must be an exact copy of the first, lossy
        // formats included. The magnitude check after it rules out two channels that agree because
        // both are silent.
        EXPECT_EQ (std::memcmp (audio->samples.getReadPointer (0), audio->samples.getReadPointer (1), sizeof (float) * (size_t) n), 0) << c->name;
        EXPECT_GT (audio->samples.getMagnitude (0, 0, n), 0.3f) << c->name;
    }
}

TEST (TrackAudioLoader, readsAtMostThirtyMinutes)
{
    TempFolder temp;
    // 31 minutes are 14880000 frames, 480000 more than the 14400000 the loader may return.
    const auto file = writeLongLowRateFile (temp, 31 * 60);

    const auto audio = ql::loadTrackAudio (file);
    ASSERT_NE (audio, nullptr);
    EXPECT_EQ (audio->samples.getNumSamples(), 30 * 60 * 8000);
    // 8000 / 150 rounds to 53 frames a point. 14400000 frames fill 271698 points and leave 6
    // frames for one more, 271699 in all.
    EXPECT_EQ (audio->full.size(), (size_t) (30 * 60 * 8000 + 52) / 53);

    // The frames up to the cap are the file's own (a 100 Hz sine, 80 frames a period).
    const auto last = 30 * 60 * 8000 - 1;
    // The last frame lies one before the end of a period, where the sine is about -0.039, so a
    // tail left at zero would fail. The tolerance of 0.01 covers one 8-bit step of 1/128.
    EXPECT_NEAR (audio->samples.getSample (0, last), 0.5f * (float) std::sin (2 * M_PI * 100 * last / 8000.0), 0.01f);
}

TEST (TrackAudioLoader, aCancelFlagSetBeforeTheFirstChunkGivesNothing)
{
    TempFolder temp;
    const auto file = temp / "short.wav";
    ASSERT_TRUE (ql::test::writeAudioFile (file, ql::test::makeSines (2, 1000, 44100.0, { 440.0 }, 0.5f), 44100.0));

    // The file is short enough to finish quickly, so the flag must be looked at before any frames
    // are returned. The cleared flag and the null pointer are the controls: both must load.
    const std::atomic<bool> set { true }, clear { false };
    EXPECT_EQ (ql::loadTrackAudio (file, &set), nullptr);
    EXPECT_NE (ql::loadTrackAudio (file, &clear), nullptr);
    EXPECT_NE (ql::loadTrackAudio (file, nullptr), nullptr);
}

TEST (TrackAudioLoader, aCancelDuringTheLoadStopsItWithinAChunk)
{
    TempFolder temp;
    const auto file = writeLongLowRateFile (temp, 20 * 60);
    std::atomic<bool> cancel { false };

    // The load of 9.6 million frames has to be still running after 5 ms; one that finished sooner
    // would return audio and fail the test.
    std::thread canceller ([&] { std::this_thread::sleep_for (std::chrono::milliseconds (5)); cancel = true; });
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto audio = ql::loadTrackAudio (file, &cancel);
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;
    // Joined before the checks because the thread writes to cancel, and destroying a std::thread
    // that is still joinable ends the program.
    canceller.join();

    EXPECT_EQ (audio, nullptr);
    EXPECT_LT (elapsed, 1000.0); // a whole load takes far longer than one chunk
}

TEST (TrackAudioLoader, infinitiesAndNaNsReadBackAsSilence)
{
    TempFolder temp;
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // Point 0 is silence, point 1 only NaNs and infinities, point 2 a sine.
    juce::AudioBuffer<float> signal (2, 294 * 3);
    signal.clear();

    for (int i = 0; i < 294; ++i)
    {
        // The two channels follow different patterns, so NaN meets infinity, NaN meets NaN and
        // infinities of opposite sign meet in one frame, which are the cases where mixing the
        // channels would itself give NaN.
        signal.setSample (0, 294 + i, i % 2 == 0 ? nan : inf);
        signal.setSample (1, 294 + i, i % 3 == 0 ? -inf : nan);
        signal.setSample (0, 588 + i, 0.5f * (float) std::sin (i * 0.1));
        signal.setSample (1, 588 + i, 0.25f);
    }

    const auto file = temp / "nan.wav";
    // It has to be 32-bit float, as integer samples can't hold a NaN or an infinity.
    ASSERT_TRUE (ql::test::writeAudioFile (file, signal, 44100.0, 32));

    const auto audio = ql::loadTrackAudio (file);
    ASSERT_NE (audio, nullptr);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 294; i < 294 * 2; ++i)
            ASSERT_EQ (audio->samples.getSample (ch, i), 0.0f) << ch << " " << i;

    // 0.25 is exact in float, so ordinary samples after the bad stretch must come back unchanged.
    EXPECT_EQ (audio->samples.getSample (1, 600), 0.25f);
    ASSERT_EQ (audio->full.size(), 3u);

    for (const auto* band : { &audio->full, &audio->low, &audio->mid, &audio->high })
        EXPECT_EQ ((*band)[1], 0);

    // Point 2 follows the bad frames directly; a NaN left over in a running value would spoil it.
    EXPECT_GT (audio->full[2], 150);

    // A summary rebuilt from the returned samples must equal the one made during the load. That
    // holds only if the loader summarises the samples after replacing the bad values.
    const auto rebuilt = ql::buildWaveformSummary (audio->samples, audio->samples.getNumSamples(), audio->sampleRate);
    EXPECT_EQ (rebuilt.full, audio->full);
    EXPECT_EQ (rebuilt.low, audio->low);
    EXPECT_EQ (rebuilt.mid, audio->mid);
    EXPECT_EQ (rebuilt.high, audio->high);
}

TEST (TrackAudioLoader, badFilesGiveNothingAndNeverCrash)
{
    TempFolder temp;
    // A fixed seed gives the same bytes on each run and platform, as the standard defines this
    // generator's output.
    std::mt19937 random (1234);
    juce::MemoryBlock noise (8192);

    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) (random() & 0xff);

    for (const auto& extension : ql::getSupportedExtensions())
    {
        const auto randomFile = temp / ("random" + extension);
        randomFile.replaceWithData (noise.getData(), noise.getSize());
        EXPECT_EQ (ql::loadTrackAudio (randomFile), nullptr) << "random bytes as " << extension;

        const auto empty = temp / ("empty" + extension);
        empty.create();
        EXPECT_EQ (ql::loadTrackAudio (empty), nullptr) << "empty " << extension;
    }

    (temp / "x.wav").createDirectory();
    EXPECT_EQ (ql::loadTrackAudio (temp / "x.wav"), nullptr);

    const auto vanished = temp / "vanished.wav";
    ASSERT_TRUE (ql::test::writeAudioFile (vanished, ql::test::makeSines (2, 1000, 44100.0, { 440.0 }, 0.5f), 44100.0));
    vanished.deleteFile();
    EXPECT_EQ (ql::loadTrackAudio (vanished), nullptr);
}

TEST (TrackAudioLoader, truncatedFilesGiveAtMostWhatTheyHold)
{
    TempFolder temp;
    const auto signal = ql::test::makeSines (2, 44100, 44100.0, { 440.0, 660.0 }, 0.5f);

    for (const auto& c : formatCases)
    {
        const auto whole = writeInFormat (temp, c, signal, 44100.0);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));

        for (const auto fraction : { 0.02, 0.5, 0.97 })
        {
            const auto cut = temp / (juce::String ("cut-") + c.name + juce::String (fraction) + c.extension);
            cut.replaceWithData (bytes.getData(), (size_t) (bytes.getSize() * fraction));

            // Both outcomes are allowed here, because some containers can't be opened without
            // their end. If there is audio, it may last no longer than the original second: 48000
            // frames for Opus, plus 2400, the largest length error in the table.
            if (const auto audio = ql::loadTrackAudio (cut))
                EXPECT_LE (audio->samples.getNumSamples(), 48000 + 2400) << c.name << " cut at " << fraction;
        }

        // Cut inside the header: nothing to read.
        const auto header = temp / (juce::String ("header-") + c.name + c.extension);
        header.replaceWithData (bytes.getData(), 20);
        EXPECT_EQ (ql::loadTrackAudio (header), nullptr) << c.name;
    }

    // A PCM file cut short loads the frames that are there.
    const auto wav = temp / "cut.wav";
    ASSERT_TRUE (ql::test::writeAudioFile (wav, signal, 44100.0, 16));
    juce::MemoryBlock bytes;
    wav.loadFileAsData (bytes);
    // Whatever isn't sample data counts as header: 44100 frames of 2 channels at 2 bytes are
    // 176400 bytes. The cut then keeps 1000 whole frames and 3 bytes of the next, which must be
    // dropped and not rounded up.
    const auto headerBytes = bytes.getSize() - 44100 * 4;
    wav.replaceWithData (bytes.getData(), headerBytes + 4 * 1000 + 3);
    const auto audio = ql::loadTrackAudio (wav);
    ASSERT_NE (audio, nullptr);
    EXPECT_EQ (audio->samples.getNumSamples(), 1000);
}

TEST (TrackAudioLoader, implausibleHeadersAreRejected)
{
    TempFolder temp;
    const struct { const char* name; uint32_t rate; int channels; int bits; } cases[] = {
        { "rate 0", 0, 2, 16 },
        { "rate 7999", 7999, 2, 16 },
        { "rate 384001", 384001, 2, 16 },
        { "rate 4 GHz", 4000000000u, 2, 16 },
        { "no channels", 44100, 0, 16 },
        { "nine channels", 44100, 9, 16 },
    };

    for (const auto& c : cases)
    {
        // 4000 bytes of real data follow the header, so an empty data chunk can't be the reason
        // for the refusal.
        const auto file = RiffBuilder().fmt (c.rate, c.channels, c.bits).chunk ("data", 4000, 4000).writeTo (temp / "h.wav");
        EXPECT_EQ (ql::loadTrackAudio (file), nullptr) << c.name;
    }

    // The edges themselves are fine.
    for (const auto rate : { 8000u, 384000u })
    {
        // Eight channels of 16 bits take 16 bytes a frame, so 1600 bytes make 100 frames. This
        // also pins the channel limit, as nine are refused above.
        const auto file = RiffBuilder().fmt (rate, 8, 16).chunk ("data", 1600, 1600).writeTo (temp / "edge.wav");
        const auto audio = ql::loadTrackAudio (file);
        ASSERT_NE (audio, nullptr) << rate;
        EXPECT_EQ (audio->samples.getNumSamples(), 100);
    }

    // A data chunk claiming 4 GB in a small file: only the frames the file holds.
    const auto file = RiffBuilder().fmt (44100, 2, 16).chunk ("data", 0xfffffff0u, 4000).writeTo (temp / "big.wav");
    const auto audio = ql::loadTrackAudio (file);
    ASSERT_NE (audio, nullptr);
    EXPECT_EQ (audio->samples.getNumSamples(), 1000);
}

TEST (TrackAudioLoader, metadataChunksLargerThanTheFileAreRejectedBeforeTheReaderSeesThem)
{
    TempFolder temp;

    // 655 bytes whose broadcast-extension chunk claims 3.6 GB. JUCE's WAV reader
    // would allocate that much for it.
    const auto crafted = RiffBuilder().fmt (44100, 2, 16).chunk ("data", 400, 400, 7)
                             .padTo (655, "bext", 3600000000u).writeTo (temp / "crafted.wav");
    ASSERT_EQ (crafted.getSize(), 655);

    EXPECT_FALSE (ql::chunkSizesFitFile (crafted));
    EXPECT_EQ (ql::loadTrackAudio (crafted), nullptr);

    // RiffBuilder writes exactly four characters of the id, so the space in "cue " is part of it.
    // Each file is 502 bytes long, far less than the 100000 its chunk claims.
    for (const auto* id : { "smpl", "inst", "cue ", "LIST", "JUNK" })
    {
        const auto file = RiffBuilder().fmt (44100, 2, 16).chunk (id, 100000, 50).chunk ("data", 400, 400).writeTo (temp / "meta.wav");
        EXPECT_FALSE (ql::chunkSizesFitFile (file)) << id;
    }

    // Well-formed metadata, odd-sized chunks with their pad byte, a data chunk that runs
    // past the end of a file cut short, and files that are not RIFF at all pass.
    juce::StringPairArray metadata;
    metadata.set (juce::WavAudioFormat::bwavDescription, "Warm-up");
    metadata.set (juce::WavAudioFormat::bwavOriginator, "Sorn");
    const auto bwav = temp / "bwav.wav";
    ASSERT_TRUE (ql::test::writeAudioFile (bwav, ql::test::makeSines (2, 1000, 44100.0, { 440.0 }, 0.5f), 44100.0, 16, metadata));
    EXPECT_TRUE (ql::chunkSizesFitFile (bwav));
    EXPECT_NE (ql::loadTrackAudio (bwav), nullptr);

    // The chunk claims 3 bytes and is followed by 4, the last being the pad byte. A check that
    // forgot the padding would look for the next header one byte too early.
    const auto odd = RiffBuilder().fmt (44100, 2, 16).chunk ("JUNK", 3, 4).chunk ("data", 400, 400).writeTo (temp / "odd.wav");
    EXPECT_TRUE (ql::chunkSizesFitFile (odd));

    const auto cut = RiffBuilder().fmt (44100, 2, 16).chunk ("data", 40000, 400).writeTo (temp / "cut.wav");
    EXPECT_TRUE (ql::chunkSizesFitFile (cut));

    const auto aiff = temp / "ok.aiff";
    ASSERT_TRUE (ql::test::writeAudioFile (aiff, ql::test::makeSines (2, 1000, 44100.0, { 440.0 }, 0.5f), 44100.0));
    EXPECT_TRUE (ql::chunkSizesFitFile (aiff));

    const auto flac = temp / "ok.flac";
    ASSERT_TRUE (ql::test::writeAudioFile (flac, ql::test::makeSines (2, 1000, 44100.0, { 440.0 }, 0.5f), 44100.0));
    EXPECT_TRUE (ql::chunkSizesFitFile (flac));

    // An AIFF whose instrument chunk claims more than the file.
    juce::MemoryBlock bytes;
    aiff.loadFileAsData (bytes);
    juce::MemoryOutputStream form;
    // The first 12 bytes are the FORM header with its type, so the new chunk goes in ahead of all
    // the others. It claims 1 GB and holds 8 bytes.
    form.write (bytes.getData(), 12);
    form.write ("INST", 4); form.writeIntBigEndian (1 << 30); form.writeInt64 (0);
    form.write (static_cast<const char*> (bytes.getData()) + 12, bytes.getSize() - 12);
    const auto badAiff = temp / "bad.aiff";
    badAiff.replaceWithData (form.getData(), form.getDataSize());
    EXPECT_FALSE (ql::chunkSizesFitFile (badAiff));
    EXPECT_EQ (ql::loadTrackAudio (badAiff), nullptr);

    // Marker and comment counts need room in their chunk (8 bytes each at least);
    // JUCE's AIFF reader would loop over all 65535 of these.
    for (const auto* id : { "COMT", "MARK" })
    {
        juce::MemoryOutputStream counted;
        counted.write (bytes.getData(), 12);
        // The chunk's own size is correct: 2 bytes of count and 16 that follow make 18. Only the
        // count gives it away, since 65535 entries of 8 bytes need 524280 bytes and there is room
        // for two.
        counted.write (id, 4); counted.writeIntBigEndian (18); counted.writeShortBigEndian ((short) 0xffff);
        for (int i = 0; i < 16; ++i) counted.writeByte (0);
        counted.write (static_cast<const char*> (bytes.getData()) + 12, bytes.getSize() - 12);
        const auto countedAiff = temp / "counted.aiff";
        countedAiff.replaceWithData (counted.getData(), counted.getDataSize());
        EXPECT_FALSE (ql::chunkSizesFitFile (countedAiff)) << id;
        EXPECT_EQ (ql::loadTrackAudio (countedAiff), nullptr) << id;
    }

    // The counterpart to the files above: two real markers, which the count check must let
    // through.
    juce::StringPairArray cues;
    cues.set ("NumCuePoints", "2");
    cues.set ("NumCueLabels", "2");
    cues.set ("CueLabel0Identifier", "1"); cues.set ("CueLabel0Text", "drop");
    cues.set ("CueLabel1Identifier", "2"); cues.set ("CueLabel1Text", "outro");
    cues.set ("Cue0Offset", "100"); cues.set ("Cue1Offset", "900");
    const auto marked = temp / "marked.aiff";
    ASSERT_TRUE (ql::test::writeAudioFile (marked, ql::test::makeSines (2, 1000, 44100.0, { 440.0 }, 0.5f), 44100.0, 16, cues));
    juce::MemoryBlock markedBytes;
    marked.loadFileAsData (markedBytes);
    const auto* begin = static_cast<const char*> (markedBytes.getData());
    const char markId[] = "MARK";
    // Makes sure that the writer did produce a marker chunk, as the two checks below would
    // otherwise prove nothing. markId + 4 leaves out the terminating zero.
    EXPECT_NE (std::search (begin, begin + markedBytes.getSize(), markId, markId + 4), begin + markedBytes.getSize());
    EXPECT_TRUE (ql::chunkSizesFitFile (marked));
    EXPECT_NE (ql::loadTrackAudio (marked), nullptr);

    // A plain return and not GTEST_SKIP, so that the checks already made still count as a passed
    // test.
    if (! addressSpaceLimitsWork())
        return;

    // With the address space capped, a reader that believed the chunk would fail to
    // allocate and crash; the loader must come back with nothing, normally.
    EXPECT_EQ (runWithAddressSpaceLimit (512 << 20, [&] { return ql::loadTrackAudio (crafted) == nullptr ? 0 : 1; }), 0);
}

TEST (TrackAudioLoader, runningOutOfMemoryGivesNothing)
{
    if (! addressSpaceLimitsWork())
        GTEST_SKIP() << "address space limits do not mix with AddressSanitizer";

    TempFolder temp;
    const auto file = writeLongLowRateFile (temp, 25 * 60); // 12 million frames, 96 MB decoded

    // 32 MB of headroom can't hold the 96 MB of samples, so the loader has to return null; a crash
    // would show as 128 or more. The second run, with 1 GB, shows that the limit and not the file
    // caused the null.
    EXPECT_EQ (runWithAddressSpaceLimit (32 << 20, [&] { return ql::loadTrackAudio (file) == nullptr ? 0 : 1; }), 0);
    EXPECT_EQ (runWithAddressSpaceLimit (1024 << 20, [&] { return ql::loadTrackAudio (file) != nullptr ? 0 : 1; }), 0);
}

TEST (TrackAudioLoader, aCompressedHeaderClaimingHoursInAFewBytesGetsTheFramesThatAreThere)
{
    // Found by fuzzing: a FLAC stream header may claim 2^36 frames whatever follows it.
    TempFolder temp;
    const auto file = temp / "claims.flac";
    ASSERT_TRUE (ql::test::writeAudioFile (file, ql::test::makeSines (2, 1000, 44100.0, { 440.0 }, 0.5f), 44100.0));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    ASSERT_EQ (std::memcmp (bytes.getData(), "fLaC", 4), 0);
    // Skips the 4-byte marker and the 4-byte block header. The frame count takes the low 4 bits of
    // byte 13 and all of bytes 14 to 17; the high bits of byte 13 belong to the sample size, so
    // they are kept with an or.
    auto* info = static_cast<uint8_t*> (bytes.getData()) + 8; // the stream-info block
    info[13] |= 0x0f;                                         // total frames: 36 bits of ones
    info[14] = info[15] = info[16] = info[17] = 0xff;
    file.replaceWithData (bytes.getData(), bytes.getSize());

    const auto audio = ql::loadTrackAudio (file);
    ASSERT_NE (audio, nullptr);
    EXPECT_EQ (audio->samples.getNumSamples(), 1000);
    // The tone has an amplitude of 0.5, so this shows that the frames hold the decoded signal and
    // not just a buffer of the right length.
    EXPECT_GT (audio->samples.getMagnitude (0, 0, 1000), 0.45f);

    // That is the 30-minute cap at 44.1 kHz: 79380000 frames of two 4-byte samples. The headroom
    // of 256 MB lies well below it.
    if (addressSpaceLimitsWork()) // believing the header would need 635 MB
        EXPECT_EQ (runWithAddressSpaceLimit (256 << 20, [&] { return ql::loadTrackAudio (file) != nullptr ? 0 : 1; }), 0);
}

TEST (TrackAudioLoader, anMpeg4SampleTableClaimingMillionsOfEntriesIsNotAllocated)
{
    // Found by fuzzing: 1374 bytes of MPEG-4 whose sample-size table claims 84 million
    // entries, for which FFmpeg's demuxer asked for 2 GB in one piece.
    const char* const base64 =
        "AAAAHGZ0eXBNNEEgAAACAE00QSBpc29taXNvMgAAAAhmcmVlAAACj21kYXQAABAAAAZAAAANDAGD/moAm//OAFf/0g/4Vq/8Jjv4"
        "u7mC/pMBBkQkY+lAEwiBQwLw4XqZecqBsRiAKQEhFofCJyBMQKDlCYA4oAgxkxog0oSoe89Z9B9GmO9pspMoDQfyHyFzDtTThw9f"
        "H8zyItTm5k5gAgV+Xn+yngaALL4QxcSVLSqxmkmUCiXS3QPEBimmRjFnAZD6P7H1FpFuNYbSbTokv16PwxWKsb8g1RtaMpWH7z3l"
        "0FtEbbs+bl98cAoWeTo4Kl9sAit2IJCILUhdbdBcgEGqpmkWMVh4unf8OL0RHAzSGym1kqHvPWfQfRpjvabKTKA0H8h8hcw7U04c"
        "PXx/M8iLU5uZOYAIFfl5/sp4GgCy+EMXElS0qsZpJlAol0t0BxAYppkYxZwGQ+j+x9RaRbjWG0m06JL9ej8MVirG/INUbWjKVh+8"
        "95dBbRG27Pm5ffHAKFnk6NipfbAIrdiCQiC1IXW3QXIBBqqZpFjFYeLp3/Di9ERwI0hsptZKh7z1n0H0aY72mykygNB/IfIXMO1N"
        "OHD18fzPIi1ObmTmACBX5ef7KeBoAsvhDFxJUtKrGaSZQKJdLdA8QGKaZGMWcBkPo/sfUWkW41htJtOiS/zo9TFYqxvyDVG1oylY"
        "fvPeXQW0Rtuz5uX3xwChZ5OjYqX2wCK3YgkIgtSF1t0FyAQaqmaRYxWHi6d/w4vREcDNIbKbWSoe89Z9B9GmO9pspMoDQfyHyFzD"
        "tTThw9fH8zyItTm5k5gAgV+Xn+yngaALL4QxcSVLSqxmkmUCiXS3QPEBimmRjFnAZD6P7H1FpFuNYbSbTokv16PwxWKsb8g1RtaM"
        "pWH7z3l0FtEbbs+bl98fgAAAAqttb292AAAAbG12aGQAAAAAAAAAAAAAAAAAAAPoAAAAZAABAAABAAAAAAAAAAAAAAAAAQAAAAAA"
        "AAAAAAAAAAAAAAEAAAAAAAAAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAACAAAB1XRyYWsAAABcdGtoZAAA"
        "AAMAAAAAAAAAAAAAAAEAAAAAAAAAZAAAAAAAAAAAAAAAAQEAAAAAAQAAAAAAAAAAAAAAAAAAAAEAAAAAAAAAAAAAAAAAAEAAAAAA"
        "AAAAAAAAAAAAACRlZHRzAAAAHGVsc3QAAAAAAAAAAQAAAGQAAAAAAAEAAAAAAU1tZGlhAAAAIG1kaGQAAAAAAAAAAAAAAAAAAB9A"
        "AAADIFXEAAAAAAAtaGRscgAAAAAAAAAAc291bgAAAAAAAAAAAAAAAFNvdW5kSGF8ZGxlcgAAAAD4bWluZgAAABBzbWhkAAAAAAAA"
        "AAAAAAAkZGluZgAAABxkcmVmAAAAAAAAAAEAAAAMdXJsIAAAAAEAAAC8c3RibAAAAFhzdHNkAAAAAAAAAAEAAABIYWxhYwAAAAAA"
        "AAABAAAAAAAAAAAAAQAQAAAAAB9AAAAAAAAkYWxhYwAAAAAAABAAABAoCg4BAAAAACAEAAH0AAAAH0AAAAAYc3R0cwAAAAAAAAAB"
        "AAAAAQAAAyAAAAAcc3RzYwAAAAAAAAABAAAAAQAAAAEAAAABAAAAFHN0c3oAAAAAAAAChwUAAAEAAAAUc3RjbwAAAAAAAAABAAAA"
        "LAAAAGJ1ZHRhAAAAWm1ldGEAAAAAAAAAIWhkbHIAAAAAAAAAAG1kaXJhcHBsAAAAAAAAAAAAAAAALWlsc3QAAAAlqXRvbwAAAB1k"
        "YXRhAAAAAQAAAABMYXZmMzAuMjcuMTAw";

    juce::MemoryOutputStream bytes;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (bytes, base64));
    // Guards the long text above: a character lost in an edit would leave a different file, and
    // the null below might then have another cause.
    ASSERT_EQ (bytes.getDataSize(), 1374u);

    TempFolder temp;
    const auto file = temp / "table.m4a";
    file.replaceWithData (bytes.getData(), bytes.getDataSize());

    EXPECT_EQ (ql::loadTrackAudio (file), nullptr);

    // What stops it: FFmpeg refuses any single allocation beyond 256 MB.
    void* huge = av_malloc ((size_t) 300 << 20);
    EXPECT_EQ (huge, nullptr);
    av_free (huge);
    // The control for the refusal above: an allocation of ordinary size must still succeed, or
    // decoding would fail for good files too.
    void* fine = av_malloc ((size_t) 16 << 20);
    EXPECT_NE (fine, nullptr);
    av_free (fine);
}

TEST (TrackAudioLoader, sampleSizesThePcmReadersCannotDecodeAreRefused)
{
    // JUCE's WAV and AIFF readers divide by the bytes a frame takes, which a
    // header of 3-bit stereo makes zero: the program would die on a division
    // by zero while scanning such a file.
    const auto be16 = [] (int v) { return std::string { (char) (v >> 8), (char) v }; };
    // AIFF stores its numbers big-endian and WAV little-endian. Shifting out single bytes gives
    // the same result on any host.
    const auto be32 = [] (uint32_t v) { return std::string { (char) (v >> 24), (char) (v >> 16), (char) (v >> 8), (char) v }; };
    const auto le16 = [] (int v) { return std::string { (char) v, (char) (v >> 8) }; };
    const auto le32 = [] (uint32_t v) { return std::string { (char) v, (char) (v >> 8), (char) (v >> 16), (char) (v >> 24) }; };
    const std::string frames (4000, '\x11');

    const auto aiff = [&] (int channels, int bits)
    {
        // 8000 Hz as an 80-bit extended float.
        const std::string rate { '\x40', '\x0b', '\xfa', '\0', '\0', '\0', '\0', '\0', '\0', '\0' };
        // 18 bytes: 2 for the channels, 4 for the frame count, 2 for the bits and 10 for the rate.
        // The frame count is always 1000, which fits the 4000 bytes of samples for 16-bit stereo.
        const auto comm = "COMM" + be32 (18) + be16 (channels) + be32 (1000) + be16 (bits) + rate;
        // The chunk size includes the two 4-byte fields in front of the samples, so it is 4008
        // here.
        const auto ssnd = "SSND" + be32 ((uint32_t) frames.size() + 8) + be32 (0) + be32 (0) + frames;
        return "FORM" + be32 ((uint32_t) (4 + comm.size() + ssnd.size())) + "AIFF" + comm + ssnd;
    };

    const auto wav = [&] (int channels, int bits)
    {
        // The bytes a frame takes are rounded down: 3-bit stereo gives 6 / 8 = 0, while 12-bit
        // mono gives 1, which is not zero but too small for the sample. A check for zero alone
        // would let the second one through.
        const auto fmt = "fmt " + le32 (16) + le16 (1) + le16 (channels) + le32 (8000)
                       + le32 ((uint32_t) (8000 * channels * bits / 8)) + le16 (channels * bits / 8) + le16 (bits);
        const auto data = "data" + le32 ((uint32_t) frames.size()) + frames;
        return "RIFF" + le32 ((uint32_t) (4 + fmt.size() + data.size())) + "WAVE" + fmt + data;
    };

    struct Case { const char* name; std::string bytes; bool decodes; };
    // The fuzzed bytes are passed with their length because a std::string made from the bare
    // literal would end at its first zero byte. The two 16-bit rows come from the same lambdas as
    // the refused ones, which shows that the sample size alone decides.
    const std::vector<Case> cases {
        // What a fuzzer found: 3-bit stereo with no sound data chunk at all.
        { "fuzzed.aiff",   std::string ("\x46\x4f\x52\x4d\x00\x00\x12\xee\x41\x49\x46\x46\x43\x4f\x4d\x4d\x00\x00\x00\x12\x00\x02\x00\x18\x00\x20\x00\x03\x40\x0c\xfa\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x52", 44), false },
        { "stereo3.aiff",  aiff (2, 3),  false },
        { "mono12.aiff",   aiff (1, 12), false },
        { "stereo3.wav",   wav (2, 3),   false },
        { "mono12.wav",    wav (1, 12),  false },
        { "stereo16.aiff", aiff (2, 16), true },
        { "stereo16.wav",  wav (2, 16),  true },
    };

    TempFolder temp;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp / c.name;
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        EXPECT_EQ (ql::loadTrackAudio (file) != nullptr, c.decodes);
    }
}
