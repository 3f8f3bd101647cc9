/*
 * Shows the music library as a sortable, searchable table beside a sidebar of sources, with the
 * store's view taking the table's place when that source is chosen. The collection is mirrored in
 * an index of entries that line up with its tracks, and the displayed rows refer to those entries
 * by number. A changed source, sort or search goes through rebuildRows, which syncs the index,
 * filters, sorts and carries the selection over; refresh compares change counts and moves just the
 * changed rows where it can. Search texts and sort keys are costly, so for large collections they
 * are copied in short slices on the message thread, made by a background job and handed back in a
 * message. Sorting by text works on pooled keys and their ranks, and those ids, ranks and pointers
 * must be renewed together whenever the pool is replaced.
 */
#include "browser/BrowserPanel.h"

#include "browser/CollectionStatusLine.h"
#include "browser/NaturalSortKey.h"
#include "browser/TrackDragDescription.h"
#include "engine/ParameterLayout.h"
#include "engine/SornProcessor.h"
#include "library/MusicalKey.h"
#include "library/TrackMatch.h"
#include "midi/MidiAction.h"
#include "midi/MidiMapper.h"
#include "ui/MidiLearnChoices.h"
#include "ui/Theme.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <numeric>
#include <unordered_set>

namespace ql
{
    namespace
    {
        // The index is not range checked, so callers pass constants that exist in the theme's
        // table.
        juce::Colour palette (int index) { return juce::Colour (theme::paletteArgb[(size_t) index]); }

        const juce::Colour tableBackground { 0xff07090du };
        const juce::Colour buttonTextOn { 0xff111213u };

        const juce::String searchPlaceholder { "Search title, artist, album, genre" };
        const juce::String storeSearchPlaceholder { "Search Beatport (press Return)" };

        /** The text after the last separator, extension included. */
        juce::String getFileNameOf (const juce::String& path)
        {
            // A path without a "/" comes back whole, so a bare file name still gives a usable
            // text.
            return path.fromLastOccurrenceOf ("/", false, false);
        }

        /** True when both hold the very same text buffer: an unchanged record
            still holds the strings it was indexed with. */
        bool sameString (const juce::String& a, const juce::String& b) noexcept
        {
            // JUCE strings share a counted buffer when copied. The index holds its own reference,
            // so the buffer it compares with cannot be freed and its address reused by another
            // text. A false result does not mean that the texts differ, merely that they must be
            // compared.
            return a.getCharPointer().getAddress() == b.getCharPointer().getAddress();
        }

        bool sameText (const juce::String& a, const juce::String& b) noexcept
        {
            // The address test comes first because it settles the usual case, an unchanged record,
            // without reading a character.
            return sameString (a, b) || a == b;
        }

        /** juce::File (path).isAChildOf (folder) for the folder's full path,
            without making a File per track: for an absolute path that File
            keeps as it stands (no "//", no "./", no "~", no trailing "/"), the
            folder is an ancestor exactly when the path starts with it and a
            "/". Anything else asks File itself. */
        bool isShownFolderChild (const juce::String& path, const juce::String& folderFullPath)
        {
            // An empty folder stands for "no folder is shown", so no track counts as being inside
            // it.
            if (folderFullPath.isEmpty())
                return false;

            const auto* p = path.toRawUTF8();
            const auto length = std::strlen (p);
            // Searching for "./" also catches "../". It catches a folder name that ends in a dot
            // as well, which costs a slower answer from File but not a different one.
            const bool plain = length > 1 && p[0] == '/' && p[length - 1] != '/' && std::strstr (p, "//") == nullptr
                            && std::strstr (p, "./") == nullptr;

            if (! plain)
                return juce::File (path).isAChildOf (juce::File (folderFullPath));

            const auto* f = folderFullPath.toRawUTF8();
            const auto folderLength = std::strlen (f);

            // The root already ends in the separator, so the test below, which expects a "/" right
            // after the folder's text, would fail for it.
            if (folderLength == 1 && f[0] == '/')
                return true;

            // For the folder "/music" (6 characters), "/music/a.mp3" has its "/" at index 6 and
            // passes, while "/music2/a.mp3" has a "2" there and fails. The length test demands at
            // least one character after that separator.
            return length > folderLength + 1 && std::memcmp (p, f, folderLength) == 0 && p[folderLength] == '/';
        }

        /** The "Key" column's sort texts: the wheel name padded to three
            characters ("01m" before "02d" before "10d"), "zzz" for no key. */
        const std::array<juce::String, 25>& getKeyTexts()
        {
            // Built once on first use and shared afterwards, so the references handed out stay
            // valid for the life of the program.
            static const auto texts = []
            {
                std::array<juce::String, 25> t;

                for (int key = 0; key < 24; ++key)
                    t[(size_t) key] = getKeyWheelName (key).paddedLeft ('0', 3);

                // Slot 24 stands for tracks without a valid key; letters sort after the digits
                // that start the padded names, so in a forward sort these tracks come last.
                t[24] = "zzz";
                return t;
            }();

            return texts;
        }

        // Maps a key outside the valid range to the extra slot 24, which keeps lookups in the
        // three 25-entry tables within bounds.
        size_t getKeyTextIndex (int key) { return isValidKey (key) ? (size_t) key : 24; }

        // The natural sort keys of the same 25 texts. The reference outlives the rows, so sortRows
        // can keep plain pointers into this table while it sorts.
        const std::array<std::string, 25>& getKeyTextKeys()
        {
            static const auto keys = []
            {
                std::array<std::string, 25> k;

                for (size_t i = 0; i < k.size(); ++i)
                    k[i] = makeNaturalSortKey (getKeyTexts()[i]);

                return k;
            }();

            return keys;
        }

        /** Every row of a key sort holds one of these few texts: their order,
            worked out once, so that the rows compare numbers. */
        const std::array<int, 25>& getKeyTextRanks()
        {
            // Sorts the slots by text, then inverts that order: if slot 7 comes first in byText,
            // r[7] becomes 0. The stable sort keeps the result the same from run to run when texts
            // are equal.
            static const auto ranks = []
            {
                std::array<size_t, 25> byText;
                std::iota (byText.begin(), byText.end(), (size_t) 0);
                std::stable_sort (byText.begin(), byText.end(), [] (size_t x, size_t y)
                                  { return compareNaturalSortKeys (getKeyTextKeys()[x], getKeyTextKeys()[y]) < 0; });

                std::array<int, 25> r {};

                for (size_t i = 0; i < byText.size(); ++i)
                    r[byText[i]] = (int) i;

                // Equal texts share a rank.
                for (size_t i = 1; i < byText.size(); ++i)
                    if (compareNaturalSortKeys (getKeyTextKeys()[byText[i - 1]], getKeyTextKeys()[byText[i]]) == 0)
                        r[byText[i]] = r[byText[i - 1]];

                return r;
            }();

            return ranks;
        }

        /** A number as a key whose unsigned order is the numbers' order; 0 and
            -0 alike, as they compare equal. A NaN, which compares with nothing,
            gets a fixed place (after everything, or before for a negative one)
            so that the order stays a strict weak ordering. */
        juce::uint64 getOrderedBits (double x) noexcept
        {
            // The comparison is true for -0 as well, so the assignment replaces its sign bit with
            // that of plain 0 and both yield the same key.
            if (x == 0.0)
                x = 0.0;

            juce::uint64 bits;
            std::memcpy (&bits, &x, sizeof (bits));
            // Positive numbers get the top bit set, which puts them above the negative ones;
            // negative numbers are inverted, because a larger magnitude must come earlier. So -2.0
            // gives 0x3fff..., -1.0 gives 0x400f... and 1.0 gives 0xbff0..., in rising order.
            return (bits >> 63) != 0 ? ~bits : (bits | (1ull << 63));
        }

        /** Sorts by a 64-bit key, keeping the order of equal keys: four passes
            of 16 bits, each skipped when every key has the same digit there.
            For a whole collection this is several times faster than a
            comparison sort, which is what keeps a sort within a frame. */
        template <typename Item, typename KeyOf>
        void sortStablyByKey (Item* items, size_t size, KeyOf keyOf)
        {
            // Clearing and summing 65,536 counters in a pass would dwarf the work on a short list,
            // so those go to the library's stable sort, which gives the same order.
            if (size < 256)
            {
                std::stable_sort (items, items + size, [&] (const Item& a, const Item& b) { return keyOf (a) < keyOf (b); });
                return;
            }

            std::vector<Item> scratch (size);
            std::vector<juce::uint32> counts (65536);
            auto* from = items;
            auto* to = scratch.data();

            // The lowest 16 bits go first. A later pass on higher bits keeps the order of equal
            // digits, so the result is ordered by the full key once the top digit is done.
            for (int shift = 0; shift < 64; shift += 16)
            {
                std::fill (counts.begin(), counts.end(), 0u);

                for (size_t i = 0; i < size; ++i)
                    ++counts[(size_t) ((keyOf (from[i]) >> shift) & 0xffff)];

                // If the first item's digit was counted `size` times, the pass would move nothing.
                // Skipping it also skips the swap, so `from` still points at the current order.
                if (counts[(size_t) ((keyOf (from[0]) >> shift) & 0xffff)] == size)
                    continue;

                // Turns counts into start places: counts of 2, 0 and 3 become 0, 2 and 2, the
                // first slot for items with that digit.
                juce::uint32 total = 0;

                for (auto& c : counts)
                {
                    const auto n = c;
                    c = total;
                    total += n;
                }

                // Reading the items front to back and raising the start place after each write is
                // what keeps equal digits in their earlier order.
                for (size_t i = 0; i < size; ++i)
                    to[counts[(size_t) ((keyOf (from[i]) >> shift) & 0xffff)]++] = from[i];

                std::swap (from, to);
            }

            // After an odd number of passes that really ran, the sorted items sit in the scratch
            // buffer and must be copied back to the caller's array.
            if (from != items)
                std::copy (from, from + size, items);
        }

        // The guard matters to the caller's pointer: an empty vector may return null from data().
        template <typename Item, typename KeyOf>
        void sortStablyByKey (std::vector<Item>& items, KeyOf keyOf)
        {
            if (! items.empty())
                sortStablyByKey (items.data(), items.size(), keyOf);
        }

        /** Eight bytes of a key from `from` on, big end first, zeros past its end. */
        juce::uint64 getKeyBytes (const std::string& key, size_t from) noexcept
        {
            // Reading the bytes big end first makes comparing two integers the same as comparing
            // the bytes from left to right: "ab" becomes 0x6162000000000000, below "b" at
            // 0x6200000000000000. Sorting by these heads relies on compareNaturalSortKeys agreeing
            // with that byte order.
            juce::uint8 bytes[8] = {};

            if (key.size() > from)
                std::memcpy (bytes, key.data() + from, std::min ((size_t) 8, key.size() - from));

            juce::uint64 v = 0;

            for (auto b : bytes)
                v = (v << 8) | b;

            return v;
        }

        /** Texts of more tracks than this wait for the background job rather
            than hold up a keystroke or a sort: made here, they would take
            about that many frames' worth of milliseconds by 1,000. */
        constexpr size_t textsMadeAtOnce = 6000;

        /** The lower-case text a search looks in (title, artist, album, genre
            and file name, a space between them) and the natural sort keys of
            the four tags, each handed to keyOf with its number. */
        template <typename KeyOf>
        void makeTrackTexts (const juce::String& path, const juce::String* const (&texts)[4], std::string& h, KeyOf&& keyOf)
        {
            // The string is cleared but keeps its storage, so remaking the text of an edited entry
            // can reuse the memory. Both the panel and the background job come through here, which
            // gives a track the same texts whichever of them makes it.
            h.clear();
            const auto fileName = getFileNameOf (path);
            // An estimate that usually spares regrowth: lower-casing can change the number of
            // bytes, and the extra 8 cover the four separating spaces.
            h.reserve (texts[0]->getNumBytesAsUTF8() + texts[1]->getNumBytesAsUTF8() + texts[2]->getNumBytesAsUTF8()
                       + texts[3]->getNumBytesAsUTF8() + fileName.getNumBytesAsUTF8() + 8);

            for (size_t i = 0; i < 4; ++i)
            {
                const auto start = h.size();
                appendLowerCase (h, *texts[i]);
                // The key is read from the tail just appended, before the space is added, so it
                // covers this tag alone. The pointer must be taken afresh each time round, since
                // appending can move the buffer.
                keyOf (i, makeNaturalSortKey (h.c_str() + start));
                h += ' ';
            }

            appendLowerCase (h, fileName);
        }

        // One table column: its id as used in sorting and painting, its heading, and its starting,
        // smallest and largest width in pixels.
        struct ColumnSpec
        {
            int id;
            const char* header;
            int width, minWidth, maxWidth;
        };

