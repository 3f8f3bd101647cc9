/*
 * Exercises the music library, from edits made in memory down to the bytes on disk. Most tests
 * build a collection on a file in a temporary folder, change it, save it, and then open the same
 * file again or read it as text and XML to compare. The middle part checks that the file survives
 * failed writes, killed processes, damage and a second instance, and that the reader and the
 * writer agree exactly with JUCE's own XML classes. The last tests run a whole processor and its
 * window to see that saving problems reach the screen. Opening a file takes a lock on it, so a
 * collection has to be destroyed before another on the same file can save.
 */
#include <gtest/gtest.h>

#include "engine/SornProcessor.h"
#include "library/Collection.h"
#include "library/SafeText.h"
#include "library/CollectionFileReader.h"
#include "library/CollectionFileWriter.h"
#include "library/Section.h"
#include "platform/AtomicFile.h"
#include "CollectionTestSupport.h"
#include "browser/BrowserTestSupport.h"
#include "ui/UiTestHarness.h"

#include <charconv>
#include <cmath>
#include <csignal>
#include <optional>
#include <set>
#include <cstdlib>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using ql::test::TempFolder;

namespace
{
    // Builds a track whose values are hard to store: text with non-ASCII letters and XML markup,
    // doubles that need all their digits, empty and filled hot cue slots, and a time stamp too
    // large for 32 bits. The number makes tracks differ; even numbers are marked as analysed, odd
    // ones not.
    ql::Track makeFullTrack (const juce::String& path, int n)
    {
        ql::Track t;
        t.path = path;
        t.title = juce::String (juce::CharPointer_UTF8 ("T\xc3\xaftle \xe2\x80\x9c")) + juce::String (n) + "\" & <b>";
        t.artist = "Artist " + juce::String (n);
        t.album = "Album";
        t.genre = "Tech House";
        t.duration = 301.123456789 + n;
        t.analyzed = (n % 2) == 0;
        t.bpm = 123.99999999999;
        // In binary floating point this sum is 0.30000000000000004, not 0.3, so a writer that
        // rounds to fewer than 17 digits is caught by the exact comparison.
        t.firstBeat = 0.1 + 0.2;
        t.phraseStart = 15.5;
        t.kickStart = 16.0;
        t.kickEnd = 290.25;
        t.sections = { { 0.0, ql::intro }, { 32.512, ql::main }, { 64.0, ql::drop } };
        t.key = 21;
        t.energy = 7;
        t.gain = -3.1f;
        t.cue = 0.75;
        // The file keeps four decimals of a hot cue, so 33.33339 comes back as 33.3334. That is
        // 0.00001 off, inside the tolerance of expectSameTrack. Slots holding -1 are empty.
        t.hotcues = { 1.25, -1.0, 33.33339, -1.0, -1.0, -1.0, -1.0, 200.0 };
        t.playCount = 12;
        t.added = 1767225600123LL;
        return t;
    }

    // Compares what a save and a load must keep. Most fields have to match to the last bit,
    // because they are written with as many digits as a double needs; only section times and hot
    // cues, stored with a fixed number of decimals, get a tolerance.
    void expectSameTrack (const ql::Track& a, const ql::Track& b)
    {
        EXPECT_EQ (a.path, b.path);
        EXPECT_EQ (a.title, b.title);
        EXPECT_EQ (a.artist, b.artist);
        EXPECT_EQ (a.album, b.album);
        EXPECT_EQ (a.genre, b.genre);
        EXPECT_EQ (a.duration, b.duration);
        EXPECT_EQ (a.analyzed, b.analyzed);
        EXPECT_EQ (a.bpm, b.bpm);
        EXPECT_EQ (a.firstBeat, b.firstBeat);
        EXPECT_EQ (a.phraseStart, b.phraseStart);
        EXPECT_EQ (a.kickStart, b.kickStart);
        EXPECT_EQ (a.kickEnd, b.kickEnd);
        // An ASSERT leaves only this helper, not the test that called it. It has to stand before
        // the loop, which indexes both lists by the size of the first.
        ASSERT_EQ (a.sections.size(), b.sections.size());

        for (size_t i = 0; i < a.sections.size(); ++i)
        {
            // Section times are written with three decimals, so rounding can move one by at most
            // half a millisecond.
            EXPECT_NEAR (a.sections[i].time, b.sections[i].time, 0.0005);
            EXPECT_EQ (a.sections[i].type, b.sections[i].type);
        }

        EXPECT_EQ (a.key, b.key);
        EXPECT_EQ (a.energy, b.energy);
        EXPECT_EQ (a.gain, b.gain);
        EXPECT_EQ (a.cue, b.cue);

        // Four decimals are kept here, hence a tolerance of half of 0.0001.
        for (size_t i = 0; i < 8; ++i)
            EXPECT_NEAR (a.hotcues[i], b.hotcues[i], 0.00005) << "slot " << i;

        EXPECT_EQ (a.playCount, b.playCount);
        EXPECT_EQ (a.added, b.added);
    }

    juce::String readText (const juce::File& f) { return f.loadFileAsString(); }

    // The pattern is appended to the full file name, extension included: for collection.xml and
    // ".tmp*" it finds names such as collection.xml.tmp-1-1.
    juce::Array<juce::File> findSiblings (const juce::File& file, const juce::String& suffixPattern)
    {
        return file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + suffixPattern);
    }
}

//==============================================================================
TEST (Collection, roundTripKeepsEveryFieldFoldersAndPlaylists)
{
    TempFolder temp;
    const auto file = temp / "collection.xml";
    ASSERT_TRUE ((temp / "music").createDirectory());

    std::vector<ql::Track> written;

    {
        // This collection lives in its own scope so that its lock is released before the file is
        // opened again below.
        ql::Collection c (file);
        EXPECT_TRUE (c.getTracks().empty());

        for (int i = 0; i < 3; ++i)
        {
            written.push_back (makeFullTrack (temp.path ("missing/" + juce::String (i) + ".mp3"), i));
            c.putTrack (written.back());
        }

        // A track with nothing but a path checks that the default values survive as well,
        // including those whose attributes are left out of the file.
        ql::Track bare;
        bare.path = temp.path ("missing/bare.wav");
        written.push_back (bare);
        c.putTrack (bare);

        c.addFolder (temp.path ("music"));
        const auto list = c.createPlaylist ("Warm-up & \"peak\"");
        // A playlist may hold one path twice, and a path whose file does not exist. Such a path
        // stays an entry but does not become a track, which is why the track count after loading
        // still equals the number written.
        c.addToPlaylist (list, { written[1].path, written[1].path, temp.path ("elsewhere/unknown.mp3") });
        c.createPlaylist ("Empty");
        EXPECT_TRUE (c.isDirty());
        ASSERT_TRUE (c.save());
        EXPECT_FALSE (c.isDirty());
    }

    ql::Collection c (file);
    ASSERT_EQ (c.getTracks().size(), written.size());

    for (size_t i = 0; i < written.size(); ++i)
        expectSameTrack (c.getTracks()[i], written[i]);

    EXPECT_EQ (c.getFolders(), juce::StringArray { temp.path ("music") });
    ASSERT_EQ (c.getPlaylists().size(), 2u);
    EXPECT_EQ (c.getPlaylists()[0].name, "Warm-up & \"peak\"");
    EXPECT_EQ (c.getPlaylists()[0].entries,
               (juce::StringArray { written[1].path, written[1].path, temp.path ("elsewhere/unknown.mp3") }));
    EXPECT_TRUE (c.getPlaylists()[1].entries.isEmpty());
    EXPECT_TRUE (c.getHistory().isEmpty()) << "history is not saved";
    EXPECT_FALSE (c.isDirty());
}

