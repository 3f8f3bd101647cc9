/*
 * Mixes two decks and a preview player into a master pair and, when the output has four channels,
 * a headphone pair. Each block first applies MIDI, then collects both decks' tempo and sync state,
 * renders each deck strip into the master and cue buses, and finishes with master gain, preview,
 * limiter and headphones. Parameters are read through `rawParams`, whose order is fixed in the
 * constructor. `prepareToPlay` sizes the buffers and delay lines that the block code shares, and
 * the smoothers carry their values from one block to the next.
 */
#include "engine/SornProcessor.h"

#include "engine/Crossfader.h"
#include "engine/Decibels.h"
#include "engine/ParameterLayout.h"
#include "engine/SoftClip.h"
#include "engine/TempoRange.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The limiter's look-ahead before prepareToPlay has run (64 samples at 44.1 kHz).
    constexpr int defaultLookAheadSamples = 64;

    // Offsets of the cached parameters: a deck's 17 in layout order, then the globals.
    enum DeckParam
    {
        // The constructor fills `rawParams` in the order of `getDeckParamBaseIds`, so a new
        // parameter has to go in the same place in both lists and in the count `numDeckParams`.
        gainParam = 0, eqHighParam, eqMidParam, eqLowParam, killHighParam, killMidParam, killLowParam,
        filterParam, faderParam, cueParam, tempoParam, tempoRangeParam, keylockParam,
        fxOnParam, fxTypeParam, fxParamParam, fxAmountParam
    };

    enum GlobalParam
    {
        // Two decks of 17 come first, so the globals start at index 34 and follow the order of
        // `getGlobalParamIds`.
        xfaderParam = 2 * ql::numDeckParams, xfCurveParam, masterParam, cueMixParam, cueVolParam, quantizeParam
    };

    // Deck 1's tempo, for example, is 1 x 17 + 10 = 27.
    constexpr int deckParam (int deck, DeckParam param) noexcept { return deck * ql::numDeckParams + (int) param; }

    // A send whose smoothed gain has fallen below this is inaudible and skipped.
    constexpr float silentSendGain = 0.0001f;

    // How much of the preview player reaches the bus it plays on.
    constexpr float previewLevel = 0.7f;

    // Rounding down rather than towards zero keeps the result in 0 to 1 for negative beats too:
    // -0.25 gives 0.75.
    double fractionalPart (double x) noexcept { return x - std::floor (x); }

    /** What a deck synced to this one follows; all off without a track or grid. */
    ql::SyncSource makeDeckSource (const ql::DeckPlayer& player) noexcept SORN_NONBLOCKING
    {
        ql::SyncSource source;
        player.getBeatPhase (source);

        if (! source.valid)
            source = { false, false, 0.0, 0.0, 0.0 };

        return source;
    }

    /** Meters read peaks by exchange with 0; the audio thread keeps the larger. */
    void publishPeak (std::atomic<float>& peak, float value) noexcept
    {
        peak.exchange (std::max (value, peak.load (std::memory_order_relaxed)));
    }

    float blockPeak (const float* samples, int numSamples) noexcept
    {
        float peak = 0.0f;

        for (int i = 0; i < numSamples; ++i)
            peak = std::max (peak, std::abs (samples[i]));

        return peak;
    }
}

//==============================================================================
juce::AudioProcessor::BusesProperties SornProcessor::makeBuses()
{
    // The input bus starts disabled. Of the four output channels, the first two carry the master
    // and the next two the headphones, unless `cueBeforeMain` swaps the pairs.
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::mono(), false)
        .withOutput ("Output", juce::AudioChannelSet::discreteChannels (4), true);
}