        constexpr ColumnSpec columnSpecs[] {
            { BrowserPanel::numberColumn, "#", 40, 30, 60 },
            { BrowserPanel::titleColumn, "Title", 300, 80, 800 },
            { BrowserPanel::artistColumn, "Artist", 190, 60, 500 },
            { BrowserPanel::bpmColumn, "BPM", 66, 50, 90 },
            { BrowserPanel::keyColumn, "Key", 70, 40, 100 },
            { BrowserPanel::matchColumn, "Match", 64, 40, 100 },
            { BrowserPanel::energyColumn, "Energy", 90, 40, 140 },
            { BrowserPanel::timeColumn, "Time", 56, 40, 90 },
            { BrowserPanel::albumColumn, "Album", 170, 60, 500 },
            { BrowserPanel::genreColumn, "Genre", 110, 50, 300 },
        };

        /** Keeps, in order, the rows whose track passes the test (rows without a
            track never do); rows are moved, not copied. */
        template <typename Keep>
        void keepRowsWhere (std::vector<juce::String>& rows, std::vector<int>& rowTracks, Keep&& keep)
        {
            // Both vectors must have the same length and describe the same rows. `kept` can never
            // pass `row`, so a row is overwritten only after it has been read or dropped.
            size_t kept = 0;

            for (size_t row = 0; row < rows.size(); ++row)
            {
                const auto t = rowTracks[row];

                if (t < 0 || ! keep (t))
                    continue;

                // Until the first row is dropped the source and target are the same element, and
                // moving a string onto itself is avoided.
                if (kept != row)
                {
                    rows[kept] = std::move (rows[row]);
                    rowTracks[kept] = t;
                }

                ++kept;
            }

            rows.resize (kept);
            rowTracks.resize (kept);
        }
    }

    //==============================================================================
    BrowserPanel::BrowserPanel (SornProcessor& p) : processor (p), beatportView (p)
    {
        // The sidebar is given the panel itself, so it is created here in the constructor's body
        // and owned by the panel.
        sidebar = std::make_unique<Sidebar> (*this);
        addAndMakeVisible (*sidebar);

        table.setModel (this);
        table.setMultipleSelectionEnabled (true);
        table.setRowHeight (22);
        table.setOutlineThickness (1);
        table.setColour (juce::ListBox::backgroundColourId, tableBackground);
        table.setColour (juce::ListBox::outlineColourId, palette (19));

        auto& header = table.getHeader();

        // The order of the specs is the order of the columns on screen; later code goes by the
        // ids, so rows in this table can be reordered freely.
        for (const auto& column : columnSpecs)
            header.addColumn (column.header, column.id, column.width, column.minWidth, column.maxWidth,
                              juce::TableHeaderComponent::defaultFlags);

        header.setColour (juce::TableHeaderComponent::backgroundColourId, palette (0));
        header.setColour (juce::TableHeaderComponent::textColourId, palette (6).brighter (0.3f));
        header.setColour (juce::TableHeaderComponent::outlineColourId, palette (19));
        header.setColour (juce::TableHeaderComponent::highlightColourId, palette (2).withAlpha ((juce::uint8) 0x33));
        addAndMakeVisible (table);

        searchBox.setTextToShowWhenEmpty (searchPlaceholder, palette (6));
        searchBox.setFont (juce::Font (13.0f));
        searchBox.setColour (juce::TextEditor::outlineColourId, palette (10));
        searchBox.setColour (juce::TextEditor::focusedOutlineColourId, palette (2));
        searchBox.onTextChange = [this] { searchTextChanged(); };
        searchBox.onEscapeKey = [this] { searchEscapePressed(); };
        // Return matters just for the store, which is searched on request; the library's table
        // already follows the text as it is typed.
        searchBox.onReturnKey = [this]
        {
            if (source.kind == store)
                beatportView.search (searchBox.getText());
        };
        addAndMakeVisible (searchBox);

        if (statusLabel.getFont().getHeight() != 12.0f)
            statusLabel.setFont (juce::Font (12.0f));

        statusLabel.setColour (juce::Label::textColourId, palette (6));
        statusLabel.setJustificationType (juce::Justification::centredRight);
        addAndMakeVisible (statusLabel);

        // Added without being made visible, since the panel starts with the table;
        // showStoreInPlaceOfTable switches the two.
        addChildComponent (beatportView);
        beatportView.onStatusChanged = [this]
        {
            // Outside the store the label shows the library's progress.
            if (source.kind != store)
                return;

            statusLabel.setText (beatportView.getStatus(), juce::dontSendNotification);
            // The heading painted in the top 40 pixels includes the number of store results, which
            // may have changed along with the status.
            repaint (0, 0, getWidth(), 40);
        };

        for (auto* button : { &addFolderButton, &addPlaylistButton, &loadAButton, &loadBButton })
        {
            button->setColour (juce::TextButton::buttonOnColourId, palette (2));
            button->setColour (juce::TextButton::textColourOnId, buttonTextOn);
            button->setColour (juce::TextButton::textColourOffId, palette (5));
            // A click on a button leaves the keyboard focus where it was, so typing or moving
            // through the rows can go on after a load.
            button->setWantsKeyboardFocus (false);
            addAndMakeVisible (button);
        }

        loadBButton.setColour (juce::TextButton::buttonOnColourId, palette (12));

        addFolderButton.setTooltip ("Add a music folder (scanned now and on every launch)");
        loadAButton.setTooltip ("Load the selected track on deck A (Shift + Left)");
        loadBButton.setTooltip ("Load the selected track on deck B (Shift + Right)");

        loadAButton.onClick = [this] { loadSelectedOnDeck (0); };
        loadBButton.onClick = [this] { loadSelectedOnDeck (1); };
        addFolderButton.onClick = [this] { chooseMusicFolder(); };
        addPlaylistButton.onClick = [this] { showNewPlaylistDialog ({}); };

        addMidiLearnChoice (loadAButton, MidiMapper::makeActionTarget (MidiAction::load, 0), 4, 0.0);
        addMidiLearnChoice (loadBButton, MidiMapper::makeActionTarget (MidiAction::load, 1), 4, 0.0);
        addMidiLearnChoice (table, MidiMapper::makeActionTarget (MidiAction::browseUp, -1), 4, 0.0,
                            "Browse up (previous track)");
        addMidiLearnChoice (table, MidiMapper::makeActionTarget (MidiAction::browseDown, -1), 4, 0.0,
                            "Browse down (next track)");

        // No rows yet: the first refresh builds them, as the remembered change
        // count (-1) never equals the collection's.
    }

    BrowserPanel::~BrowserPanel()
    {
        // Asks running jobs to stop and waits for them without a time limit. TextsJob looks for
        // that request at every 256th track, so the wait is short, and a message it already posted
        // finds its pointer to the panel null.
        textsPool.removeAllJobs (true, -1);

        // The table may still ask its model for rows while it is taken apart.
        table.setModel (nullptr);
        // Makes the table drop its row components now that it has no model, while the members
        // those rows relied on still exist.
        table.updateContent();
    }

    //==============================================================================
    void BrowserPanel::paint (juce::Graphics& g)
    {
        g.setColour (palette (8));
        g.fillRoundedRectangle (getLocalBounds().toFloat().reduced (0.5f), 3.0f);

        // The sidebar's label may carry an extra part that starts with two spaces and a bracket;
        // the heading shows just what comes before it.
        auto label = source.label.upToFirstOccurrenceOf ("  (", false, false).toUpperCase();
        g.setColour (palette (5));
        g.setFont (makeUiFont (11.5f));
        // The store keeps its results in its own view, while `rows` is empty for that source, so
        // the count must come from the view.
        const auto count = source.kind == store ? beatportView.getResults().size() : rows.size();
        g.drawText (label + "  " + juce::String ((int) count) + " tracks", juce::Rectangle<int> (232, 8, 300, 26),
                    juce::Justification::centredLeft, true);
    }

    // Lays out the sidebar on the left, with the two add buttons below it, and the header strip
    // above the table on the right. Sizes are clamped at 0, so a very small panel does not produce
    // negative widths. At 1000 by 400 the sidebar gets 210 pixels, and the table starts at x 226,
    // y 42 with a width of 766.
    void BrowserPanel::resized()
    {
        const auto clamp0 = [] (int v) { return juce::jmax (0, v); };

        auto a = clamp0 (getHeight() - 16);
        const auto r = juce::jmin (a, 28);
        a = clamp0 (a - r);
        const auto b = clamp0 (getWidth() - 16);
        const auto s = juce::jmin (b, 210);

        sidebar->setBounds (8, 8, s, clamp0 (a - 4));
        addFolderButton.setBounds (8, a + 8, s / 2, r);
        // The second button takes what is left after the halving, so an odd sidebar width loses no
        // pixel.
        addPlaylistButton.setBounds (8 + s / 2, a + 8, s - s / 2, r);

        const auto g = juce::jmin (b - s, 8);
        const auto x0 = 8 + s + g;
        const auto c = clamp0 (b - s - g);
        const auto right = x0 + c;

        const auto titleWidth = juce::jmin (220, c);
        loadBButton.setBounds (right - 80, 8, 80, r);
        loadAButton.setBounds (right - 80 - 4 - 80, 8, 80, r);

        // What the heading and the load buttons leave is shared between search box and status.
        // With a right side of 766 pixels that is 372, so the box gets 186 and the status 176
        // after its 10 pixel gap.
        const auto e = clamp0 (c - titleWidth - 80 - 4 - 80 - 10);
        const auto searchWidth = juce::jmin (e / 2, 300);
        const auto searchX = loadAButton.getX() - 10 - searchWidth;
        searchBox.setBounds (searchX, 8, searchWidth, r);

        const auto statusX = x0 + titleWidth;
        statusLabel.setBounds (statusX, 8, clamp0 (searchX - 10 - statusX), r);

        const auto gap = juce::jmin (a, 6);
        table.setBounds (x0, 8 + r + gap, c, clamp0 (a - gap));
        // The store's view covers the table's exact area, so switching between them needs no new
        // layout.
        beatportView.setBounds (table.getBounds());
    }


    //==============================================================================
    juce::String BrowserPanel::formatLength (double seconds)
    {
        // An unknown length, stored as 0, shows as an empty cell rather than "0:00".
        if (seconds <= 0.0)
            return {};

        // Rounding before splitting keeps the seconds below 60: 59.7 becomes 60 and then "1:00",
        // and 245.6 becomes "4:06".
        const auto total = (int) std::round (seconds);
        return juce::String (total / 60) + ":" + juce::String (total % 60).paddedLeft ('0', 2);
    }

    // Green from 0.8, amber from 0.45 and red below. Shared by the match bar and by the tint of
    // the key and tempo cells, so a colour means the same in each.
    juce::Colour BrowserPanel::getMatchColour (double score)
    {
        if (score >= 0.8)
            return juce::Colour (0xff2fd08cu);

        if (score >= 0.45)
            return juce::Colour (0xffffc04du);

        return juce::Colour (0xffe0605au);
    }

    juce::Colour BrowserPanel::getEnergyColour (int energy)
    {
        // Spreads energy 1 to 10 over 0 to 1: energy 1 keeps the hue 0.62 (blue), 10 reaches 0
        // (red), and 5 lands at about 0.34 (green). Values outside the range take the nearest end.
        const auto t = juce::jlimit (0.0f, 1.0f, (float) (energy - 1) / 9.0f);
        return juce::Colour::fromHSV (0.62f * (1.0f - t), 0.65f, 0.95f, 1.0f);
    }

    //==============================================================================
    double BrowserPanel::getDeckTempo (int deck) const
    {
        // The tempo the deck plays at, synced or by its own fader.
        return processor.getEffectiveTempo (deck);
    }

    // Picks the deck that the "Match" column compares with and returns the key and tempo it is
    // heard at. Returns false, leaving both outputs untouched, when neither deck has a track.
    bool BrowserPanel::getReferenceKeyAndTempo (int& key, double& tempo) const
    {
        int reference = -1, bestWeight = -1;

        for (int deck = 0; deck < 2; ++deck)
        {
            if (processor.trackSlots[(size_t) deck].audio == nullptr)
                continue;

            // A playing deck weighs 3 and a stopped one 1, plus 1 for the master. So a playing
            // deck that is not the master (3) beats a stopped master (2), and the master decides
            // between two decks in the same state.
            const auto weight = (processor.deckPlayers[(size_t) deck].playingPublished.load() ? 3 : 1)
                              + (processor.masterDeck.load() == deck ? 1 : 0);

            // The strict comparison leaves a tie with deck A, which is looked at first.
            if (weight > bestWeight)
            {
                bestWeight = weight;
                reference = deck;
            }
        }

        if (reference < 0)
            return false;

        const auto& slot = processor.trackSlots[(size_t) reference];
        const auto effective = getDeckTempo (reference);
        // If the deck reports no usable tempo, the track's own tempo stands in for it.
        tempo = effective > 0.0 ? effective : slot.bpm;
        key = slot.key;

        const auto* keylock = processor.getRawParameter (makeDeckParamId ("keylock", reference));
        const bool keylockOn = keylock != nullptr && keylock->load() >= 0.5f;

        // Without keylock the pitch follows the tempo, and so does the key a DJ
        // hears: a 6 % faster deck sounds a semitone up.
        if (! keylockOn && slot.bpm > 0.0 && effective > 0.0 && isValidKey (key))
        {
            // Rounds the change to whole semitones: 3 % faster gives 0.51 and moves the key by
            // one, while 2 % gives 0.34 and leaves it.
            const auto semitones = (int) std::round (12.0 * std::log2 (effective / slot.bpm));
            key = transposeKey (key, semitones);
        }

        return true;
    }

