/*
 * Finds the bar and phrase grid, the kick region and the named sections of a track from its
 * signal, tempo and first beat. One pass over the samples gathers three band energies per beat and
 * a low-band envelope with one entry a millisecond. Jumps in beat energy pick the downbeat; beats
 * are then summed into bars, and jumps in bar energy pick the phrase start. The envelope decides
 * which bars have a kick. Labelling comes last, since it needs the moved first beat, the phrase
 * start and the kick flags.
 */
#include "library/StructureAnalysis.h"

#include <cmath>

#include "library/AnalysisSupport.h"

namespace ql
{
    namespace
    {
        /** Per-entry onset-of-change scores of a list of (low, mid, high) energies:
            how far each entry's jump in log band energy stands out from the typical
            jump, in robust deviations. Entries before `start` and the last two score 0. */
        std::vector<double> getNoveltyScores (const std::vector<double>& low, const std::vector<double>& mid,
                                              const std::vector<double>& high, int start)
        {
            const auto n = (int) low.size();
            std::vector<double> novelty ((size_t) n, 0.0), scores ((size_t) n, 0.0);
            if (n == 0)
                return scores;

            std::vector<double> previous;

            for (const auto* band : { &low, &mid, &high })
            {
                // The tiny seed keeps the floor above zero, so the logarithm stays finite for a
                // band that is silent throughout.
                auto largest = 1e-12;
                for (auto v : *band)
                    largest = std::max (largest, v);

                // A floor 30 dB below the band's peak keeps tiny changes between near-silent
                // entries from looking like large jumps in the logarithm.
                const auto floorLevel = 0.001 * largest;
                auto last = std::log (floorLevel + (*band)[0]);

                for (int i = 1; i < n; ++i)
                {
                    const auto feature = std::log (floorLevel + (*band)[(size_t) i]);
                    novelty[(size_t) i] += std::abs (feature - last);
                    last = feature;
                }
            }

            // Median and median absolute deviation describe the usual jump without being pulled up
            // by the few big ones being looked for. The 1e-6 minimum avoids a division by zero
            // when the jumps are all alike.
            const auto median = getPercentile (novelty, 0.5);
            std::vector<double> deviations ((size_t) n);
            for (int i = 0; i < n; ++i)
                deviations[(size_t) i] = std::abs (novelty[(size_t) i] - median);
            const auto spread = std::max (getPercentile (deviations, 0.5), 1e-6);

            // Only jumps more than two deviations above the median score. With median 0.2 and
            // spread 0.1, a jump of 0.7 scores 3 and one of 0.4 scores 0. Entry 0 has no
            // predecessor, hence the minimum of 1.
            for (int i = std::max (1, start); i <= n - 3; ++i)
                scores[(size_t) i] = std::max (0.0, (novelty[(size_t) i] - median) / spread - 2.0);

            return scores;
        }

        /** The class (index mod classes) where the scores pile up, or the fallback
            when no class stands out by 1.5 times over every other. */
        int choosePhase (const std::vector<double>& scores, int classes, int fallback)
        {
            std::vector<double> sums ((size_t) classes, 0.0);
            for (size_t i = 0; i < scores.size(); ++i)
                sums[i % (size_t) classes] += scores[i];

            // The strict comparison lets the lowest class win a tie, though a tied winner then has
            // ratio 1 and yields the fallback.
            auto winner = 0;
            for (int c = 1; c < classes; ++c)
                if (sums[(size_t) c] > sums[(size_t) winner])
                    winner = c;

            auto others = 0.0;
            for (int c = 0; c < classes; ++c)
                if (c != winner)
                    others = std::max (others, sums[(size_t) c]);

            const auto top = sums[(size_t) winner];
            // Sums of 6, 3, 1, 0 give 2.0 and the winner stands; 6, 5, 0, 0 give 1.2 and the
            // fallback is used. If only one class scored, 10 accepts it; if none did, 0 forces the
            // fallback.
            const auto ratio = others > 0.0 ? top / others : (top > 0.0 ? 10.0 : 0.0);
            return ratio < 1.5 ? fallback : winner;
        }