// Pins the stored format itself, not just the round trip: attribute names and their order, number
// formats and line ends. A change that still loads its own files can fail here, and would matter
// to files that are already stored.
TEST (Collection, writesTheDocumentInItsFormat)
{
    TempFolder temp;
    const auto file = temp / "collection.xml";

    {
        ql::Collection c (file);
        auto full = makeFullTrack ("/m/full.wav", 0);
        c.putTrack (full);
        ql::Track bare;
        bare.path = "/m/bare.wav";
        bare.duration = 2.0;
        c.putTrack (bare);
        ASSERT_TRUE (c.save());
    }

    const auto text = readText (file);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("\r\n")) << "CRLF line ends";

    const auto root = juce::parseXML (file);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "SornCollection");
    EXPECT_EQ (root->getStringAttribute ("version"), "1");
    EXPECT_NE (root->getChildByName ("Folders"), nullptr) << "written even when empty";
    EXPECT_NE (root->getChildByName ("Playlists"), nullptr) << "written even when empty";

    const auto* tracks = root->getChildByName ("Tracks");
    ASSERT_NE (tracks, nullptr);
    ASSERT_EQ (tracks->getNumChildElements(), 2);

    // Joins the attribute names in document order, so one string comparison covers missing,
    // additional and reordered attributes at once.
    const auto names = [] (const juce::XmlElement& e)
    {
        juce::StringArray out;

        for (int i = 0; i < e.getNumAttributes(); ++i)
            out.add (e.getAttributeName (i));

        return out.joinIntoString (" ");
    };

    const auto& full = *tracks->getChildElement (0);
    EXPECT_EQ (names (full), "path title artist album genre duration analyzed analysisVersion bpm firstBeat phraseStart "
                             "kickStart kickEnd sections key gain energy cue hotcues playCount added");
    // Each section is a type letter and a time with three decimals: intro gives I, main gives M
    // and drop gives D.
    EXPECT_EQ (full.getStringAttribute ("sections"), "I:0.000,M:32.512,D:64.000");
    // An empty slot is written as a bare -1, while a set slot has four decimals; 33.33339 is
    // rounded up to 33.3334 on the way.
    EXPECT_EQ (full.getStringAttribute ("hotcues"), "1.2500,-1,33.3334,-1,-1,-1,-1,200.0000");
    EXPECT_EQ (full.getStringAttribute ("analyzed"), "1");
    EXPECT_EQ (full.getStringAttribute ("analysisVersion"), "7");
    EXPECT_EQ (full.getStringAttribute ("added"), "1767225600123");
    EXPECT_EQ (full.getStringAttribute ("firstBeat"), "0.30000000000000004");

    const auto& bare = *tracks->getChildElement (1);
    EXPECT_EQ (names (bare), "path title artist album genre duration analyzed analysisVersion bpm firstBeat phraseStart "
                             "kickStart kickEnd key gain cue hotcues playCount added")
        << "no sections and no energy attribute when there are none";
    // Whole numbers stored as doubles keep a decimal part, so 2 is written as 2.0.
    EXPECT_EQ (bare.getStringAttribute ("duration"), "2.0");
    EXPECT_EQ (bare.getStringAttribute ("hotcues"), "-1,-1,-1,-1,-1,-1,-1,-1");
}

TEST (Collection, readsAHandWrittenFileAndTheEarlierRoot)
{
    TempFolder temp;
    const auto file = temp / "collection.xml";

    // The all lower-case spelling shows that the root's name is matched without regard to case.
    for (const auto* root : { "SornCollection", "QuillmarCollection", "quillmarcollection" })
    {
        SCOPED_TRACE (root);
        // Mixes what a person might type. List names differ in case, and any child of a list
        // counts whatever its element is called, so Anything is a folder and Song is a track. Of
        // the five track records, the duplicate path and the one without a path are dropped, which
        // leaves three.
        const juce::String doc = juce::String ("<?xml version=\"1.0\"?>\n<") + root + ">\n"
            "<folders><Folder path='/music/a'/><Anything path='/music/b'/></folders>\n"
            "<TRACKS>\n"
            "  <Track path='/music/a/1.mp3' title='One' analyzed='1' analysisVersion='7' bpm='128' hotcues='1.5,-1,3' key='4'/>\n"
            "  <Track path='/music/a/1.mp3' title='Duplicate'/>\n"
            "  <Track title='No path'/>\n"
            "  <Song path='/music/a/2.mp3' analyzed='1' energy='3' sections='I:0.000,x:1,M:8.000' added='99999999999999'/>\n"
            "  <Track path='/music/a/3.mp3' analyzed='yes' analysisVersion='9'/>\n"
            "</TRACKS>\n"
            "<Playlists><Playlist name='Set'><Entry path='/music/a/2.mp3'/><Entry/><Entry path='/gone.mp3'/></Playlist></Playlists>\n"
            "</" + root + ">\n";
        ASSERT_TRUE (file.replaceWithText (doc));

        ql::Collection c (file);
        EXPECT_EQ (c.getFolders(), (juce::StringArray { "/music/a", "/music/b" }));
        ASSERT_EQ (c.getTracks().size(), 3u);

        const auto& one = c.getTracks()[0];
        EXPECT_EQ (one.title, "One") << "the first of two records with one path wins";
        EXPECT_TRUE (one.analyzed);
        EXPECT_EQ (one.bpm, 128.0);
        EXPECT_EQ (one.key, 4);
        EXPECT_EQ (one.hotcues[0], 1.5);
        EXPECT_EQ (one.hotcues[1], -1.0);
        EXPECT_EQ (one.hotcues[2], 3.0);
        EXPECT_EQ (one.hotcues[3], -1.0) << "missing slots stay empty";

        const auto& two = c.getTracks()[1];
        EXPECT_FALSE (two.analyzed) << "no analysisVersion means an older analysis";
        EXPECT_EQ (two.energy, 3);
        // The item x:1 has an unknown type letter and is skipped, while the items on either side
        // of it are kept.
        EXPECT_EQ (two.sections.size(), 2u);
        EXPECT_EQ (two.added, 99999999999999LL);
        EXPECT_EQ (two.phraseStart, -1.0);
        EXPECT_EQ (two.key, -1);
        // The value yes counts as true here, and version 9 is accepted because it is not below 7,
        // the version that the writer stores.
        EXPECT_TRUE (c.getTracks()[2].analyzed);

        ASSERT_EQ (c.getPlaylists().size(), 1u);
        // Unlike a track record, a playlist entry without a path is not dropped: it stays as an
        // empty string, so the entries keep their positions.
        EXPECT_EQ (c.getPlaylists()[0].entries, (juce::StringArray { "/music/a/2.mp3", "", "/gone.mp3" }));
        EXPECT_FALSE (c.isDirty()) << "loading is not a change to save";
    }
}

//==============================================================================
TEST (Collection, editsOfTracksFoldersPlaylistsAndHistory)
{
    TempFolder temp;
    ql::test::writeWav (temp / "a/one.wav", 0.1);
    ql::test::writeWav (temp / "a/b/two.wav", 0.1);
    ql::test::writeWav (temp / "c/three.wav", 0.1);
    (temp / "a/notes.txt").replaceWithText ("not audio");

    ql::Collection c (temp / "collection.xml");
    const auto one = temp.path ("a/one.wav"), two = temp.path ("a/b/two.wav"), three = temp.path ("c/three.wav");

    // Of these four arguments only the first leads to a track: the second repeats it, the third is
    // not audio and the fourth does not exist.
    c.addFiles ({ one, one, temp.path ("a/notes.txt"), temp.path ("a/missing.wav") });
    ASSERT_EQ (c.getTracks().size(), 1u) << "the same file twice is one track";
    EXPECT_EQ (c.getTracks()[0].title, "one");
    EXPECT_GT (c.getTracks()[0].added, 0);

    // The scan runs in the worker, so its result is there only after the wait below. It descends
    // into subfolders and finds two.wav in a/b; one.wav is already known and is not added again.
    c.addFiles ({ temp.path ("a") });
    EXPECT_TRUE (c.getFolders().isEmpty()) << "a folder through addFiles is scanned, not watched";
    ASSERT_TRUE (ql::test::waitUntilIdle (c));
    EXPECT_EQ (c.getTracks().size(), 2u);

    // Cue points ignore changes below 0.1 ms; hot cues store negatives as empty.
    c.setCuePoint (one, 10.0);
    // The count is taken after the first cue is set. The next call moves the cue by 0.00005 s,
    // half the threshold, and must neither count as a change nor replace the stored 10.0.
    const auto changes = c.getChangeCount();
    c.setCuePoint (one, 10.00005);
    EXPECT_EQ (c.getChangeCount(), changes);
    EXPECT_EQ (c.getTrack (one)->cue, 10.0);
    // Any negative time means empty, and it is stored as exactly -1.0, so -0.5 does not survive as
    // it was given.
    c.setHotcue (one, 3, -0.5);
    // The slots run from 0 to 7, so this index is one past the end. Nothing is asserted about it
    // directly; the calls and checks after it have to work as if it had not been made.
    c.setHotcue (one, 8, 5.0);
    c.setHotcue (one, 0, 4.5);
    EXPECT_EQ (c.getTrack (one)->hotcues[3], -1.0);
    EXPECT_EQ (c.getTrack (one)->hotcues[0], 4.5);
    c.setBeatGrid (one, 125.5, 0.42);
    EXPECT_EQ (c.getTrack (one)->bpm, 125.5);
    EXPECT_EQ (c.getTrack (one)->firstBeat, 0.42);

    // Play counts and history: most recent first, no repeats.
    const auto beforePlay = c.getChangeCount();
    c.markPlayed (one);
    // One call updates both the play count and the history, and the change count moves by two.
    EXPECT_EQ (c.getChangeCount(), beforePlay + 2);
    c.addToHistory (two);
    c.markPlayed (one);
    c.markPlayed ("/not/in/collection.wav");
    // Playing one, adding two and playing one again moves one back to the front instead of listing
    // it twice. The path that is not in the collection leaves no entry in the history.
    EXPECT_EQ (c.getHistory(), (juce::StringArray { one, two }));
    EXPECT_EQ (c.getTrack (one)->playCount, 2);

    // Playlists: unknown paths are added to the collection too.
    const auto list = c.createPlaylist ("Set");
    c.addToPlaylist (list, { three, one, three });
    // three.wav exists on disk, so putting it into a playlist also makes it a track. In the
    // round-trip test above, a path without a file is left as a mere entry.
    EXPECT_NE (c.getTrack (three), nullptr);
    // Removal works by path and not by position, so both occurrences of three go and only one
    // remains.
    c.removeFromPlaylist (list, { three });
    EXPECT_EQ (c.getPlaylists()[0].entries, juce::StringArray { one });
    c.renamePlaylist (list, "Peak");
    // There is no playlist at index 7; the call must leave the existing name alone.
    c.renamePlaylist (7, "ignored");
    EXPECT_EQ (c.getPlaylists()[0].name, "Peak");

    c.addToPlaylist (list, { two });
    // Removing a track also takes its path out of the playlists, as the check two lines down
    // shows.
    c.removeTrack (two);
    EXPECT_EQ (c.getTrack (two), nullptr);
    EXPECT_EQ (c.getPlaylists()[0].entries, juce::StringArray { one });
    // The tracks were one, two and three at positions 0, 1 and 2. With two gone, three moves down
    // to 1, and a lookup table that was not renewed would still answer 2.
    EXPECT_EQ (c.findTrack (three), 1) << "the index is rebuilt after a removal";

    c.removePlaylist (0);
    // The list is already empty at this second call, so index 0 is out of range and has to be
    // ignored.
    c.removePlaylist (0);
    EXPECT_TRUE (c.getPlaylists().empty());
}