    double BrowserPanel::getMatchScore (const Track& track) const
    {
        return getMatchScore (track.analyzed, track.key, track.bpm);
    }

    // Takes loose values so that index entries and collection records are scored by the same rule.
    double BrowserPanel::getMatchScore (bool analyzed, int key, double bpm) const
    {
        // -1 marks "no score". paintCell draws no bar for it, and in the negated sort value it
        // becomes 1, after the scored tracks in a forward sort.
        if (! hasReference || ! analyzed)
            return -1.0;

        // Key counts slightly more than tempo: a key score of 1 with a tempo score of 0.5 gives
        // 0.55 + 0.225 = 0.775.
        return 0.55 * scoreKeyMatch (referenceKey, key) + 0.45 * scoreTempoMatch (referenceTempo, bpm);
    }

    //==============================================================================
    BrowserPanel::SortKey BrowserPanel::makeSortKey (const juce::String& path, const Track* record) const
    {
        SortKey key;

        // Text is lower-cased before it is keyed, as in makeTrackTexts, so that case does not
        // affect the order.
        const auto setText = [&key] (const juce::String& text)
        {
            std::string lower;
            appendLowerCase (lower, text);
            key.text = makeNaturalSortKey (lower.c_str());
        };

        // Without a record there is no tag or number to sort by, so the file name is used whatever
        // the column is.
        if (record == nullptr)
        {
            setText (getFileNameOf (path));
            return key;
        }

        switch (sortColumnId)
        {
            case titleColumn:  setText (record->title); break;
            case artistColumn: setText (record->artist); break;
            case albumColumn:  setText (record->album); break;
            case genreColumn:  setText (record->genre); break;
            case keyColumn:    key.text = getKeyTextKeys()[getKeyTextIndex (record->key)]; break;
            case bpmColumn:    key.isText = false; key.number = record->bpm; break;
            // The score is negated so that a forward sort puts the best match on top: 0.9 becomes
            // -0.9 and comes before -0.4.
            case matchColumn:  key.isText = false; key.number = -getMatchScore (*record); break;
            case energyColumn: key.isText = false; key.number = record->energy; break;
            case timeColumn:   key.isText = false; key.number = record->duration; break;
            default:           setText (getFileNameOf (path)); break;
        }

        return key;
    }

    int BrowserPanel::compareKeys (const SortKey& a, const SortKey& b) const
    {
        // Both keys must be of the same kind, since `a` alone decides how they are compared;
        // isBefore settles mixed pairs before it calls this. A NaN is neither smaller nor larger
        // and so comes out as equal here.
        if (! a.isText)
            return a.number < b.number ? -1 : (b.number < a.number ? 1 : 0);

        return compareNaturalSortKeys (a.text, b.text);
    }

    // Gives the sort value in readable form, as a lower-case text or a number, by the same choice
    // of column as makeSortKey.
    juce::var BrowserPanel::getSortValue (const juce::String& path) const
    {
        const auto* record = processor.collection.getTrack (path);

        if (record == nullptr)
            return getFileNameOf (path).toLowerCase();

        switch (sortColumnId)
        {
            case titleColumn:  return record->title.toLowerCase();
            case artistColumn: return record->artist.toLowerCase();
            case albumColumn:  return record->album.toLowerCase();
            case genreColumn:  return record->genre.toLowerCase();
            case keyColumn:    return getKeyTexts()[getKeyTextIndex (record->key)];
            case bpmColumn:    return record->bpm;
            case matchColumn:  return -getMatchScore (*record);
            case energyColumn: return record->energy;
            case timeColumn:   return record->duration;
            default:           return getFileNameOf (path).toLowerCase();
        }
    }

    // Compares two paths by looking up both records and making both keys anew, which suits a
    // single question but not the sorting of a long list.
    bool BrowserPanel::compareRows (const juce::String& a, const juce::String& b) const
    {
        const auto& collection = processor.collection;
        return isBefore (makeSortKey (a, collection.getTrack (a)), makeSortKey (b, collection.getTrack (b)));
    }

    bool BrowserPanel::isBefore (const SortKey& a, const SortKey& b) const
    {
        // A path without a record orders by its file name, which cannot be
        // compared with a number: such rows go after the numbered ones, whatever
        // the direction, so that the order stays consistent.
        if (a.isText != b.isText)
            return ! a.isText;

        // Reversing swaps the sign test rather than negating the result, so equal rows are "not
        // before" each other in both directions, as a strict ordering requires.
        const auto c = compareKeys (a, b);
        return sortForwards ? c < 0 : c > 0;
    }

    //==============================================================================
    bool BrowserPanel::updateIndexedTrack (IndexedTrack& entry, const Track& record, bool fresh)
    {
        bool changed = fresh;

        if (fresh || ! sameString (entry.path, record.path))
            entry.path = record.path;

        if (fresh && deferTexts)
        {
            // Copying four strings of every track touches as many scattered
            // counts, which alone would take most of a frame at 100,000 tracks:
            // they are taken from the record when the job is fed (shipTexts).
            entry.title = entry.artist = entry.album = entry.genre = juce::String();
            // Two separate debts: stringsPending means that the tags are not copied yet,
            // textsPending that the search text and sort keys are not made yet. The first can be
            // settled while the second stays open.
            entry.stringsPending = true;
            entry.textsShipped = false;

            // pendingTexts counts entries, so it grows only when the flag goes from false to true;
            // counting an entry twice would keep textsReady from ever seeing 0.
            if (! entry.textsPending)
                ++pendingTexts;

            entry.textsPending = true;
        }

        // Until they are copied, the record's strings are its texts.
        const bool textsReplaced = entry.stringsPending ? false : fresh || ! sameString (entry.title, record.title) || ! sameString (entry.artist, record.artist)
                                || ! sameString (entry.album, record.album) || ! sameString (entry.genre, record.genre);

        if (textsReplaced)
        {
            // A different buffer may hold the same characters, for instance after a rescan. This
            // second test avoids remaking the texts and moving the row for nothing.
            const bool textsDiffer = fresh || entry.title != record.title || entry.artist != record.artist
                                  || entry.album != record.album || entry.genre != record.genre;
            // The strings are taken over even when their characters are equal, so that the next
            // sync finds the same buffers and needs no comparison.
            entry.title = record.title;
            entry.artist = record.artist;
            entry.album = record.album;
            entry.genre = record.genre;

            if (textsDiffer)
            {
                changed = true;

                // A batch already on its way was copied from the old strings, so the entry has to
                // be eligible for shipping again.
                entry.textsShipped = false;

                if (deferTexts)
                {
                    if (! entry.textsPending)
                        ++pendingTexts;

                    entry.textsPending = true;
                }
                else
                {
                    makeTexts (entry);
                }
            }
        }

        // An existing entry keeps its path, so its answer holds until updateShownFolder switches
        // to another folder.
        if (fresh)
            entry.inShownFolder = isShownFolderChild (record.path, indexedFolder);

        // Any difference counts (a NaN differs every time, which only moves its
        // row again).
        if (entry.duration != record.duration || entry.bpm != record.bpm || entry.key != record.key
            || entry.energy != record.energy || entry.analyzed != record.analyzed)
        {
            // These values feed the numeric columns and the match score, so a change in one can
            // move the row even when no text changed.
            changed = true;
            entry.duration = record.duration;
            entry.bpm = record.bpm;
            entry.key = record.key;
            entry.energy = record.energy;
            entry.analyzed = record.analyzed;
        }

        return changed;
    }

    // Makes an entry's search text and sort keys at once on the message thread. Its strings must
    // already be copied from the record; textsReady calls takeRecordStrings first for that reason.
    void BrowserPanel::makeTexts (IndexedTrack& entry)
    {
        if (entry.textsPending)
        {
            // The flag and the counter change together, here as in textsArrived, so that the
            // counter stays equal to the number of flagged entries.
            entry.textsPending = false;
            --pendingTexts;
        }

        const juce::String* texts[] { &entry.title, &entry.artist, &entry.album, &entry.genre };

        makeTrackTexts (entry.path, texts, entry.haystack, [&] (size_t i, std::string&& key)
        {
            // poolKey comes first because it fills in the id and may append to pooledHeads; the
            // two lines after it read the heads at that id.
            entry.textKeys[i] = poolKey (std::move (key), entry.keyIds[i]);
            entry.keyHeads[2 * i] = pooledHeads[entry.keyIds[i]][0];
            entry.keyHeads[2 * i + 1] = pooledHeads[entry.keyIds[i]][1];
        });
    }

    //==============================================================================
    /** Copies of the strings of the tracks whose texts wait, and what the job
        made of them: their haystacks, and their keys in a pool of the batch's
        own. */
    struct BrowserPanel::TextsBatch
    {
        // One track's share of the batch: its place in the index at copying time, the strings that
        // were read, and the results. The key ids count within the batch's pool and mean nothing
        // to the panel until textsArrived translates them.
        struct Item
        {
            size_t index;
            juce::String path, title, artist, album, genre;
            std::string haystack;
            std::array<juce::uint32, 4> keyIds {};
        };

        std::vector<Item> items;
        // Maps a key to its number. An unordered_map does not move its elements when it grows, so
        // the pointers collected in `keys` stay valid while more keys are added, and also when the
        // whole map is moved to the panel.
        std::unordered_map<std::string, juce::uint32> pool;
        std::vector<const std::string*> keys;
        std::vector<std::array<juce::uint64, 2>> heads;
    };

    /** Touches nothing of the panel: it reads its batch, and hands it back
        through the message loop to the panel if the panel still exists. */
    class BrowserPanel::TextsJob : public juce::ThreadPoolJob
    {
    public:
        // The job shares ownership of the batch, so the strings and results live on until the last
        // of job, message and clean-up job lets go of them.
        TextsJob (std::shared_ptr<TextsBatch> b, juce::Component::SafePointer<BrowserPanel> o)
            : juce::ThreadPoolJob ("Browser texts"), batch (std::move (b)), owner (std::move (o))
        {
        }

        JobStatus runJob() override
        {
            auto& b = *batch;

            for (size_t n = 0; n < b.items.size(); ++n)
            {
                // Looks for a stop request at tracks 0, 256, 512 and so on. A stopped job posts
                // nothing, so a half-made batch does not reach the panel.
                if ((n & 255) == 0 && shouldExit())
                    return jobHasFinished;

                auto& item = b.items[n];
                const juce::String* texts[] { &item.title, &item.artist, &item.album, &item.genre };

                makeTrackTexts (item.path, texts, item.haystack, [&] (size_t i, std::string&& key)
                {
                    // The number offered is the count of keys so far. It is used only if the key
                    // is new; a key seen before keeps its first number, so a thousand tracks of
                    // one genre share one key.
                    const auto inserted = b.pool.try_emplace (std::move (key), (juce::uint32) b.keys.size());
                    item.keyIds[i] = inserted.first->second;

                    if (inserted.second)
                    {
                        const auto& pooled = inserted.first->first;
                        b.keys.push_back (&pooled);
                        b.heads.push_back ({ getKeyBytes (pooled, 0), getKeyBytes (pooled, 8) });
                    }
                });
            }

            // The message carries its own reference to the batch, because the job object may be
            // deleted by the pool before the message runs.
            juce::MessageManager::callAsync ([done = batch, panel = owner]() mutable
            {
                if (auto* p = panel.getComponent())
                {
                    // Runs on the message thread, where the index may be written. The clean-up job
                    // is queued after it because textsArrived still reads the batch.
                    p->textsArrived (*done);

                    // Letting go of a hundred thousand copies of strings
                    // touches as many scattered counts: on the pool's thread.
                    p->textsPool.addJob ([spent = std::move (done)]() mutable { spent.reset(); });
                }
            });

            return jobHasFinished;
        }

    private:
        std::shared_ptr<TextsBatch> batch;
        juce::Component::SafePointer<BrowserPanel> owner;
    };

