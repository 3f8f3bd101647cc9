/*
 * Plays one track for a deck: requests from other threads are turned into a moving read position,
 * and audio is rendered from it a block at a time. Play, cue, seek and loop requests wait in a
 * queue until `render` drains it, while a new track arrives through a slot guarded by a lock that
 * `render` merely tries to take. Within a block the order matters: hand-over, grid, commands,
 * tempo, phase lock, samples, then publishing. Breaks in playback are hidden by copying the old
 * read state into a fading head before the position changes. Displays read the published atomics
 * and extrapolate from them between blocks.
 */
#include "engine/DeckPlayer.h"

#include "engine/TrackRead.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>

namespace ql
{
    namespace
    {
        double platformMilliseconds()
        {
            return platform::getHighResolutionSeconds() * 1000.0;
        }

        // Floor rather than truncation, so positions before the first beat still give a phase from
        // 0 up to 1: -0.25 becomes 0.75.
        inline double fractionalPart (double x) noexcept
        {
            return x - std::floor (x);
        }

        /** Wraps a phase difference into [-0.5, 0.5) of its unit. */
        inline double wrapToHalf (double x) noexcept
        {
            // A difference of 0.9 becomes -0.1, the shorter way round, and exactly 0.5 becomes
            // -0.5.
            return x - std::floor (x + 0.5);
        }

        // Stands in while no track is loaded, so conversions that divide by the track's rate stay
        // defined.
        constexpr double defaultTrackRate = 44100.0;
    }

    DeckPlayer::DeckPlayer() : DeckPlayer (&platformMilliseconds) {}

    // A null clock falls back to the platform's. Preparing here gives `deviceRate` and the
    // stretcher usable values before the real device rate is known.
    DeckPlayer::DeckPlayer (MillisecondClock clockToUse)
        : clock (clockToUse != nullptr ? clockToUse : &platformMilliseconds)
    {
        prepare (44100.0);
    }

    DeckPlayer::~DeckPlayer() = default;

    void DeckPlayer::prepare (double sampleRate)
    {
        deviceRate = sampleRate > 0.0 ? sampleRate : 44100.0;
        stretcher.prepare (deviceRate);
        // Tails captured earlier are dropped, as they were made for the previous device rate.
        for (auto& head : fadingHeads)
            head.remaining = 0;

        // A full count means no fade-in is under way, so samples come out at full gain until
        // something restarts the fade.
        fadeInCount = fadeLength;
    }

    //==============================================================================
    void DeckPlayer::postCommand (int type, double value, bool flag) noexcept SORN_NONBLOCKING
    {
        // The write is committed when this scope object is destroyed at the end of the function,
        // after the slot has been filled, so the reader does not see a half-written command.
        const auto scope = commandFifo.write (1);

        if (scope.blockSize1 > 0)
            commands[(size_t) scope.startIndex1] = { type, value, flag };
        else if (scope.blockSize2 > 0)
            commands[(size_t) scope.startIndex2] = { type, value, flag };
        // else: the queue is full and the command is dropped.
    }

    void DeckPlayer::lockHandOver() noexcept
    {
        // The audio thread holds this lock only for a few pointer moves, so spin
        // briefly, then yield, then sleep rather than burn a core.
        for (int attempt = 0; ! handOverLock.tryEnter(); ++attempt)
        {
            // Attempts 0 to 31 retry at once, 32 to 63 sleep for 0 ms, and later ones wait 1 ms
            // each.
            if (attempt < 32)
                continue;

            platform::sleepMilliseconds (attempt < 64 ? 0 : 1);
        }
    }

    // Passing null unloads the deck: `render` swaps the empty pointer in like any other track and
    // then outputs silence. `startSeconds` becomes both the play position and the cue point.
    void DeckPlayer::setTrack (std::shared_ptr<TrackAudio> audio, double startSeconds)
    {
        std::shared_ptr<TrackAudio> replaced;

        lockHandOver();
        replaced = std::move (pendingTrack);
        pendingTrack = std::move (audio);
        pendingStartSeconds = startSeconds;
        // Set after the track and its start time are in place, so a `render` that sees the flag
        // finds both ready.
        trackPending.store (true, std::memory_order_release);
        handOverLock.exit();

        // A pending track the audio thread never took is freed here, outside the lock.
        replaced.reset();
    }

