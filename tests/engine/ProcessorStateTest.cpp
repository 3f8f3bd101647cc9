/*
 * Saves and restores the processor's whole state as a binary blob and checks what comes back. Most
 * tests set up a processor, or write the state as XML and wrap it with makeBlob, then pass it
 * through restore and read the fields directly or save again and compare. Tracks load in the
 * background, so tests that load one call waitForLoads, which runs the message loop, before they
 * look at a deck's path or audio. Together the tests fix how missing, repeated, out-of-range and
 * unreadable parts of a state are treated.
 */
#include <gtest/gtest.h>

#include "support/UniqueFolder.h"
#include "engine/SornProcessor.h"
#include "link/TempoLink.h"
#include "support/AudioFiles.h"
#include "support/MessageLoop.h"
#include "support/NetworkNamespace.h"

#include <cmath>
#include <limits>

namespace
{
    // Wraps XML text in JUCE's binary form, the one getXmlFromBinary reads back. The text must be
    // well formed, because the parsed element is dereferenced at once.
    juce::MemoryBlock makeBlob (const juce::String& xmlText)
    {
        auto xml = juce::parseXML (xmlText);
        jassert (xml != nullptr);
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (*xml, blob);
        return blob;
    }

    juce::MemoryBlock save (SornProcessor& processor)
    {
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        return blob;
    }

    // The blob is kept in a local because the parser reads from its memory. The result is null
    // when the bytes are not a valid XML blob.
    std::unique_ptr<juce::XmlElement> saveAsXml (SornProcessor& processor)
    {
        const auto blob = save (processor);
        return juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    }

