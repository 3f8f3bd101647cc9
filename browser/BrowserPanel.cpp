#include "browser/BrowserPanel.h"

#include "browser/CollectionStatusLine.h"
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
#include <string_view>
#include <unordered_set>

namespace ql
{
    namespace
    {
        juce::Colour palette (int index) { return juce::Colour (theme::paletteArgb[(size_t) index]); }

        const juce::Colour tableBackground { 0xff07090du };
        const juce::Colour buttonTextOn { 0xff111213u };

        const juce::String searchPlaceholder { "Search title, artist, album, genre" };
        const juce::String storeSearchPlaceholder { "Search Beatport (press Return)" };

        /** The text after the last separator, extension included. */
        juce::String getFileNameOf (const juce::String& path)
        {
            return path.fromLastOccurrenceOf ("/", false, false);
        }

        /** The UTF-8 bytes of a string, valid while the string lives. */
        std::string_view toBytes (const juce::String& s) noexcept
        {
            const auto* bytes = s.toRawUTF8();
            return { bytes, std::strlen (bytes) };
        }

        /** Lower-cased text holds a lower-cased token exactly when its UTF-8
            bytes hold the token's bytes; memmem finds them far faster than a
            character-by-character search. */
        bool containsBytes (std::string_view haystack, std::string_view token) noexcept
        {
            return ::memmem (haystack.data(), haystack.size(), token.data(), token.size()) != nullptr;
        }


        constexpr int prefixSymbols = 12;

        /** Packs the start of a lower-case text as up to twelve 5-bit symbols,
            big-end first: 0 the end, 1 a run of spaces, 2-27 the letters a-z, 31
            anything else (digits, punctuation, other letters), after which
            nothing is packed. compareNatural skips leading spaces, treats a run
            of spaces on both sides as one, puts a space before a letter and the
            end before both, and orders a-z as letters: so where two prefixes
            first differ in symbols before any 31, they order their texts exactly
            as compareNatural does. */
        void packNaturalPrefix (const juce::String& text, juce::uint64& bits, int& known, bool& complete) noexcept
        {
            auto p = text.getCharPointer();

            while (*p == ' ')
                ++p;

            bits = 0;
            known = prefixSymbols;
            complete = false;
            bool stopped = false;

            for (int i = 0; i < prefixSymbols; ++i)
            {
                juce::uint64 symbol = 0;

                if (! stopped)
                {
                    const auto c = *p;

                    if (c == 0)
                    {
                        complete = true;
                        stopped = true;
                    }
                    else if (c == ' ')
                    {
                        symbol = 1;

                        while (*p == ' ')
                            ++p;
                    }
                    else if (c >= 'a' && c <= 'z')
                    {
                        symbol = 2 + (juce::uint64) (c - 'a');
                        ++p;
                    }
                    else
                    {
                        symbol = 31;
                        known = i;
                        stopped = true;
                    }
                }

                bits = (bits << 5) | symbol;
            }
        }

        /** compareNatural of two texts, decided from their packed prefixes where
            they can tell (sameText: both are one shared string). */
        template <typename CompareTexts>
        int comparePrefixes (juce::uint64 a, int knownA, bool completeA, int rankA, juce::uint64 b, int knownB,
                             bool completeB, int rankB, bool sameText, CompareTexts&& compareTexts)
        {
            if (rankA >= 0 && rankB >= 0)
                return rankA < rankB ? -1 : (rankB < rankA ? 1 : 0);

            if (a == b)
            {
                if ((completeA && completeB) || sameText)
                    return 0;
            }
            else
            {
                // The first differing symbol; the word's top 4 bits are unused.
                const auto first = (__builtin_clzll (a ^ b) - (64 - 5 * prefixSymbols)) / 5;

                if (first < knownA && first < knownB)
                    return a < b ? -1 : 1;
            }

            return sameText ? 0 : compareTexts();
        }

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
    }