// Creates both decks' parameters and then the globals. The constructor looks each one up by id, so
// an id here must match its entry in the id lists exactly.
juce::AudioProcessorValueTreeState::ParameterLayout SornProcessor::createParameterLayout()
{
    using namespace juce;
    AudioProcessorValueTreeState::ParameterLayout layout;

    // Version hint 1 on every id: the standalone wrapper does not need it, but it
    // keeps the layout valid wherever a host checks it.
    auto pid = [] (const String& id) { return ParameterID { id, 1 }; };

    for (int deck = 0; deck < 2; ++deck)
    {
        // The id gets the deck as a suffix and the display name gets it as a prefix: deck 1's
        // "gain" becomes "gain_b" and "B Gain".
        const auto id = [deck] (const char* base) { return ql::makeDeckParamId (base, deck); };
        const auto name = [deck] (const char* base) { return ql::getDeckLetter (deck) + " " + base; };

        layout.add (std::make_unique<AudioParameterFloat> (pid (id ("gain")), name ("Gain"),
                                                           NormalisableRange<float> (-12.0f, 12.0f, 0.01f), 0.0f,
                                                           ql::makeDecibelAttributes()));

        for (auto [base, label] : { std::pair { "eqHigh", "EQ High" }, std::pair { "eqMid", "EQ Mid" }, std::pair { "eqLow", "EQ Low" } })
            layout.add (std::make_unique<AudioParameterFloat> (pid (id (base)), name (label), ql::makeEqRange(), 0.0f,
                                                               ql::makeDecibelAttributes()));

        for (auto [base, label] : { std::pair { "killHigh", "Kill High" }, std::pair { "killMid", "Kill Mid" }, std::pair { "killLow", "Kill Low" } })
            layout.add (std::make_unique<AudioParameterBool> (pid (id (base)), name (label), false));

        layout.add (std::make_unique<AudioParameterFloat> (pid (id ("filter")), name ("Filter"),
                                                           NormalisableRange<float> (-1.0f, 1.0f, 0.001f), 0.0f,
                                                           AudioParameterFloatAttributes().withStringFromValueFunction (
                                                               [] (float v, int) { return ql::formatFilterValue (v); })));
        layout.add (std::make_unique<AudioParameterFloat> (pid (id ("fader")), name ("Fader"),
                                                           NormalisableRange<float> (0.0f, 1.0f, 0.001f), 1.0f,
                                                           ql::makePercentAttributes()));
        layout.add (std::make_unique<AudioParameterBool> (pid (id ("cue")), name ("Cue"), false));
        layout.add (std::make_unique<AudioParameterFloat> (pid (id ("tempo")), name ("Tempo"),
                                                           NormalisableRange<float> (-1.0f, 1.0f, 0.0001f), 0.0f));
        layout.add (std::make_unique<AudioParameterChoice> (pid (id ("tempoRange")), name ("Tempo Range"),
                                                            StringArray { "4%", "8%", "16%", "50%" }, 1));
        layout.add (std::make_unique<AudioParameterBool> (pid (id ("keylock")), name ("Keylock"), false));
        layout.add (std::make_unique<AudioParameterBool> (pid (id ("fxOn")), name ("FX On"), false));
        layout.add (std::make_unique<AudioParameterChoice> (pid (id ("fxType")), name ("FX Type"), ql::getFxTypeNames(), 0));
        layout.add (std::make_unique<AudioParameterFloat> (pid (id ("fxParam")), name ("FX Param"),
                                                           NormalisableRange<float> (0.0f, 1.0f, 0.001f), 0.5f,
                                                           ql::makePercentAttributes()));
        layout.add (std::make_unique<AudioParameterFloat> (pid (id ("fxAmount")), name ("FX Amount"),
                                                           NormalisableRange<float> (0.0f, 1.0f, 0.001f), 0.6f,
                                                           ql::makePercentAttributes()));
    }

    layout.add (std::make_unique<AudioParameterFloat> (pid ("xfader"), "Crossfader",
                                                       NormalisableRange<float> (0.0f, 1.0f, 0.001f), 0.5f));
    layout.add (std::make_unique<AudioParameterChoice> (pid ("xfCurve"), "Crossfader Curve",
                                                        StringArray { "Smooth", "Power", "Cut" }, 1));
    // The skew of 2 gives the loud end more of the travel: the middle of the control is about -7.5
    // dB instead of the -17 dB of a linear range.
    layout.add (std::make_unique<AudioParameterFloat> (pid ("master"), "Master",
                                                       NormalisableRange<float> (-40.0f, 6.0f, 0.01f, 2.0f), 0.0f,
                                                       ql::makeDecibelAttributes()));
    layout.add (std::make_unique<AudioParameterFloat> (pid ("cueMix"), "Cue Mix",
                                                       NormalisableRange<float> (0.0f, 1.0f), 0.0f,
                                                       AudioParameterFloatAttributes().withStringFromValueFunction (
                                                           [] (float v, int) { return ql::formatCueMix (v); })));
    layout.add (std::make_unique<AudioParameterFloat> (pid ("cueVol"), "Cue Volume",
                                                       NormalisableRange<float> (-40.0f, 6.0f, 0.01f, 2.0f), 0.0f,
                                                       ql::makeDecibelAttributes()));
    layout.add (std::make_unique<AudioParameterBool> (pid ("quantize"), "Quantize", true));

    return layout;
}