    // Tells whether the index's search texts and sort keys may be read now. A small backlog is
    // worked off on the spot; a large one starts the background route and returns false, and the
    // caller then sets rebuildOnTexts to be called back.
    bool BrowserPanel::textsReady()
    {
        if (pendingTexts == 0)
            return true;

        if (pendingTexts <= textsMadeAtOnce)
        {
            // Stops as soon as the counter reaches 0, so a few waiting entries near the front do
            // not cost a walk through the whole index.
            for (size_t i = 0; i < indexed.size() && pendingTexts > 0; ++i)
            {
                if (! indexed[i].textsPending)
                    continue;

                // The strings must be there before the texts are made, or the entry would be keyed
                // by the empty strings it got when it was deferred.
                takeRecordStrings (i);
                makeTexts (indexed[i]);
            }

            return true;
        }

        postTextsShipping();
        return false;
    }

    void BrowserPanel::takeRecordStrings (size_t track)
    {
        // Called only with the index as the collection stands, so the record
        // at the same place is the entry's.
        auto& e = indexed[track];

        // An entry whose strings are already copied is left alone; later edits to the record reach
        // it through updateIndexedTrack, which can also tell that they changed.
        if (! e.stringsPending)
            return;

        const auto& record = processor.collection.getTracks()[track];
        e.title = record.title;
        e.artist = record.artist;
        e.album = record.album;
        e.genre = record.genre;
        e.stringsPending = false;
    }

    // Copies the strings of waiting entries into a batch until the time budget is spent. Returns
    // true when another slice is needed; on the last slice it hands the batch to the pool and
    // returns false.
    bool BrowserPanel::shipTexts (double budgetMs)
    {
        // Copies only while the index lines up with the collection.
        if (! indexBuilt || processor.collection.getChangeCount() != indexedChangeCount)
            return false;

        // The batch is a member because it is filled over several messages; null means that the
        // next slice starts a new one.
        if (shipping == nullptr)
        {
            shipping = std::make_shared<TextsBatch>();
            shipping->items.reserve (pendingTexts);
        }

        const auto start = juce::Time::getMillisecondCounterHiRes();

        for (size_t n = 0; shipCursor < indexed.size(); ++shipCursor)
        {
            auto& e = indexed[shipCursor];

            // Skips finished entries and those already travelling in a batch, so that calling this
            // repeatedly does not queue the same track twice.
            if (! e.textsPending || e.textsShipped)
                continue;

            takeRecordStrings (shipCursor);
            e.textsShipped = true;
            shipping->items.push_back ({ shipCursor, e.path, e.title, e.artist, e.album, e.genre, {}, {} });

            // The clock is read once per 256 copied tracks, so a slice can overrun its budget by
            // at most that many copies.
            if ((++n & 255) == 0 && juce::Time::getMillisecondCounterHiRes() - start > budgetMs)
            {
                // Returning leaves the loop before its own increment, so the cursor is moved past
                // the entry just copied by hand.
                ++shipCursor;
                return true;
            }
        }

        // The next round starts at the front, since entries edited later can lie anywhere in the
        // index.
        shipCursor = 0;

        // The pool deletes the job when it is done. An empty batch is not queued, as it would only
        // produce a message with nothing in it.
        if (! shipping->items.empty())
            textsPool.addJob (new TextsJob (std::move (shipping), this), true);

        shipping.reset();
        return false;
    }

    void BrowserPanel::postTextsShipping()
    {
        // One message at a time is enough, as a slice that is not finished posts the next. Without
        // this, a call from every refresh would pile up slices in the queue.
        if (shippingPosted)
            return;

        // Each slice is a message of its own, so that a keystroke or a paint
        // waits for one slice at most.
        shippingPosted = true;
        juce::Component::SafePointer<BrowserPanel> self (this);

        juce::MessageManager::callAsync ([self]
        {
            if (auto* p = self.getComponent())
            {
                // Cleared before the slice runs; otherwise the call two lines on would see the
                // flag still set and the chain would stop after one slice.
                p->shippingPosted = false;

                if (p->shipTexts (3.0))
                    p->postTextsShipping();
            }
        });
    }

    // Takes a finished batch into the index: first its keys into the panel's pool, then its texts
    // into the entries that still match, and finally, if a rebuild is waiting, either posts it or
    // asks for more texts.
    void BrowserPanel::textsArrived (TextsBatch& batch)
    {

        // A record edited since the copy was made has texts of its own by now,
        // or waits for the next batch: only entries that still hold the very
        // strings the batch read take its texts.
        std::vector<juce::uint32> ids;

        // With nothing pooled yet the batch's pool is taken whole, which saves hashing the keys
        // again. Its ids then are the panel's ids, so the translation table is simply 0, 1, 2 and
        // so on. None of these keys has a rank yet.
        if (keyPool.empty())
        {
            keyPool = std::move (batch.pool);
            pooledKeys = std::move (batch.keys);
            pooledHeads = std::move (batch.heads);
            rankedKeys.clear();
            keyRanks.clear();
            unrankedKeys.resize (pooledKeys.size());
            std::iota (unrankedKeys.begin(), unrankedKeys.end(), (juce::uint32) 0);
            ids.resize (pooledKeys.size());
            std::iota (ids.begin(), ids.end(), (juce::uint32) 0);
        }
        else
        {
            // Otherwise each key is added to the panel's pool and ids[k] notes where it went: if
            // the batch's key 5 is already pooled as 812, ids[5] is 812.
            ids.resize (batch.keys.size());

            for (size_t k = 0; k < batch.keys.size(); ++k)
                poolKey (std::string (*batch.keys[k]), ids[k]);
        }

        for (auto& item : batch.items)
        {
            // Tracks may have been removed while the job ran, so the place noted in the batch can
            // lie past the end.
            if (item.index >= indexed.size())
                continue;

            auto& entry = indexed[item.index];

            // The comparison includes the path, so an item whose place now belongs to another
            // track is refused too. A refused entry stays pending and is made later.
            if (! entry.textsPending || ! sameText (entry.path, item.path) || ! sameText (entry.title, item.title)
                || ! sameText (entry.artist, item.artist) || ! sameText (entry.album, item.album)
                || ! sameText (entry.genre, item.genre))
                continue;

            entry.haystack = std::move (item.haystack);

            for (size_t i = 0; i < 4; ++i)
            {
                const auto id = ids[item.keyIds[i]];
                entry.keyIds[i] = id;
                // The pointer, the id and the two heads describe the same pooled key and are set
                // together, since sortRows uses one or another of them depending on the route it
                // takes.
                entry.textKeys[i] = pooledKeys[id];
                entry.keyHeads[2 * i] = pooledHeads[id][0];
                entry.keyHeads[2 * i + 1] = pooledHeads[id][1];
            }

            entry.textsPending = false;
            --pendingTexts;
        }

        // No rebuild was put off for these texts: the rows shown need neither a text search nor a
        // text order, so they can stay.
        if (! rebuildOnTexts)
            return;

        if (pendingTexts <= textsMadeAtOnce)
        {
            // In a message of its own: taking the texts in and rebuilding the
            // rows each take a good part of a frame at 100,000 tracks.
            juce::Component::SafePointer<BrowserPanel> self (this);

            juce::MessageManager::callAsync ([self]
            {
                // The flag is looked at again when the message runs, because an earlier message
                // may have done the rebuild already.
                if (auto* p = self.getComponent(); p != nullptr && p->rebuildOnTexts)
                {
                    p->rebuildOnTexts = false;
                    p->rebuildRows();
                }
            });
        }
        else
        {
            // Too many entries still wait to be finished on the spot, for instance edited ones
            // this batch could not serve, so they are sent on a further trip.
            postTextsShipping();
        }
    }

    // Stores a key once and returns its lasting address, with its number in `id`. Equal texts
    // share one string, so later code can tell equality from the pointer and sort numbers instead
    // of texts.
    const std::string* BrowserPanel::poolKey (std::string&& key, juce::uint32& id)
    {
        const auto inserted = keyPool.try_emplace (std::move (key), (juce::uint32) pooledKeys.size());
        const auto* pooled = &inserted.first->first;
        id = inserted.first->second;

        if (inserted.second)
        {
            // The three lists grow in step: pooledKeys and pooledHeads are indexed by the new id,
            // and unrankedKeys notes that rankKeys has yet to place it.
            pooledKeys.push_back (pooled);
            pooledHeads.push_back ({ getKeyBytes (*pooled, 0), getKeyBytes (*pooled, 8) });
            unrankedKeys.push_back (id);
        }

        return pooled;
    }

    // Gives each pooled key its place in the sorted order of the pool, so that sorting the table
    // by a text column compares integers. Does nothing while no key has been added since the last
    // call.
    void BrowserPanel::rankKeys()
    {
        if (unrankedKeys.empty())
            return;

        const auto less = [this] (juce::uint32 a, juce::uint32 b)
        {
            const auto& x = pooledHeads[a];
            const auto& y = pooledHeads[b];

            // The heads hold the first 16 bytes and settle most pairs; the whole keys are read
            // only where those bytes agree.
            if (x != y)
                return x < y;

            return compareNaturalSortKeys (*pooledKeys[a], *pooledKeys[b]) < 0;
        };

        // Merging pays when the new keys are few: with 10,000 ranked keys, 100 new ones are merged
        // (6,400 is below 10,000), but 200 (12,800) lead to a full sort.
        if (! rankedKeys.empty() && unrankedKeys.size() * 64 < rankedKeys.size())
        {
            // A few new keys (tags read, a track added): each finds its place
            // among the ranked ones.
            std::sort (unrankedKeys.begin(), unrankedKeys.end(), less);
            std::vector<juce::uint32> merged;
            merged.reserve (rankedKeys.size() + unrankedKeys.size());
            auto next = rankedKeys.begin();

            for (auto id : unrankedKeys)
            {
                // The new keys are sorted, so each search can start where the previous one ended,
                // and the stretch in between is copied across once.
                const auto place = std::lower_bound (next, rankedKeys.end(), id, less);
                merged.insert (merged.end(), next, place);
                merged.push_back (id);
                next = place;
            }

            merged.insert (merged.end(), next, rankedKeys.end());
            rankedKeys = std::move (merged);
        }
        else
        {
            // All of them: by the 16 bytes kept beside each key, then by whole
            // keys where those agree (keys in the pool all differ).
            struct Item
            {
                juce::uint64 head0, head1;
                juce::uint32 id;
            };

            std::vector<Item> items;
            items.reserve (pooledKeys.size());

            for (juce::uint32 id = 0; id < (juce::uint32) pooledKeys.size(); ++id)
                items.push_back ({ pooledHeads[id][0], pooledHeads[id][1], id });

            // Sorting by the second eight bytes and then, stably, by the first eight leaves the
            // items ordered by all sixteen.
            sortStablyByKey (items, [] (const Item& i) { return i.head1; });
            sortStablyByKey (items, [] (const Item& i) { return i.head0; });

            // Walks over runs of items whose 16 bytes agree and sorts just those runs by whole
            // key. A run of one is already in place.
            for (size_t start = 0; start < items.size();)
            {
                auto end = start + 1;

                while (end < items.size() && items[end].head0 == items[start].head0 && items[end].head1 == items[start].head1)
                    ++end;

                if (end - start > 1)
                    std::sort (items.begin() + (std::ptrdiff_t) start, items.begin() + (std::ptrdiff_t) end,
                               [&] (const Item& a, const Item& b) { return less (a.id, b.id); });

                start = end;
            }

            rankedKeys.clear();
            rankedKeys.reserve (items.size());

            for (const auto& item : items)
                rankedKeys.push_back (item.id);
        }

        unrankedKeys.clear();
        // keyRanks is the inverse of rankedKeys: if key 7 stands first, keyRanks[7] is 0. It is
        // rewritten in full because one inserted key shifts the ranks of those after it. Its
        // length then equals the pool's, which sortRows takes as the sign that the ranks are
        // current.
        keyRanks.resize (pooledKeys.size());

        for (size_t i = 0; i < rankedKeys.size(); ++i)
            keyRanks[rankedKeys[i]] = (juce::uint32) i;
    }