    //==============================================================================
    BrowserPanel::BrowserPanel (SornProcessor& p) : processor (p), beatportView (p)
    {
        sidebar = std::make_unique<Sidebar> (*this);
        addAndMakeVisible (*sidebar);

        table.setModel (this);
        table.setMultipleSelectionEnabled (true);
        table.setRowHeight (22);
        table.setOutlineThickness (1);
        table.setColour (juce::ListBox::backgroundColourId, tableBackground);
        table.setColour (juce::ListBox::outlineColourId, palette (19));

        auto& header = table.getHeader();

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

        addChildComponent (beatportView);
        beatportView.onStatusChanged = [this]
        {
            // Outside the store the label shows the library's progress.
            if (source.kind != store)
                return;

            statusLabel.setText (beatportView.getStatus(), juce::dontSendNotification);
            repaint (0, 0, getWidth(), 40);
        };

        for (auto* button : { &addFolderButton, &addPlaylistButton, &loadAButton, &loadBButton })
        {
            button->setColour (juce::TextButton::buttonOnColourId, palette (2));
            button->setColour (juce::TextButton::textColourOnId, buttonTextOn);
            button->setColour (juce::TextButton::textColourOffId, palette (5));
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
        // The table may still ask its model for rows while it is taken apart.
        table.setModel (nullptr);
        table.updateContent();
    }

    //==============================================================================
    void BrowserPanel::paint (juce::Graphics& g)
    {
        g.setColour (palette (8));
        g.fillRoundedRectangle (getLocalBounds().toFloat().reduced (0.5f), 3.0f);

        auto label = source.label.upToFirstOccurrenceOf ("  (", false, false).toUpperCase();
        g.setColour (palette (5));
        g.setFont (makeUiFont (11.5f));
        const auto count = source.kind == store ? beatportView.getResults().size() : rows.size();
        g.drawText (label + "  " + juce::String ((int) count) + " tracks", juce::Rectangle<int> (232, 8, 300, 26),
                    juce::Justification::centredLeft, true);
    }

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
        addPlaylistButton.setBounds (8 + s / 2, a + 8, s - s / 2, r);

        const auto g = juce::jmin (b - s, 8);
        const auto x0 = 8 + s + g;
        const auto c = clamp0 (b - s - g);
        const auto right = x0 + c;

        const auto titleWidth = juce::jmin (220, c);
        loadBButton.setBounds (right - 80, 8, 80, r);
        loadAButton.setBounds (right - 80 - 4 - 80, 8, 80, r);

        const auto e = clamp0 (c - titleWidth - 80 - 4 - 80 - 10);
        const auto searchWidth = juce::jmin (e / 2, 300);
        const auto searchX = loadAButton.getX() - 10 - searchWidth;
        searchBox.setBounds (searchX, 8, searchWidth, r);

        const auto statusX = x0 + titleWidth;
        statusLabel.setBounds (statusX, 8, clamp0 (searchX - 10 - statusX), r);

        const auto gap = juce::jmin (a, 6);
        table.setBounds (x0, 8 + r + gap, c, clamp0 (a - gap));
        beatportView.setBounds (table.getBounds());
    }