//==============================================================================
SornProcessor::SornProcessor()
    : juce::AudioProcessor (makeBuses()),
      parameters (*this, nullptr, "SornState", createParameterLayout()),
      midiMapper (parameters, [this] (int action, int deck, bool pressed) { handleDeckAction (action, deck, pressed); })
{
    // Resolves the ids once, so that the audio thread reads parameters by index without any string
    // lookup.
    size_t index = 0;

    for (int deck = 0; deck < 2; ++deck)
        for (const auto& base : ql::getDeckParamBaseIds())
            rawParams[index++] = getRawParameter (ql::makeDeckParamId (base, deck));

    for (const auto& id : ql::getGlobalParamIds())
        rawParams[index++] = getRawParameter (id);

    // Checks the count only; two ids in the wrong order would pass.
    jassert (index == rawParams.size());

    // Gives the delay lines a valid power-of-two size of 128 before the device rate is known.
    for (auto& line : cueDelay)
        line.assign ((size_t) getCueDelaySize (defaultLookAheadSamples), 0.0f);

    startTimer (33);
}

// The order matters: the timer stops first, the library is saved, running loads are told to
// cancel, and only then does the pool wait for them.
SornProcessor::~SornProcessor()
{
    stopTimer();

    // The library first: everything below may wait many seconds for other
    // threads, and a DJ who closes the program must not lose cue points to a
    // shutdown that the system cuts short.
    if (collection.isDirty())
        collection.save();

    // Raising the flags before the wait below lets a load that checks its flag end early instead
    // of using up the timeout.
    for (auto& flag : loadCancel)
        if (flag != nullptr)
            flag->store (true);

    // Asks running jobs to stop and waits at most 10 seconds for them.
    loaderPool.removeAllJobs (true, 10000);

    *alive = false;
}

//==============================================================================
std::atomic<float>* SornProcessor::getRawParameter (const juce::String& parameterId) const
{
    return parameters.getRawParameterValue (parameterId);
}

// Turns the tempo control, -1 to 1, into a speed factor. At half travel with an 8 percent range it
// is 1 + 0.5 x 8 / 100 = 1.04.
double SornProcessor::getPitchRatio (int deck) const noexcept
{
    const auto d = juce::jlimit (0, 1, deck);
    const auto tempo = (double) getParameterValue (deckParam (d, tempoParam));
    const auto rangeIndex = (int) getParameterValue (deckParam (d, tempoRangeParam));
    return 1.0 + tempo * (double) ql::getTempoRangePercent (rangeIndex) / 100.0;
}

// Returns the smallest power of two strictly above the look-ahead: 64 gives 128, not 64. With a
// ring of exactly the look-ahead's length, the read index would wrap onto the sample just written
// and the delay would vanish.
int SornProcessor::getCueDelaySize (int lookAheadSamples) noexcept
{
    int size = 1;

    while (size <= lookAheadSamples)
        size <<= 1;

    return size;
}

// Accepts a single output bus of two or more channels; the input layout is not examined.
bool SornProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.outputBuses.size() == 1 && layouts.outputBuses.getReference (0).size() > 1;
}