    // Makes the index line up with the collection again, place by place, and adds the numbers of
    // new or changed tracks to `changedTracks` in rising order. Rows and entries are matched by
    // place afterwards, so this has to run before either is used with a changed collection.
    void BrowserPanel::syncIndex (std::vector<int>& changedTracks)
    {
        const auto& collection = processor.collection;

        if (indexBuilt && collection.getChangeCount() == indexedChangeCount)
            return;

        const auto& tracks = collection.getTracks();
        const auto common = std::min (indexed.size(), tracks.size());
        size_t kept = 0;

        // Counts the tracks that kept their place at the front. If this covers the whole index,
        // nothing was removed and new tracks can simply be appended.
        while (kept < common && sameText (indexed[kept].path, tracks[kept].path))
            ++kept;

        std::vector<char> fresh (tracks.size(), 0);

        // With A B C D indexed and A C D E in the collection, one track is kept; C and D are then
        // found further on, B is passed over and E is new. oldToNew becomes 0, -1, 1, 2.
        if (kept < indexed.size())
        {
            // Tracks went (the collection keeps its order and appends new ones):
            // walk both lists side by side, and renumber the rows' tracks.
            std::vector<int> oldToNew (indexed.size(), -1);
            std::vector<IndexedTrack> next;
            next.reserve (tracks.size());

            for (size_t i = 0; i < kept; ++i)
            {
                oldToNew[i] = (int) i;
                next.push_back (std::move (indexed[i]));
            }

            size_t j = kept;

            for (size_t i = kept; i < tracks.size(); ++i)
            {
                // `j` does not go back, so the walk is linear. A track that moved ahead of others
                // is not found again and is treated as new.
                while (j < indexed.size() && ! sameText (indexed[j].path, tracks[i].path))
                    ++j;

                if (j < indexed.size())
                {
                    oldToNew[j] = (int) i;
                    next.push_back (std::move (indexed[j++]));
                }
                else
                {
                    next.emplace_back();
                    fresh[i] = 1;
                }
            }

            indexed = std::move (next);
            // Entries of removed tracks were dropped, and some of them may have been waiting for
            // texts, so the counter is taken afresh.
            pendingTexts = (size_t) std::count_if (indexed.begin(), indexed.end(), [] (const IndexedTrack& e) { return e.textsPending; });

            // Batches on their way name entries by their old places: what
            // they bring is taken only where it still fits, and the rest is
            // copied again.
            for (auto& e : indexed)
                e.textsShipped = false;

            shipCursor = 0;

            // The rows follow their tracks to the new numbers. A row whose track is gone gets -1,
            // which keepRowsWhere later drops.
            for (auto& t : rowTracks)
                if (t >= 0)
                    t = oldToNew[(size_t) t];
        }
        else
        {
            for (size_t i = indexed.size(); i < tracks.size(); ++i)
                fresh[i] = 1;

            indexed.resize (tracks.size());
        }

        // Lower-casing and keying a whole collection takes a quarter of a
        // second at 100,000 tracks: when many tracks are new (the panel's first
        // tick, a big scan) a background job makes their texts from copies of
        // the strings (see textsReady and shipTexts).
        deferTexts = std::count (fresh.begin(), fresh.end(), (char) 1) > 2000;

        // Edited records leave keys in the pool that no track holds any more;
        // when they outnumber the live ones, the live ones move to a new pool.
        if (keyPool.size() > 8 * tracks.size() + 1024)
        {
            std::unordered_map<std::string, juce::uint32> live;
            std::vector<const std::string*> liveKeys;
            std::vector<std::array<juce::uint64, 2>> liveHeads;

            for (size_t i = 0; i < indexed.size(); ++i)
            {
                // New and waiting entries have no current keys to carry over; theirs are pooled
                // when their texts are made.
                if (fresh[i] != 0 || indexed[i].textsPending)
                    continue;

                auto& entry = indexed[i];

                for (size_t k = 0; k < 4; ++k)
                {
                    // Reads the key through the entry's old pointer, so the old pool has to stay
                    // alive until the loop is done and is replaced only after it.
                    const auto inserted = live.try_emplace (*entry.textKeys[k], (juce::uint32) liveKeys.size());

                    if (inserted.second)
                    {
                        liveKeys.push_back (&inserted.first->first);
                        liveHeads.push_back (pooledHeads[entry.keyIds[k]]);
                    }

                    entry.textKeys[k] = &inserted.first->first;
                    entry.keyIds[k] = inserted.first->second;
                }
            }

            keyPool = std::move (live);
            pooledKeys = std::move (liveKeys);
            pooledHeads = std::move (liveHeads);
            // The ids were handed out anew, so the old ranks would point at other keys. The live
            // keys are queued as unranked instead.
            rankedKeys.clear();
            keyRanks.clear();
            unrankedKeys.resize (pooledKeys.size());
            std::iota (unrankedKeys.begin(), unrankedKeys.end(), (juce::uint32) 0);
        }

        // Runs for unchanged tracks as well, since the change count tells that something changed
        // but not where. For them it comes down to comparing addresses and numbers.
        for (size_t i = 0; i < tracks.size(); ++i)
            if (updateIndexedTrack (indexed[i], tracks[i], fresh[i] != 0))
                changedTracks.push_back ((int) i);

        indexedChangeCount = collection.getChangeCount();
        indexBuilt = true;
        // A sync also completes an index that fillIndex had only partly filled: the missing
        // entries are appended above. Clearing the flag stops the remaining fill messages.
        fillingIndex = false;
        rebuildOnIndex = false;
    }

    // Keeps the inShownFolder flags in line with the chosen source. The folder's full path is
    // compared, not its index, because adding or removing folders can shift the indexes.
    void BrowserPanel::updateShownFolder()
    {
        juce::String folder;
        const auto& folders = processor.collection.getFolders();

        // For other sources, or an index out of range, the folder stays empty, and
        // isShownFolderChild then answers false for the tracks.
        if (source.kind == musicFolder && juce::isPositiveAndBelow (source.index, folders.size()))
            folder = juce::File (folders[source.index]).getFullPathName();

        if (folder == indexedFolder)
            return;

        indexedFolder = folder;

        for (auto& entry : indexed)
            entry.inShownFolder = isShownFolderChild (entry.path, indexedFolder);
    }

    // Tells whether the order needs the texts made in the background. The key column is left out
    // although it sorts by text, because its few texts come from a fixed table.
    bool BrowserPanel::isTextSort() const noexcept
    {
        return sortColumnId == titleColumn || sortColumnId == artistColumn || sortColumnId == albumColumn
            || sortColumnId == genreColumn;
    }

    // Answers for sources that list collection tracks directly. History and playlists give false,
    // as their rows come from lists of paths and are rebuilt instead of patched.
    bool BrowserPanel::isInSource (int track) const
    {
        switch (source.kind)
        {
            case trackCollection: return true;
            case musicFolder:     return indexed[(size_t) track].inShownFolder;
            default:              return false;
        }
    }

    // Splits the search box's text into lower-case tokens at the spaces; text within double quotes
    // stays in one piece. Replaces searchTokens, so callers that need the previous ones save them
    // first.
    void BrowserPanel::readSearchTokens()
    {
        // How common each byte is in tags, roughly: a token is looked for by
        // its rarest byte, so that few places need comparing.
        static const auto commonness = []
        {
            std::array<int, 256> c {};
            const char* byFrequency = "zqjxkvbywgpfmucdlhrsnioate ";

            // A byte that is not in the list keeps 0 and so counts as the rarest: digits,
            // punctuation and the bytes of accented letters are preferred as anchors.
            for (int i = 0; byFrequency[i] != 0; ++i)
                c[(size_t) (juce::uint8) byFrequency[i]] = 10 + i;

            return c;
        }();

        juce::StringArray tokens;
        tokens.addTokens (searchBox.getText().toLowerCase(), " ", "\"");
        searchTokens.clear();

        for (const auto& token : tokens)
        {
            // Two spaces in a row give an empty token, which has no byte to anchor on and would
            // put no condition on the search.
            if (token.trim().isEmpty())
                continue;

            SearchToken t;
            t.text = token.toRawUTF8();

            // In "deep", "d" scores 25, "e" 35 and "p" 20, so the anchor becomes 3. On a tie the
            // earlier byte stays.
            for (size_t i = 1; i < t.text.size(); ++i)
                if (commonness[(juce::uint8) t.text[i]] < commonness[(juce::uint8) t.text[t.anchor]])
                    t.anchor = i;

            searchTokens.push_back (std::move (t));
        }
    }

    // True when the text contains every token, in whatever order or field. With no tokens it is
    // true without reading the text, so rows can be listed while the texts are still being made.
    bool BrowserPanel::matchesSearch (const std::string& haystack) const
    {
        // Lower-cased text holds a lower-cased token exactly when its UTF-8
        // bytes hold the token's bytes. The texts are short: finding the
        // token's rarest byte and comparing around it beats memmem, whose
        // set-up costs more than such a text.
        for (const auto& token : searchTokens)
        {
            const auto n = token.text.size();

            // Besides being quick, this keeps the subtraction below from wrapping round when the
            // token is longer than the text.
            if (haystack.size() < n)
                return false;

            const auto* data = haystack.data();
            const auto* last = data + (haystack.size() - n) + token.anchor; // the last place the anchor can be
            const auto anchorByte = token.text[token.anchor];
            bool found = false;

            // Looking for "deep" in "so deep": the anchor can lie from index 3 to 6, memchr finds
            // the "p" at 6, and the four bytes from index 3 are compared. Starting at the anchor's
            // offset and ending at `last` keeps that comparison inside the text.
            for (const auto* p = data + token.anchor; ! found && p <= last; ++p)
            {
                p = static_cast<const char*> (std::memchr (p, anchorByte, (size_t) (last - p) + 1));

                if (p == nullptr)
                    break;

                found = std::memcmp (p - token.anchor, token.text.data(), n) == 0;
            }

            if (! found)
                return false;
        }

        return true;
    }

    // Drops the rows that no longer match and leaves the others in order, so no sort is needed.
    // Valid only when the new search can match nothing outside the present rows, which rebuildRows
    // checks first.
    void BrowserPanel::narrowRows()
    {
        std::vector<char> selectedTracks;
        std::unordered_set<juce::String, StringHash> selectedPaths;
        rememberSelection (selectedTracks, selectedPaths);

        keepRowsWhere (rows, rowTracks, [this] (int t) { return matchesSearch (indexed[(size_t) t].haystack); });

        // The table has to learn the new number of rows before the selection is put back; the
        // heading is repainted for its count.
        table.updateContent();
        restoreSelection (selectedTracks, selectedPaths);
        table.repaint();
        repaint (0, 0, getWidth(), 40);
    }

    // Compares two index entries by the chosen column, returning -1, 0 or 1 for a forward sort. It
    // has to rank tracks as sortRows does, because updateRowsAfterChange searches for places among
    // rows that sortRows ordered.
    int BrowserPanel::compareTrackValues (int a, int b) const
    {
        const auto& x = indexed[(size_t) a];
        const auto& y = indexed[(size_t) b];
        // Numbers go through getOrderedBits, as in sortRows, so that a NaN has the same place in
        // both and the binary search still works.
        const auto numbers = [] (double p, double q)
        {
            const auto x = getOrderedBits (p), y = getOrderedBits (q);
            return x < y ? -1 : (y < x ? 1 : 0);
        };

        switch (sortColumnId)
        {
            case titleColumn:  return compareNaturalSortKeys (*x.textKeys[0], *y.textKeys[0]);
            case artistColumn: return compareNaturalSortKeys (*x.textKeys[1], *y.textKeys[1]);
            case albumColumn:  return compareNaturalSortKeys (*x.textKeys[2], *y.textKeys[2]);
            case genreColumn:  return compareNaturalSortKeys (*x.textKeys[3], *y.textKeys[3]);
            // Compares ranks from the fixed table rather than key numbers, since the displayed
            // order is that of the padded names.
            case keyColumn:    return numbers (getKeyTextRanks()[getKeyTextIndex (x.key)], getKeyTextRanks()[getKeyTextIndex (y.key)]);
            case bpmColumn:    return numbers (x.bpm, y.bpm);
            case matchColumn:  return numbers (-getMatchScore (x.analyzed, x.key, x.bpm), -getMatchScore (y.analyzed, y.key, y.bpm));
            case energyColumn: return numbers (x.energy, y.energy);
            case timeColumn:   return numbers (x.duration, y.duration);
            default:           return 0;
        }
    }

    bool BrowserPanel::isTrackBefore (int a, int b) const
    {
        // The order of a full rebuild: the sort value in the chosen direction,
        // then the collection's order (the sort is stable).
        if (sortColumnId > numberColumn)
        {
            const auto c = compareTrackValues (a, b);

            // The direction applies to the value alone. Equal values fall through to the
            // collection's order, which stays ascending in a reversed sort.
            if (c != 0)
                return sortForwards ? c < 0 : c > 0;

            return a < b;
        }

        // Without a value to sort by, reversing turns the whole list round, just as sortRows does
        // with std::reverse.
        return sortForwards ? a < b : a > b;
    }