    void restore (SornProcessor& processor, const juce::MemoryBlock& blob)
    {
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    // Reads the value in the parameter's own unit, such as dB or a choice index, not the 0 to 1
    // position.
    float getParameter (SornProcessor& processor, const juce::String& id)
    {
        return processor.getRawParameter (id)->load();
    }

    // Takes the value in the parameter's own unit and converts it, since setValueNotifyingHost()
    // works in 0 to 1.
    void setParameter (SornProcessor& processor, const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Builds the tree the mapper takes as its state, with the same element and attribute names as
    // the XML in the tests below. Every binding is a controller on channel 1, and the order of the
    // list is kept.
    juce::ValueTree makeMidiMap (std::initializer_list<std::pair<int, const char*>> controllersAndTargets)
    {
        juce::ValueTree map ("MidiMap");

        for (auto [number, target] : controllersAndTargets)
        {
            juce::ValueTree binding ("Map");
            binding.setProperty ("note", false, nullptr);
            binding.setProperty ("ch", 1, nullptr);
            binding.setProperty ("num", number, nullptr);
            binding.setProperty ("target", target, nullptr);
            binding.setProperty ("mode", 0, nullptr);
            binding.setProperty ("value", 0.0, nullptr);
            map.appendChild (binding, nullptr);
        }

        return map;
    }

    // Reduces each binding to its number and target so that two maps can be compared as whole
    // lists, order included.
    std::vector<std::pair<int, juce::String>> getBindings (const SornProcessor& processor)
    {
        std::vector<std::pair<int, juce::String>> result;

        for (const auto& binding : processor.midiMapper.getBindings())
            result.emplace_back (binding.number, binding.target);

        return result;
    }

    // Counts direct children only, so a tag nested deeper would not be found.
    int countChildren (const juce::XmlElement& xml, const char* tag)
    {
        int count = 0;

        for (auto* child : xml.getChildWithTagNameIterator (tag))
            count += child != nullptr ? 1 : 0;

        return count;
    }

    /** Short real audio files on disk for the decks to load. */
    struct TrackFiles
    {
        // The members below are initialised before this body runs, so the folder name is already
        // set. The index comes from the element's address within the array, giving track0.wav to
        // track2.wav.
        TrackFiles()
        {
            folder.createDirectory();
            const auto audio = ql::test::makeSines (2, 22050, 44100.0, { 440.0, 660.0 }, 0.25f);

            for (auto& file : files)
            {
                file = folder.getChildFile ("track" + juce::String (&file - files.data()) + ".wav");
                ql::test::writeAudioFile (file, audio, 44100.0);
            }
        }

        // The tests declare this before their processors, so the processors are destroyed first
        // and the files outlast them.
        ~TrackFiles() { folder.deleteRecursively(); }

        juce::File folder = ql::test::makeUniqueFolder ("sorn-state-tracks");
        std::array<juce::File, 3> files;
    };

    // Returns true as soon as neither deck is loading, at once if nothing was started, and false
    // if the time runs out. It does not say whether a load succeeded, so callers check the slot's
    // path afterwards.
    bool waitForLoads (SornProcessor& processor)
    {
        return ql::test::pumpUntil ([&] { return ! processor.trackSlots[0].loading && ! processor.trackSlots[1].loading; },
                                    10000);
    }

    // Joins the text without escaping it, so the children must already be valid XML.
    juce::String makeState (const juce::String& root, const juce::String& children)
    {
        return "<" + root + ">" + children + "</" + root + ">";
    }
}

TEST (ProcessorState, everyFieldSurvivesTheTripIntoAFreshProcessor)
{
    TrackFiles tracks;
    SornProcessor original;

    // Each value here differs from the parameter's default; otherwise a value lost on the way
    // would go unnoticed.
    setParameter (original, "gain_a", 3.5f);
    setParameter (original, "tempo_b", -0.25f);
    setParameter (original, "fxType_b", 3.0f);
    setParameter (original, "killLow_a", 1.0f);
    setParameter (original, "xfader", 0.2f);
    setParameter (original, "xfCurve", 2.0f);
    setParameter (original, "quantize", 0.0f);
    original.masterDeck = 1;
    original.cueBeforeMain = true;
    original.linkHolder.linkOffsetMs = -42.5;
    // Sync is set on deck A alone and the track goes to deck B, so a mix-up between the decks
    // would show.
    original.syncEnabled[0] = true;
    original.loopSizeIndex = { 2, 10 };
    original.midiMapper.setState (makeMidiMap ({ { 7, "master" }, { 20, "action:play_a" } }));
    ASSERT_TRUE (original.loadTrackIntoDeck (1, tracks.files[0]));
    // The save below must see a finished load.
    ASSERT_TRUE (waitForLoads (original));
    ASSERT_EQ (original.trackSlots[1].path, tracks.files[0].getFullPathName());

    const auto blob = save (original);

    SornProcessor restored;
    restore (restored, blob);
    ASSERT_TRUE (waitForLoads (restored));

    // fader_a was not touched and must come back at its default of 1. The tolerance covers the
    // rounding on the way through the 0 to 1 form.
    for (auto [id, value] : { std::pair { "gain_a", 3.5f }, { "tempo_b", -0.25f }, { "fxType_b", 3.0f }, { "killLow_a", 1.0f },
                              { "xfader", 0.2f }, { "xfCurve", 2.0f }, { "quantize", 0.0f }, { "fader_a", 1.0f } })
        EXPECT_NEAR (getParameter (restored, id), value, 1.0e-4f) << id;

    EXPECT_EQ (restored.masterDeck.load(), 1);
    EXPECT_TRUE (restored.cueBeforeMain.load());
    EXPECT_EQ (restored.linkHolder.linkOffsetMs.load(), -42.5);
    EXPECT_FALSE (restored.linkHolder.isEnabled());
    EXPECT_TRUE (restored.syncEnabled[0].load());
    EXPECT_FALSE (restored.syncEnabled[1].load());
    EXPECT_EQ (restored.loopSizeIndex[0], 2);
    EXPECT_EQ (restored.loopSizeIndex[1], 10);
    // An empty deck must stay empty, even though the other one has a file.
    EXPECT_TRUE (restored.trackSlots[0].path.isEmpty());
    EXPECT_EQ (restored.trackSlots[1].path, tracks.files[0].getFullPathName());
    EXPECT_NE (restored.trackSlots[1].audio, nullptr);
    EXPECT_EQ (getBindings (restored), getBindings (original));

    // Nothing is lost or added on the way: the restored processor saves the same blob.
    EXPECT_EQ (save (restored), blob);
}

TEST (ProcessorState, theBlobHoldsTheParametersThenDecksThenTheMidiMap)
{
    SornProcessor processor;
    processor.midiMapper.setState (makeMidiMap ({ { 1, "xfader" } }));
    const auto blob = save (processor);

    // A JUCE XML blob starts with eight bytes, four of marker and four of length, so more than
    // eight means there is some text.
    ASSERT_GT (blob.getSize(), 8u);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (blob.getData()), 4), "VC2!");