        // A run of bars from start up to, but not including, end. Level is its mean energy in dB;
        // change is the rise in dB from its opening bars to its closing bars.
        struct Segment
        {
            int start = 0, end = 0;
            bool hasKick = false;
            double level = 0.0, change = 0.0;
            int type = SectionType::main;
        };
    }

    std::vector<Section> labelSections (const BarEnergies& bars, const StructureResult& structure, int barCount,
                                        double barPeriod)
    {
        // Only the low vector's length is checked; the other band vectors and kick must be at
        // least as long, as they are indexed by the same bar numbers.
        if (structure.phraseStart < 0.0 || barCount < 16 || (int) bars.low.size() < barCount)
            return {};

        // The phrase start was computed as a whole number of bars after the first beat, so
        // rounding recovers that number despite floating-point error.
        const auto offset = (int) std::round ((structure.phraseStart - structure.firstBeat) / barPeriod);
        if (offset < 0 || offset > 7)
            return {};

        std::vector<int> starts;
        // Bars before the first phrase form a short segment of their own. With offset 3 and 36
        // bars the starts are 0, 3, 11, 19, 27, 35; the last would hold one bar, so it is dropped
        // below and the segment from 27 runs to 36.
        if (offset >= 1)
            starts.push_back (0);
        for (auto s = offset; s < barCount; s += 8)
            starts.push_back (s);
        if (starts.size() > 1 && barCount - starts.back() < 4)
            starts.pop_back();

        std::vector<double> totals ((size_t) barCount);
        auto largest = 0.0;
        for (int b = 0; b < barCount; ++b)
        {
            totals[(size_t) b] = bars.low[(size_t) b] + bars.mid[(size_t) b] + bars.high[(size_t) b];
            largest = std::max (largest, totals[(size_t) b]);
        }

        // Levels relative to the loudest bar, floored 30 dB below it so that
        // digital silence does not give minus infinity.
        const auto floorLevel = 0.001 * largest + 1e-12;
        const auto meanOf = [&] (int from, int to)
        {
            auto sum = 0.0;
            for (auto b = from; b < to; ++b)
                sum += totals[(size_t) b];
            return to > from ? sum / (to - from) : 0.0;
        };

        std::vector<Segment> segments;
        for (size_t i = 0; i < starts.size(); ++i)
        {
            Segment segment;
            segment.start = starts[i];
            segment.end = i + 1 < starts.size() ? starts[i + 1] : barCount;

            const auto length = segment.end - segment.start;
            auto kicks = 0;
            for (auto b = segment.start; b < segment.end; ++b)
                kicks += bars.kick[(size_t) b] ? 1 : 0;

            // Half of the bars are enough, so a phrase with fills or a late kick entry can still
            // count as one with a kick.
            segment.hasKick = 2 * kicks >= length;
            segment.level = 10.0 * std::log10 (floorLevel + meanOf (segment.start, segment.end));

            // Compares up to two bars at each end without overlap. A one-bar segment has no two
            // ends to compare, so w is 0 and the change is taken as 0.
            const auto w = std::min (2, length / 2);
            segment.change = w < 1 ? 0.0
                                   : 10.0 * std::log10 ((floorLevel + meanOf (segment.end - w, segment.end))
                                                        / (floorLevel + meanOf (segment.start, segment.start + w)));
            segments.push_back (segment);
        }

        // The first and last segments with a kick split the track: what lies outside them is intro
        // or outro, what lies between is the body. Both stay -1 when there is none, and the
        // default type main is then kept up to the final overrides.
        auto firstKick = -1, lastKick = -1;
        for (int i = 0; i < (int) segments.size(); ++i)
        {
            if (segments[(size_t) i].hasKick)
            {
                if (firstKick < 0)
                    firstKick = i;
                lastKick = i;
            }
        }

        if (firstKick >= 0)
        {
            std::vector<double> kickLevels;

            for (int i = 0; i < (int) segments.size(); ++i)
            {
                auto& segment = segments[(size_t) i];

                // Between kick segments, a rise of 4 dB or more, about 2.5 times the energy, makes
                // a build-up; a smaller rise or a fall makes a breakdown.
                if (segment.hasKick)
                {
                    segment.type = SectionType::main;
                    kickLevels.push_back (segment.level);
                }
                else if (i < firstKick)
                    segment.type = SectionType::intro;
                else if (i > lastKick)
                    segment.type = SectionType::outro;
                else
                    segment.type = segment.change >= 4.0 ? SectionType::buildUp : SectionType::breakdown;
            }

            // A drop is the kick coming back at full level after a break or build.
            const auto dropLevel = getPercentile (kickLevels, 0.75) - 3.0;
            // The level must be within 3 dB of the kick segments' 75th percentile. Since a drop is
            // neither a breakdown nor a build-up, a second kick segment right after one stays
            // main.
            for (size_t i = 1; i < segments.size(); ++i)
            {
                const auto before = segments[i - 1].type;
                if (segments[i].hasKick && segments[i].level >= dropLevel
                    && (before == SectionType::breakdown || before == SectionType::buildUp))
                    segments[i].type = SectionType::drop;
            }
        }

        // Position overrides content here: the opening segment becomes intro and the closing one
        // outro even if they have a kick. This must follow the drop pass, which could otherwise
        // rename the last segment.
        segments.front().type = SectionType::intro;
        if (segments.size() > 1)
            segments.back().type = SectionType::outro;

        std::vector<Section> sections;
        for (const auto& segment : segments)
        {
            // Neighbours of equal type merge into one section that keeps the earliest start, so
            // two main phrases in a row give a single entry.
            if (! sections.empty() && sections.back().type == segment.type)
                continue;

            sections.push_back ({ structure.firstBeat + segment.start * barPeriod, segment.type });
        }

        return sections;
    }