    //==============================================================================
    juce::String BrowserPanel::formatLength (double seconds)
    {
        if (seconds <= 0.0)
            return {};

        const auto total = (int) std::round (seconds);
        return juce::String (total / 60) + ":" + juce::String (total % 60).paddedLeft ('0', 2);
    }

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
        const auto t = juce::jlimit (0.0f, 1.0f, (float) (energy - 1) / 9.0f);
        return juce::Colour::fromHSV (0.62f * (1.0f - t), 0.65f, 0.95f, 1.0f);
    }

    //==============================================================================
    double BrowserPanel::getDeckTempo (int deck) const
    {
        // The tempo the deck plays at, synced or by its own fader.
        return processor.getEffectiveTempo (deck);
    }

    bool BrowserPanel::getReferenceKeyAndTempo (int& key, double& tempo) const
    {
        int reference = -1, bestWeight = -1;

        for (int deck = 0; deck < 2; ++deck)
        {
            if (processor.trackSlots[(size_t) deck].audio == nullptr)
                continue;

            const auto weight = (processor.deckPlayers[(size_t) deck].playingPublished.load() ? 3 : 1)
                              + (processor.masterDeck.load() == deck ? 1 : 0);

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
        tempo = effective > 0.0 ? effective : slot.bpm;
        key = slot.key;

        const auto* keylock = processor.getRawParameter (makeDeckParamId ("keylock", reference));
        const bool keylockOn = keylock != nullptr && keylock->load() >= 0.5f;

        // Without keylock the pitch follows the tempo, and so does the key a DJ
        // hears: a 6 % faster deck sounds a semitone up.
        if (! keylockOn && slot.bpm > 0.0 && effective > 0.0 && isValidKey (key))
        {
            const auto semitones = (int) std::round (12.0 * std::log2 (effective / slot.bpm));
            key = transposeKey (key, semitones);
        }

        return true;
    }

    double BrowserPanel::getMatchScore (const Track& track) const
    {
        if (! hasReference || ! track.analyzed)
            return -1.0;

        return 0.55 * scoreKeyMatch (referenceKey, track.key) + 0.45 * scoreTempoMatch (referenceTempo, track.bpm);
    }

    //==============================================================================
    void BrowserPanel::SortText::set (const juce::String& lowerCaseText)
    {
        text = lowerCaseText;
        packNaturalPrefix (text, prefix, knownSymbols, complete);
    }

    BrowserPanel::SortKey BrowserPanel::makeSortKey (const juce::String& path, const Track* record,
                                                     const LowerCaseText* lower) const
    {
        // Key texts, sortable as text: "01m" before "02d" before "10d", no key last.
        static const auto keyTexts = []
        {
            std::array<SortText, 25> texts;

            for (int key = 0; key < 24; ++key)
                texts[(size_t) key].set (getKeyWheelName (key).paddedLeft ('0', 3));

            texts[24].set ("zzz");

            // Every row of a key sort holds one of these few texts: rank them
            // once so that the sort compares ranks, not digits.
            std::array<size_t, 25> byText;
            std::iota (byText.begin(), byText.end(), (size_t) 0);
            std::stable_sort (byText.begin(), byText.end(), [&] (size_t x, size_t y)
                              { return texts[x].text.compareNatural (texts[y].text) < 0; });

            for (size_t i = 0; i < byText.size(); ++i)
                texts[byText[i]].rank = (int) i;

            return texts;
        }();

        SortKey key;

        // Texts of the cache or of the table above are pointed at, not copied:
        // copying a string touches its shared buffer, and over a whole
        // collection those touches cost more than the sort.
        const auto setText = [&key] (const SortText* cached, const juce::String& text)
        {
            if (cached != nullptr)
                key.shared = cached;
            else
                key.owned.set (text.toLowerCase());
        };

        if (record == nullptr)
        {
            key.owned.set (getFileNameOf (path).toLowerCase());
        }
        else
        {
            switch (sortColumnId)
            {
                case titleColumn:  setText (lower != nullptr ? &lower->lowerTitle : nullptr, record->title); break;
                case artistColumn: setText (lower != nullptr ? &lower->lowerArtist : nullptr, record->artist); break;
                case albumColumn:  setText (lower != nullptr ? &lower->lowerAlbum : nullptr, record->album); break;
                case genreColumn:  setText (lower != nullptr ? &lower->lowerGenre : nullptr, record->genre); break;
                case keyColumn:    key.shared = &keyTexts[isValidKey (record->key) ? (size_t) record->key : 24]; break;
                case bpmColumn:    key.isText = false; key.number = record->bpm; break;
                case matchColumn:  key.isText = false; key.number = -getMatchScore (*record); break;
                case energyColumn: key.isText = false; key.number = record->energy; break;
                case timeColumn:   key.isText = false; key.number = record->duration; break;
                default:           key.owned.set (getFileNameOf (path).toLowerCase()); break;
            }
        }

        return key;
    }

    int BrowserPanel::compareKeys (const SortKey& a, const SortKey& b) const
    {
        if (! a.isText)
            return a.number < b.number ? -1 : (b.number < a.number ? 1 : 0);

        const auto& x = a.getText();
        const auto& y = b.getText();

        return comparePrefixes (x.prefix, x.knownSymbols, x.complete, x.rank, y.prefix, y.knownSymbols, y.complete, y.rank,
                                x.text.getCharPointer().getAddress() == y.text.getCharPointer().getAddress(),
                                [&] { return x.text.compareNatural (y.text); });
    }

    juce::var BrowserPanel::getSortValue (const juce::String& path) const
    {
        const auto key = makeSortKey (path, processor.collection.getTrack (path));
        return key.isText ? juce::var (key.getText().text) : juce::var (key.number);
    }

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

        const auto c = compareKeys (a, b);
        return sortForwards ? c < 0 : c > 0;
    }

    //==============================================================================
    const BrowserPanel::LowerCaseText& BrowserPanel::getLowerCaseText (int trackIndex, const Track& record)
    {
        auto& entry = lowerCaseCache[(size_t) trackIndex];

        // Strings are shared, so an unchanged record still holds the very texts
        // the entry was made from (and the entry keeps them alive): comparing
        // their addresses is enough.
        const auto same = [] (const juce::String& x, const juce::String& y)
        { return x.getCharPointer().getAddress() == y.getCharPointer().getAddress(); };

        if (! (same (entry.path, record.path) && same (entry.title, record.title) && same (entry.artist, record.artist)
               && same (entry.album, record.album) && same (entry.genre, record.genre)))
        {
            entry.path = record.path;
            entry.title = record.title;
            entry.artist = record.artist;
            entry.album = record.album;
            entry.genre = record.genre;
            entry.lowerTitle.set (intern (record.title.toLowerCase()));
            entry.lowerArtist.set (intern (record.artist.toLowerCase()));
            entry.lowerAlbum.set (intern (record.album.toLowerCase()));
            entry.lowerGenre.set (intern (record.genre.toLowerCase()));
            entry.haystack = entry.lowerTitle.text + " " + entry.lowerArtist.text + " " + entry.lowerAlbum.text + " "
                           + entry.lowerGenre.text + " " + getFileNameOf (record.path).toLowerCase();
        }

        return entry;
    }

    void BrowserPanel::sortByText (std::vector<size_t>& order, const std::vector<SortKey>& keys) const
    {
        // What the comparison needs, side by side: the sort then reads one small
        // array and reaches the texts only for prefixes it cannot tell apart.
        struct Entry
        {
            const SortText* text;
            size_t row;
        };

        std::vector<Entry> entries;
        entries.reserve (order.size());

        for (auto row : order)
            entries.push_back ({ &keys[row].getText(), row });

        struct Packed
        {
            juce::uint64 prefix;
            const void* address;
            juce::uint32 entry;
            juce::int16 rank;
            juce::int8 knownSymbols;
            bool complete;
        };

        std::vector<Packed> packed;
        packed.reserve (entries.size());

        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto& t = *entries[i].text;
            packed.push_back ({ t.prefix, t.text.getCharPointer().getAddress(), (juce::uint32) i, (juce::int16) t.rank,
                                (juce::int8) t.knownSymbols, t.complete });
        }

        const auto compare = [&] (const Packed& a, const Packed& b)
        {
            return comparePrefixes (a.prefix, a.knownSymbols, a.complete, a.rank, b.prefix, b.knownSymbols, b.complete, b.rank,
                                    a.address == b.address, [&]
                                    { return entries[a.entry].text->text.compareNatural (entries[b.entry].text->text); });
        };

        if (sortForwards)
            std::stable_sort (packed.begin(), packed.end(), [&] (const Packed& a, const Packed& b) { return compare (a, b) < 0; });
        else
            std::stable_sort (packed.begin(), packed.end(), [&] (const Packed& a, const Packed& b) { return compare (a, b) > 0; });

        for (size_t i = 0; i < packed.size(); ++i)
            order[i] = entries[packed[i].entry].row;
    }

    juce::String BrowserPanel::intern (const juce::String& lowerCaseText)
    {
        return *internedTexts.insert (lowerCaseText).first;
    }

    void BrowserPanel::sortOrder (std::vector<size_t>& order, const std::vector<SortKey>& keys) const
    {
        // Numbered rows first, then the rows ordered by a file name (see isBefore).
        std::vector<std::pair<double, size_t>> numbered;
        std::vector<size_t> named;

        for (auto i : order)
        {
            if (keys[i].isText)
                named.push_back (i);
            else
                numbered.emplace_back (keys[i].number, i);
        }

        if (sortForwards)
            std::stable_sort (numbered.begin(), numbered.end(), [] (const auto& x, const auto& y) { return x.first < y.first; });
        else
            std::stable_sort (numbered.begin(), numbered.end(), [] (const auto& x, const auto& y) { return x.first > y.first; });

        sortByText (named, keys);

        order.clear();

        for (const auto& n : numbered)
            order.push_back (n.second);

        order.insert (order.end(), named.begin(), named.end());
    }

    void BrowserPanel::collectSourceRows (std::vector<juce::String>& paths, std::vector<int>& trackIndexes) const
    {
        const auto& collection = processor.collection;
        const auto& tracks = collection.getTracks();

        const auto addPath = [&] (const juce::String& path)
        {
            paths.push_back (path);
            trackIndexes.push_back (collection.findTrack (path));
        };

        switch (source.kind)
        {
            case trackCollection:
                paths.reserve (tracks.size());
                trackIndexes.reserve (tracks.size());

                for (size_t i = 0; i < tracks.size(); ++i)
                {
                    paths.push_back (tracks[i].path);
                    trackIndexes.push_back ((int) i);
                }
                break;

            case history:
                for (const auto& path : collection.getHistory())
                    addPath (path);
                break;

            case playlist:
                if (juce::isPositiveAndBelow (source.index, (int) collection.getPlaylists().size()))
                    for (const auto& path : collection.getPlaylists()[(size_t) source.index].entries)
                        addPath (path);
                break;

            case musicFolder:
                if (juce::isPositiveAndBelow (source.index, collection.getFolders().size()))
                {
                    const juce::File folder (collection.getFolders()[source.index]);

                    for (size_t i = 0; i < tracks.size(); ++i)
                    {
                        if (juce::File (tracks[i].path).isAChildOf (folder))
                        {
                            paths.push_back (tracks[i].path);
                            trackIndexes.push_back ((int) i);
                        }
                    }
                }
                break;

            default:
                break;
        }
    }

    void BrowserPanel::rebuildRows()
    {
        const auto remembered = getSelectedPaths();
        rows.clear();

        std::vector<juce::String> paths;
        std::vector<int> trackIndexes;
        collectSourceRows (paths, trackIndexes);

        const auto& tracks = processor.collection.getTracks();
        const auto recordOf = [&] (size_t i) -> const Track*
        { return trackIndexes[i] >= 0 ? &tracks[(size_t) trackIndexes[i]] : nullptr; };

        std::vector<size_t> order;
        order.reserve (paths.size());

        juce::StringArray tokens;
        tokens.addTokens (searchBox.getText().toLowerCase(), " ", "\"");

        for (int i = tokens.size(); --i >= 0;)
            if (tokens[i].trim().isEmpty())
                tokens.remove (i);

        std::vector<std::string_view> tokenBytes;

        for (const auto& token : tokens)
            tokenBytes.push_back (toBytes (token));

        // Edited records leave texts in the pool that no track holds any more;
        // when they outnumber the live ones, start both afresh.
        if (internedTexts.size() > 8 * tracks.size() + 1024)
        {
            internedTexts.clear();
            lowerCaseCache.clear();
        }

        if (lowerCaseCache.size() < tracks.size())
            lowerCaseCache.resize (tracks.size());

        const auto lowerOf = [&] (size_t i) -> const LowerCaseText*
        { return trackIndexes[i] >= 0 ? &getLowerCaseText (trackIndexes[i], tracks[(size_t) trackIndexes[i]]) : nullptr; };

        for (size_t i = 0; i < paths.size(); ++i)
        {
            if (! tokens.isEmpty())
            {
                const auto* lower = lowerOf (i);
                const auto haystack = lower != nullptr ? lower->haystack : getFileNameOf (paths[i]).toLowerCase();
                const auto bytes = toBytes (haystack);

                if (! std::all_of (tokenBytes.begin(), tokenBytes.end(),
                                   [&] (std::string_view token) { return containsBytes (bytes, token); }))
                    continue;
            }

            order.push_back (i);
        }

        if (sortColumnId > numberColumn)
        {
            // The keys are made once per row, not once per comparison: a sort of
            // the whole collection must fit in a frame.
            std::vector<SortKey> keys (paths.size());
            const bool textSort = sortColumnId == titleColumn || sortColumnId == artistColumn
                               || sortColumnId == albumColumn || sortColumnId == genreColumn;

            for (auto i : order)
                keys[i] = makeSortKey (paths[i], recordOf (i), textSort ? lowerOf (i) : nullptr);

            sortOrder (order, keys);
        }
        else if (! sortForwards)
        {
            std::reverse (order.begin(), order.end());
        }

        rows.reserve (order.size());

        for (auto i : order)
            rows.push_back (std::move (paths[i]));

        table.updateContent();

        juce::SparseSet<int> selection;

        if (! remembered.isEmpty())
        {
            std::unordered_set<juce::String, StringHash> wanted;

            for (const auto& path : remembered)
                wanted.insert (path);

            for (int row = 0; row < (int) rows.size(); ++row)
                if (wanted.count (rows[(size_t) row]) != 0)
                    selection.addRange ({ row, row + 1 });
        }

        table.setSelectedRows (selection, juce::dontSendNotification);
        table.repaint();
        repaint (0, 0, getWidth(), 40);
    }

    juce::StringArray BrowserPanel::getSelectedPaths() const
    {
        juce::StringArray paths;
        const auto selected = table.getSelectedRows();

        for (int i = 0; i < selected.size(); ++i)
        {
            const auto row = selected[i];

            if (juce::isPositiveAndBelow (row, (int) rows.size()))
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

        if (! present)
        {
            key = -1;
            tempo = 0.0;
        }

        if (present != hasReference || key != referenceKey || std::abs (tempo - referenceTempo) > 0.05)
        {
            hasReference = present;
            referenceKey = key;
            referenceTempo = tempo;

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
            rebuildRows();
            sidebar->repaint();
        }
        else if (deckPathChanged)
        {
            table.repaint();
        }

        for (size_t deck = 0; deck < 2; ++deck)
            lastDeckPaths[deck] = processor.trackSlots[deck].path;

        if (source.kind != store)
        {
            const auto progress = updateCollectionStatusLine (processor.collection);

            if (statusLabel.getText() != progress)
                statusLabel.setText (progress, juce::dontSendNotification);
        }
    }

    void BrowserPanel::selectSource (const SidebarItem& item)
    {
        const bool storeChanged = (source.kind == store) != (item.kind == store);
        source = item;

        if (storeChanged)
            showStoreInPlaceOfTable (item.kind == store);

        rebuildRows();
        table.deselectAllRows();
        sidebar->repaint();
        repaint();
    }

    void BrowserPanel::showStoreInPlaceOfTable (bool showStore)
    {
        table.setVisible (! showStore);
        beatportView.setVisible (showStore);

        searchBox.clear();
        searchBox.setTextToShowWhenEmpty (showStore ? storeSearchPlaceholder : searchPlaceholder, palette (6));
        searchBox.repaint();
        statusLabel.setText (showStore ? beatportView.getStatus() : processor.collection.getProgressText(),
                             juce::dontSendNotification);

        if (showStore)
        {
            beatportView.ensureCredentialsLoaded();

            if (searchBox.isShowing())
                searchBox.grabKeyboardFocus();
        }
    }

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
        if (! juce::isPositiveAndBelow (row, (int) rows.size()))
            return;

        const auto& path = rows[(size_t) row];
        const auto* record = processor.collection.getTrack (path);
        const bool onA = path == processor.trackSlots[0].path;
        const bool onB = ! onA && path == processor.trackSlots[1].path;
        const bool loaded = onA || onB;
        const auto barY = (float) height * 0.5f - 3.0f;

        if (columnId == matchColumn)
        {
            if (record == nullptr || loaded)
                return;

            const auto score = getMatchScore (*record);

            if (score >= 0.0)
            {
                const auto barWidth = (float) (width - 14);
                g.setColour (palette (0));
                g.fillRect (6.0f, barY, barWidth, 6.0f);
                g.setColour (getMatchColour (score));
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
                text = record != nullptr ? record->title : getFileNameOf (path).upToLastOccurrenceOf (".", false, false);
                break;
            case bpmColumn:
                justification = juce::Justification::centredRight;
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