// The folder names are chosen as traps: sets lies inside music, while musicOther only begins with
// the same letters. A test for containment that compared plain text prefixes would take the tracks
// of musicOther for those of music.
TEST (Collection, removingAFolderKeepsTracksThatAnotherListedFolderHolds)
{
    TempFolder temp;
    const auto music = temp.path ("music"), sets = temp.path ("music/sets"), other = temp.path ("musicOther");
    ql::test::writeWav (temp / "music/a.wav", 0.1);
    ql::test::writeWav (temp / "music/sets/b.wav", 0.1);
    ql::test::writeWav (temp / "musicOther/c.wav", 0.1);

    ql::Collection c (temp / "collection.xml");
    c.addFolder (music);
    c.addFolder (sets);
    c.addFolder (other);
    // Adding a folder again and adding one that does not exist both change nothing, so three
    // folders remain of five calls.
    c.addFolder (sets);
    c.addFolder (temp.path ("not-there"));
    ASSERT_EQ (c.getFolders().size(), 3);
    ASSERT_TRUE (ql::test::waitUntilIdle (c));
    ASSERT_EQ (c.getTracks().size(), 3u);

    const auto list = c.createPlaylist ("Mix");
    c.addToPlaylist (list, { temp.path ("music/a.wav"), temp.path ("music/sets/b.wav") });

    EXPECT_EQ (c.countTracksOnlyInFolder (0), 1) << "music/sets/b.wav is also under the sets folder";
    EXPECT_EQ (c.countTracksOnlyInFolder (2), 1) << "musicOther is not inside music";
    // An index past the end counts no tracks.
    EXPECT_EQ (c.countTracksOnlyInFolder (5), 0);

    // The flag asks for the tracks to go too. Only a.wav does, since b.wav is still held by the
    // sets folder, and the playlist loses the same path. Afterwards sets has moved to index 0,
    // which the second removal relies on.
    c.removeFolder (0, true);
    EXPECT_EQ (c.getFolders(), (juce::StringArray { sets, other }));
    EXPECT_EQ (c.getTrack (temp.path ("music/a.wav")), nullptr);
    EXPECT_NE (c.getTrack (temp.path ("music/sets/b.wav")), nullptr);
    EXPECT_NE (c.getTrack (temp.path ("musicOther/c.wav")), nullptr);
    EXPECT_EQ (c.getPlaylists()[0].entries, juce::StringArray { temp.path ("music/sets/b.wav") });

    c.removeFolder (0, false);
    EXPECT_NE (c.getTrack (temp.path ("music/sets/b.wav")), nullptr) << "kept when not asked to remove tracks";
}

TEST (Collection, savesOnItsTimerAndOnDestruction)
{
    TempFolder temp;
    const auto file = temp / "collection.xml";

    {
        ql::Collection c (file);
        ql::Track t;
        t.path = "/m/timer.wav";
        c.putTrack (t);
        // Putting a track only marks the collection as changed; the file appears later, when the
        // timer's save runs while messages are pumped.
        EXPECT_FALSE (file.existsAsFile());
        ASSERT_TRUE (ql::test::pumpUntil ([&] { return ! c.isDirty(); }, 5000));
        EXPECT_TRUE (readText (file).contains ("/m/timer.wav"));

        // The scope ends right after this second change, so writing it is left to the destructor.
        t.path = "/m/destructor.wav";
        c.putTrack (t);
    }

    EXPECT_TRUE (readText (file).contains ("/m/destructor.wav"));
    EXPECT_TRUE (findSiblings (file, ".tmp*").isEmpty()) << "no temporary file is left";
}

// Track fields, the path and a playlist name all take the same bad text, since each is written to
// the file by its own attribute. The file is then checked twice: as raw text for forbidden
// characters, and by loading it again.
TEST (Collection, textThatXmlCannotHoldIsReplacedSoTheFileParsesBack)
{
    TempFolder temp;
    const auto file = temp / "collection.xml";
    // What JUCE's lenient decoder makes of bad bytes: a lone surrogate, a control
    // character and a code point past Unicode.
    const juce::String bad = juce::String (juce::CharPointer_UTF8 ("a\xed\xa0\x80z")) + juce::String::charToString (1)
                           + juce::String (juce::CharPointer_UTF8 ("\xf7\xbf\xbf\xbf"));

    {
        ql::Collection c (file);
        ql::Track t;
        t.path = "/m/" + bad + ".wav";
        t.title = bad;
        t.artist = bad;
        c.putTrack (t);
        c.createPlaylist (bad);
        ASSERT_TRUE (c.save());
    }

    // JUCE's own reader is lenient and would take the bad characters back; any
    // conformant XML parser rejects the whole file for one of them.
    const auto text = readText (file);
    EXPECT_TRUE (ql::isValidUtf8 (text.toRawUTF8(), text.getNumBytesAsUTF8()));

    // Valid UTF-8 is not enough, because a forbidden character can also be written as a numeric
    // reference. This loop visits each reference in the text and checks the number it stands for.
    for (int at = text.indexOf ("&#"); at >= 0; at = text.indexOf (at + 2, "&#"))
    {
        const auto reference = text.substring (at + 2, text.indexOfChar (at, ';'));
        // A reference is hexadecimal after an x and decimal otherwise: x41 and 65 both mean the
        // letter A.
        const auto c = reference.startsWithIgnoreCase ("x") ? reference.substring (1).getHexValue64() : reference.getLargeIntValue();
        // These are the characters that XML 1.0 allows: tab, line feed, carriage return, and
        // everything from the space up except the surrogates, U+FFFE and U+FFFF.
        const bool legal = c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff)
                        || (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
        EXPECT_TRUE (legal) << "&#" << reference << "; is not a character XML can hold";
    }

    ql::Collection c (file);
    ASSERT_EQ (c.getTracks().size(), 1u);
    // Each bad character becomes one U+FFFD, so the text keeps its length: a, replacement, z,
    // replacement, replacement.
    const auto expected = juce::String (juce::CharPointer_UTF8 ("a\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd"));
    EXPECT_EQ (c.getTracks()[0].title, expected);
    EXPECT_EQ (c.getPlaylists()[0].name, expected);
}

//==============================================================================
// The file is a DJ's whole library: these check it is never lost.

TEST (CollectionFile, aFailedWriteLeavesTheOldFileAndStaysDirty)
{
    TempFolder temp;
    const auto file = temp / "collection.xml";
    ql::Collection c (file);

    // Two hundred full tracks make a document far larger than the 4 KiB limit set below, so the
    // save is bound to fail part of the way through.
    for (int i = 0; i < 200; ++i)
        c.putTrack (makeFullTrack ("/m/" + juce::String (i) + ".wav", i));

    ASSERT_TRUE (c.save());
    const auto before = readText (file);

    c.putTrack (makeFullTrack ("/m/new.wav", 999));

    // A full disk: writes past 4 KiB fail with EFBIG.
    struct rlimit old {};
    ::getrlimit (RLIMIT_FSIZE, &old);
    // Passing the size limit raises SIGXFSZ, which ends the process by default. Ignoring it makes
    // the write return an error instead, as a full disk would.
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays as it was, because an ordinary process
    // could not raise it again afterwards.
    small.rlim_cur = 4096;
    ::setrlimit (RLIMIT_FSIZE, &small);
    // The result is kept and checked further down, so the limit and the signal handler are
    // restored before any assertion runs.
    const bool saved = c.save();
    ::setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_FALSE (saved);
    EXPECT_TRUE (c.isDirty());
    EXPECT_TRUE (c.getFileStatusText().startsWith ("Cannot save the collection")) << c.getFileStatusText();
    EXPECT_EQ (readText (file), before);
    EXPECT_TRUE (findSiblings (file, ".tmp*").isEmpty());

    // With the limit gone the same change can be saved. This clears the status text and turns the
    // file that was there until now into the backup.
    ASSERT_TRUE (c.save());
    EXPECT_TRUE (c.getFileStatusText().isEmpty());
    EXPECT_EQ (readText (file.getSiblingFile ("collection.xml.bak")), before) << "the replaced file is the backup";
}