    // Has to be called repeatedly while tracks are being changed: `render` refuses to swap while
    // the retired slot is occupied, so a further hand-over waits, with the deck stopped, until
    // this has emptied it.
    void DeckPlayer::releaseRetiredTrack()
    {
        std::shared_ptr<TrackAudio> retired;

        lockHandOver();
        retired = std::move (retiredTrack);
        handOverLock.exit();

        // The old track's memory may be freed here, after the lock is released, so the audio
        // thread is not kept from the lock meanwhile.
        retired.reset();
    }

    //==============================================================================
    double DeckPlayer::getTrackRate() const noexcept
    {
        return track != nullptr ? track->sampleRate : defaultTrackRate;
    }

    double DeckPlayer::getTrackLength() const noexcept
    {
        return track != nullptr ? (double) track->samples.getNumSamples() : 0.0;
    }

    double DeckPlayer::clampToTrack (double trackSamples) const noexcept
    {
        return std::clamp (trackSamples, 0.0, getTrackLength());
    }

    // Returns 0 when there is no usable tempo, so callers check the tempo before dividing by it.
    // At 120 BPM and 44100 Hz a beat is 22050 samples.
    double DeckPlayer::getSamplesPerBeat() const noexcept
    {
        return bpm > 1.0 ? 60.0 / bpm * getTrackRate() : 0.0;
    }

    // Counts beats from the first grid beat, negative before it. With `firstBeat` at 0.5 s and 120
    // BPM, 1.5 s is beat 2.
    double DeckPlayer::samplesToBeats (double trackSamples) const noexcept
    {
        return (trackSamples / getTrackRate() - firstBeat) * bpm / 60.0;
    }

    // Beat 2.6 goes to beat 3. The result may lie outside the track, so a caller that needs a
    // valid position has to limit it.
    double DeckPlayer::snapToNearestBeat (double trackSamples, bool quantize) const noexcept
    {
        if (! quantize || bpm <= 1.0)
            return trackSamples;

        const auto beat = std::round (samplesToBeats (trackSamples));
        return (firstBeat + beat * 60.0 / bpm) * getTrackRate();
    }

    double DeckPlayer::snapDownToBeat (double trackSamples, bool quantize) const noexcept
    {
        if (! quantize || bpm <= 1.0)
            return trackSamples;

        // The small addition keeps a position that sits on beat 4 but computes as 3.9999999 from
        // falling back to beat 3.
        const auto beat = std::floor (samplesToBeats (trackSamples) + 0.000001);
        return (firstBeat + beat * 60.0 / bpm) * getTrackRate();
    }

    //==============================================================================
    void DeckPlayer::beginFadeOut() noexcept
    {
        // A free head, or else the quieter one (nearly done, so dropping it is
        // inaudible).
        auto& head = fadingHeads[0].remaining <= fadingHeads[1].remaining ? fadingHeads[0] : fadingHeads[1];

        // The old head fades from the level it is heard at: a head still fading
        // in is quieter than full.
        head.remaining = std::min (fadeInCount, fadeLength);
        // The head gets its own copy of position, rate and loop because the caller is about to
        // change them. The loop comes from the `heard` values, since a command in this block may
        // already have altered the live one.
        head.position = position;
        head.rate = rate;
        head.loopActive = heardLoopActive;
        head.loopIn = heardLoopIn;
        head.loopOut = heardLoopOut;
        // `lastKeylock` names the path that produced the sound so far, even when this block asks
        // for the other one.
        head.fromStretcher = lastKeylock && track != nullptr;
        head.tailIndex = 0;

        // A head on the direct path can be read sample by sample later. The stretcher is shared
        // with the new position and will be refilled for it, so its tail has to be rendered now,
        // before that happens.
        if (! head.fromStretcher)
            return;

        auto p = position;

        for (int k = 0; k < head.remaining; ++k)
        {
            // Uses the ratio of the last finished block, so the tail goes on at the speed that was
            // heard.
            if (stretcher.needsFrame())
                stretcher.makeFrame (*track, p, heardRatio, head.loopActive, head.loopIn, head.loopOut);

            stretcher.next (head.tailLeft[(size_t) k], head.tailRight[(size_t) k]);
            p += rate;

            // Wraps the local position as `render` does, so a tail that crosses the loop end
            // continues from the loop start.
            if (head.loopActive && head.loopIn < head.loopOut && p >= head.loopOut)
                p -= head.loopOut - head.loopIn;
        }
    }