    const auto xml = saveAsXml (processor);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "SornState");

    const auto numChildren = xml->getNumChildElements();
    // Keeps the index numChildren - 3 below from going negative.
    ASSERT_GE (numChildren, 3);
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "PARAM");
    EXPECT_EQ (xml->getChildElement (numChildren - 3)->getTagName(), "PARAM");

    // The last two places are counted from the end, so this test does not depend on how many
    // parameters there are.
    const auto* decks = xml->getChildElement (numChildren - 2);
    ASSERT_EQ (decks->getTagName(), "Decks");
    const juce::StringArray deckAttributes { "master", "cueBeforeMain", "link", "linkOffsetMs" };
    // The count is checked first, so an added attribute fails here and a changed order fails in
    // the loop.
    ASSERT_EQ (decks->getNumAttributes(), deckAttributes.size());

    for (int i = 0; i < deckAttributes.size(); ++i)
        EXPECT_EQ (decks->getAttributeName (i), deckAttributes[i]);

    // Both decks are written even when nothing is loaded, and each still has its path attribute.
    ASSERT_EQ (decks->getNumChildElements(), 2);

    for (auto* deck : decks->getChildIterator())
    {
        EXPECT_EQ (deck->getTagName(), "Deck");
        ASSERT_EQ (deck->getNumAttributes(), 3);
        EXPECT_EQ (deck->getAttributeName (0), "path");
        EXPECT_EQ (deck->getAttributeName (1), "sync");
        EXPECT_EQ (deck->getAttributeName (2), "loopSize");
        // 7 is the loop size index of a processor nobody has changed.
        EXPECT_EQ (deck->getIntAttribute ("loopSize"), 7);
    }

    const auto* midiMap = xml->getChildElement (numChildren - 1);
    EXPECT_EQ (midiMap->getTagName(), "MidiMap");
    EXPECT_EQ (midiMap->getNumChildElements(), 1);
}

// The fault this guards against: the restored "Decks" and "MidiMap" stayed inside
// the parameter tree, every save appended fresh ones after them, and reading took
// the first, so from the third start the user's changes were lost.
TEST (ProcessorState, threeSaveAndRestoreCyclesInARowEachKeepTheirChange)
{
    TrackFiles tracks;
    juce::MemoryBlock blob;
    size_t firstSize = 0;

    // Each pass stands for one run of the program: a new processor, restored from the last blob,
    // changed and saved again. The values follow from the session number, so a stale one is easy
    // to recognise.
    for (int session = 0; session < 3; ++session)
    {
        SornProcessor processor;

        if (session > 0)
        {
            restore (processor, blob);
            ASSERT_TRUE (waitForLoads (processor));

            // What the previous session changed is back.
            const auto previous = session - 1;
            // Session 2, for example, must find track1.wav, loop size 1, sync on, controller 11
            // and a cue mix of 0.2.
            EXPECT_EQ (processor.trackSlots[0].path, tracks.files[(size_t) previous].getFullPathName()) << session;
            EXPECT_EQ (processor.loopSizeIndex[0], previous) << session;
            EXPECT_EQ (processor.syncEnabled[1].load(), previous % 2 == 1) << session;
            // Fatal, because the next check reads the first binding.
            ASSERT_EQ (processor.midiMapper.getNumBindings(), 1) << session;
            EXPECT_EQ (processor.midiMapper.getBindings()[0].number, 10 + previous) << session;
            EXPECT_NEAR (getParameter (processor, "cueMix"), 0.1f * (float) (previous + 1), 1.0e-4f) << session;
        }

        // The changes are made after the restore, so the new save must replace restored values and
        // not just repeat them.
        ASSERT_TRUE (processor.loadTrackIntoDeck (0, tracks.files[(size_t) session]));
        ASSERT_TRUE (waitForLoads (processor));
        processor.loopSizeIndex[0] = session;
        processor.syncEnabled[1] = session % 2 == 1;
        processor.midiMapper.setState (makeMidiMap ({ { 10 + session, "fader_a" } }));
        setParameter (processor, "cueMix", 0.1f * (float) (session + 1));

        blob = save (processor);

        const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (countChildren (*xml, "Decks"), 1) << session;
        EXPECT_EQ (countChildren (*xml, "MidiMap"), 1) << session;

        // The blob does not grow from session to session (a second "Decks" and
        // "MidiMap" would add well over 64 bytes).
        if (session == 0)
            firstSize = blob.getSize();
        else
            EXPECT_LT (blob.getSize(), firstSize + 64) << session;
    }
}