// Kills a child process that does nothing but replace the file, over and over, and then looks at
// what is on disk. Two complete versions are recorded first; after each kill the file and its
// backup must each equal one of them byte for byte.
TEST (CollectionFile, aSaveKilledAtAnyMomentLeavesTheOldOrTheNewFileWhole)
{
    TempFolder temp;
    const auto file = temp / "collection.xml";
    juce::MemoryBlock versionA, versionB;

    {
        ql::Collection c (file);

        for (int i = 0; i < 3000; ++i)
            c.putTrack (makeFullTrack ("/m/" + juce::String (i) + ".wav", i));

        ASSERT_TRUE (c.save());
        ASSERT_TRUE (file.loadFileAsData (versionA));

        // Sets slot 5, which was empty, on every second track. The two versions then differ in
        // many places and in length, so a mixture of them cannot pass for either one.
        for (int i = 0; i < 3000; i += 2)
            c.setHotcue ("/m/" + juce::String (i) + ".wav", 5, 99.0);

        ASSERT_TRUE (c.save());
        ASSERT_TRUE (file.loadFileAsData (versionB));
    }

    const auto backup = file.getSiblingFile ("collection.xml.bak");
    // A fixed seed repeats the same delays in every run, although the moment at which the child is
    // hit still depends on the scheduler.
    std::mt19937 random (1234);

    for (int round = 0; round < 60; ++round)
    {
        const auto child = ::fork();
        ASSERT_GE (child, 0);

        if (child == 0)
        {
            // Only the file replacement runs here: no JUCE threads or locks exist
            // in a forked child.
            for (int i = 0;; ++i)
            {
                // Alternating the versions makes each replacement change the content. A child that
                // kept writing the same bytes could hide a torn or mixed file.
                const auto& data = (i % 2) == 0 ? versionA : versionB;
                ql::platform::replaceFileAtomically (file, data.getData(), data.getSize(), backup);
            }
        }

        ::usleep ((useconds_t) std::uniform_int_distribution<int> (200, 30000) (random));
        ::kill (child, SIGKILL);
        // Waiting for the child to end matters before reading: once it has been reaped, no write
        // of its own can still be going on.
        int status = 0;
        ::waitpid (child, &status, 0);

        // The backup is held to the same rule as the file, since it is what a later start falls
        // back to when the file is damaged.
        for (const auto& f : { file, backup })
        {
            juce::MemoryBlock now;
            ASSERT_TRUE (f.loadFileAsData (now)) << "round " << round;
            ASSERT_TRUE (now == versionA || now == versionB) << "round " << round << ": " << f.getFileName() << " is torn";
        }
    }

    // What the kills left behind does not get in the way and goes at the next save.
    ql::Collection c (file);
    // Opening the file also shows that the kills left no lock behind that would block this
    // process, as the save below has to succeed.
    EXPECT_EQ (c.getTracks().size(), 3000u);
    c.setCuePoint ("/m/1.wav", 3.0);
    ASSERT_TRUE (c.save());
    EXPECT_TRUE (findSiblings (file, ".tmp*").isEmpty());
    EXPECT_TRUE (findSiblings (backup, ".tmp*").isEmpty());
}

// A save hands a snapshot to the save thread: the library that changes while
// the file is written must not be marked saved.
TEST (CollectionFile, aChangeMadeWhileABackgroundSaveRunsGoesIntoTheNextSave)
{
    TempFolder temp;
    const auto file = temp / "collection.xml";
    ql::Collection c (file);

    // Thousands of tracks give the background save enough work that it is still under way when the
    // next change is made.
    for (int i = 0; i < 5000; ++i)
        c.putTrack (makeFullTrack ("/m/" + juce::String (i) + ".wav", i));

    ASSERT_TRUE (c.save());

    c.setCuePoint ("/m/1.wav", 11.5);
    ASSERT_TRUE (c.saveInBackground());
    EXPECT_TRUE (c.isSaving());

    // Made before the save's result is back: the snapshot cannot hold it.
    c.setCuePoint ("/m/2.wav", 22.5);
    // The save counts as finished only when its result has come back to this thread, so messages
    // have to be pumped; a plain sleep would not do.
    ASSERT_TRUE (ql::test::pumpUntil ([&] { return ! c.isSaving(); }, 20000));

    // Parses the file afresh at each call. The tracks were put in numeric order, so the child at
    // index n is the record of /m/n.wav.
    const auto cueOf = [&file] (int n)
    {
        const auto root = juce::parseXML (file);
        return root->getChildByName ("Tracks")->getChildElement (n)->getDoubleAttribute ("cue");
    };

    EXPECT_EQ (cueOf (1), 11.5) << "the background save wrote its snapshot";
    // Track 2 still has the cue it was made with, 0.75, because the snapshot was taken before the
    // change.
    EXPECT_NE (cueOf (2), 22.5);
    EXPECT_TRUE (c.isDirty()) << "the change made meanwhile is still to be saved";

    // The collection's own timer saves it next, in the background too.
    ASSERT_TRUE (ql::test::pumpUntil ([&] { return ! c.isDirty(); }, 20000));
    EXPECT_EQ (cueOf (2), 22.5);
    EXPECT_EQ (cueOf (1), 11.5);

    // Snapshots that wait are replaced by newer ones; the last one lands.
    for (int round = 0; round < 5; ++round)
    {
        // The cues run from 30 to 34. Some of these snapshots may never reach the disk, but the
        // newest must, so 34 is the only value that is checked at the end.
        c.setCuePoint ("/m/3.wav", 30.0 + round);
        ASSERT_TRUE (c.saveInBackground());
    }

    ASSERT_TRUE (ql::test::pumpUntil ([&] { return ! c.isSaving(); }, 20000));
    EXPECT_FALSE (c.isDirty());
    EXPECT_EQ (cueOf (3), 34.0);
}

namespace
{
    // Carries the path of the collection from the parent test to its child process. When it is not
    // set, the child test knows that it was started in some other way and skips itself.
    constexpr auto saveLoopVariable = "SORN_TEST_BACKGROUND_SAVE_LOOP";

    // Switches the library between its two versions: 99 fills slot 5 of every second track, and a
    // negative time empties it again. It relies on tracks named /m/0.wav, /m/1.wav and so on.
    void setEvenHotcues (ql::Collection& c, int count, double seconds)
    {
        for (int i = 0; i < count; i += 2)
            c.setHotcue ("/m/" + juce::String (i) + ".wav", 5, seconds);
    }
}

// Run only as the child of the next test: saves in the background, alternating
// two versions of the library, until it is killed.
TEST (CollectionFileChild, DISABLED_savesInTheBackgroundUntilKilled)
{
    const auto* target = std::getenv (saveLoopVariable);

    if (target == nullptr)
        GTEST_SKIP();

    // The child reads the library from the file itself and takes its lock, so the parent must not
    // hold a collection on it at this time.
    ql::Collection c { juce::File (target) };
    const auto count = (int) c.getTracks().size();

    // There is no way out of this loop; the parent ends it with a signal.
    for (int i = 0;; ++i)
    {
        setEvenHotcues (c, count, (i % 2) == 0 ? 99.0 : -1.0);
        c.saveInBackground();
        // Each save is waited for, so the marker below appears only after one has been completed,
        // and the next change does not simply replace a waiting snapshot.
        ql::test::pumpUntil ([&] { return ! c.isSaving(); }, 60000);
        juce::File (juce::String (target) + ".saved").create();
    }
}

// Repeats the kill test with the whole program in place of the bare file replacement. This covers
// the save thread, the snapshot and the message loop as well.
TEST (CollectionFile, aProgramKilledDuringABackgroundSaveLeavesTheOldOrTheNewFileWhole)
{
    TempFolder temp;
    const auto file = temp / "collection.xml";
    const auto backup = temp / "collection.xml.bak";
    const auto marker = temp / "collection.xml.saved";
    constexpr int count = 3000;
    juce::MemoryBlock versionA, versionB;

    {
        ql::Collection c (file);

        for (int i = 0; i < count; ++i)
            c.putTrack (makeFullTrack ("/m/" + juce::String (i) + ".wav", i));

        // The version with filled slots is saved first and the one with empty slots last, so the
        // file starts as versionA and its backup as versionB. Closing the scope gives up the lock,
        // without which the child could not save.
        setEvenHotcues (c, count, 99.0);
        ASSERT_TRUE (c.save());
        ASSERT_TRUE (file.loadFileAsData (versionB));
        setEvenHotcues (c, count, -1.0);
        ASSERT_TRUE (c.save());
        ASSERT_TRUE (file.loadFileAsData (versionA));
    }

    std::mt19937 random (4321);
    char self[4096] = {};
    // readlink does not end its result with a zero. The buffer starts out zeroed and one byte is
    // held back, so the path is a proper string in any case.
    ASSERT_GT (::readlink ("/proc/self/exe", self, sizeof (self) - 1), 0);

    for (int round = 0; round < 8; ++round)
    {
        // A marker left from the previous round would end the wait below before the new child had
        // saved anything.
        marker.deleteFile();
        const auto child = ::fork();
        ASSERT_GE (child, 0);

        // The forked copy starts this same test program again at once, because a process forked
        // from one with several threads has only the calling thread left. If the start fails,
        // _exit ends the copy without running the parent's exit handlers.
        if (child == 0)
        {
            ::setenv (saveLoopVariable, file.getFullPathName().toRawUTF8(), 1);
            ::execl (self, self, "--gtest_filter=CollectionFileChild.*", "--gtest_also_run_disabled_tests",
                     "--gtest_brief=1", (char*) nullptr);
            ::_exit (127);
        }

        // Killed at some moment after its first background save landed, so
        // most kills fall into a later one.
        ASSERT_TRUE (ql::test::pumpUntil ([&] { return marker.existsAsFile(); }, 60000)) << "round " << round;
        ::usleep ((useconds_t) std::uniform_int_distribution<int> (0, 150000) (random));
        ::kill (child, SIGKILL);
        int status = 0;
        ::waitpid (child, &status, 0);
        // If the child had ended before the signal came, no save would have been interrupted and
        // the round would prove nothing.
        ASSERT_TRUE (WIFSIGNALED (status)) << "round " << round << ": the child ended by itself";

        for (const auto& f : { file, backup })
        {
            juce::MemoryBlock now;
            ASSERT_TRUE (f.loadFileAsData (now)) << "round " << round;
            ASSERT_TRUE (now == versionA || now == versionB) << "round " << round << ": " << f.getFileName() << " is torn";
        }
    }
}