    bool DeckPlayer::isFadingOut() const noexcept
    {
        return fadingHeads[0].remaining > 0 || fadingHeads[1].remaining > 0;
    }

    // `beginFadeOut` reads `fadeInCount` for the outgoing level, so the reset must come second. If
    // this runs twice before a sample is rendered, the second head gets a length of 0 and the
    // first goes on fading what was really heard.
    void DeckPlayer::startCrossfade() noexcept
    {
        beginFadeOut();
        fadeInCount = 0;
    }

    void DeckPlayer::start() noexcept
    {
        if (playing)
            return;

        playing = true;
        fadeInCount = 0;
        trackEnded.store (false);
        // The stretcher may still hold audio from an earlier position, so it is told to start
        // afresh.
        stretcher.requestRefill();
    }

    void DeckPlayer::stop() noexcept
    {
        if (! playing)
            return;

        // Must precede clearing the state, while position and rate still describe the sound being
        // heard. The head then fades in `render` although the deck no longer plays.
        beginFadeOut();
        playing = false;
        cueHeld = false;
    }

    void DeckPlayer::setPosition (double trackSamples) noexcept
    {
        // The outgoing head copies `position`, so the crossfade has to begin before the move. A
        // stopped deck moves without one.
        if (playing)
            startCrossfade();

        position = trackSamples;
        trackEnded.store (false);
        stretcher.requestRefill();
    }

    void DeckPlayer::setLoop (double in, double out) noexcept
    {
        // A loop reaching past the end would let the track run out instead of
        // wrapping, so its end never lies beyond the last sample.
        loopIn = in;
        loopOut = std::min (out, getTrackLength());
        // A start at or past the end leaves nothing to repeat, so the loop stays off: in 1000 and
        // out 3000 on a track of 900 samples gives an end of 900.
        loopActive = loopOut > loopIn;
    }

    // The wrap in `render` subtracts one loop length, which from far beyond the end would land at
    // an arbitrary spot, and a position before the start would play up to the loop first. Both go
    // to the loop start instead.
    void DeckPlayer::jumpIntoLoopIfOutside() noexcept
    {
        if (position >= loopOut || position < loopIn)
            setPosition (loopIn);
    }