TEST (ProcessorState, blobsWithRepeatedChildrenFromEarlierSessionsRestoreTheLastOfEach)
{
    // The two sets differ in every value, so the checks show which one was read. The expected
    // bindings are 2 and 3 without 1, which means the maps are not merged either.
    const auto blob = makeBlob (makeState ("SornState",
        "<Decks master='0' linkOffsetMs='5'><Deck loopSize='1'/><Deck loopSize='2'/></Decks>"
        "<MidiMap><Map ch='1' num='1' target='xfader'/></MidiMap>"
        "<Decks master='1' linkOffsetMs='-5'><Deck loopSize='8'/><Deck loopSize='9'/></Decks>"
        "<MidiMap><Map ch='1' num='2' target='master'/><Map ch='1' num='3' target='cueVol'/></MidiMap>"));

    SornProcessor processor;
    restore (processor, blob);

    EXPECT_EQ (processor.masterDeck.load(), 1);
    EXPECT_EQ (processor.linkHolder.linkOffsetMs.load(), -5.0);
    EXPECT_EQ (processor.loopSizeIndex[0], 8);
    EXPECT_EQ (processor.loopSizeIndex[1], 9);
    EXPECT_EQ (getBindings (processor), (std::vector<std::pair<int, juce::String>> { { 2, "master" }, { 3, "cueVol" } }));

    // The next save holds one of each again.
    const auto xml = saveAsXml (processor);
    EXPECT_EQ (countChildren (*xml, "Decks"), 1);
    EXPECT_EQ (countChildren (*xml, "MidiMap"), 1);
}

TEST (ProcessorState, outOfRangeValuesAreClamped)
{
    struct Case { const char* decks; int master; double offsetMs; int loopA, loopB; };
    // The limits are -1 to 1 for the master deck, -100 to 100 ms for the offset and 0 to 10 for
    // the loop size. A missing attribute, or a missing Deck, gives the defaults -1, 0 and 7. An
    // offset that is not finite becomes 0 instead of being clamped, so 'inf' does not give 100.
    const Case cases[] = {
        { "<Decks master='5' linkOffsetMs='250'><Deck loopSize='12'/><Deck/></Decks>", 1, 100.0, 10, 7 },
        { "<Decks master='-7' linkOffsetMs='-250'><Deck loopSize='-3'/><Deck loopSize='0'/></Decks>", -1, -100.0, 0, 0 },
        { "<Decks master='0' linkOffsetMs='99.5'><Deck loopSize='10'/><Deck loopSize='11'/></Decks>", 0, 99.5, 10, 10 },
        { "<Decks linkOffsetMs='nan'><Deck/><Deck/></Decks>", -1, 0.0, 7, 7 },
        { "<Decks linkOffsetMs='inf'/>", -1, 0.0, 7, 7 },
    };

    for (const auto& c : cases)
    {
        SornProcessor processor;
        // Starting from values other than the defaults shows that a missing attribute resets its
        // field instead of leaving it as it was.
        processor.masterDeck = 0;
        processor.linkHolder.linkOffsetMs = 50.0;
        processor.loopSizeIndex = { 3, 3 };

        restore (processor, makeBlob (makeState ("SornState", "<PARAM id='gain_a' value='100'/>" + juce::String (c.decks))));

        EXPECT_EQ (processor.masterDeck.load(), c.master) << c.decks;
        EXPECT_EQ (processor.linkHolder.linkOffsetMs.load(), c.offsetMs) << c.decks;
        EXPECT_EQ (processor.loopSizeIndex[0], c.loopA) << c.decks;
        EXPECT_EQ (processor.loopSizeIndex[1], c.loopB) << c.decks;
        // The saved gain of 100 ends at the top of its range, 12 dB.
        EXPECT_EQ (getParameter (processor, "gain_a"), 12.0f) << c.decks;
    }
}