// Resets the audio state for a device rate and block size. The limiter has to be prepared before
// the cue delay is sized and the latency is reported, since both use its look-ahead.
void SornProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate;
    const auto blockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);

    // The DJ filter's knob glides over 30 ms, gains and sends over 10 ms.
    const auto slow = (float) std::exp (-1.0 / (newSampleRate * (double) 0.03f));
    // This is the share of the remaining distance kept at each sample. At 44100 Hz it is
    // exp(-1/441), about 0.9977, so a step is 63 percent complete after 10 ms.
    const auto fast = (float) std::exp (-1.0 / (newSampleRate * (double) 0.01f));

    for (size_t deck = 0; deck < 2; ++deck)
    {
        deckPlayers[deck].prepare (newSampleRate);
        deckFx[deck].prepare (newSampleRate, blockSize);
        eq[deck].prepare (newSampleRate);
        djFilter[deck].prepare (newSampleRate);
        djFilter[deck].coefficient = slow;

        // Channels start closed and open over 10 ms, so starting audio never clicks.
        trimSmoother[deck] = { 1.0f, fast };
        channelGainSmoother[deck] = { 0.0f, fast };
        cueSendSmoother[deck] = { 0.0f, fast };
    }

    // These three start at their current settings rather than at 0, so playback does not begin
    // with a volume or mix glide.
    masterGainSmoother = { ql::dbToGain (getParameterValue (masterParam)), fast };
    cueMixSmoother = { getParameterValue (cueMixParam), fast };
    cueVolSmoother = { ql::dbToGain (getParameterValue (cueVolParam)), fast };

    limiter.prepare (newSampleRate);

    // The headphones are delayed by the limiter's look-ahead so that they stay in
    // step with the master, which the limiter delays by that much.
    for (auto& line : cueDelay)
        line.assign ((size_t) getCueDelaySize (limiter.getLookAhead()), 0.0f);

    // The lines were just cleared, so the cue is silent for the first look-ahead samples, as the
    // limiter's output is.
    cueDelayWritePos = 0;

    // Reallocates only when the shape differs, so preparing again with the same block size keeps
    // the memory.
    const auto resize = [blockSize] (juce::AudioBuffer<float>& buffer, int channels)
    {
        if (buffer.getNumChannels() != channels || buffer.getNumSamples() != blockSize)
            buffer.setSize (channels, blockSize);
    };

    // Channels 0 and 1 belong to deck 0, channels 2 and 3 to deck 1.
    resize (deckBuffer, 4);
    resize (cueBuffer, 2);
    previewPlayer.prepare (newSampleRate);
    resize (previewBuffer, 2);

    loadMeasurer.reset (newSampleRate, blockSize);
    // `processBlock` reads this value back to work out when a block will be heard, so it must
    // follow the limiter's real delay.
    setLatencySamples (limiter.getLookAhead());
}