// The quick reader must read every file exactly as JUCE's parser does. The
// reference here is the plain reading through juce::XmlDocument.
namespace
{
    // Holds what the reference reader below takes from a file, in the shape in which the
    // collection returns it.
    struct Contents
    {
        juce::StringArray folders;
        std::vector<ql::Track> tracks;
        std::vector<ql::Playlist> playlists;
    };

    // Reads a collection slowly but plainly with JUCE's parser, to give the expected result for
    // any input. It returns nothing when the text does not parse or the root is foreign, which the
    // test takes to mean that the collection must come up empty with a warning.
    std::optional<Contents> readWithJuce (const juce::File& file)
    {
        auto root = juce::XmlDocument (file).getDocumentElement();

        if (root == nullptr || ! (root->hasTagName ("SornCollection") || root->hasTagName ("QuillmarCollection")))
            return std::nullopt;

        Contents c;

        if (auto* list = root->getChildByName ("Folders"))
            for (auto* e : list->getChildIterator())
                c.folders.add (e->getStringAttribute ("path"));

        std::set<juce::String> seen;

        if (auto* list = root->getChildByName ("Tracks"))
        {
            for (auto* e : list->getChildIterator())
            {
                const auto path = e->getStringAttribute ("path");

                // An empty path is rejected before it reaches the set, and insert reports whether
                // the path is new, so the first record with a given path wins.
                if (path.isEmpty() || ! seen.insert (path).second)
                    continue;

                ql::Track t;
                t.path = path;
                t.title = e->getStringAttribute ("title");
                t.artist = e->getStringAttribute ("artist");
                t.album = e->getStringAttribute ("album");
                t.genre = e->getStringAttribute ("genre");
                t.duration = e->getDoubleAttribute ("duration", 0.0);
                // A missing version counts as 1. Results below version 7 are treated as no
                // analysis, although their values are still read.
                t.analyzed = e->getBoolAttribute ("analyzed") && e->getIntAttribute ("analysisVersion", 1) >= 7;
                t.bpm = e->getDoubleAttribute ("bpm", 0.0);
                t.firstBeat = e->getDoubleAttribute ("firstBeat", 0.0);
                t.phraseStart = e->getDoubleAttribute ("phraseStart", -1.0);
                t.kickStart = e->getDoubleAttribute ("kickStart", -1.0);
                t.kickEnd = e->getDoubleAttribute ("kickEnd", -1.0);
                juce::StringArray items;
                items.addTokens (e->getStringAttribute ("sections"), ",", "");

                // An item needs a known letter followed by a colon, and the letter's position in
                // the string is the section type. D:3.5e1 gives type 4 at 35 seconds, and O: gives
                // type 5 at 0; a lone M and X:2 are dropped.
                for (const auto& item : items)
                    if (item.length() >= 2 && item[1] == ':' && juce::String ("IMBUDO").indexOfChar (item[0]) >= 0)
                        t.sections.push_back ({ item.substring (2).getDoubleValue(), juce::String ("IMBUDO").indexOfChar (item[0]) });

                t.key = e->getIntAttribute ("key", -1);
                t.gain = (float) e->getDoubleAttribute ("gain", 0.0);
                t.energy = e->getIntAttribute ("energy", 0);
                t.cue = e->getDoubleAttribute ("cue", 0.0);
                juce::StringArray slots;
                slots.addTokens (e->getStringAttribute ("hotcues"), ",", "");

                // Items after the eighth are ignored, and slots without an item keep their
                // default. An item that is present but is not a number, such as x, reads as 0.0
                // and so becomes a cue at the start instead of an empty slot.
                for (int i = 0; i < juce::jmin (8, slots.size()); ++i)
                    t.hotcues[(size_t) i] = slots[i].getDoubleValue();

                t.playCount = e->getIntAttribute ("playCount", 0);
                // Goes through the text because the value is in milliseconds and does not fit the
                // 32-bit integer that getIntAttribute returns.
                t.added = e->getStringAttribute ("added").getLargeIntValue();
                c.tracks.push_back (t);
            }
        }

        if (auto* list = root->getChildByName ("Playlists"))
        {
            for (auto* e : list->getChildIterator())
            {
                ql::Playlist p;
                p.name = e->getStringAttribute ("name");

                for (auto* entry : e->getChildIterator())
                    p.entries.add (entry->getStringAttribute ("path"));

                c.playlists.push_back (p);
            }
        }

        return c;
    }

    // Here both tracks were read from the same text, so rounding in the file cannot excuse a
    // difference and the tolerances of expectSameTrack are not enough. The first loop is bounded
    // by both sizes because a failed ASSERT in that helper does not stop this one.
    void expectSameExactly (const ql::Track& a, const ql::Track& b)
    {
        expectSameTrack (a, b);

        for (size_t i = 0; i < a.sections.size() && i < b.sections.size(); ++i)
            EXPECT_EQ (a.sections[i].time, b.sections[i].time);

        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ (a.hotcues[i], b.hotcues[i]) << "slot " << i;
    }
}