    //==============================================================================
    void DeckPlayer::applyCommand (const DeckCommand& command, const DeckContext& context) noexcept
    {
        // A value that is not a number would poison the position and every
        // sample after it.
        if (! std::isfinite (command.value))
            return;

        const auto trackRate = getTrackRate();
        const auto length = getTrackLength();
        const auto samplesPerBeat = getSamplesPerBeat();
        const auto hasTempo = bpm > 1.0;
        const auto value = command.value;

        switch ((DeckCommandType) command.type)
        {
            case DeckCommandType::togglePlay:
                if (cueHeld)
                    cueHeld = false;  // the held cue preview becomes normal play
                else if (! playing)
                {
                    start();
                    // With sync on, the phase lock step later in the same block may then jump
                    // straight into line instead of drifting there.
                    syncRequested = context.sync;
                }
                else
                    stop();
                break;

            case DeckCommandType::play:
                if (! playing)
                {
                    start();
                    syncRequested = context.sync;
                }
                cueHeld = false;
                break;

            case DeckCommandType::pause:
                stop();
                break;

            // Pressed during normal play, it stops and returns to the cue point. Pressed while
            // stopped, it sets the cue point here and previews until released. A repeated press
            // during the preview does nothing.
            case DeckCommandType::cuePressed:
                if (playing && ! cueHeld)
                {
                    // Stopping first lets the fading head copy the position that was heard, before
                    // it is replaced by the cue point.
                    stop();
                    position = cuePoint;
                    stretcher.requestRefill();
                }
                else if (! playing)
                {
                    const auto point = clampToTrack (snapToNearestBeat (position, context.quantize));
                    position = cuePoint = point;
                    start();
                    cueHeld = true;
                }
                break;

            case DeckCommandType::cueReleased:
                // If play was pressed during the preview, `cueHeld` is already false and the
                // release leaves the deck running.
                if (cueHeld)
                {
                    stop();
                    position = cuePoint;
                    stretcher.requestRefill();
                }
                break;

            case DeckCommandType::seek:
            {
                // The value is in seconds. `command.flag` asks for the exact spot, without keeping
                // the current beat phase.
                auto target = value * trackRate;
                const auto keepPhase = ! command.flag && playing && hasTempo;

                if (keepPhase && context.quantize)
                {
                    // Shifts the target by at most half a beat to the phase now playing. From beat
                    // 10.25 to a target of 40.9, `d` is -0.65, wraps to 0.35, and playback lands
                    // on 41.25.
                    auto d = fractionalPart (samplesToBeats (position)) - fractionalPart (samplesToBeats (target));
                    d -= std::floor (d + 0.5);
                    target += d * samplesPerBeat;
                }

                // A target before the start moves on by whole beats, which keeps its phase: -0.3
                // beats becomes 0.7. Clamping to 0 would lose it.
                if (keepPhase && target < 0.0)
                    target += std::ceil (-target / samplesPerBeat) * samplesPerBeat;

                setPosition (clampToTrack (target));

                // An exact seek ignores the phase, so a synced deck asks to be realigned with its
                // source.
                if (command.flag && context.sync)
                    syncRequested = true;
                break;
            }

            case DeckCommandType::setCuePoint:
                cuePoint = clampToTrack (value * trackRate);
                break;

            case DeckCommandType::beatLoop:
            {
                if (! hasTempo || value <= 0.0)
                    break;

                const auto loopLength = samplesPerBeat * value;

                // A loop near the end was cut short at the last sample, so it is
                // the same loop when it is as long as this press would make it.
                const auto sameLength = std::min (loopLength, length - loopIn);

                // Pressing the same length again from inside the loop switches it off. From
                // outside, or with another length, a new loop is made at the current position.
                if (loopActive && std::abs (loopOut - loopIn - sameLength) < 1.0
                    && loopIn <= position && position < loopOut)
                {
                    loopActive = false;
                    break;
                }

                // Snaps down, not to the nearest beat, so the loop does not start ahead of the
                // listener.
                auto loopStart = context.quantize ? snapDownToBeat (position, true) : position;

                // Before the first beat the snap lands below zero, where the loop
                // would play silence: start at the first beat at or after 0.
                if (loopStart < 0.0)
                {
                    const auto gridOrigin = firstBeat * trackRate;
                    // With 22050 samples per beat, an origin of -5000 gives 17050 and an origin of
                    // 30000 gives 7950.
                    loopStart = std::max (0.0, gridOrigin + std::ceil (-gridOrigin / samplesPerBeat) * samplesPerBeat);
                }

                setLoop (loopStart, loopStart + loopLength);

                // A loop shorter than a beat can end before the current position: at beat 4.6 a
                // quarter-beat loop covers 4 to 4.25, so playback jumps back to 4.
                if (loopActive)
                    jumpIntoLoopIfOutside();
                break;
            }

            case DeckCommandType::loopIn:
                loopIn = clampToTrack (snapToNearestBeat (position, context.quantize));
                // An end of -1 marks the loop as incomplete, so `reloop` and `setLoopLength`
                // ignore it until an end is set.
                loopOut = -1.0;
                loopActive = false;
                break;

            case DeckCommandType::loopOut:
            {
                if (loopIn < 0.0)
                    break;

                auto out = snapToNearestBeat (position, context.quantize);

                // With quantize, in and out can snap to the same beat. An end no more than 64
                // samples past the start is therefore replaced by a loop of one beat, or of half a
                // second without a tempo.
                if (out <= loopIn + 64.0)
                    out = loopIn + (hasTempo ? samplesPerBeat : 0.5 * trackRate);

                setLoop (loopIn, out);

                if (loopActive)
                    jumpIntoLoopIfOutside();
                break;
            }

            case DeckCommandType::loopOff:
                loopActive = false;
                break;

            case DeckCommandType::reloop:
                if (loopActive)
                    loopActive = false;
                else if (loopIn >= 0.0 && loopIn < loopOut)
                {
                    loopActive = true;
                    jumpIntoLoopIfOutside();
                }
                break;

            case DeckCommandType::setLoopLength:
                if (loopIn >= 0.0 && loopIn < loopOut && hasTempo && value > 0.0)
                {
                    // `setLoop` switches a valid loop on, so the earlier state is restored:
                    // resizing a loop that is off leaves it off.
                    const auto wasActive = loopActive;
                    setLoop (loopIn, loopIn + samplesPerBeat * value);
                    loopActive = wasActive && loopActive;

                    // Folds a position left outside a shortened loop back in. With the start at
                    // 1000, a new length of 200 and position 1500, the remainder is 100 and
                    // playback goes to 1100.
                    if (loopActive && loopOut <= position)
                        setPosition (std::fmod (position - loopIn, loopOut - loopIn) + loopIn);
                }
                break;

            case DeckCommandType::beatJump:
            {
                // The value counts beats, or half seconds without a tempo, and a negative one
                // jumps backwards.
                const auto jump = (hasTempo ? samplesPerBeat : 0.5 * trackRate) * value;

                // An active loop travels with the jump, so playback does not fall out of it. At
                // the track's start it stops at 0 and keeps its length.
                if (loopActive)
                {
                    const auto loopLength = loopOut - loopIn;
                    loopIn += jump;
                    loopOut += jump;

                    if (loopIn < 0.0)
                    {
                        loopIn = 0.0;
                        loopOut = loopLength;
                    }
                }

                auto target = position + jump;

                if (target < 0.0)
                {
                    // Adding whole beats keeps the beat phase: -1.3 beats becomes 0.7. Without a
                    // tempo the target simply becomes 0.
                    if (hasTempo)
                        target += std::ceil (-target / samplesPerBeat) * samplesPerBeat;

                    if (target < 0.0)
                        target = 0.0;
                }

                setPosition (std::min (length, target));
                break;
            }

            case DeckCommandType::syncPhase:
                syncRequested = true;
                break;

            default:
                break;  // unknown codes are ignored
        }
    }