    // Lists the source's rows in their own order, before search and sort. The two vectors grow
    // together, and a negative number marks a path without a record.
    void BrowserPanel::collectSourceRows (std::vector<juce::String>& paths, std::vector<int>& trackIndexes) const
    {
        const auto& collection = processor.collection;

        const auto addPath = [&] (const juce::String& path)
        {
            paths.push_back (path);
            trackIndexes.push_back (collection.findTrack (path));
        };

        switch (source.kind)
        {
            case trackCollection:
            case musicFolder:
                // Rows of these sources are collection tracks: their paths are
                // taken from the tracks once the order is known.
                for (size_t i = 0; i < indexed.size(); ++i)
                {
                    // The empty path is a placeholder that keeps both vectors the same length;
                    // rebuildRows takes the real one from the old rows or the index.
                    if (isInSource ((int) i))
                    {
                        paths.emplace_back();
                        trackIndexes.push_back ((int) i);
                    }
                }
                break;

            case history:
                for (const auto& path : collection.getHistory())
                    addPath (path);
                break;

            case playlist:
                // A playlist index that no longer exists yields an empty table instead of a read
                // out of range.
                if (juce::isPositiveAndBelow (source.index, (int) collection.getPlaylists().size()))
                    for (const auto& path : collection.getPlaylists()[(size_t) source.index].entries)
                        addPath (path);
                break;

            default:
                break;
        }
    }

    // Puts `order` into the chosen order, with ties in source order. Rows that all have tracks and
    // current ranks are sorted by rank; otherwise numbered rows and text rows are sorted apart and
    // joined at the end.
    void BrowserPanel::sortRows (std::vector<SourceRow>& order, const std::vector<juce::String>& paths) const
    {
        if (sortColumnId <= numberColumn)
        {
            if (! sortForwards)
                std::reverse (order.begin(), order.end());

            return;
        }

        const bool textColumn = sortColumnId == titleColumn || sortColumnId == artistColumn || sortColumnId == albumColumn
                             || sortColumnId == genreColumn || sortColumnId == keyColumn;
        // The position of the tag within an entry's four keys. The key column also ends up with 3
        // here, but the branches that handle it do not use this value.
        const auto column = sortColumnId == titleColumn ? 0 : sortColumnId == artistColumn ? 1 : sortColumnId == albumColumn ? 2 : 3;

        // Equal lengths mean that the pooled keys all have a rank. A row without a record has no
        // rank, so a single one sends the whole list down the general route.
        if (textColumn && (sortColumnId == keyColumn || keyRanks.size() == pooledKeys.size())
            && std::all_of (order.begin(), order.end(), [] (const SourceRow& r) { return r.track >= 0; }))
        {
            // Every row holds a ranked key: order the ranks, ties by the place
            // in the source (the index in the low half).
            std::vector<juce::uint64> ranked;
            ranked.reserve (order.size());

            for (size_t i = 0; i < order.size(); ++i)
            {
                const auto& t = indexed[(size_t) order[i].track];
                const auto rank = sortColumnId == keyColumn ? (juce::uint32) getKeyTextRanks()[getKeyTextIndex (t.key)]
                                                            : keyRanks[t.keyIds[(size_t) column]];
                // Rank 5 at place 2 becomes 0x0000000500000002. For a reversed sort only the rank
                // is inverted, to 0xfffffffa, while the place still rises, so ties keep the source
                // order in both directions.
                ranked.push_back (((juce::uint64) (sortForwards ? rank : ~rank) << 32) | (juce::uint64) i);
            }

            sortStablyByKey (ranked, [] (juce::uint64 v) { return v; });
            std::vector<SourceRow> sorted;
            sorted.reserve (order.size());

            // The low half says which row it was; the rank has done its work and is masked away.
            for (auto v : ranked)
                sorted.push_back (order[(size_t) (v & 0xffffffffu)]);

            order = std::move (sorted);
            return;
        }

        // Numbered rows first, then the rows ordered by a text (see isBefore).
        std::vector<std::pair<double, SourceRow>> numbered;
        std::vector<SourceRow> named;
        std::vector<std::string> ownTexts; // keys of file names, for paths without a record

        for (const auto& row : order)
        {
            if (row.track >= 0 && ! textColumn)
            {
                const auto& t = indexed[(size_t) row.track];
                double number = 0.0;

                switch (sortColumnId)
                {
                    case bpmColumn:    number = t.bpm; break;
                    case matchColumn:  number = -getMatchScore (t.analyzed, t.key, t.bpm); break;
                    case energyColumn: number = t.energy; break;
                    case timeColumn:   number = t.duration; break;
                    default: break;
                }

                numbered.emplace_back (number, row);
            }
            else
            {
                named.push_back (row);
            }
        }

        // Ties go by the place in the source, so an unstable sort gives the
        // stable order.
        struct NumberRow
        {
            juce::uint64 key;
            SourceRow row;
        };

        std::vector<NumberRow> numbers;
        numbers.reserve (numbered.size());

        // Inverting the bits reverses the order of the numbers but leaves equal ones equal, so the
        // stable sort still keeps their source order. Reversing the finished list would turn the
        // ties round as well.
        for (const auto& n : numbered)
            numbers.push_back ({ sortForwards ? getOrderedBits (n.first) : ~getOrderedBits (n.first), n.second });

        // The rows come in source order, so a stable sort by value keeps the
        // source order among equal values.
        sortStablyByKey (numbers, [] (const NumberRow& n) { return n.key; });

        // Texts are compared by their natural sort keys; the first 16 bytes of
        // each sit in the array the sort moves, so that most comparisons read
        // no text at all.
        struct TextRow
        {
            juce::uint64 head0, head1;
            const std::string* key;
            SourceRow row;
        };

        // Needed for more than speed: the rows keep pointers to strings in this vector, and
        // growing it later could move them. There is at most one string per named row, so the
        // reserved room is enough.
        ownTexts.reserve (named.size());
        std::vector<TextRow> texts;
        texts.reserve (named.size());

        for (const auto& row : named)
        {
            // Rows with a record already have their key and its first 16 bytes in the index, so
            // nothing is computed for them.
            if (row.track >= 0 && sortColumnId != keyColumn)
            {
                const auto& t = indexed[(size_t) row.track];
                texts.push_back ({ t.keyHeads[(size_t) column * 2], t.keyHeads[(size_t) column * 2 + 1],
                                   t.textKeys[(size_t) column], row });
                continue;
            }

            const std::string* key = nullptr;

            if (row.track >= 0)
            {
                // Reached when a list sorted by key also holds paths without a record: the tracks
                // take their key from the fixed table, the others from their file name.
                key = &getKeyTextKeys()[getKeyTextIndex (indexed[(size_t) row.track].key)];
            }
            else
            {
                std::string lower;
                appendLowerCase (lower, getFileNameOf (paths[(size_t) row.position]));
                ownTexts.push_back (makeNaturalSortKey (lower.c_str()));
                key = &ownTexts.back();
            }

            texts.push_back ({ getKeyBytes (*key, 0), getKeyBytes (*key, 8), key, row });
        }

        // Compares forwards; the callers choose the sign for the direction. Equal pointers mean
        // the same pooled key, which spares reading the text.
        const auto compareTexts = [] (const TextRow& a, const TextRow& b)
        {
            if (a.head0 != b.head0)
                return a.head0 < b.head0 ? -1 : 1;

            if (a.head1 != b.head1)
                return a.head1 < b.head1 ? -1 : 1;

            return a.key == b.key ? 0 : compareNaturalSortKeys (*a.key, *b.key);
        };

        // By 16 bytes of the keys at a time, stably (the rows come in source
        // order): first the 16 bytes beside each row, then, for each run of
        // rows that agree so far but hold different keys, the next 16 bytes.
        // Each key is read once per round, where a comparison sort would read
        // it at every comparison. Short runs, and keys that end, are finished
        // by comparing whole keys, stably again, so equal texts keep the
        // source order.
        const auto flip = sortForwards ? (juce::uint64) 0 : ~(juce::uint64) 0;

        // Sorts a run whose keys agree in their first `offset` bytes. It calls itself for runs
        // that still agree after the next 16, which is why it is a std::function and not a plain
        // lambda.
        std::function<void (TextRow*, size_t, size_t)> sortRun = [&] (TextRow* first, size_t size, size_t offset)
        {
            // The longest key is needed only from the second round on, so the first round skips
            // reading the strings.
            size_t longest = 0;

            for (size_t i = 0; offset > 0 && i < size; ++i)
                longest = std::max (longest, first[i].key->size());

            // The second condition is what ends the recursion for keys that are equal in content
            // but stored apart, such as a file name listed twice: once the offset has passed their
            // ends, no further bytes could tell them apart.
            if (offset > 0 && (size <= 4096 || longest <= offset))
            {
                if (sortForwards)
                    std::stable_sort (first, first + size, [&] (const TextRow& a, const TextRow& b) { return compareTexts (a, b) < 0; });
                else
                    std::stable_sort (first, first + size, [&] (const TextRow& a, const TextRow& b) { return compareTexts (a, b) > 0; });

                return;
            }

            if (offset > 0)
            {
                // At offset 16 the heads are reloaded with bytes 16 to 31. In the first round they
                // already hold bytes 0 to 15.
                for (size_t i = 0; i < size; ++i)
                {
                    first[i].head0 = getKeyBytes (*first[i].key, offset);
                    first[i].head1 = getKeyBytes (*first[i].key, offset + 8);
                }
            }

            // The second head goes first, then the first, both stably. The XOR with all ones
            // reverses the order for a backward sort without disturbing ties.
            sortStablyByKey (first, size, [flip] (const TextRow& t) { return t.head1 ^ flip; });
            sortStablyByKey (first, size, [flip] (const TextRow& t) { return t.head0 ^ flip; });

            for (size_t start = 0; start < size;)
            {
                auto end = start + 1;
                bool oneKey = true;

                while (end < size && first[end].head0 == first[start].head0 && first[end].head1 == first[start].head1)
                {
                    // Stays true while the rows share one stored key, say a thousand tracks of the
                    // same genre. Such a run is equal throughout and already in source order.
                    oneKey = oneKey && first[end].key == first[start].key;
                    ++end;
                }

                if (! oneKey)
                    sortRun (first + start, end - start, offset + 16);

                start = end;
            }
        };

        if (! texts.empty())
            sortRun (texts.data(), texts.size(), 0);

        // Numbered rows go in first in both directions, which matches isBefore.
        order.clear();

        for (const auto& n : numbers)
            order.push_back (n.row);

        for (const auto& t : texts)
            order.push_back (t.row);
    }

    // Notes the selected rows by track number, or by path for those without one, so that the
    // selection survives a new order. Within a rebuild it must run after syncIndex, when rowTracks
    // has the new numbers, and before `rows` is emptied.
    void BrowserPanel::rememberSelection (std::vector<char>& selectedTracks,
                                          std::unordered_set<juce::String, StringHash>& selectedPaths) const
    {
        selectedTracks.assign (indexed.size(), 0);
        const auto selected = table.getSelectedRows();

        for (int r = 0; r < selected.getNumRanges(); ++r)
        {
            const auto range = selected.getRange (r);

            // The table may still hold a selection from a longer list, so the range is cut at the
            // present number of rows.
            for (auto row = range.getStart(); row < juce::jmin (range.getEnd(), (int) rows.size()); ++row)
            {
                const auto t = rowTracks.size() == rows.size() ? rowTracks[(size_t) row] : -1;

                if (t >= 0)
                {
                    selectedTracks[(size_t) t] = 1;
                }
                else
                {
                    // A path without a record may have one now.
                    const auto& path = rows[(size_t) row];
                    const auto found = processor.collection.findTrack (path);

                    if (found >= 0 && (size_t) found < selectedTracks.size())
                        selectedTracks[(size_t) found] = 1;

                    // The path is kept even if a record was found, since the rows to come may list
                    // it with or without a track number.
                    selectedPaths.insert (path);
                }
            }
        }
    }

    void BrowserPanel::restoreSelection (const std::vector<char>& selectedTracks,
                                         const std::unordered_set<juce::String, StringHash>& selectedPaths)
    {
        // Exactly the rows whose path was selected: a path listed twice has both
        // rows selected. Runs of rows become one range each.
        juce::SparseSet<int> selection;
        int runStart = -1;

        // Runs one step past the last row, where `wanted` is false, so that a run reaching the end
        // is closed as well. Rows 2, 3 and 4 become the range from 2 up to, but not including, 5.
        for (int row = 0; row <= (int) rows.size(); ++row)
        {
            bool wanted = false;

            if (row < (int) rows.size())
            {
                const auto t = rowTracks[(size_t) row];
                wanted = t >= 0 ? selectedTracks[(size_t) t] != 0
                                : (! selectedPaths.empty() && selectedPaths.count (rows[(size_t) row]) != 0);
            }

            if (wanted && runStart < 0)
                runStart = row;

            if (! wanted && runStart >= 0)
            {
                selection.addRange ({ runStart, row });
                runStart = -1;
            }
        }

        table.setSelectedRows (selection, juce::dontSendNotification);
    }