// Feeds the same bytes to the reference reader and to a collection and demands equal results. No
// expected values are written down: JUCE's behaviour is the expectation, even where it is odd.
TEST (CollectionFile, readsEveryFileExactlyAsJucesParserDoes)
{
    TempFolder temp;
    const auto file = temp / "collection.xml";
    juce::MemoryBlock saved;

    {
        ql::Collection c (file);

        for (int i = 0; i < 40; ++i)
            c.putTrack (makeFullTrack ("/m/" + juce::String (i) + " & <\"x\">.wav", i));

        // One track with unusual values: tab and line feed in the path, a character outside the
        // basic plane, an exponent in the tempo, a negative zero, and hot cues at the edges of
        // what four decimals can show.
        ql::Track odd;
        odd.path = juce::String (juce::CharPointer_UTF8 ("/m/\xe2\x82\xac \xf0\x9f\x8e\xb5 tab\there\nline.wav"));
        odd.bpm = 1.0e-300;
        odd.cue = 123456789.125;
        odd.gain = -0.0f;
        odd.hotcues = { 0.0, 1.0e7, -1.0, 0.00005, -1.0, -1.0, -1.0, 3.0 };
        c.putTrack (odd);
        c.addFolder (temp.folder.getFullPathName());
        c.addToPlaylist (c.createPlaylist ("A & B"), { "/m/1 & <\"x\">.wav", "/gone.wav" });
        ASSERT_TRUE (c.save());
        ASSERT_TRUE (file.loadFileAsData (saved));
    }

    // The program's own file is taken by the quick reader, not handed on.
    {
        juce::MemoryBlock copy (saved);
        ql::CollectionFileContents contents;
        // Reading through the collection alone would not show which reader did the work, so the
        // quick reader is called directly here. The 41 tracks are the 40 regular ones and the odd
        // one.
        ASSERT_EQ (ql::readCollectionFileQuickly (copy, contents), ql::CollectionFileRead::read);
        EXPECT_EQ (contents.tracks.size(), 41u);
    }

    // Made with an explicit size, since the block is raw bytes with no terminating zero.
    const std::string own (static_cast<const char*> (saved.getData()), saved.getSize());
    const std::string header = "<?xml version=\"1.0\"?>\n";
    const auto doc = [&header] (const std::string& body) { return header + "<SornCollection>" + body + "</SornCollection>"; };

    // Each case aims at a place where a hand-made parser could differ from JUCE: case of names,
    // repeated attributes, entities, loosely written numbers, stray text, mismatched tags, broken
    // encodings and zero bytes. Strings with a zero byte are given a length, as they would
    // otherwise end there.
    std::vector<std::pair<std::string, std::string>> cases {
        { "own file", own },
        { "own file with a BOM", "\xef\xbb\xbf" + own },
        { "upper-case names and duplicates",
          doc ("<FOLDERS><f path='/a'/></FOLDERS><tracks><Track path='/1' title='x' title='y' bpm='1' bpm='2'/>"
               "<Track path='/1' title='dup'/></tracks>") },
        { "entities", doc ("<Tracks><Track path='/&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#x1F3B5;' title='&AMP;' artist='&foo;' "
                           "album='&#0;' genre='&#xD800;' bpm='&#49;2'/></Tracks>") },
        { "an entity that runs past the quote", doc ("<Tracks><Track path='/a&b' title='x;'/></Tracks>") },
        { "numbers JUCE reads its own way",
          doc ("<Tracks><Track path='/n' duration=' 12.5' bpm='+128' firstBeat='1.23456789012345678901' cue='5abc' "
               "key='  7' energy='99999999999' playCount='-3' added=' 12' hotcues='1,,x,2.5,' gain='.5' "
               "analyzed=' yes' analysisVersion='7x' sections='I:1,X:2,M,D:3.5e1,O:'/></Tracks>") },
        { "text and CDATA in lists",
          doc ("<Folders>text<Folder path='/f'/><![CDATA[c]]></Folders><Playlists>p<Playlist name='n'>e<Entry path='/e'/></Playlist></Playlists>") },
        { "comments and instructions",
          header + "<!-- first -->\n<SornCollection><!-- c --><Folders><?pi x?><Folder path='/f'/></Folders></SornCollection>" },
        { "mismatched end tags", doc ("<Folders><Folder path='/f'></Fold></Folders><Tracks><Track path='/t'></Tracks>") },
        { "trailing matter", doc ("<Tracks><Track path='/t'/></Tracks>") + "<Other/>garbage<" },
        { "non-ASCII names", doc ("<Tracks><Track path='/t' t\xc3\xaftle='x'/><Tr\xc3\xa4" "ck path='/u'/></Tracks>") },
        { "a non-ASCII name on a list", doc ("<Tracks \xc3\xa4='1'><Track path='/t'/></Tracks>") },
        { "a non-ASCII name on an unread element", doc ("<Other \xc3\xa4='1'/><Tracks><Track path='/t'/></Tracks>") },
        { "invalid UTF-8", doc ("<Tracks><Track path='/\xe0\"' title='\xff'/></Tracks>") },
        { "raw line ends in values", doc ("<Tracks><Track path='/a\r\nb\tc' title='  spaced  '/></Tracks>") },
        { "foreign root", header + "<iTunesLibrary><Tracks><Track path='/t'/></Tracks></iTunesLibrary>" },
        { "earlier root", header + "<QuillmarCollection><Tracks><Track path='/t'/></Tracks></QuillmarCollection>" },
        { "UTF-16", std::string ("\xff\xfe<\0S\0/\0>\0", 10) },
        { "zero byte after the root", doc ("<Tracks><Track path='/t'/></Tracks>") + std::string ("\0<x", 3) },
        { "zero byte inside", doc ("<Tracks><Track path='/t") + std::string ("\0", 1) + "x'/></Tracks></SornCollection>" },
    };

    // A save cut off anywhere: JUCE rejects most such files but not all.
    for (size_t cut = 1; cut < 3000 && cut < own.size(); cut += 37)
        cases.push_back ({ "torn at " + std::to_string (cut), own.substr (0, cut) });

    for (const auto& [name, content] : cases)
    {
        SCOPED_TRACE (name);
        // The folder is emptied for each case. A backup or temporary file from an earlier one
        // could otherwise be restored when the file is unreadable and hide the result.
        temp.folder.deleteRecursively();
        temp.folder.createDirectory();
        ASSERT_TRUE (file.replaceWithData (content.data(), content.size()) || content.empty());

        const auto expected = readWithJuce (file);
        ql::Collection c (file);

        // Where JUCE rejects the text the collection must do so too. It has to start empty and say
        // so, not keep whatever was read before the error.
        if (! expected.has_value())
        {
            EXPECT_TRUE (c.getTracks().empty() && c.getFolders().isEmpty() && c.getPlaylists().empty());
            EXPECT_TRUE (c.getFileStatusText().contains ("could not be read")) << c.getFileStatusText();
            continue;
        }

        EXPECT_TRUE (c.getFileStatusText().isEmpty()) << c.getFileStatusText();
        EXPECT_EQ (c.getFolders(), expected->folders);
        ASSERT_EQ (c.getTracks().size(), expected->tracks.size());

        for (size_t i = 0; i < expected->tracks.size(); ++i)
            expectSameExactly (c.getTracks()[i], expected->tracks[i]);

        ASSERT_EQ (c.getPlaylists().size(), expected->playlists.size());

        for (size_t i = 0; i < expected->playlists.size(); ++i)
        {
            EXPECT_EQ (c.getPlaylists()[i].name, expected->playlists[i].name);
            EXPECT_EQ (c.getPlaylists()[i].entries, expected->playlists[i].entries);
        }
    }
}

// The document is written directly, not through a tree of juce::XmlElements:
// the bytes must be what building that tree and JUCE's writeTo give, which is
// what every earlier save wrote.
namespace
{
    // Gives the shortest text that reads back as the same double and makes sure that it looks like
    // a decimal number. So 2 becomes 2.0, while 0.5 and 1e-300 stay as they are.
    juce::String shortestDouble (double value)
    {
        char buffer[64];
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
        // to_chars writes no terminating zero; the returned pointer marks the end of the text.
        juce::String text (buffer, (size_t) (result.ptr - buffer));
        return std::isfinite (value) && ! text.containsAnyOf (".e") ? text + ".0" : text;
    }

    // Builds the document as a tree and lets JUCE write it, as the reference for the direct
    // writer. Attributes are written in the order in which they are set here, so that order is
    // part of the format.
    std::string writeWithJuce (const juce::StringArray& folders, const std::vector<ql::Track>& tracks,
                               const std::vector<ql::Playlist>& playlists)
    {
        using ql::makeSafeText;
        juce::XmlElement root ("SornCollection");
        root.setAttribute ("version", 1);
        auto* folderList = root.createNewChildElement ("Folders");

        for (const auto& folder : folders)
            folderList->createNewChildElement ("Folder")->setAttribute ("path", makeSafeText (folder));

        auto* trackList = root.createNewChildElement ("Tracks");

        for (const auto& t : tracks)
        {
            auto* e = trackList->createNewChildElement ("Track");
            e->setAttribute ("path", makeSafeText (t.path));
            e->setAttribute ("title", makeSafeText (t.title));
            e->setAttribute ("artist", makeSafeText (t.artist));
            e->setAttribute ("album", makeSafeText (t.album));
            e->setAttribute ("genre", makeSafeText (t.genre));
            e->setAttribute ("duration", shortestDouble (t.duration));
            e->setAttribute ("analyzed", t.analyzed ? "1" : "0");
            e->setAttribute ("analysisVersion", 7);
            e->setAttribute ("bpm", shortestDouble (t.bpm));
            e->setAttribute ("firstBeat", shortestDouble (t.firstBeat));
            e->setAttribute ("phraseStart", shortestDouble (t.phraseStart));
            e->setAttribute ("kickStart", shortestDouble (t.kickStart));
            e->setAttribute ("kickEnd", shortestDouble (t.kickEnd));

            if (! t.sections.empty())
            {
                juce::StringArray items;

                for (const auto& section : t.sections)
                    items.add (juce::String::charToString ((juce::juce_wchar) "IMBUDO"[juce::jlimit (0, 5, (int) section.type)])
                               + ":" + juce::String (section.time, 3));

                e->setAttribute ("sections", items.joinIntoString (","));
            }

            e->setAttribute ("key", (int) t.key);
            // The gain is a float widened to double before it is written, so -3.1f appears as
            // -3.0999999046325684 and not as -3.1.
            e->setAttribute ("gain", shortestDouble ((double) t.gain));

            // Zero or less means that there is no energy value, and the attribute is then left
            // out.
            if (t.energy >= 1)
                e->setAttribute ("energy", (int) t.energy);

            e->setAttribute ("cue", shortestDouble (t.cue));
            juce::StringArray slots;

            for (auto seconds : t.hotcues)
                slots.add (seconds < 0.0 ? juce::String ("-1") : juce::String (seconds, 4));

            e->setAttribute ("hotcues", slots.joinIntoString (","));
            e->setAttribute ("playCount", (int) t.playCount);
            e->setAttribute ("added", juce::String (t.added));
        }

        auto* playlistList = root.createNewChildElement ("Playlists");

        for (const auto& playlist : playlists)
        {
            auto* element = playlistList->createNewChildElement ("Playlist");
            element->setAttribute ("name", makeSafeText (playlist.name));

            for (const auto& entry : playlist.entries)
                element->createNewChildElement ("Entry")->setAttribute ("path", makeSafeText (entry));
        }

        juce::MemoryOutputStream text;
        root.writeTo (text);
        return text.toString().toStdString();
    }
}