    //==============================================================================
    void DeckPlayer::takePendingTrack() noexcept
    {
        // Pointer moves only: the outgoing track goes to the retired slot and is
        // freed later by the message thread.
        retiredTrack = std::move (track);
        // Needs the lock held, the retired slot empty and both heads finished. Otherwise the line
        // above could free a track on the audio thread, or a head would read on in the wrong
        // track.
        track = std::move (pendingTrack);
        trackPending.store (false, std::memory_order_relaxed);

        cueHeld = false;
        syncRequested = false;
        loopIn = loopOut = -1.0;
        loopActive = false;
        playing = false;

        // A start before 0 becomes 0 and one past the end becomes the end. An empty hand-over has
        // length 0 and so starts at 0.
        const auto start = std::min (getTrackLength(), pendingStartSeconds * getTrackRate());
        position = cuePoint = start > 0.0 ? start : 0.0;

        trackEnded.store (false);
        stretcher.requestRefill();
        hasTrack.store (track != nullptr);
    }

    // Needs a loaded track. It reads with the live loop, whereas fading heads pass their own saved
    // one.
    void DeckPlayer::readHead (double trackSamples, float& left, float& right) const noexcept
    {
        readLooped (*track, trackSamples, loopActive, loopIn, loopOut, left, right);
    }

