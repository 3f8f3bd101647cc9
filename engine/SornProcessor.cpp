#include "engine/SornProcessor.h"

#include "engine/ParameterLayout.h"
#include "engine/TempoRange.h"

namespace
{
    // The limiter's look-ahead before prepareToPlay has run (64 samples at 44.1 kHz).
    constexpr int defaultLookAheadSamples = 64;
}

//==============================================================================
juce::AudioProcessor::BusesProperties SornProcessor::makeBuses()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::mono(), false)
        .withOutput ("Output", juce::AudioChannelSet::discreteChannels (4), true);
}

juce::AudioProcessorValueTreeState::ParameterLayout SornProcessor::createParameterLayout()
{
    using namespace juce;
    AudioProcessorValueTreeState::ParameterLayout layout;

    // Version hint 1 on every id: the standalone wrapper does not need it, but it
    // keeps the layout valid wherever a host checks it.
    auto pid = [] (const String& id) { return ParameterID { id, 1 }; };

    for (int deck = 0; deck < 2; ++deck)
    {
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
    size_t index = 0;

    for (int deck = 0; deck < 2; ++deck)
        for (const auto& base : ql::getDeckParamBaseIds())
            rawParams[index++] = getRawParameter (ql::makeDeckParamId (base, deck));

    for (const auto& id : ql::getGlobalParamIds())
        rawParams[index++] = getRawParameter (id);

    jassert (index == rawParams.size());

    for (auto& line : cueDelay)
        line.assign ((size_t) getCueDelaySize (defaultLookAheadSamples), 0.0f);

    startTimer (33);
}

SornProcessor::~SornProcessor()
{
    stopTimer();

    // The library first: everything below may wait many seconds for other
    // threads, and a DJ who closes the program must not lose cue points to a
    // shutdown that the system cuts short.
    if (collection.isDirty())
        collection.save();

    for (auto& flag : loadCancel)
        if (flag != nullptr)
            flag->store (true);

    loaderPool.removeAllJobs (true, 10000);

    *alive = false;
}

//==============================================================================
std::atomic<float>* SornProcessor::getRawParameter (const juce::String& parameterId) const
{
    return parameters.getRawParameterValue (parameterId);
}

double SornProcessor::getPitchRatio (int deck) const noexcept
{
    const auto base = juce::jlimit (0, 1, deck) * ql::numDeckParams;
    const auto tempo = (double) rawParams[(size_t) base + 10]->load (std::memory_order_relaxed);
    const auto rangeIndex = (int) rawParams[(size_t) base + 11]->load (std::memory_order_relaxed);
    return 1.0 + tempo * (double) ql::getTempoRangePercent (rangeIndex) / 100.0;
}

int SornProcessor::getCueDelaySize (int lookAheadSamples) noexcept
{
    int size = 1;

    while (size <= lookAheadSamples)
        size <<= 1;

    return size;
}

bool SornProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.outputBuses.size() == 1 && layouts.outputBuses.getReference (0).size() > 1;
}

void SornProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate;
    const auto blockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);

    for (auto& line : cueDelay)
        line.assign ((size_t) getCueDelaySize (defaultLookAheadSamples), 0.0f);

    cueDelayWritePos = 0;

    const auto resize = [blockSize] (juce::AudioBuffer<float>& buffer, int channels)
    {
        if (buffer.getNumChannels() != channels || buffer.getNumSamples() != blockSize)
            buffer.setSize (channels, blockSize);
    };

    resize (deckBuffer, 4);
    resize (cueBuffer, 2);
    resize (previewBuffer, 2);

    loadMeasurer.reset (newSampleRate, blockSize);
    setLatencySamples (defaultLookAheadSamples);
}

void SornProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) SORN_NONBLOCKING
{
    juce::AudioProcessLoadMeasurer::ScopedTimer timer (loadMeasurer, buffer.getNumSamples());
    juce::ScopedNoDenormals noDenormals;

    // Mapped controls act before anything renders; the processor produces no MIDI.
    midiMapper.processMidi (midi);
    midi.clear();
    buffer.clear();
}

//==============================================================================
juce::AudioProcessorEditor* SornProcessor::createEditor()
{
    auto* editor = new juce::GenericAudioProcessorEditor (*this);
    editor->setSize (700, 800);
    return editor;
}

void SornProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void SornProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (parameters.state.getType()))
            parameters.replaceState (juce::ValueTree::fromXml (*xml));
}

void SornProcessor::timerCallback()
{
}

void SornProcessor::handleDeckAction (int action, int deck, bool pressed)
{
    deck = juce::jlimit (0, 1, deck);

    // Of the releases only the hold controls' matter, and those act on the deck.
    if (! pressed)
        return;

    switch (action)
    {
        case ql::MidiAction::load:
        case ql::MidiAction::browseUp:
        case ql::MidiAction::browseDown:
        case ql::MidiAction::autoDj:
            if (uiActionCallback)
                uiActionCallback (action, deck);
            break;

        default:
            break;
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SornProcessor();
}