TEST (CollectionFile, writesByteForByteWhatJucesXmlWriterWrites)
{
    std::mt19937 random (99);
    // Contains the characters that XML must escape, white space that needs a reference inside an
    // attribute, characters of two, three and four bytes, and a control character that has to be
    // replaced.
    const juce::String alphabet (juce::CharPointer_UTF8 ("aZ09 &<>\"'\t\r\n\\/.,;:-()_+=?!$#@[]|*%~{}`^\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5\x01"));
    const auto randomText = [&] (int maxLength)
    {
        juce::String text;
        const auto length = std::uniform_int_distribution<int> (0, maxLength) (random);

        for (int i = 0; i < length; ++i)
            text << juce::String::charToString (alphabet[std::uniform_int_distribution<int> (0, alphabet.length() - 1) (random)]);

        return text;
    };
    // Mixes the kinds of numbers that are formatted differently: the two common defaults, wide
    // values with a sign, powers of two that need an exponent, exact eighths with short fractions,
    // and ordinary times in a track.
    const auto randomDouble = [&]
    {
        switch (std::uniform_int_distribution<int> (0, 5) (random))
        {
            case 0: return 0.0;
            case 1: return -1.0;
            case 2: return std::uniform_real_distribution<double> (-1.0e6, 1.0e6) (random);
            case 3: return std::ldexp (1.0, std::uniform_int_distribution<int> (-80, 80) (random));
            case 4: return (double) std::uniform_int_distribution<int> (0, 100000) (random) / 8.0;
            default: return std::uniform_real_distribution<double> (0.0, 600.0) (random);
        }
    };

    // The remainders vary the sizes from round to round. Round 0 has no folders, tracks or
    // playlists and so checks the empty document; the largest rounds have 3 folders, 60 tracks or
    // 2 playlists.
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        juce::StringArray folders;
        std::vector<ql::Track> tracks;
        std::vector<ql::Playlist> playlists;

        for (int i = 0; i < round % 4; ++i)
            folders.add ("/" + randomText (90));

        for (int i = 0; i < 30 * (round % 3); ++i)
        {
            auto t = makeFullTrack ("/m/" + randomText (120), i);
            t.title = randomText (80);
            t.artist = randomText (20);
            t.album = randomText (5);
            t.genre = randomText (3);
            t.duration = randomDouble();
            t.bpm = randomDouble();
            t.firstBeat = randomDouble();
            t.phraseStart = randomDouble();
            t.kickStart = randomDouble();
            t.kickEnd = randomDouble();
            t.gain = (float) randomDouble();
            t.cue = randomDouble();
            t.key = std::uniform_int_distribution<int> (-1, 23) (random);
            // The range starts below 1 on purpose, so that tracks without the energy attribute
            // occur too.
            t.energy = std::uniform_int_distribution<int> (-1, 10) (random);
            t.analyzed = (i % 3) == 0;
            t.playCount = std::uniform_int_distribution<int> (0, 100000) (random);
            t.added = std::uniform_int_distribution<juce::int64> (-5, 1LL << 50) (random);
            t.sections.clear();

            // Types from -1 to 7 go past both ends of the known range, to check that the two
            // writers limit them alike. A count of 0 leaves the list empty, which drops the
            // attribute.
            for (int s = std::uniform_int_distribution<int> (0, 14) (random); --s >= 0;)
                t.sections.push_back ({ std::abs (randomDouble()), std::uniform_int_distribution<int> (-1, 7) (random) });

            for (auto& slot : t.hotcues)
                slot = randomDouble();

            tracks.push_back (t);
        }

        for (int i = 0; i < round % 3; ++i)
        {
            ql::Playlist p { randomText (30), {} };

            // The first playlist has no entries and the second has three, so both forms of the
            // element are written.
            for (int e = 0; e < i * 3; ++e)
                p.entries.add (randomText (70));

            playlists.push_back (p);
        }

        const auto expected = writeWithJuce (folders, tracks, playlists);
        const auto actual = ql::writeCollectionDocument (folders, tracks, playlists);

        // The comparison is done by hand because a plain equality check would print both documents
        // in full. The loop finds the first byte that differs, and the message shows up to 40
        // bytes before it.
        if (actual != expected)
        {
            size_t at = 0;
            while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
                ++at;

            FAIL() << "differs at byte " << at << ":\n  JUCE: " << expected.substr (at > 40 ? at - 40 : 0, 120)
                   << "\n  this: " << actual.substr (at > 40 ? at - 40 : 0, 120);
        }
    }
}