// Renders one block. The steps depend on each other: everything meant for the master must be added
// before the limiter, the headphones need the limited master, and the pair swap has to come last.
void SornProcessor::processBlock (juce::AudioBuffer<float>& out, juce::MidiBuffer& midi) SORN_NONBLOCKING
{
    // Taken before any work so that the load figure covers the whole block, MIDI handling
    // included.
    const auto startSeconds = ql::platform::getHighResolutionSeconds();
    juce::ScopedNoDenormals noDenormals;

    // Mapped controls act before anything renders; the processor produces no MIDI.
    midiMapper.processMidi (midi);
    midi.clear();

    const auto n = out.getNumSamples();
    const auto numChannels = out.getNumChannels();

    if (n > 0 && numChannels < 2)
        out.clear();
    else if (n > 0)
    {
        // Growing the scratch buffers is the only allocation here, and only a
        // block longer than any before it makes one.
        if (n > deckBuffer.getNumSamples())
        {
            // The three buffers grow together, because the strips, cue bus and preview all write n
            // samples.
            deckBuffer.setSize (4, n);
            cueBuffer.setSize (2, n);
            previewBuffer.setSize (2, n);
        }

        // The deck strips and the preview add to this bus, so what the last block left there must
        // go first.
        cueBuffer.clear (0, n);

        // The link's beat at the moment this block is heard, not when it is computed.
        const auto linkOn = linkHolder.isEnabled();
        ql::SyncSource linkSource;

        if (linkOn)
        {
            linkHolder.getLink().readTimeline (linkTimeline);
            // Limiter delay plus device delay, less the user's offset. At 48000 Hz, 72 samples are
            // 1.5 ms; with 10 ms of device latency and a 2 ms offset the block is heard 9.5 ms
            // from now.
            const auto latencySeconds = getLatencySamples() / sampleRate + outputLatencySeconds.load()
                                        - linkHolder.linkOffsetMs.load() / 1000.0;
            // The timeline works in microseconds, hence the factor of a million.
            const auto atOutputUs = ql::TempoLink::nowMicros() + (int64_t) (latencySeconds * 1.0e6);
            const auto beat = linkTimeline.getBeatAt (atOutputUs);
            linkBeatAtOutput.store (beat);
            // The last two values are the places within the beat and within a group of four beats:
            // beat 6.25 gives 0.25 and 0.5625. A tempo of 0 or less marks the source as not valid.
            linkSource = { linkTimeline.tempo > 0.0, true, linkTimeline.tempo, fractionalPart (beat), fractionalPart (beat / 4.0) };
        }

        // Both decks' states are captured before either one renders. Otherwise deck 1 would follow
        // deck 0's position after this block while deck 0 had followed deck 1's position before
        // it.
        std::array<ql::DeckContext, 2> contexts;
        std::array<ql::SyncSource, 2> deckSources;
        std::array<double, 2> fxBeats {}, fxTempos {};
        const auto master = masterDeck.load();
        const auto quantize = getParameterValue (quantizeParam) > 0.5f;

        for (int deck = 0; deck < 2; ++deck)
        {
            const auto d = (size_t) deck;
            auto& player = deckPlayers[d];
            // With the link on, the master deck follows the link too, as does any deck with sync
            // enabled. With it off, a deck follows only if its sync is on and the other deck is
            // master, so the two cannot chase each other.
            const auto synced = linkOn ? (syncEnabled[d].load() || master == deck)
                                       : (syncEnabled[d].load() && master == 1 - deck);

            // The last value is the widest tempo range for a deck that follows the link, and 0 in
            // every other case.
            contexts[d] = { getPitchRatio (deck), nudge[d].load(), getParameterValue (deckParam (deck, keylockParam)) > 0.5f,
                            quantize, synced,
                            linkOn && synced ? ql::getTempoRangePercent (ql::widestTempoRange) : 0.0f };
            deckSources[d] = makeDeckSource (player);

            const auto bpm = player.gridBpm.load();
            // Counts beats from the grid's first beat: at 10 s with the first beat at 0.5 s and
            // 120 BPM this is 19. It is negative before the first beat, and stays 0 without a
            // grid.
            fxBeats[d] = bpm > 0.0 ? (player.positionSeconds.load() - player.gridFirstBeat.load()) * bpm / 60.0 : 0.0;
            // The effects get the tempo as played: 120 BPM at a ratio of 1.04 is 124.8. Without a
            // grid they run at 120.
            fxTempos[d] = bpm > 0.0 ? bpm * player.tempoRatio.load() : 120.0;
        }

        const auto [gainA, gainB] = ql::getCrossfaderGains ((int) getParameterValue (xfCurveParam), getParameterValue (xfaderParam));

        // Both strips mix into these channels by adding, so they must start at zero.
        out.clear (0, 0, n);
        out.clear (1, 0, n);
        auto* masterLeft = out.getWritePointer (0);
        auto* masterRight = out.getWritePointer (1);

        for (int deck = 0; deck < 2; ++deck)
        {
            const auto d = (size_t) deck;
            const ql::SyncSource* source = nullptr;

            // Without the link, a deck follows the other one: `1 - d` turns 0 into 1 and 1 into 0.
            // A deck that is not synced gets a null source.
            if (contexts[d].sync)
                source = linkOn ? &linkSource : &deckSources[1 - d];

            renderDeckStrip (deck, n, masterLeft, masterRight, contexts[d], source,
                             deck == 0 ? gainA : gainB, fxBeats[d], fxTempos[d]);
        }

        const auto masterTarget = ql::dbToGain (getParameterValue (masterParam));

        // The gain moves per sample and both channels share each step, so a knob turn neither
        // steps at block edges nor shifts the balance.
        for (int i = 0; i < n; ++i)
        {
            const auto g = masterGainSmoother.step (masterTarget);
            masterLeft[i] *= g;
            masterRight[i] *= g;
        }

        auto* outputBus = getBus (false, 0);
        // Both the buffer and the bus must offer four channels before channels 2 and 3 are treated
        // as headphones.
        const auto headphones = numChannels >= 4 && outputBus != nullptr && outputBus->getNumberOfChannels() >= 4;

        // The preview player is for listening ahead: on the headphones when there
        // are any, else on the master.
        const ql::DeckContext previewContext { 1.0, 0.0f, false, true, false };
        auto* previewLeft = previewBuffer.getWritePointer (0);
        auto* previewRight = previewBuffer.getWritePointer (1);
        // Rendered after the master gain, so the master control does not change the preview's
        // level; on a two-channel output it still passes through the limiter.
        previewPlayer.render (previewLeft, previewRight, n, previewContext, nullptr);
        juce::FloatVectorOperations::addWithMultiply (headphones ? cueBuffer.getWritePointer (0) : masterLeft, previewLeft, previewLevel, n);
        juce::FloatVectorOperations::addWithMultiply (headphones ? cueBuffer.getWritePointer (1) : masterRight, previewRight, previewLevel, n);

        // Works in place, so from here on the master channels are `getLookAhead()` samples late.
        limiter.process (masterLeft, masterRight, n, { true, 0.0f, -0.3f, 120.0f });

        // Measured after the limiter, so the master meters show what leaves the program, not how
        // hard the limiter is driven.
        publishPeak (masterPeak[0], blockPeak (masterLeft, n));
        publishPeak (masterPeak[1], blockPeak (masterRight, n));
        headphonesActive.exchange (headphones);

        // Must follow the limiter, because it reads the limited and delayed master from channels 0
        // and 1.
        if (headphones)
            renderHeadphones (out, n);

        // Channels beyond the pairs in use are silenced, as the buffer may arrive with old
        // content.
        for (int channel = headphones ? 4 : 2; channel < numChannels; ++channel)
            out.clear (channel, 0, n);

        // Done last, since all the code above takes channels 0 and 1 to be the master.
        if (headphones && cueBeforeMain.load())
        {
            for (int side = 0; side < 2; ++side)
            {
                auto* a = out.getWritePointer (side);
                std::swap_ranges (a, a + n, out.getWritePointer (2 + side));
            }
        }
    }

    // JUCE 7's measurer takes milliseconds; it skips the block when a reader holds
    // its lock rather than wait for it. An empty block has no time budget: the
    // measurer would divide by zero and its smoothed figure stay NaN for good.
    if (n > 0)
        loadMeasurer.registerRenderTime ((ql::platform::getHighResolutionSeconds() - startSeconds) * 1000.0, n);
}