TEST (ProcessorState, aDecksElementWithOneChildRestoresDeckAAndLeavesDeckBAtItsDefaults)
{
    TrackFiles tracks;
    SornProcessor processor;
    // Deck B starts away from its defaults, so the checks below can tell a reset from a deck that
    // was skipped.
    processor.syncEnabled[1] = true;
    processor.loopSizeIndex[1] = 2;

    restore (processor, makeBlob (makeState ("SornState",
        "<Decks><Deck path='" + tracks.files[0].getFullPathName() + "' sync='1' loopSize='4'/></Decks>")));
    ASSERT_TRUE (waitForLoads (processor));

    EXPECT_TRUE (processor.syncEnabled[0].load());
    EXPECT_EQ (processor.loopSizeIndex[0], 4);
    EXPECT_EQ (processor.trackSlots[0].path, tracks.files[0].getFullPathName());
    EXPECT_FALSE (processor.syncEnabled[1].load());
    EXPECT_EQ (processor.loopSizeIndex[1], 7);
    EXPECT_TRUE (processor.trackSlots[1].path.isEmpty());
}

TEST (ProcessorState, withoutDecksOnlyTheParametersAndTheMidiMapChange)
{
    SornProcessor processor;
    // Each field gets a value that is not its default, so a reset would be seen. A state without a
    // Decks element leaves these fields alone, whereas an element that is present but empty sets
    // them to defaults.
    processor.masterDeck = 1;
    processor.cueBeforeMain = true;
    processor.syncEnabled[0] = true;
    processor.loopSizeIndex = { 2, 9 };
    processor.linkHolder.linkOffsetMs = 30.0;

    // The binding leaves out note and mode, and it is still accepted.
    restore (processor, makeBlob (makeState ("SornState",
        "<PARAM id='master' value='-6'/><MidiMap><Map ch='2' num='64' target='cueMix'/></MidiMap>")));

    EXPECT_NEAR (getParameter (processor, "master"), -6.0f, 1.0e-3f);
    EXPECT_EQ (getBindings (processor), (std::vector<std::pair<int, juce::String>> { { 64, "cueMix" } }));
    EXPECT_EQ (processor.masterDeck.load(), 1);
    EXPECT_TRUE (processor.cueBeforeMain.load());
    EXPECT_TRUE (processor.syncEnabled[0].load());
    EXPECT_EQ (processor.loopSizeIndex[0], 2);
    EXPECT_EQ (processor.loopSizeIndex[1], 9);
    EXPECT_EQ (processor.linkHolder.linkOffsetMs.load(), 30.0);
}

TEST (ProcessorState, withoutAMidiMapTheMapIsEmptied)
{
    SornProcessor processor;
    // Unlike the deck fields, the bindings do not survive a state that lacks their element: the
    // map is cleared.
    processor.midiMapper.setState (makeMidiMap ({ { 1, "xfader" }, { 2, "master" } }));

    restore (processor, makeBlob (makeState ("SornState", "<Decks master='0'/>")));

    EXPECT_EQ (processor.midiMapper.getNumBindings(), 0);
    // The rest of the state was still applied, so the empty map is not the result of a rejected
    // blob.
    EXPECT_EQ (processor.masterDeck.load(), 0);
}