    void DeckPlayer::render (float* left, float* right, int numSamples,
                             const DeckContext& context, const SyncSource* source) noexcept SORN_NONBLOCKING
    {
        // The loop that shaped the samples heard so far, for any head faded out
        // during this block.
        heardLoopActive = loopActive;
        heardLoopIn = loopIn;
        heardLoopOut = loopOut;

        // 1. Track hand-over: fade the old track out first, then swap when the
        //    lock is free and the previous retired track has been collected.
        if (trackPending.load (std::memory_order_acquire))
        {
            // Does nothing on later blocks, once the deck has stopped, so the fade is not
            // restarted while the swap waits.
            stop();

            // Fading heads still read from the old track, so it stays until both are done. If the
            // lock is busy, the swap is tried again next block.
            if (! isFadingOut() && handOverLock.tryEnter())
            {
                if (retiredTrack == nullptr && trackPending.load (std::memory_order_relaxed))
                    takePendingTrack();

                handOverLock.exit();
            }
        }

        // Read again after the attempt: if the swap has just happened, queued commands already
        // apply to the new track in this block.
        const auto handOverPending = trackPending.load (std::memory_order_acquire);

        // 2. The grid for this block.
        bpm = gridBpm.load();
        // The grid is loaded once per block, so a change from another thread cannot split one
        // calculation between two grids.
        firstBeat = gridFirstBeat.load();

        // 3. No track: silence, and commands meant for no track are dropped.
        if (track == nullptr)
        {
            if (! handOverPending)
                commandFifo.read (commandFifo.getNumReady());

            if (numSamples > 0)
            {
                std::fill (left, left + numSamples, 0.0f);
                std::fill (right, right + numSamples, 0.0f);
            }

            playingPublished.store (false);
            cueHeldPublished.store (false);
            positionSeconds.store (0.0);
            renderedTrack.store (nullptr, std::memory_order_release);
            return;
        }

        // 4. Commands. While a new track is on its way they wait and apply to it.
        if (! handOverPending)
        {
            // Commands run in the order they were posted, at the start of the block, so their
            // effects are heard from its first sample.
            const auto scope = commandFifo.read (commandFifo.getNumReady());
            scope.forEach ([&] (int index) { applyCommand (commands[(size_t) index], context); });
        }

        const auto trackRate = getTrackRate();
        const auto length = getTrackLength();

        // 5. Rate. A deck that plays while the deck it follows is stopped or
        //    empty holds the tempo it had: whatever the DJ does to a silent deck
        //    (moving its fader, loading a track) must not move the one heard.
        const auto following = context.sync && source != nullptr && bpm > 1.0;
        const auto sourceLive = following && source->valid && source->tempo > 0.0;
        const auto holding = following && playing && hasFollowed && ! (sourceLive && source->playing);
        const auto synced = sourceLive && ! holding;
        auto baseRatio = context.pitchRatio;
        auto heldInRange = false;

        if (synced)
        {
            syncOctave = getSyncOctave (source->tempo, bpm, hasFollowed ? syncOctave : 0.0);
            // A source at 126 BPM and a grid of 120 at octave 1 give 1.05.
            baseRatio = source->tempo * syncOctave / bpm;

            // A range of 0 or less means no limit. At 8 percent a ratio of 1.10 is held at 1.08,
            // and `heldInRange` then switches the phase lock off.
            if (context.syncRangePercent > 0.0f)
            {
                const auto limit = (double) context.syncRangePercent / 100.0;
                const auto held = std::clamp (baseRatio, 1.0 - limit, 1.0 + limit);
                heldInRange = held != baseRatio;
                baseRatio = held;
            }

            followedRatio = baseRatio;
            hasFollowed = true;
        }
        else if (holding)
        {
            baseRatio = followedRatio;
        }
        else if (! following)
        {
            // Leaving sync forgets the followed tempo, so a later sync neither holds it nor passes
            // the old octave on.
            hasFollowed = false;
        }

        // Nudging has no effect while the tempo is followed or held. Otherwise 0.02 plays 2
        // percent faster.
        const auto factor = synced || holding ? 1.0 : 1.0 + (double) context.nudge;
        auto ratio = baseRatio * factor;
        // Track samples to advance per output sample: 44100 Hz audio on a 48000 Hz device at ratio
        // 1 moves by 0.91875.
        rate = trackRate * ratio / deviceRate;

        // 6. Phase lock. A deck held at the edge of its range plays another tempo
        //    than the source, so its phase cannot follow; jumping every beat
        //    would only add clicks.
        if (synced && ! heldInRange && source->playing && playing && ! cueHeld)
        {
            const auto beats = samplesToBeats (position);
            const auto own = fractionalPart (beats);
            auto error = wrapToHalf (source->beatPhase - own);

            // In double time two of this deck's beats fall in one of the source's;
            // in half time either of the source's two beats may carry this one's,
            // and the nearer is taken so that a locked pair never slips half a beat.
            if (syncOctave > 1.5)
                error = wrapToHalf (fractionalPart (2.0 * source->beatPhase) - own);
            else if (syncOctave < 0.75)
                error = 0.5 * wrapToHalf (source->beatPhase - 2.0 * own);

            // A requested sync also lines up bars of four beats when the source knows its bar.
            // With this deck on beat 5 and the source at bar phase 0.5, the error is 4 * (0.5 -
            // 0.25), one beat forward.
            if (syncRequested && source->barPhase >= 0.0 && syncOctave > 0.75)
            {
                const auto bar = syncOctave > 1.5 ? fractionalPart (2.0 * source->barPhase) : source->barPhase;
                error = 4.0 * wrapToHalf (bar - fractionalPart (beats * 0.25));
            }

            if (! syncRequested && std::abs (error) <= 0.08)
            {
                // Small drift is corrected by speed, not by a jump: an error of 0.01 beats changes
                // it by 0.5 percent, and from 0.02 beats on the change stays at 1 percent.
                ratio *= 1.0 + std::clamp (error * 0.5, -0.01, 0.01);
            }
            else if (std::abs (error) > 0.002)
            {
                // Reached on request or when more than 0.08 beats out. An error of 0.002 or less
                // is left alone, as a crossfade would gain nothing.
                startCrossfade();
                position += error * getSamplesPerBeat();
                trackEnded.store (false);
                stretcher.requestRefill();
            }

            syncRequested = false;
            rate = trackRate * ratio / deviceRate;
        }

        // 7. Keylock switch: the two read paths differ, so crossfade between them.
        if (context.keylock != lastKeylock)
        {
            if (playing)
                startCrossfade();  // still fading the path that was heard

            // Changed after the crossfade has begun, because `beginFadeOut` uses the old value to
            // choose which path to fade.
            lastKeylock = context.keylock;

            trackEnded.store (false);
            stretcher.requestRefill();
        }

        // 8. Samples.
        const auto keylock = context.keylock;
        const auto fadeScale = 1.0f / (float) fadeLength;

        for (int i = 0; i < numSamples; ++i)
        {
            float l = 0.0f, r = 0.0f;

            if (playing)
            {
                if (keylock)
                {
                    if (stretcher.needsFrame())
                        stretcher.makeFrame (*track, position, ratio, loopActive, loopIn, loopOut);

                    stretcher.next (l, r);
                }
                else
                {
                    readHead (position, l, r);
                }

                if (fadeInCount < fadeLength)
                {
                    // Rises as the outgoing head's gain falls, so together they stay close to 1.
                    // The half step keeps the first sample from being silent.
                    const auto gain = ((float) fadeInCount + 0.5f) * fadeScale;
                    l *= gain;
                    r *= gain;
                    ++fadeInCount;
                }

                position += rate;

                // Tested before the track's end, because a loop may end exactly on the last sample
                // and must wrap there instead of stopping the deck.
                if (loopActive && position >= loopOut)
                {
                    position -= loopOut - loopIn;
                }
                else if (position >= length)
                {
                    position = length;
                    playing = false;
                    cueHeld = false;
                    trackEnded.store (true);
                }
            }

            // Runs for a stopped deck too, which is what lets a pause fade out.
            for (auto& head : fadingHeads)
            {
                if (head.remaining == 0)
                    continue;

                float fl, fr;

                if (head.fromStretcher)
                {
                    fl = head.tailLeft[(size_t) head.tailIndex];
                    fr = head.tailRight[(size_t) head.tailIndex];
                    ++head.tailIndex;
                }
                else
                {
                    readLooped (*track, head.position, head.loopActive, head.loopIn, head.loopOut, fl, fr);
                }

                // Starts at the level the head was heard at, since `remaining` was taken from the
                // fade-in count, and falls linearly.
                const auto gain = (float) head.remaining * fadeScale;
                l += fl * gain;
                r += fr * gain;
                head.position += head.rate;
                --head.remaining;
            }

            left[i] = l;
            right[i] = r;
        }

        // Kept for the next block, where a stretcher tail may have to continue at this speed
        // before a new ratio has been worked out.
        heardRatio = ratio;

        // 9. Publish.
        tempoRatio.store (baseRatio);
        // Includes nudge and phase correction and is 0 when stopped, so `estimatePosition` moves
        // at the real speed. `tempoRatio` leaves both out, so a deck that follows this one does
        // not copy them.
        ratePublished.store (playing ? ratio : 0.0);
        publish();
    }