// Renders one deck and adds it to the buses. The signal runs through trim, effect, EQ and filter,
// and is then tapped for the meter and the cue send before the fader, so a deck can be heard in
// the headphones while its fader is down.
void SornProcessor::renderDeckStrip (int deck, int n, float* masterLeft, float* masterRight,
                                     const ql::DeckContext& context, const ql::SyncSource* source,
                                     float crossfaderGain, double fxBeat, double fxTempo) noexcept SORN_NONBLOCKING
{
    const auto d = (size_t) deck;
    const auto param = [this, deck] (DeckParam p) { return getParameterValue (deckParam (deck, p)); };
    auto* left = deckBuffer.getWritePointer (2 * deck);
    auto* right = deckBuffer.getWritePointer (2 * deck + 1);

    // A deck without a track renders silence; the strip runs on, so effect tails
    // and smoothers behave the same either way.
    deckPlayers[d].render (left, right, n, context, source);

    // Decibels add where gains would multiply: a knob at +3 dB with a track gain of -5 dB plays at
    // -2 dB.
    const auto trimTarget = ql::dbToGain (param (gainParam) + trackGainDb[d].load());

    for (int i = 0; i < n; ++i)
    {
        const auto g = trimSmoother[d].step (trimTarget);
        left[i] *= g;
        right[i] *= g;
    }

    const ql::DeckFx::Settings fx { (int) param (fxTypeParam), param (fxOnParam) > 0.5f,
                                    param (fxParamParam), param (fxAmountParam), fxTempo };
    deckFx[d].process (left, right, n, fx, fxBeat);

    // The bands are passed from low to high, the reverse of their order in the parameter list.
    eq[d].process (left, right, n,
                   ql::getEqBandGain (param (eqLowParam), param (killLowParam) > 0.5f),
                   ql::getEqBandGain (param (eqMidParam), param (killMidParam) > 0.5f),
                   ql::getEqBandGain (param (eqHighParam), param (killHighParam) > 0.5f));

    djFilter[d].process (left, right, n, param (filterParam));

    publishPeak (deckPeak[d], std::max (blockPeak (left, n), blockPeak (right, n)));

    // The cue send fades out over 10 ms when switched off and is then skipped.
    const auto cueTarget = param (cueParam) > 0.5f ? 1.0f : 0.0f;
    auto& send = cueSendSmoother[d];

    // Tested once per block, so a fade that starts a block above the threshold runs on to that
    // block's end. The smoother then keeps its tiny remainder, and switching the cue on again
    // glides up from there.
    if (cueTarget > 0.0f || send.value > silentSendGain)
    {
        auto* cueLeft = cueBuffer.getWritePointer (0);
        auto* cueRight = cueBuffer.getWritePointer (1);

        for (int i = 0; i < n; ++i)
        {
            const auto g = send.step (cueTarget);
            cueLeft[i] += g * left[i];
            cueRight[i] += g * right[i];
        }
    }

    // Fader law f squared: its travel sounds even from silence to full.
    const auto fader = juce::jlimit (0.0f, 1.0f, param (faderParam));
    // Half travel gives 0.25, about -12 dB, before the crossfader's share is applied.
    const auto channelTarget = fader * fader * crossfaderGain;

    for (int i = 0; i < n; ++i)
    {
        const auto g = channelGainSmoother[d].step (channelTarget);
        masterLeft[i] += g * left[i];
        masterRight[i] += g * right[i];
    }
}