TEST (ProcessorState, theEarlierRootRestoresLikeTheCurrentOneAndIsSavedUnderTheCurrentName)
{
    const juce::String children = "<PARAM id='xfader' value='0.75'/><PARAM id='keylock_b' value='1'/>"
                                  "<Decks master='0' cueBeforeMain='1' linkOffsetMs='-12'><Deck sync='1' loopSize='3'/><Deck loopSize='5'/></Decks>"
                                  "<MidiMap><Map note='1' ch='3' num='36' target='action:cue_b' mode='3'/></MidiMap>";

    // Two processors get the same children under different root names. Comparing their saves then
    // covers every saved field at once, not just the few read above it.
    SornProcessor current, earlier;
    restore (current, makeBlob (makeState ("SornState", children)));
    restore (earlier, makeBlob (makeState ("QuillmarState", children)));

    EXPECT_NEAR (getParameter (earlier, "xfader"), 0.75f, 1.0e-6f);
    EXPECT_EQ (getParameter (earlier, "keylock_b"), 1.0f);
    EXPECT_EQ (earlier.masterDeck.load(), 0);
    EXPECT_EQ (getBindings (earlier), (std::vector<std::pair<int, juce::String>> { { 36, "action:cue_b" } }));
    EXPECT_EQ (save (earlier), save (current));
    EXPECT_EQ (saveAsXml (earlier)->getTagName(), "SornState");
}

TEST (ProcessorState, anythingButAStateBlobChangesNothing)
{
    // The content is valid and changes both a parameter and the master deck, so a case that was
    // accepted, even in part, would show.
    const auto valid = makeBlob (makeState ("SornState", "<PARAM id='xfader' value='0.9'/><Decks master='1'/>"));
    const auto* validBytes = static_cast<const char*> (valid.getData());

    // The header case has a marker but no text, and the half blob keeps its header while its XML
    // breaks off. The root name must match exactly, including case. The random bytes come from a
    // fixed seed, so every run tests the same ones.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases = {
        { "empty", {} },
        { "only the header", juce::MemoryBlock (validBytes, 8) },
        { "plain XML text", juce::MemoryBlock ("<SornState><Decks master='1'/></SornState>", 42) },
        { "wrong magic", [&] { auto b = valid; static_cast<char*> (b.getData())[0] = 'X'; return b; }() },
        { "cut short", juce::MemoryBlock (validBytes, valid.getSize() / 2) },
        { "another root", makeBlob ("<OtherState><PARAM id='xfader' value='0.9'/><Decks master='1'/></OtherState>") },
        { "the root in other case", makeBlob ("<sornstate><PARAM id='xfader' value='0.9'/><Decks master='1'/></sornstate>") },
        { "random bytes", [] { juce::MemoryBlock b (256); juce::Random r (7); r.fillBitsRandomly (b.getData(), b.getSize()); return b; }() },
    };

    for (const auto& [name, blob] : cases)
    {
        SornProcessor processor;
        // None of the cases holds a MidiMap, so restoring one by mistake would also empty this
        // binding.
        processor.midiMapper.setState (makeMidiMap ({ { 5, "cueVol" } }));
        const auto before = save (processor);

        restore (processor, blob);

        EXPECT_EQ (save (processor), before) << name;
        // -1 is the value of an untouched processor; the XML cases ask for 1.
        EXPECT_EQ (processor.masterDeck.load(), -1) << name;
    }
}

TEST (ProcessorState, aSavedPathThatIsNowAFolderOrMissingLeavesTheDeckEmpty)
{
    TrackFiles tracks;
    const auto missing = tracks.folder.getChildFile ("gone.wav");

    SornProcessor processor;
    // The folder does exist on disk, so checking only that the path exists would not be enough to
    // turn it away.
    restore (processor, makeBlob (makeState ("SornState",
        "<Decks><Deck path='" + tracks.folder.getFullPathName() + "' loopSize='2'/>"
        "<Deck path='" + missing.getFullPathName() + "' sync='1'/></Decks>")));

    // Checked before any waiting: neither path may even start a load.
    EXPECT_FALSE (processor.trackSlots[0].loading);
    EXPECT_FALSE (processor.trackSlots[1].loading);
    ASSERT_TRUE (waitForLoads (processor));
    EXPECT_TRUE (processor.trackSlots[0].path.isEmpty());
    EXPECT_TRUE (processor.trackSlots[1].path.isEmpty());
    // A path that cannot be used does not cost the deck its other settings.
    EXPECT_EQ (processor.loopSizeIndex[0], 2);
    EXPECT_TRUE (processor.syncEnabled[1].load());

    // The next save holds an empty path, so the dead one is not carried along.
    const auto xml = saveAsXml (processor);
    for (auto* deck : xml->getChildByName ("Decks")->getChildIterator())
        EXPECT_EQ (deck->getStringAttribute ("path"), juce::String());
}