// Opens each kind of unreadable file twice. The first time nothing is changed and the file must
// stay as it was; the second time a track is saved, and the old bytes must then be found under
// another name.
TEST (CollectionFile, aBadFileStartsEmptyAndIsKeptAsideNotOverwritten)
{
    struct Case { const char* name; std::string content; };

    // The garbage contains a zero byte, so its string is built with a length. The last case is
    // well-formed XML with a foreign root, which counts as unreadable as well.
    const Case cases[] = {
        { "empty", "" },
        { "garbage", std::string ("\x00\x01garbage\xff", 11) },
        { "torn", "<?xml version=\"1.0\"?>\r\n<SornCollection version=\"1\"><Folders/><Tracks><Track path=\"/m/a.wav\"" },
        { "foreign", "<?xml version=\"1.0\"?><iTunesLibrary/>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        const auto file = temp / "collection.xml";
        if (c.content.empty())
            ASSERT_TRUE (file.create()); // replaceWithData would delete the file for no data
        else
            ASSERT_TRUE (file.replaceWithData (c.content.data(), c.content.size()));

        {
            ql::Collection collection (file);
            EXPECT_TRUE (collection.getTracks().empty());
            EXPECT_FALSE (collection.isDirty());
            EXPECT_TRUE (collection.getFileStatusText().contains ("could not be read")) << collection.getFileStatusText();
        }

        juce::MemoryBlock still;
        file.loadFileAsData (still);
        EXPECT_EQ (still, juce::MemoryBlock (c.content.data(), c.content.size())) << "untouched while nothing was saved";

        {
            // This time there is something to save. Only now is the unreadable file moved out of
            // the way, and the status text names where it went.
            ql::Collection collection (file);
            ql::Track t;
            t.path = "/m/new.wav";
            collection.putTrack (t);
            ASSERT_TRUE (collection.save());
            EXPECT_TRUE (collection.getFileStatusText().contains ("kept as collection.xml.damaged-")) << collection.getFileStatusText();
        }

        const auto aside = findSiblings (file, ".damaged-*");
        // Exactly one file was put aside: the first opening, which saved nothing, made none.
        ASSERT_EQ (aside.size(), 1);
        juce::MemoryBlock kept;
        aside[0].loadFileAsData (kept);
        EXPECT_EQ (kept, juce::MemoryBlock (c.content.data(), c.content.size()));
        EXPECT_EQ (ql::Collection (file).getTracks().size(), 1u);
    }

    TempFolder temp;
    ql::Collection missing (temp / "collection.xml");
    EXPECT_TRUE (missing.getTracks().empty());
    EXPECT_TRUE (missing.getFileStatusText().isEmpty()) << "a first start is not a problem";
}

TEST (CollectionFile, aBadFileFallsBackToAWholeTemporaryFileThenToTheBackup)
{
    TempFolder temp;
    const auto file = temp / "collection.xml";
    const auto backup = temp / "collection.xml.bak";

    // Writes a valid collection file with the given number of tracks. It does so in a folder of
    // its own, so that the lock and any other file made along the way do not appear beside the
    // file under test.
    const auto writeWith = [&] (const juce::File& target, int tracks)
    {
        TempFolder scratch;
        {
            ql::Collection c (scratch / "collection.xml");

            for (int i = 0; i < tracks; ++i)
                c.putTrack (makeFullTrack ("/m/" + juce::String (i) + ".wav", i));

            c.save();
        }
        (scratch / "collection.xml").copyFileTo (target);
    };

    // Says which files exist at the start, and then what is expected: the number of tracks and the
    // name that the status text must mention. Without damagedMain there is no main file at all.
    struct Case { const char* name; bool damagedMain; bool wholeTemp; bool tornTemp; bool goodBackup; size_t tracks; const char* from; };

    // The temporary file holds two tracks and the backup one, so the count shows which of them was
    // used. The first case has both, and there the temporary file wins.
    const Case cases[] = {
        { "main damaged, temporary whole", true, true, false, true, 2, "collection.xml.tmp" },
        { "main missing, temporary whole", false, true, false, false, 2, "collection.xml.tmp" },
        { "main damaged, temporary torn, backup", true, false, true, true, 1, "collection.xml.bak" },
        { "main missing, backup only", false, false, false, true, 1, "collection.xml.bak" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        temp.folder.deleteRecursively();
        temp.folder.createDirectory();

        if (c.damagedMain)
            file.replaceWithText ("<SornCollection><Tracks>");

        // The name has the ending that a save gives its temporary files, and the program finds it
        // by that pattern. The torn one below differs only in its last number.
        if (c.wholeTemp)
            writeWith (temp / "collection.xml.tmp-1-1", 2);

        if (c.tornTemp)
            (temp / "collection.xml.tmp-1-2").replaceWithText ("<SornCollection><Tr");

        if (c.goodBackup)
            writeWith (backup, 1);

        {
            ql::Collection collection (file);
            EXPECT_EQ (collection.getTracks().size(), c.tracks);
            EXPECT_TRUE (collection.getFileStatusText().contains (c.from)) << collection.getFileStatusText();
            // Being marked as changed makes the destructor write the restored library to the main
            // file, which the next opening reads.
            EXPECT_TRUE (collection.isDirty()) << "a restored collection is written back";
        }

        EXPECT_EQ (ql::Collection (file).getTracks().size(), c.tracks);
        // A missing main file leaves nothing to put aside; only a damaged one does.
        EXPECT_EQ (findSiblings (file, ".damaged-*").size(), c.damagedMain ? 1 : 0);
    }
}

TEST (CollectionFile, aSecondInstanceReadsButNeverWrites)
{
    TempFolder temp;
    const auto file = temp / "collection.xml";

    // Held by a pointer so that it can be closed in the middle of the test, while the rest of the
    // scope goes on.
    auto first = std::make_unique<ql::Collection> (file);
    ql::Track t;
    t.path = "/m/first.wav";
    first->putTrack (t);
    ASSERT_TRUE (first->save());
    EXPECT_FALSE (first->isReadOnly());

    {
        ql::Collection second (file);
        EXPECT_TRUE (second.isReadOnly());
        EXPECT_TRUE (second.getFileStatusText().contains ("open in another Sorn"));
        ASSERT_EQ (second.getTracks().size(), 1u);
        t.path = "/m/second.wav";
        second.putTrack (t);
        // The change stays in memory and is still marked as unsaved. The destructor at the end of
        // this block must not write it either, which is why the file is read only after the block.
        EXPECT_FALSE (second.save());
        EXPECT_TRUE (second.isDirty());
    }

    EXPECT_FALSE (readText (file).contains ("second.wav"));
    first.reset();

    ql::Collection third (file);
    EXPECT_FALSE (third.isReadOnly()) << "the lock goes with its holder";

    // A lock that cannot be made at all is no reason to stop saving.
    TempFolder other;
    // A folder with the name of the lock file makes it impossible to create or open the lock. That
    // differs from a lock held by another instance, and only the latter makes a collection
    // read-only.
    ASSERT_TRUE ((other / "collection.xml.lock").createDirectory());
    ql::Collection unlocked (other / "collection.xml");
    EXPECT_FALSE (unlocked.isReadOnly());
    unlocked.putTrack (t);
    EXPECT_TRUE (unlocked.save());
}

//==============================================================================
TEST (SornProcessorCollection, isSavedBeforeTheProcessorWaitsForItsThreads)
{
    TempFolder home;
    // The processor picks its own file below the configuration folder, so the variable is
    // redirected before one is made. The old value is put back at the end because the environment
    // is shared by all the tests in this process.
    const auto oldConfig = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    ::setenv ("XDG_CONFIG_HOME", home.folder.getFullPathName().toRawUTF8(), 1);

    auto processor = std::make_unique<SornProcessor>();
    // This is a copy, not a reference, as the job still reads it while the processor is being
    // destroyed.
    const auto file = processor->collection.getFile();
    EXPECT_TRUE (file.isAChildOf (home.folder));
    EXPECT_EQ (file.getFileName(), "collection.xml");

    ql::Track t;
    t.path = "/m/at-shutdown.wav";
    processor->collection.putTrack (t);

    // A loader job that is still running at shutdown sees the saved file only if
    // the collection is saved before the processor waits for the pool.
    juce::WaitableEvent started;
    std::atomic<bool> sawSavedFile { false };
    // The job looks at the file up to 400 times, 10 ms apart, so for at least four seconds. If the
    // processor waited for the pool first, the job would use up all its tries before the save and
    // the flag would stay false.
    processor->loaderPool.addJob (std::function<juce::ThreadPoolJob::JobStatus()> ([&]
    {
        started.signal();

        for (int i = 0; i < 400 && ! sawSavedFile; ++i)
        {
            sawSavedFile = file.loadFileAsString().contains ("/m/at-shutdown.wav");
            juce::Thread::sleep (10);
        }

        return juce::ThreadPoolJob::jobHasFinished;
    }));

    // The job must be running before the processor goes, since one that is still queued could be
    // dropped without having looked at the file.
    ASSERT_TRUE (started.wait (5000));
    processor.reset();
    if (oldConfig.isEmpty())
        ::unsetenv ("XDG_CONFIG_HOME");
    else
        ::setenv ("XDG_CONFIG_HOME", oldConfig.toRawUTF8(), 1);
    EXPECT_TRUE (sawSavedFile);
}

//==============================================================================
// What keeps the library from being saved reaches the DJ in the main window:
// the browser's status line, and an alert the first time.
namespace
{
    // Searches the component tree depth first for a visible label that contains the text, and
    // returns null when there is none. Hidden labels are passed over, so a match means that the
    // user can see it.
    juce::Label* findShowingLabel (juce::Component& root, const juce::String& text)
    {
        for (auto* child : root.getChildren())
        {
            if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->isShowing()
                                                                  && label->getText().contains (text))
                return label;

            if (auto* found = findShowingLabel (*child, text))
                return found;
        }

        return nullptr;
    }

    // Returns the alert only if it is the component that is modal now, is showing and has the
    // right title; any other modal window gives null.
    juce::AlertWindow* findCollectionAlert()
    {
        auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        return alert != nullptr && alert->isShowing() && alert->getName() == "Collection" ? alert : nullptr;
    }

    // Shows a processor's editor in a test window. The editor is declared before the window, which
    // is built from it, and members are destroyed in reverse order, so the window goes first.
    struct MainWindow
    {
        explicit MainWindow (SornProcessor& p)
            : editor (p.createEditor()), window (*editor, editor->getWidth(), editor->getHeight())
        {
        }

        // Closes an alert that a failed test may have left open. This runs before the members are
        // destroyed, and the pumping lets the closing be handled while the editor still exists.
        ~MainWindow()
        {
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            ql::test::pumpMessages (50);
        }

        /** Waits for the status line and the alert, keeps pictures of both, then
            closes the alert as the DJ does; false when either did not show. */
        bool showsAndAlerts (const juce::String& text, const juce::String& name)
        {
            // Both have to be visible at the same moment. The pictures are taken even if the wait
            // times out, so a failed run can be looked at too.
            const bool shown = ql::test::pumpUntil ([&] { return findShowingLabel (*editor, text) != nullptr && findCollectionAlert() != nullptr; });
            ql::test::snapshotToArtefact (window.getHost(), name + "-window");

            if (auto* alert = findCollectionAlert())
            {
                ql::test::snapshotToArtefact (*alert, name + "-alert");
                // An alert left open would be found again by a later search and would look like a
                // second one.
                alert->exitModalState (0);
                ql::test::pumpMessages (50);
            }

            return shown;
        }

        std::unique_ptr<juce::AudioProcessorEditor> editor;
        ql::test::TestWindow window;
    };
}

TEST (CollectionInTheWindow, aSecondInstanceIsToldOnceThatItsChangesAreNotSaved)
{
    ql::test::ScopedConfigHome home;
    // Made before the processor, so this one takes the lock on the default file and the
    // processor's collection has to be the read-only one. The redirected configuration folder must
    // be in place before either of them.
    ql::Collection first (ql::Collection::getDefaultFile());   // the program already running

    SornProcessor processor;
    ASSERT_TRUE (processor.collection.isReadOnly());
    MainWindow main (processor);

    EXPECT_TRUE (main.showsAndAlerts ("open in another Sorn", "collection-read-only"));

    // Once: the status line keeps saying it, no second alert follows.
    ql::test::pumpMessages (600);
    EXPECT_EQ (findCollectionAlert(), nullptr);
    EXPECT_NE (findShowingLabel (*main.editor, "open in another Sorn"), nullptr);
}

TEST (CollectionInTheWindow, aFailedSaveIsShownUntilASaveSucceeds)
{
    ql::test::ScopedConfigHome home;
    SornProcessor processor;
    MainWindow main (processor);
    auto& c = processor.collection;

    // Fifty full tracks already need several times the 4 KiB allowed below.
    for (int i = 0; i < 50; ++i)
        c.putTrack (makeFullTrack ("/m/" + juce::String (i) + ".wav", i));

    // A full disk: writes past 4 KiB fail.
    struct rlimit old {};
    ::getrlimit (RLIMIT_FSIZE, &old);
    // As in the test of the failed write, the signal is ignored so that the write reports an error
    // instead of ending the process, and only the soft limit is lowered so that it can be raised
    // again.
    const auto oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ::setrlimit (RLIMIT_FSIZE, &small);
    EXPECT_FALSE (c.save());
    ::setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_TRUE (main.showsAndAlerts ("Cannot save the collection", "collection-save-failed"));

    // A save that succeeds has to take the message away again; the status line follows shortly
    // after, so the check waits for it.
    ASSERT_TRUE (c.save());
    EXPECT_TRUE (ql::test::pumpUntil ([&] { return findShowingLabel (*main.editor, "Cannot save") == nullptr; }));
}
