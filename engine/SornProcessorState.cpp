#include "engine/SornProcessor.h"

#include "engine/ParameterLayout.h"
#include "engine/TempoRange.h"

#include "platform/FileAttributes.h"

#include <cmath>

namespace
{
    const juce::Identifier decksTag { "Decks" };
    const juce::Identifier deckTag { "Deck" };
    const juce::Identifier midiMapTag { "MidiMap" };
    const juce::Identifier earlierRootTag { "QuillmarState" };

    const juce::Identifier masterId { "master" };
    const juce::Identifier cueBeforeMainId { "cueBeforeMain" };
    const juce::Identifier linkId { "link" };
    const juce::Identifier linkOffsetMsId { "linkOffsetMs" };
    const juce::Identifier pathId { "path" };
    const juce::Identifier syncId { "sync" };
    const juce::Identifier loopSizeId { "loopSize" };

    constexpr int defaultLoopSizeIndex = 7;
    constexpr double maxLinkOffsetMs = 100.0;

    // Blobs written before the parameter tree was kept clean carry one "Decks" and
    // one "MidiMap" per session, oldest first: the last one is the user's latest.
    juce::ValueTree findLastChild (const juce::ValueTree& tree, const juce::Identifier& type)
    {
        for (int i = tree.getNumChildren(); --i >= 0;)
            if (tree.getChild (i).hasType (type))
                return tree.getChild (i);

        return {};
    }

    // The parameter tree must hold only the parameters: anything else left in it
    // would be saved again beside the fresh copies, and the blob would grow.
    void removeChildrenOfType (juce::ValueTree& tree, const juce::Identifier& type)
    {
        for (int i = tree.getNumChildren(); --i >= 0;)
            if (tree.getChild (i).hasType (type))
                tree.removeChild (i, nullptr);
    }
}

juce::ValueTree SornProcessor::getSetupState() const
{
    juce::ValueTree decks (decksTag);
    decks.setProperty (masterId, masterDeck.load(), nullptr);
    decks.setProperty (cueBeforeMainId, cueBeforeMain.load(), nullptr);
    decks.setProperty (linkId, linkHolder.isEnabled(), nullptr);
    decks.setProperty (linkOffsetMsId, linkHolder.linkOffsetMs.load(), nullptr);

    for (size_t d = 0; d < 2; ++d)
    {
        const auto& slot = trackSlots[d];

        // Until the reload started by the restore lands, the slot does not show the
        // deck's file yet; a save in between (a quick restart) must keep it.
        const auto reloading = slot.loading && loadGeneration[d] == restoringGeneration[d];

        juce::ValueTree deck (deckTag);
        deck.setProperty (pathId, reloading ? restoringPath[d] : slot.path, nullptr);
        deck.setProperty (syncId, syncEnabled[d].load(), nullptr);
        deck.setProperty (loopSizeId, (int) loopSizeIndex[d], nullptr);
        decks.appendChild (deck, nullptr);
    }

    juce::ValueTree setup ("Setup");
    setup.appendChild (decks, nullptr);
    setup.appendChild (midiMapper.getState(), nullptr);
    return setup;
}

void SornProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    removeChildrenOfType (state, decksTag);
    removeChildrenOfType (state, midiMapTag);

    // A range the program widened for following is not the DJ's: save the DJ's,
    // with the fader showing the same tempo on it as far as it reaches.
    for (int d = 0; d < 2; ++d)
    {
        const auto chosen = getChosenTempoRange (d);

        if (chosen == (int) getRawParameter (ql::makeDeckParamId ("tempoRange", d))->load())
            continue;

        const auto width = ql::getTempoRangePercent (chosen) / 100.0;
        const auto tempo = juce::jlimit (-1.0, 1.0, (getPitchRatio (d) - 1.0) / width);

        for (auto child : state)
        {
            const auto id = child.getProperty ("id").toString();

            if (id == ql::makeDeckParamId ("tempoRange", d))
                child.setProperty ("value", (float) chosen, nullptr);
            else if (id == ql::makeDeckParamId ("tempo", d))
                child.setProperty ("value", (float) tempo, nullptr);
        }
    }

    auto setup = getSetupState();

    while (setup.getNumChildren() > 0)
    {
        auto child = setup.getChild (0);
        setup.removeChild (0, nullptr);
        state.appendChild (child, nullptr);
    }

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void SornProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! parameters.state.isValid())
        return;

    // Compared with case: juce::XmlElement::hasTagName ignores it.
    const auto rootType = parameters.state.getType().toString();

    if (xml->getTagName() == earlierRootTag.toString())
        xml->setTagName (rootType);

    if (xml->getTagName() != rootType)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    const auto decks = findLastChild (tree, decksTag).createCopy();
    const auto midiMap = findLastChild (tree, midiMapTag).createCopy();

    removeChildrenOfType (tree, decksTag);
    removeChildrenOfType (tree, midiMapTag);

    midiMapper.setState (midiMap);
    parameters.replaceState (tree);

    // The restored ranges are the DJ's: nothing widened is left to give back.
    chosenTempoRange = { -1, -1 };
    widenedTempoRange = { -1, -1 };

    if (! decks.isValid())
        return;

    masterDeck.store (juce::jlimit (-1, 1, (int) decks.getProperty (masterId, -1)));
    cueBeforeMain.store ((bool) decks.getProperty (cueBeforeMainId, false));

    for (int i = 0; i < 2; ++i)
    {
        const auto d = (size_t) i;
        const auto deck = decks.getChild (i);

        syncEnabled[d].store ((bool) deck.getProperty (syncId, false));
        loopSizeIndex[d] = juce::jlimit (0, 10, (int) deck.getProperty (loopSizeId, defaultLoopSizeIndex));

        const auto path = deck.getProperty (pathId).toString();
        restoringGeneration[d] = -1;

        if (juce::File::isAbsolutePath (path) && ql::platform::isExistingFile (path) && loadTrackIntoDeck (i, juce::File (path)))
        {
            restoringPath[d] = path;
            restoringGeneration[d] = loadGeneration[d];
        }
    }

    // The audio thread adds the offset to every link beat it reads: a value that
    // is not a number must not reach it.
    const auto offsetMs = (double) decks.getProperty (linkOffsetMsId, 0.0);
    linkHolder.linkOffsetMs.store (std::isfinite (offsetMs) ? juce::jlimit (-maxLinkOffsetMs, maxLinkOffsetMs, offsetMs) : 0.0);

    if ((bool) decks.getProperty (linkId, false))
        setLinkEnabled (true);
}