TEST (ProcessorState, aSaveBeforeTheStartUpReloadLandsKeepsTheDecksFile)
{
    TrackFiles tracks;
    SornProcessor processor;

    // A decoder that holds the load until the test lets it go.
    std::atomic<bool> release { false };
    // Copied before the member is replaced, so that the wrapper can call the real decoder without
    // calling itself.
    auto decode = processor.trackDecoder;
    // The wrapper runs away from the test's thread; otherwise the restore below would wait for a
    // release that only comes later. The decoder is captured by value, the flag by reference so
    // that the test can change it.
    processor.trackDecoder = [&, decode] (const juce::File& file, const std::atomic<bool>* cancel)
    {
        while (! release.load())
            juce::Thread::sleep (1);

        return decode (file, cancel);
    };

    restore (processor, makeBlob (makeState ("SornState",
        "<Decks><Deck path='" + tracks.files[1].getFullPathName() + "'/><Deck/></Decks>")));
    // Fatal, because the next save only proves something while the load is still held up.
    ASSERT_TRUE (processor.trackSlots[0].loading);

    // The track has not landed yet, but the save must name the requested file; otherwise closing
    // the program during start-up would lose it.
    const auto whileLoading = saveAsXml (processor);
    EXPECT_EQ (whileLoading->getChildByName ("Decks")->getChildElement (0)->getStringAttribute ("path"),
               tracks.files[1].getFullPathName());

    // Has to come before the wait, which would otherwise run until its time limit.
    release = true;
    ASSERT_TRUE (waitForLoads (processor));
    EXPECT_EQ (processor.trackSlots[0].path, tracks.files[1].getFullPathName());

    // Once the user loads another file, that one is saved.
    ASSERT_TRUE (processor.loadTrackIntoDeck (0, tracks.files[2]));
    ASSERT_TRUE (waitForLoads (processor));
    EXPECT_EQ (saveAsXml (processor)->getChildByName ("Decks")->getChildElement (0)->getStringAttribute ("path"),
               tracks.files[2].getFullPathName());
}

TEST (ProcessorState, aSavedLinkIsJoinedAgainOnRestore)
{
    // Keeps the link's traffic in a network of its own, so other peers on the machine's network do
    // not affect the count below.
    ql::test::NetworkNamespace host ("state");

    if (! host.isValid())
        GTEST_SKIP() << "network namespaces need root";

    SornProcessor processor;
    // A second peer, started first, gives the restored link someone to find.
    ql::TempoLink listener ({});
    const auto blob = makeBlob (makeState ("SornState", "<Decks link='1' linkOffsetMs='20'/>"));

    // The link's sockets belong to the namespace of the thread that opens them.
    host.run ([&]
    {
        ASSERT_TRUE (listener.start());
        restore (processor, blob);
    });

    EXPECT_TRUE (processor.linkHolder.isEnabled());
    EXPECT_EQ (processor.linkHolder.linkOffsetMs.load(), 20.0);
    // Peers find each other over the network, so this takes time. One peer means the listener sees
    // the processor's link, not merely that the flag is set.
    EXPECT_TRUE (ql::test::waitUntil ([&] { return listener.getSyncedPeerCount() == 1; }, 3000));
    EXPECT_TRUE (saveAsXml (processor)->getChildByName ("Decks")->getBoolAttribute ("link"));

    // A state with the link off leaves a joined link alone: only "on" is acted on.
    restore (processor, makeBlob (makeState ("SornState", "<Decks link='0'/>")));
    EXPECT_TRUE (processor.linkHolder.isEnabled());
}