    StructureResult detectStructure (const std::vector<float>& signal, double analysisRate, double bpm,
                                     double firstBeat)
    {
        StructureResult result;
        result.firstBeat = firstBeat;

        // Written as negated comparisons so that NaN is rejected along with zero and negative
        // values.
        if (! (bpm > 0.0) || ! (analysisRate > 0.0))
            return result;

        const auto period = 60.0 / bpm;
        // Counts whole beats only. At 120 bpm a 60 s signal with its first beat at 0.2 s gives
        // 59.8 / 0.5 = 119.6, so 119.
        const auto beats = (int) std::floor (((double) signal.size() / analysisRate - firstBeat) / period);
        if (beats <= 15)
            return result;

        // Each band edge uses two filters in series for a steeper slope; in the loop the second
        // takes the first one's output.
        SvfFilter low1, low2, high1, high2;
        low1.setCutoff (150.0, analysisFilterQ, analysisRate);
        low2.setCutoff (150.0, analysisFilterQ, analysisRate);
        high1.setCutoff (3000.0, analysisFilterQ, analysisRate);
        high2.setCutoff (3000.0, analysisFilterQ, analysisRate);

        std::vector<double> beatLow ((size_t) beats, 0.0), beatMid ((size_t) beats, 0.0),
                            beatHigh ((size_t) beats, 0.0);

        // Per-sample decay with a 10 ms time constant: the envelope rises at once with the low
        // band and falls smoothly between its peaks.
        const auto release = std::exp (-1.0 / (0.01 * analysisRate));
        // Samples per millisecond, kept fractional so that an envelope index equals a time in
        // milliseconds without drift. At 11025 Hz it is 11.025, and entries are taken at samples
        // 0, 12, 23 and so on.
        const auto step = analysisRate / 1000.0;
        std::vector<float> kickEnvelope;
        kickEnvelope.reserve ((size_t) ((double) signal.size() / step) + 2);
        double e = 0.0, counter = 0.0;

        for (size_t i = 0; i < signal.size(); ++i)
        {
            const auto x = signal[i];
            low1.process (x);
            low2.process (low1.low);
            high1.process (x);
            high2.process (high1.high);

            const auto lowBand = (double) low2.low;
            const auto highBand = (double) high2.high;
            // Mid is whatever the other two bands leave, so the three always add up to the input
            // sample.
            const auto midBand = x - lowBand - highBand;

            e = std::max (std::abs (lowBand), e * release);
            // A loop rather than a single test, because below 1000 Hz one sample covers more than
            // one millisecond.
            while ((double) i >= counter)
            {
                kickEnvelope.push_back ((float) e);
                counter += step;
            }

            // Floor, not plain truncation: a sample just before the first beat must give -1 and be
            // left out, where a cast alone would round it into beat 0.
            const auto b = (int) std::floor (((double) i / analysisRate - firstBeat) / period);
            if (b >= 0 && b < beats)
            {
                beatLow[(size_t) b] += lowBand * lowBand;
                beatMid[(size_t) b] += midBand * midBand;
                beatHigh[(size_t) b] += highBand * highBand;
            }
        }

        // Music start: the first beat that is not near silence.
        std::vector<double> beatTotals ((size_t) beats);
        for (int b = 0; b < beats; ++b)
            beatTotals[(size_t) b] = beatLow[(size_t) b] + beatMid[(size_t) b] + beatHigh[(size_t) b];

        const auto medianTotal = getPercentile (beatTotals, 0.5);
        // The change scores start two beats after this one, so the jump from silence into music
        // does not decide the downbeat. It also supplies the fallback: with no clear winner, the
        // bar is taken to start where the music does.
        auto musicStart = 0;
        for (int b = 0; b <= beats - 2; ++b)
        {
            if (beatTotals[(size_t) b] >= 0.05 * medianTotal)
            {
                musicStart = b;
                break;
            }
        }

        // Downbeat: changes in the mix happen on the first beat of a bar.
        const auto downbeat = choosePhase (getNoveltyScores (beatLow, beatMid, beatHigh, musicStart + 2), 4,
                                           musicStart % 4);
        // From here on bar times count from the moved beat, while the per-beat arrays still count
        // from the input first beat; that is why downbeat is added to each beat index below.
        result.firstBeat = firstBeat + downbeat * period;

        // Beats left over after the last full bar belong to no bar and are ignored.
        const auto barCount = (beats - downbeat) / 4;
        const auto barPeriod = 4.0 * period;

        BarEnergies bars;
        bars.low.assign ((size_t) barCount, 0.0);
        bars.mid.assign ((size_t) barCount, 0.0);
        bars.high.assign ((size_t) barCount, 0.0);
        bars.kick.assign ((size_t) barCount, false);

        for (int k = 0; k < barCount; ++k)
        {
            for (int j = 0; j < 4; ++j)
            {
                const auto b = (size_t) (downbeat + 4 * k + j);
                bars.low[(size_t) k] += beatLow[b];
                bars.mid[(size_t) k] += beatMid[b];
                bars.high[(size_t) k] += beatHigh[b];
            }
        }

        // With fewer than 16 bars phraseStart stays -1, and labelSections then returns no
        // sections.
        if (barCount > 15)
        {
            // Rounds up to the first bar that starts no earlier than the music. With music from
            // beat 6 and downbeat 1 this is (5 + 3) / 4 = 2, the bar at beat 9, since bar 1
            // already starts at beat 5.
            const auto startBar = std::max (0, (musicStart - downbeat + 3) / 4);
            const auto phrase = choosePhase (getNoveltyScores (bars.low, bars.mid, bars.high, startBar + 2), 8,
                                             startBar % 8);
            result.phraseStart = result.firstBeat + phrase * barPeriod;
        }

        // Kicks: a peak just after the beat that towers over the quiet just before it.
        const auto envelopeAt = [&] (int index)
        {
            return index < (int) kickEnvelope.size() ? (double) kickEnvelope[(size_t) index] : 0.0;
        };

        std::vector<double> peaks ((size_t) beats), valleys ((size_t) beats);
        for (int b = 0; b < beats; ++b)
        {
            const auto t = firstBeat + b * period;
            // The windows adjoin without overlapping: a beat at 2.0004 s takes its peak from
            // entries 1995 to 2069 and its valley from 1930 to 1994.
            const auto peakFrom = (int) std::floor ((t - 0.005) * 1000.0);
            const auto valleyFrom = (int) std::floor ((t - 0.07) * 1000.0);
            // If no part of the valley window exists, valley stays at 1e9 and the beat cannot pass
            // the kick test below. Its bar can still qualify through the other three beats.
            auto peak = 0.0, valley = 1e9;

            // A first beat in the first 70 ms puts part of these windows before the
            // start of the track; those milliseconds do not exist and are skipped.
            for (int j = 0; j < 75; ++j)
                if (peakFrom + j >= 0)
                    peak = std::max (peak, envelopeAt (peakFrom + j));

            for (int j = 0; j < 65; ++j)
                if (valleyFrom + j >= 0)
                    valley = std::min (valley, envelopeAt (valleyFrom + j));

            peaks[(size_t) b] = peak;
            valleys[(size_t) b] = valley;
        }

        // Measured against the track's own strong beats, so the test does not depend on the
        // overall loudness. The 90th percentile keeps a few extreme peaks from setting it.
        const auto threshold = 0.3 * getPercentile (peaks, 0.9);
        for (int k = 0; k < barCount; ++k)
        {
            auto kicks = 0;
            for (int j = 0; j < 4; ++j)
            {
                const auto b = (size_t) (downbeat + 4 * k + j);
                if (peaks[b] > threshold && peaks[b] > 1.6 * valleys[b])
                    ++kicks;
            }
            // One beat of the four may lack a kick.
            bars.kick[(size_t) k] = kicks >= 3;
        }

        // Kick region: runs of kick bars that survive single bars without a kick.
        auto firstRunStart = -1, lastRunEnd = -1;
        // The run being followed and its first missing bar; -1 means none. A kick bar clears the
        // gap, and a second missing bar in a row ends the run.
        auto runStart = -1, gapStart = -1;

        // Goes one step past the last bar so that a run still open at the end of the track is
        // closed by the same code.
        for (int k = 0; k <= barCount; ++k)
        {
            const auto isKick = k < barCount && bars.kick[(size_t) k];

            if (isKick)
            {
                if (runStart < 0)
                    runStart = k;
                gapStart = -1;
                continue;
            }

            if (runStart < 0)
                continue;

            if (gapStart < 0 && k < barCount)
            {
                gapStart = k;
                continue;
            }

            // A trailing gap is not part of the run. For kick bars 0-2 and 4-5 with none at 3, 6
            // and 7, bar 3 is bridged and the run closes at bar 7 with end 6, length 6.
            const auto runEnd = gapStart >= 0 ? gapStart : k;
            if (runEnd - runStart >= 4)
            {
                if (firstRunStart < 0)
                    firstRunStart = runStart;
                // Overwritten by each later run of four bars or more, so the region reaches from
                // the first such run to the end of the last, breaks included.
                lastRunEnd = runEnd;
            }

            runStart = -1;
            gapStart = -1;
        }

        if (firstRunStart >= 0)
        {
            result.kickStart = result.firstBeat + firstRunStart * barPeriod;
            result.kickEnd = result.firstBeat + lastRunEnd * barPeriod;
        }

        // Has to stay last: it reads firstBeat and phraseStart from the result, and the kick flags
        // set above.
        result.sections = labelSections (bars, result, barCount, barPeriod);
        return result;
    }
}
