/*
 * Chooses the next playlist entry, readies it on the idle deck and works out at which beat the mix
 * starts and where the incoming track comes in. tick calls prepareNextTrack repeatedly until the
 * entry is loaded and mixPlanned is set, and only then planNextMix. Planning reads the analysis in
 * the track slots, such as phrase start, kicks and sections, and has a fallback where a value is
 * absent. The outcome is left in nextEntry, plannedKind, mixStartBeat and entryBeat for the
 * transition code. Entries that cannot be loaded count as played, so the search moves on.
 */
#include "autodj/MixPlanning.h"

#include "autodj/AutoDj.h"
#include "engine/ParameterLayout.h"
#include "engine/SornProcessor.h"
#include "engine/SyncSource.h"
#include "engine/TempoRange.h"
#include "library/TrackMatch.h"
#include "platform/FileAttributes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ql
{
    namespace
    {
        // Eight bars of four beats. Phrase boundaries lie at multiples of this plus the deck's
        // getPhraseOffset.
        constexpr double phraseBeats = 32.0;

        bool isBreak (int32_t type) noexcept { return type == breakdown || type == buildUp; }
    }

    int chooseAutoTransition (int keyA, double bpmA, int keyB, double bpmB) noexcept
    {
        const auto relation = getKeyRelation (keyA, keyB);

        // Tested first, so a large tempo difference leads to an echo-out even when the keys go
        // well together: the two tracks then need not run side by side.
        if (relation == 6 || std::abs (getTempoDifference (bpmA, bpmB)) > 6.0)
            return transitionEchoOut;

        if (relation == 4 || relation == 5)
            return transitionFilter;

        return transitionBassSwap;
    }

    int AutoDj::getEnergyCurve (int orderMode) noexcept
    {
        switch (orderMode)
        {
            case autoDjWarmUp:   return energyCurveRising;
            case autoDjJourney:  return energyCurvePeak;
            case autoDjPeakTime: return energyCurveTop;
            default:             return energyCurveNone;
        }
    }

    //==============================================================================
    int AutoDj::pickNextEntry (bool first)
    {
        const auto entries = getEntries();
        const auto& collection = processor->collection;
        // One candidate per entry, unusable ones included, so that an index here is also a
        // playlist index.
        std::vector<MatchCandidate> candidates ((size_t) entries.size());

        for (int i = 0; i < entries.size(); ++i)
        {
            auto& candidate = candidates[(size_t) i];
            const auto& path = entries[i];
            candidate.usable = playedEntries.count (i) == 0 && juce::File::isAbsolutePath (path)
                               && platform::isExistingFile (path);

            // A track without analysis keeps the candidate's default values but stays usable.
            if (const auto* track = collection.getTrack (path); track != nullptr && track->analyzed)
            {
                candidate.key = track->key;
                candidate.bpm = track->bpm;
                candidate.energy = track->energy;
            }
        }

        // SMART has nothing to match the first track against, so it begins like IN ORDER. The
        // search does not wrap round: entries before the current one are not picked, even if they
        // are unplayed.
        if (order == autoDjInOrder || (order == autoDjSmart && first))
        {
            for (int i = first ? 0 : currentEntry + 1; i < entries.size(); ++i)
                if (i >= 0 && candidates[(size_t) i].usable)
                    return i;

            return -1;
        }

        double target = 0.0;
        const auto curve = getEnergyCurve (order);

        if (curve != energyCurveNone)
        {
            double low = 0.0, high = 0.0;

            for (const auto& c : candidates)
            {
                if (c.energy <= 0)
                    continue;

                // Zero means no energy value, and also that low is not set yet. Energies 0, 6 and
                // 3 give low 3 and high 6. Played entries count as well, so the range does not
                // shrink as the set goes on.
                low = low > 0.0 ? std::min (low, (double) c.energy) : (double) c.energy;
                high = std::max (high, (double) c.energy);
            }

            // The share of the playlist already played: 5 of 11 entries give 5 / 10 = 0.5. The
            // lower bound of 1 avoids a division by zero for a single entry.
            const auto progress = first ? 0.0 : (double) playedEntries.size() / std::max (1, entries.size() - 1);
            target = getTargetEnergy (curve, progress, low, high);
        }

        int key = -1;
        double bpm = 0.0;
        int reference = -1;

        if (! first)
        {
            // Read from the deck and not from the playlist, so it also works when the playing
            // track is not an entry.
            const auto& slot = processor->trackSlots[(size_t) deck];
            key = slot.key;
            bpm = slot.bpm;
            reference = currentEntry;
        }

        return pickBestMatch (key, bpm, candidates, reference, target);
    }

    void AutoDj::prepareNextTrack()
    {
        // A choice is kept from tick to tick while it loads; a new one is made only when there is
        // none or it has been played.
        if (nextEntry < 0 || playedEntries.count (nextEntry) > 0)
        {
            nextEntry = pickNextEntry (false);

            if (nextEntry < 0)
            {
                state = lastTrack;
                return;
            }
        }

        // The idle deck still carries the echo tail of the last mix.
        if (echoDeck >= 0)
            return;

        const auto other = 1 - deck;
        const auto& slot = processor->trackSlots[(size_t) other];

        if (isEntryLoaded (other, nextEntry))
        {
            // The deck waits silent, with its bass turned down and sync on, so that it follows the
            // playing deck before the mix begins.
            const auto id = [other] (const char* base) { return makeDeckParamId (base, other); };
            setParameter (id ("fader"), 0.0f);
            setParameter (id ("eqLow"), -40.0f);
            setParameter (id ("eqMid"), 0.0f);
            setParameter (id ("eqHigh"), 0.0f);
            setParameter (id ("filter"), 0.0f);
            setParameter (id ("keylock"), 1.0f);
            processor->setSync (other, true);

            // Widen the incoming deck's tempo range when sync must pull it further
            // than the range reaches: the tempo fader has to show where it plays.
            const auto incomingBpm = slot.bpm;
            const auto playingTempo = processor->getEffectiveTempo (deck);

            if (incomingBpm > 0.0 && playingTempo > 0.0)
            {
                // Sync takes the octave of the playing tempo nearest the track's own.
                const auto r = playingTempo * getSyncOctave (playingTempo, incomingBpm) / incomingBpm;
                // With 128 BPM playing and a 120 BPM track, r is 1.067 and the need is 6.7 + 0.5 =
                // 7.2 percent. The first range that reaches this is taken, or index 3 if none
                // does.
                const auto needed = std::abs (r - 1.0) * 100.0 + 0.5;
                int index = 3;

                for (int i = 0; i < 4; ++i)
                {
                    if (needed <= (double) getTempoRangePercent (i))
                    {
                        index = i;
                        break;
                    }
                }

                // Through the processor, which keeps the DJ's own range to return to.
                processor->widenTempoRange (other, index);
            }

            // The track is ready but its mix point is not known yet; the negative beats make tick
            // call planNextMix.
            mixPlanned = true;
            mixStartBeat = -1.0;
            entryBeat = -1.0;
            return;
        }

        if (slot.loading)
            return;

        const auto path = getEntries()[nextEntry];

        // A failed load leaves the deck's previous track in the slot.
        const auto failed = slot.hasLoadFailed()
                            && ((slot.audio == nullptr && slot.path == path) || requestedEntry[(size_t) other] == nextEntry);

        if (failed)
        {
            // Marked as played so that it is not chosen again; the next tick picks another entry.
            playedEntries.insert (nextEntry);
            nextEntry = -1;
        }
        else if (slot.path != path || slot.audio == nullptr)
        {
            if (! platform::isExistingFile (path))
            {
                // Gone since it was picked: count it as played and pick again next tick.
                playedEntries.insert (nextEntry);
                nextEntry = -1;
                return;
            }

            loadEntry (other, nextEntry);
        }
    }

    bool AutoDj::planNextMix (bool now)
    {
        const auto& slot = processor->trackSlots[(size_t) deck];

        if (slot.audio == nullptr)
            return false;

        const auto incoming = 1 - deck;
        const auto& next = processor->trackSlots[(size_t) incoming];

        // A fixed choice is used as it stands; AUTO MIX and values outside the enum are decided
        // from the two tracks.
        plannedKind = transition;

        if (transition == transitionAutoMix || transition < 0 || transition > transitionAutoMix)
            plannedKind = chooseAutoTransition (slot.key, slot.bpm, next.key, next.bpm);

        // Only the two blended kinds need an overlap: 16 bars are 64 beats. The others switch at a
        // single point.
        const auto blend = (plannedKind == transitionBassSwap || plannedKind == transitionFilter) ? 4.0 * bars : 0.0;

        const auto current = getCurrentBeat (deck);
        const auto end = getTrackLengthBeats (deck);
        const auto lastKick = slot.kickEnd >= 0.0 ? secondsToBeats (deck, slot.kickEnd) : end;
        const auto w = (double) getPhraseOffset (deck);

        // The latest phrase boundary that lets the blend end a beat before the
        // track does and keeps its middle before the last kick.
        const auto limit = std::min (end - blend - 1.0, lastKick - blend / 2.0);
        // With the end at 400, the last kick at 380, a 64-beat blend and offset 0, the limit is
        // min (335, 348) = 335 and the boundary is beat 320.
        auto c = std::floor ((limit - w) / phraseBeats) * phraseBeats + w;

        // Moves back a phrase at a time while the first half of the blend would fall into a break,
        // but stays at least 8 beats ahead of the present position.
        while (c - phraseBeats >= current + 8.0 && overlapsBreak (deck, c, c + blend / 2.0))
            c -= phraseBeats;

        const auto outro = getOutroStartBeat (deck);

        // The start of the outro is preferred when it is far enough ahead, has kicks for half the
        // blend and leaves room for all of it. In the example above an outro at 310 passes: 70
        // beats of kick remain, and the blend ends at 374.
        if (outro >= current + 8.0 && lastKick - outro >= blend / 2.0 - 0.5 && end + 0.5 >= outro + blend)
            c = outro;

        if (now || c < current + 8.0)
        {
            const auto step = now ? 16.0 : phraseBeats;
            // Takes the next boundary at least 4 beats away. At beat 100 with offset 0, a skip
            // gives 112 on the 16-beat step, and a late plan gives 128 on the 32-beat step.
            c = std::ceil ((current + 4.0 - w) / step) * step + w;

            if (c > end - 1.0)
                c = std::ceil (current + 1.0);
        }

        mixStartBeat = c;
        // A blend brings the incoming track in from its intro; without one it starts straight at
        // its main part.
        entryBeat = blend > 0.0 ? findIntroEntryBeat (incoming) : findDropEntryBeat (incoming);
        return true;
    }

    //==============================================================================
    int AutoDj::getPhraseOffset (int deckIndex) const
    {
        const auto& slot = processor->trackSlots[(size_t) deckIndex];

        if (slot.phraseStart < 0.0)
            return 0;

        const auto beats = (int) std::lround (secondsToBeats (deckIndex, slot.phraseStart));
        // The C++ remainder keeps the sign, so a phrase starting at beat -3 needs the second step
        // to become 29.
        return ((beats % 32) + 32) % 32;
    }

    bool AutoDj::overlapsBreak (int deckIndex, double fromBeat, double toBeat) const
    {
        const auto& sections = processor->trackSlots[(size_t) deckIndex].sections;
        const auto end = getTrackLengthBeats (deckIndex);

        for (size_t i = 0; i < sections.size(); ++i)
        {
            if (! isBreak (sections[i].type))
                continue;

            const auto start = secondsToBeats (deckIndex, sections[i].time);
            // A section lasts until the next one starts, and the final section until the end of
            // the track.
            const auto stop = i + 1 < sections.size() ? secondsToBeats (deckIndex, sections[i + 1].time) : end;

            // Half a beat of tolerance on both sides keeps ranges that merely touch from counting:
            // a blend over beats 32 to 64 does not overlap a break that starts at 64.
            if (toBeat - 0.5 > start && fromBeat + 0.5 < stop)
                return true;
        }

        return false;
    }

    double AutoDj::getOutroStartBeat (int deckIndex) const
    {
        const auto& sections = processor->trackSlots[(size_t) deckIndex].sections;

        if (sections.empty() || sections.back().type != outro)
            return -1.0;

        auto first = sections.size() - 1;

        // Several outro sections in a row count as one, so this goes back to the earliest of them.
        // If that is the first section of the track there is nothing before it to play, and the
        // outro is treated as absent.
        while (first > 0 && sections[first - 1].type == outro)
            --first;

        if (first == 0)
            return -1.0;

        return (double) std::lround (secondsToBeats (deckIndex, sections[first].time));
    }

    double AutoDj::findIntroEntryBeat (int deckIndex) const
    {
        const auto& slot = processor->trackSlots[(size_t) deckIndex];
        const auto w = (double) getPhraseOffset (deckIndex);
        const auto kick = slot.kickStart >= 0.0 ? secondsToBeats (deckIndex, slot.kickStart) : 0.0;
        const auto window = 4.0 * bars;
        // The first phrase boundary at or after the first kick, with half a beat of tolerance: at
        // offset 0 a kick at 32.4 still gives 32, while one at 33 gives 64.
        const auto first = std::ceil ((kick - 0.5 - w) / phraseBeats) * phraseBeats + w;
        // Leaves room for two blend lengths after the entry, 128 beats at 16 bars. A track too
        // short for that starts at its phrase offset instead.
        const auto last = getTrackLengthBeats (deckIndex) - 2.0 * window;

        if (first < 0.0 || first > last)
            return std::max (w, 0.0);

        for (auto e = first; e <= last; e += phraseBeats)
            if (! overlapsBreak (deckIndex, e, e + window))
                return e;

        // Every possible window touches a break, so the earliest boundary is used all the same.
        return first;
    }

    double AutoDj::findDropEntryBeat (int deckIndex) const
    {
        const auto& sections = processor->trackSlots[(size_t) deckIndex].sections;
        const auto intro = findIntroEntryBeat (deckIndex);
        const auto end = getTrackLengthBeats (deckIndex);

        for (size_t i = 0; i < sections.size(); ++i)
        {
            if (sections[i].type != main && sections[i].type != drop)
                continue;

            const auto stop = i + 1 < sections.size() ? secondsToBeats (deckIndex, sections[i + 1].time) : end;

            // Sections that are over before the intro entry are passed over; the first one that
            // lasts beyond it decides the result.
            if (stop > intro + 0.5)
            {
                const auto d = std::max (intro, (double) std::lround (secondsToBeats (deckIndex, sections[i].time)));
                // More than 64 beats must remain after the drop. In a track of 400 beats a drop at
                // 128 is used, but one at 350 leaves only 50 and falls back to the intro.
                return end - d > 64.0 ? d : intro;
            }
        }

        return intro;
    }
}
