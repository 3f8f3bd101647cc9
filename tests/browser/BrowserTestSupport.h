#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "library/Track.h"

#include <cstdlib>
#include <vector>

namespace ql::test
{
    /** Points XDG_CONFIG_HOME at a fresh folder for the object's life, so that a
        processor made meanwhile keeps its collection file there and not in the
        test run's shared home. */
    struct ScopedConfigHome
    {
        ScopedConfigHome()
        {
            folder.createDirectory();
            const auto* old = std::getenv ("XDG_CONFIG_HOME");
            hadOld = old != nullptr;
            oldValue = hadOld ? juce::String (old) : juce::String();
            ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
        }

        ~ScopedConfigHome()
        {
            if (hadOld)
                ::setenv ("XDG_CONFIG_HOME", oldValue.toRawUTF8(), 1);
            else
                ::unsetenv ("XDG_CONFIG_HOME");

            folder.deleteRecursively();
        }

        juce::File folder = juce::File::createTempFile ("sorn-browser-config");
        bool hadOld = false;
        juce::String oldValue;
    };

    /** The table's selected rows, lowest first. */
    inline std::vector<int> getSelectedRows (const juce::ListBox& table)
    {
        std::vector<int> selected;
        const auto set = table.getSelectedRows();

        for (int i = 0; i < set.size(); ++i)
            selected.push_back (set[i]);

        return selected;
    }

    /** A plausible analysed record for track number `index`, the same every run:
        house and techno tempos, every key, energies 1-10, a few tracks still
        waiting for analysis. */
    inline Track makeGeneratedTrack (int index, const juce::String& folder = "/music/generated")
    {
        static const char* words[] = { "Deep", "Night", "Signal", "Motion", "Echo", "Velvet", "Circuit", "Drift",
                                       "Solar", "Pulse", "Harbour", "Glass", "Ember", "Orbit", "Tide", "Static" };
        static const char* artists[] = { "Kassia Vell", "Noor & Tamsin", "The Low Arcade", "Ivo Brandt",
                                         "Lumen Field", "Marlow Tey", "Saskia Oyelaran", "Deltaform" };
        static const char* genres[] = { "Deep House", "Techno", "Tech House", "Progressive House", "Minimal" };

        juce::Random random ((juce::int64) index * 7919 + 17);
        const auto word = [&] { return juce::String (words[random.nextInt (16)]); };

        Track t;
        t.title = word() + " " + word() + (random.nextInt (4) == 0 ? " (Extended Mix)" : "");
        t.artist = artists[random.nextInt (8)];
        t.album = word() + " EP";
        t.genre = genres[random.nextInt (5)];
        t.path = folder + "/" + juce::String (index).paddedLeft ('0', 6) + " " + t.artist + " - " + t.title + ".flac";
        t.duration = 180.0 + random.nextInt (300);
        t.analyzed = random.nextInt (12) != 0;

        if (t.analyzed)
        {
            t.bpm = 118.0 + random.nextInt (1400) / 100.0;
            t.key = random.nextInt (24);
            t.energy = 1 + random.nextInt (10);
        }

        return t;
    }
}