    // Fills the table directly from the collection's paths and returns true, or returns false when
    // the normal rebuild has to do it.
    bool BrowserPanel::listCollectionAtOnce()
    {
        // A panel shown on a large collection lists it as it stands, without
        // its index: filling that (a record read and an entry written per
        // track) would take most of a frame at 100,000 tracks. The index is
        // filled a few milliseconds per message afterwards.
        const auto& collection = processor.collection;
        const auto& tracks = collection.getTracks();

        // Applies to the first listing alone: nothing indexed or listed yet, more than 6,000
        // tracks, the whole collection as source and no column that needs a value to sort by.
        if (indexBuilt || fillingIndex || ! indexed.empty() || ! rows.empty() || tracks.size() <= textsMadeAtOnce
            || source.kind != trackCollection || sortColumnId > numberColumn)
            return false;

        readSearchTokens();

        // A search needs the texts of the index, which do not exist at this point.
        if (! searchTokens.empty())
            return false;

        rows.reserve (tracks.size());

        // With three tracks and a reversed order, the paths are taken from places 2, 1 and 0.
        // fillIndex uses the same arithmetic to number the rows later.
        for (size_t i = 0; i < tracks.size(); ++i)
            rows.push_back (tracks[sortForwards ? i : tracks.size() - 1 - i].path);

        // No row names its track until the index exists; no row can be
        // selected yet.
        rowTracks.assign (rows.size(), -1);
        rowsFollowChanges = false;
        // The order is noted as it was listed, because the user may pick another sort before the
        // index is full.
        listedSortColumnId = sortColumnId;
        listedForwards = sortForwards;
        fillingIndex = true;
        // The fill goes on only while the collection still has this count, since entries are
        // matched with tracks by place.
        fillChangeCount = collection.getChangeCount();
        indexed.reserve (tracks.size());

        table.updateContent();
        table.repaint();
        repaint (0, 0, getWidth(), 40);
        postIndexFill();
        return true;
    }

    // Appends index entries until the budget is spent, returning true when another slice is
    // needed. The slice that completes the index also links the listed rows to their tracks and
    // runs a rebuild that was put off.
    bool BrowserPanel::fillIndex (double budgetMs)
    {
        const auto& collection = processor.collection;

        // Once the collection changed, the next sync fills the rest.
        if (! fillingIndex || collection.getChangeCount() != fillChangeCount)
            return false;

        const auto& tracks = collection.getTracks();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // Leaves the tags uncopied and the texts pending, so a slice handles little more than the
        // path and a few numbers per track.
        deferTexts = true;

        while (indexed.size() < tracks.size())
        {
            // The length of the index is the cursor, so a later slice goes on where this one
            // stopped without further state.
            const auto i = indexed.size();
            indexed.emplace_back();
            updateIndexedTrack (indexed.back(), tracks[i], true);

            if ((i & 255) == 255 && juce::Time::getMillisecondCounterHiRes() - start > budgetMs)
                return true;
        }

        fillingIndex = false;
        indexBuilt = true;
        indexedChangeCount = fillChangeCount;

        // The rows listed are those a full rebuild made of the collection as
        // it was listed: from now on they follow changes and narrow with the
        // search like them (a source or sort asked for meanwhile differs from
        // their basis, and is built in full).
        for (size_t row = 0; row < rowTracks.size(); ++row)
            rowTracks[row] = (int) (listedForwards ? row : rowTracks.size() - 1 - row);

        rowsBasis = { trackCollection, -1, listedSortColumnId, listedForwards, false, -1, 0.0, juce::String() };
        // The rows were listed without a search, so the tokens must say so. Typed text then counts
        // as a narrower search of them.
        searchTokens.clear();
        rowsFollowChanges = true;

        // The rebuild runs after the basis and the flags are set, as it uses them to decide
        // whether the rows can simply be narrowed.
        if (rebuildOnIndex)
        {
            rebuildOnIndex = false;
            rebuildRows();
        }

        if (pendingTexts > 0)
            postTextsShipping();

        return false;
    }

    // Posts one slice as a message and repeats while there is more to do. The pointer turns null
    // if the panel is deleted in between, which ends the chain.
    void BrowserPanel::postIndexFill()
    {
        juce::Component::SafePointer<BrowserPanel> self (this);

        juce::MessageManager::callAsync ([self]
        {
            if (auto* p = self.getComponent())
                if (p->fillIndex (3.0))
                    p->postIndexFill();
        });
    }

    // Brings the rows in line with the present source, search and sort. It takes the cheapest
    // route that gives the right result: list the collection as it stands, wait for index or
    // texts, narrow the present rows, or build them in full.
    void BrowserPanel::rebuildRows()
    {
        if (listCollectionAtOnce())
            return;

        // If the collection has changed since the fill began, waiting would be in vain, as
        // fillIndex then gives up; syncIndex below completes the index instead.
        if (fillingIndex && processor.collection.getChangeCount() == fillChangeCount)
        {
            // Built as soon as the index is filled, for the source, search and
            // sort of that moment.
            rebuildOnIndex = true;
            return;
        }

        std::vector<int> changed;
        // The index comes first: the folder flags, the search and the sort all read its entries.
        syncIndex (changed);
        updateShownFolder();

        // The old tokens are set aside because readSearchTokens overwrites them, and they are
        // needed to tell whether the search became narrower.
        auto previousTokens = std::move (searchTokens);
        readSearchTokens();

        if ((! searchTokens.empty() || isTextSort()) && ! textsReady())
        {
            // The rows stay as they are until the texts arrive, and are then
            // built for the search and sort of that moment; rows a change left
            // behind are built afresh then.
            searchTokens = std::move (previousTokens);
            rowsFollowChanges = rowsFollowChanges && changed.empty();
            rebuildOnTexts = true;
            return;
        }

        // The reference matters to the order only through the "Match" column.
        const bool byMatch = sortColumnId == matchColumn;
        // Everything besides the search that decides which rows are shown and in what order. The
        // reference is neutral unless sorting by match, so a tempo change does not force a rebuild
        // under other columns.
        const RowsBasis basis { source.kind, source.index, sortColumnId, sortForwards, byMatch && hasReference,
                                byMatch ? referenceKey : -1, byMatch ? referenceTempo : 0.0, indexedFolder };

        // Every earlier word inside one of the new ones: the new matches are
        // among the rows shown, already in order.
        const bool narrower = std::all_of (previousTokens.begin(), previousTokens.end(), [this] (const SearchToken& old)
        {
            return std::any_of (searchTokens.begin(), searchTokens.end(), [&] (const SearchToken& t)
                                { return t.text.find (old.text) != std::string::npos; });
        });

        // Four conditions guard the shortcut: the rows are collection tracks, no track changed,
        // source and sort are the same, and the search can only lose rows.
        if (rowsFollowChanges && changed.empty() && basis == rowsBasis && narrower)
        {
            narrowRows();
            return;
        }

        rowsBasis = basis;

        std::vector<char> selectedTracks;
        std::unordered_set<juce::String, StringHash> selectedPaths;
        rememberSelection (selectedTracks, selectedPaths);

        std::vector<juce::String> paths;
        std::vector<int> trackIndexes;
        collectSourceRows (paths, trackIndexes);

        std::vector<SourceRow> order;
        order.reserve (paths.size());

        for (size_t i = 0; i < paths.size(); ++i)
        {
            if (! searchTokens.empty())
            {
                const auto t = trackIndexes[i];

                if (t >= 0)
                {
                    if (! matchesSearch (indexed[(size_t) t].haystack))
                        continue;
                }
                else
                {
                    // A path without a record has no tags, so the search looks in its file name
                    // alone.
                    std::string haystack;
                    appendLowerCase (haystack, getFileNameOf (paths[i]));

                    if (! matchesSearch (haystack))
                        continue;
                }
            }

            // The second value is the row's place in `paths`, which stays the source order for
            // ties and leads back to the path after sorting.
            order.push_back ({ trackIndexes[i], (int) i });
        }

        // Must come before sortRows, which uses the ranks only when they cover the pool.
        if (isTextSort())
            rankKeys();

        sortRows (order, paths);

        // The rows that stay are moved, not copied: copying a path touches its
        // shared text, and over a whole collection that costs more than the sort.
        std::vector<int> oldRowOfTrack (indexed.size(), -1);

        for (size_t row = 0; row < rowTracks.size() && row < rows.size(); ++row)
            if (rowTracks[row] >= 0)
                oldRowOfTrack[(size_t) rowTracks[row]] = (int) row;

        std::vector<juce::String> newRows;
        std::vector<int> newRowTracks;
        newRows.reserve (order.size());
        newRowTracks.reserve (order.size());

        const bool rowsAreTracks = source.kind == trackCollection || source.kind == musicFolder;

        // Rows are put together in sorted order. History and playlist rows take their path from
        // `paths`; collection rows take it from the old row of the same track, or copy it from the
        // index if the track had none.
        for (const auto& row : order)
        {
            const auto t = row.track;

            if (! rowsAreTracks)
            {
                newRows.push_back (std::move (paths[(size_t) row.position]));
            }
            else if (oldRowOfTrack[(size_t) t] >= 0)
            {
                newRows.push_back (std::move (rows[(size_t) oldRowOfTrack[(size_t) t]]));
                // The old string has been moved away, so the entry is marked as used; another read
                // of it would find an empty path.
                oldRowOfTrack[(size_t) t] = -1;
            }
            else
            {
                newRows.push_back (indexed[(size_t) t].path);
            }

            newRowTracks.push_back (t);
        }

        rows = std::move (newRows);
        rowTracks = std::move (newRowTracks);
        // Lets later changes be patched in by updateRowsAfterChange. History and playlist rows can
        // repeat a track and have an order of their own, so they are built again each time.
        rowsFollowChanges = rowsAreTracks;

        table.updateContent();
        restoreSelection (selectedTracks, selectedPaths);
        table.repaint();
        repaint (0, 0, getWidth(), 40);
    }

    // Patches the present rows after a sync instead of building them anew: the changed tracks are
    // taken out, and those that still belong are merged back in. This needs rows that are already
    // in isTrackBefore order.
    void BrowserPanel::updateRowsAfterChange (const std::vector<int>& changedTracks)
    {
        if ((! searchTokens.empty() || isTextSort()) && ! textsReady())
        {
            // The index has already moved on, so these rows can no longer be patched or narrowed;
            // clearing the flag makes the postponed rebuild a full one.
            rowsFollowChanges = false;
            rebuildOnTexts = true;
            return;
        }

        // Only the rows of changed tracks move: each leaves its place and, when
        // it still belongs, goes where a full rebuild would put it.
        std::vector<char> selectedTracks;
        std::unordered_set<juce::String, StringHash> selectedPaths;
        rememberSelection (selectedTracks, selectedPaths);

        std::vector<char> changed (indexed.size(), 0);

        for (auto t : changedTracks)
            changed[(size_t) t] = 1;

        // Also drops rows whose track was removed from the collection, since syncIndex gave them a
        // negative number.
        keepRowsWhere (rows, rowTracks, [&changed] (int t) { return changed[(size_t) t] == 0; });

        std::vector<int> inserted;

        // Covers new tracks as well as edited ones. An edit can also take a track out of the
        // search result, in which case it is not put back.
        for (auto t : changedTracks)
            if (isInSource (t) && matchesSearch (indexed[(size_t) t].haystack))
                inserted.push_back (t);

        if (! inserted.empty())
        {
            std::sort (inserted.begin(), inserted.end(), [this] (int a, int b) { return isTrackBefore (a, b); });

            std::vector<juce::String> merged;
            std::vector<int> mergedTracks;
            merged.reserve (rows.size() + inserted.size());
            mergedTracks.reserve (rows.size() + inserted.size());
            size_t next = 0;

            for (auto t : inserted)
            {
                // The inserted tracks are sorted in the same order, so each search can begin at
                // the row where the last one ended.
                const auto place = (size_t) (std::lower_bound (rowTracks.begin() + (std::ptrdiff_t) next, rowTracks.end(), t,
                                                               [this] (int row, int track) { return isTrackBefore (row, track); })
                                             - rowTracks.begin());

                for (; next < place; ++next)
                {
                    merged.push_back (std::move (rows[next]));
                    mergedTracks.push_back (rowTracks[next]);
                }

                merged.push_back (indexed[(size_t) t].path);
                mergedTracks.push_back (t);
            }

            // Moves the rows after the last insertion point, without which the end of the list
            // would be lost.
            for (; next < rows.size(); ++next)
            {
                merged.push_back (std::move (rows[next]));
                mergedTracks.push_back (rowTracks[next]);
            }

            rows = std::move (merged);
            rowTracks = std::move (mergedTracks);
        }

        table.updateContent();
        restoreSelection (selectedTracks, selectedPaths);
        table.repaint();
        repaint (0, 0, getWidth(), 40);
    }