// Blends cue and master into channels 2 and 3. Only the cue goes through the delay line, since the
// master already carries the limiter's delay; delaying both would put them out of step again.
void SornProcessor::renderHeadphones (juce::AudioBuffer<float>& out, int n) noexcept SORN_NONBLOCKING
{
    // Works as a wrap-around mask because `getCueDelaySize` returns a power of two.
    const auto mask = (int32_t) cueDelay[0].size() - 1;
    const auto lookAhead = (int32_t) limiter.getLookAhead();
    auto* delayLeft = cueDelay[0].data();
    auto* delayRight = cueDelay[1].data();
    const auto* cueLeft = cueBuffer.getReadPointer (0);
    const auto* cueRight = cueBuffer.getReadPointer (1);
    const auto* masterLeft = out.getReadPointer (0);
    const auto* masterRight = out.getReadPointer (1);
    auto* phonesLeft = out.getWritePointer (2);
    auto* phonesRight = out.getWritePointer (3);
    const auto mixTarget = getParameterValue (cueMixParam);
    const auto volumeTarget = ql::dbToGain (getParameterValue (cueVolParam));

    for (int i = 0; i < n; ++i)
    {
        const auto w = cueDelayWritePos;
        delayLeft[w] = cueLeft[i];
        delayRight[w] = cueRight[i];
        // Kept in a member so that the delay continues across block boundaries.
        cueDelayWritePos = (w + 1) & mask;

        const auto mix = cueMixSmoother.step (mixTarget);
        const auto volume = cueVolSmoother.step (volumeTarget);
        // The mask also wraps negative results: with w = 10, a look-ahead of 66 and a ring of 128,
        // -56 becomes slot 72, written 66 samples earlier.
        const auto r = (w - lookAhead) & mask;

        // A mix of 0.3 takes 70 percent cue and 30 percent master. Saturation comes after the
        // volume, because this pair does not pass the limiter and a boost could exceed full scale.
        phonesLeft[i] = ql::softClip (((1.0f - mix) * delayLeft[r] + mix * masterLeft[i]) * volume);
        phonesRight[i] = ql::softClip (((1.0f - mix) * delayRight[r] + mix * masterRight[i]) * volume);
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The caller takes ownership of the new processor and must delete it.
    return new SornProcessor();
}