    void DeckPlayer::publish() noexcept
    {
        const auto trackRate = getTrackRate();

        positionSeconds.store (position / trackRate);
        playingPublished.store (playing);
        cueHeldPublished.store (cueHeld);
        cueSeconds.store (cuePoint / trackRate);
        loopActivePublished.store (loopActive);
        // Times of -1 mean that no such loop point is set.
        loopInSeconds.store (loopIn >= 0.0 ? loopIn / trackRate : -1.0);
        loopOutSeconds.store (loopOut > loopIn ? loopOut / trackRate : -1.0);
        publishTimeMs.store (clock());
        // Stored last with release order, so a reader that loads this pointer with acquire order
        // also sees the values stored before it.
        renderedTrack.store (track.get(), std::memory_order_release);
    }

    //==============================================================================
    double DeckPlayer::estimatePosition() const noexcept SORN_NONBLOCKING
    {
        auto estimate = positionSeconds.load();

        if (! playingPublished.load())
            return estimate;

        // Limited to 0.1 s, so the estimate stops soon after rendering does. From 10 s at rate
        // 1.05, 20 ms later gives 10.021 s.
        const auto elapsed = std::clamp ((clock() - publishTimeMs.load()) / 1000.0, 0.0, 0.1);
        estimate += ratePublished.load() * elapsed;

        if (loopActivePublished.load())
        {
            const auto in = loopInSeconds.load();
            const auto out = loopOutSeconds.load();

            // Wraps by one loop length at most, the same subtraction that `render` makes.
            if (in >= 0.0 && in < out && estimate >= out)
                estimate -= out - in;
        }

        return estimate;
    }

    // Reads `track`, `position` and `playing` directly, not their published copies, so it belongs
    // on the thread that calls `render`.
    void DeckPlayer::getBeatPhase (SyncSource& source) const noexcept SORN_NONBLOCKING
    {
        const auto gridTempo = gridBpm.load();
        source.valid = track != nullptr && gridTempo > 1.0;
        source.playing = playing;
        source.tempo = tempoRatio.load() * gridTempo;
        const auto beats = (position / getTrackRate() - gridFirstBeat.load()) * gridTempo / 60.0;
        source.beatPhase = fractionalPart (beats);
        // Negative means the bar is unknown, and a deck following this source then aligns by beats
        // unless the caller fills it in.
        source.barPhase = -1.0;
    }
}