    // Returns the selected paths from top to bottom. The ranges are cut to the present rows, as
    // the table's selection can be out of date.
    juce::StringArray BrowserPanel::getSelectedPaths() const
    {
        juce::StringArray paths;
        const auto selected = table.getSelectedRows();

        for (int r = 0; r < selected.getNumRanges(); ++r)
        {
            const auto range = selected.getRange (r);

            for (auto row = juce::jmax (0, range.getStart()); row < juce::jmin (range.getEnd(), (int) rows.size()); ++row)
                paths.add (rows[(size_t) row]);
        }

        return paths;
    }

    void BrowserPanel::sortOrderChanged (int newSortColumnId, bool isForwards)
    {
        sortColumnId = newSortColumnId;
        sortForwards = isForwards;
        rebuildRows();
    }

    //==============================================================================
    void BrowserPanel::refresh()
    {
        int key = -1;
        double tempo = 0.0;
        const auto present = getReferenceKeyAndTempo (key, tempo);

        // Gives "no reference" one fixed form, so that two calls without a loaded deck compare as
        // equal.
        if (! present)
        {
            key = -1;
            tempo = 0.0;
        }

        // The tempo is compared with the last value taken over, not the last one seen: 128.04
        // after 128.00 is ignored, but a slow drift is picked up once it adds up to more than
        // 0.05.
        if (present != hasReference || key != referenceKey || std::abs (tempo - referenceTempo) > 0.05)
        {
            hasReference = present;
            referenceKey = key;
            referenceTempo = tempo;

            // The reference changes the order only when sorting by match; otherwise the bars and
            // tints just need painting again.
            if (sortColumnId == matchColumn)
                rebuildRows();
            else
                table.repaint();
        }

        bool deckPathChanged = false;

        for (size_t deck = 0; deck < 2; ++deck)
            deckPathChanged = deckPathChanged || processor.trackSlots[deck].path != lastDeckPaths[deck];

        const auto& collection = processor.collection;

        if (collection.getChangeCount() != lastChangeCount)
        {
            lastChangeCount = collection.getChangeCount();

            const auto& folders = collection.getFolders();
            // The same index can now name another folder, or none, so the path is compared with
            // the one the flags were made for.
            const bool sameFolder = source.kind != musicFolder
                                 || (juce::isPositiveAndBelow (source.index, folders.size())
                                     && juce::File (folders[source.index]).getFullPathName() == indexedFolder);

            // Rows made for an earlier search text (a keystroke whose callback
            // has not run yet) are built again, with the text as it is now.
            const auto shownTokens = searchTokens;
            // readSearchTokens writes to the member, so the tokens of the rows on screen are saved
            // before and put back after. rebuildRows needs them to judge whether the search became
            // narrower.
            readSearchTokens();
            const bool sameSearch = std::equal (shownTokens.begin(), shownTokens.end(), searchTokens.begin(), searchTokens.end(),
                                                [] (const SearchToken& a, const SearchToken& b) { return a.text == b.text; });
            searchTokens = shownTokens;

            // Patching is right only if the rows are tracks, the index is complete, and neither
            // the folder nor the search differs from what the rows were built for.
            if (rowsFollowChanges && indexBuilt && sameFolder && sameSearch)
            {
                // The history, the playlists and the other folders may have
                // changed too, but the rows of these sources are tracks alone.
                std::vector<int> changed;
                syncIndex (changed);
                updateRowsAfterChange (changed);
            }
            else
            {
                rebuildRows();
            }

            sidebar->repaint();
        }
        else if (deckPathChanged)
        {
            // A load or an eject changes which rows are coloured as loaded, but not their order.
            table.repaint();
        }

        for (size_t deck = 0; deck < 2; ++deck)
            lastDeckPaths[deck] = processor.trackSlots[deck].path;

        // Picks up texts that still wait, for example after shipTexts stopped because the
        // collection had changed.
        if (pendingTexts > 0)
            postTextsShipping();

        if (source.kind != store)
        {
            const auto progress = updateCollectionStatusLine (processor.collection, *this);

            if (statusLabel.getText() != progress)
                statusLabel.setText (progress, juce::dontSendNotification);
        }
    }

    // The source is replaced before anything else runs, because the search box's callbacks and
    // rebuildRows look at it.
    void BrowserPanel::selectSource (const SidebarItem& item)
    {
        const bool storeChanged = (source.kind == store) != (item.kind == store);
        source = item;

        // Comes before the rebuild because it empties the search box, and the new source should be
        // listed without the old search.
        if (storeChanged)
            showStoreInPlaceOfTable (item.kind == store);

        rebuildRows();
        // rebuildRows carries a selection over by track, which makes sense for a new sort but not
        // for a different source.
        table.deselectAllRows();
        sidebar->repaint();
        repaint();
    }

    void BrowserPanel::showStoreInPlaceOfTable (bool showStore)
    {
        table.setVisible (! showStore);
        beatportView.setVisible (showStore);

        // The box serves two kinds of search, so text typed for one is not carried into the other.
        searchBox.clear();
        searchBox.setTextToShowWhenEmpty (showStore ? storeSearchPlaceholder : searchPlaceholder, palette (6));
        searchBox.repaint();
        statusLabel.setText (showStore ? beatportView.getStatus() : processor.collection.getProgressText(),
                             juce::dontSendNotification);

        if (showStore)
        {
            beatportView.ensureCredentialsLoaded();

            // The focus is taken only when the box is really on screen; a hidden panel should not
            // pull it away from elsewhere.
            if (searchBox.isShowing())
                searchBox.grabKeyboardFocus();
        }
    }

    // While the store is shown, typing does nothing until Return is pressed, so no request goes
    // out per keystroke.
    void BrowserPanel::searchTextChanged()
    {
        if (source.kind != store)
            rebuildRows();
    }

    void BrowserPanel::searchEscapePressed()
    {
        searchBox.clear();
        searchBox.repaint();

        if (source.kind != store)
            rebuildRows();
    }

    // With nothing selected the first row is chosen, whatever the step. Otherwise the step is held
    // within the list: in ten rows, going down from the last one stays there.
    void BrowserPanel::moveSelection (int delta)
    {
        const auto n = (int) rows.size();

        if (n == 0)
            return;

        const auto first = table.getSelectedRow (0);
        const auto target = juce::jlimit (0, n - 1, first < 0 ? 0 : first + delta);
        table.selectRow (target);
        table.scrollToEnsureRowIsOnscreen (target);
    }

    void BrowserPanel::loadSelectedOnDeck (int deck)
    {
        if (source.kind == store)
        {
            beatportView.loadPreviewOnDeck (deck);
            return;
        }

        const auto paths = getSelectedPaths();

        // Of several selected tracks, the topmost one is loaded; with none selected nothing
        // happens.
        if (! paths.isEmpty())
            loadOnDeck (deck, paths[0]);
    }

    void BrowserPanel::loadOnDeck (int deck, const juce::String& path)
    {
        // The path goes unchanged: a missing file or a folder is refused by the
        // load itself, which shows why on the deck.
        if (onLoadTrack != nullptr)
            onLoadTrack (deck, juce::File (path));
        else
            processor.loadTrackIntoDeck (deck, juce::File (path));
    }

    // Returns true only for Shift with the left or right arrow, so that other keys can be passed
    // on by the caller. The result does not tell whether a track was selected.
    bool BrowserPanel::handleLoadKey (const juce::KeyPress& key)
    {
        if (! key.getModifiers().isShiftDown())
            return false;

        if (key.getKeyCode() == juce::KeyPress::leftKey)
            loadSelectedOnDeck (0);
        else if (key.getKeyCode() == juce::KeyPress::rightKey)
            loadSelectedOnDeck (1);
        else
            return false;

        return true;
    }

    //==============================================================================
    int BrowserPanel::getNumRows() { return (int) rows.size(); }

    void BrowserPanel::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
    {
        if (selected)
            g.fillAll (palette (2).withAlpha ((juce::uint8) 0x47));
        else if ((row & 1) != 0)
            g.fillAll (juce::Colours::white.withAlpha ((juce::uint8) 0x05));
    }

    void BrowserPanel::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected)
    {
        // The table can ask to paint a row that no longer exists after the list became shorter.
        if (! juce::isPositiveAndBelow (row, (int) rows.size()))
            return;

        const auto& path = rows[(size_t) row];
        const auto* record = processor.collection.getTrack (path);
        // A track that is loaded on both decks counts as deck A's, so it gets one colour.
        const bool onA = path == processor.trackSlots[0].path;
        const bool onB = ! onA && path == processor.trackSlots[1].path;
        const bool loaded = onA || onB;
        const auto barY = (float) height * 0.5f - 3.0f;

        if (columnId == matchColumn)
        {
            // A loaded track is not a candidate for the next mix, so it shows no score.
            if (record == nullptr || loaded)
                return;

            const auto score = getMatchScore (*record);

            if (score >= 0.0)
            {
                const auto barWidth = (float) (width - 14);
                g.setColour (palette (0));
                g.fillRect (6.0f, barY, barWidth, 6.0f);
                g.setColour (getMatchColour (score));
                // At a column width of 64 the bar has 50 pixels, and a score of 0.5 fills 25. At
                // least 2 pixels are drawn, so a score of 0 differs from no score at all.
                g.fillRect (6.0f, barY, juce::jmax ((float) score * barWidth, 2.0f), 6.0f);
            }

            return;
        }

        if (columnId == energyColumn)
        {
            if (record == nullptr || record->energy <= 0)
                return;

            const auto energy = record->energy;
            const auto colour = getEnergyColour (energy);
            g.setColour (colour);
            g.setFont (juce::Font (13.0f, juce::Font::bold));
            g.drawText (juce::String (energy), juce::Rectangle<int> (6, 0, 18, height), juce::Justification::centredRight,
                        false);

            // Ten blocks share what is left beside the number: at a width of 90 the pitch is 5.6,
            // of which 1 pixel is the gap. The lower limit of 1.5 keeps blocks visible in a narrow
            // column.
            const auto pitch = juce::jmax ((float) (width - 28 - 6) / 10.0f, 1.5f);

            for (int i = 0; i < 10; ++i)
            {
                g.setColour (i < energy ? colour.withAlpha ((juce::uint8) 0xe6) : palette (0));
                g.fillRect (28.0f + (float) i * pitch, barY, pitch - 1.0f, 6.0f);
            }

            return;
        }

        juce::String text;
        auto justification = juce::Justification::centredLeft;

        switch (columnId)
        {
            case numberColumn:
                text = juce::String (row + 1);
                justification = juce::Justification::centredRight;
                break;
            case titleColumn:
                // Without a record the file name stands in for the title, with its extension cut
                // off.
                text = record != nullptr ? record->title : getFileNameOf (path).upToLastOccurrenceOf (".", false, false);
                break;
            case bpmColumn:
                justification = juce::Justification::centredRight;
                // "..." means that the analysis has yet to run, while an empty cell means that it
                // ran and found no tempo.
                if (record != nullptr)
                    text = record->bpm > 0.0 ? juce::String (record->bpm, 2) : (record->analyzed ? juce::String() : juce::String ("..."));
                break;
            case keyColumn:
                if (record != nullptr && isValidKey (record->key))
                    text = getKeyWheelName (record->key) + "  " + getKeyName (record->key);
                break;
            case timeColumn:
                justification = juce::Justification::centredRight;
                if (record != nullptr)
                    text = formatLength (record->duration);
                break;
            case artistColumn: if (record != nullptr) text = record->artist; break;
            case albumColumn:  if (record != nullptr) text = record->album; break;
            case genreColumn:  if (record != nullptr) text = record->genre; break;
            default: break;
        }

        // The order of the tests sets the priority: loaded on a deck, then missing from the
        // collection, then played before, then normal.
        juce::Colour colour;

        if (onA)
            colour = palette (17).brighter (0.2f);
        else if (onB)
            colour = palette (12).brighter (0.2f);
        else if (record == nullptr)
            colour = palette (6);
        else if (processor.collection.getHistory().contains (path))
            colour = palette (6).brighter (0.25f);
        else
            colour = palette (5);

        // For a track that could be mixed next, the key and tempo cells are tinted by their own
        // part of the score, which shows which of the two fits. This replaces the colour chosen
        // above, including that for played tracks.
        if (record != nullptr && record->analyzed && ! loaded && hasReference)
        {
            if (columnId == keyColumn && record->key >= 0 && referenceKey >= 0)
                colour = getMatchColour (scoreKeyMatch (referenceKey, record->key));
            else if (columnId == bpmColumn && record->bpm > 0.0 && referenceTempo > 0.0)
                colour = getMatchColour (scoreTempoMatch (referenceTempo, record->bpm));
        }

        if (selected)
            colour = colour.brighter (0.3f);

        g.setColour (colour);
        g.setFont (juce::Font (13.0f));
        g.drawText (text, juce::Rectangle<int> (6, 0, width - 10, height), justification, true);
    }
}
